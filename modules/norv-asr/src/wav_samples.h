// The speech layer's side of WAV samples: the one sample conversion is the
// audio library's reader's (wav_samples_to_f32), together with the reader
// errors as AsrError and the clean-up of a temporary WAV file.
#pragma once

#include <filesystem>

#include "brund-support/io_error.h"
#include "norv-asr/asr_error.h"
#include "norv-audio/error.h"
#include "norv-audio/wav.h"

namespace norv {

// "Audio could not be read: truncated fmt chunk", whatever the read's error was.
AsrError wav_fmt_truncated_error(const brund::IoError& error);

// A reader refusal as the unreadable-audio error with its text; the reader's
// I/O failure as the I/O error.
AsrError asr_error_from_wav(const WavReadError& error);

// Removes a temporary WAV file; any failure (missing file, a NUL in the
// path, no permission) is ignored.
void temp_wav_remove(const std::filesystem::path& path) noexcept;

}  // namespace norv

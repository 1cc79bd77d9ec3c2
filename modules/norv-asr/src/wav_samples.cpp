/*
 * Translates WAV reader refusals into AsrError values, keeping I/O failures apart from malformed
 * files, and deletes temporary WAV files.
 */
#include "wav_samples.h"

#include <system_error>

namespace norv {

AsrError wav_fmt_truncated_error(const brund::IoError& /*error*/) {
    return AsrError::audio("truncated fmt chunk");
}

AsrError asr_error_from_wav(const WavReadError& error) {
    if (const brund::IoError* io = error.io_error()) {
        return AsrError::io(*io);
    }
    return AsrError::audio(error.message());
}

void temp_wav_remove(const std::filesystem::path& path) noexcept {
    // The error_code overload keeps a failed removal from throwing out of this noexcept function.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace norv

// Audio files brought to the engines' 16 kHz mono: meeting tracks (WAV, or
// M4A by file name) and imported files of the containers below, decoded by
// FFmpeg's libraries behind checks of our own. Blocking; callers run these on
// worker threads.
//
// Imports are outside input. Only these demuxers are used: mov (mp4, m4a),
// ogg, flac, mp3, wav, aiff, caf and aac, chosen by probing and then checked
// against that list (M4A tracks are opened as mov outright); every MP4 passes
// m4a_check before FFmpeg reads it. FFmpeg reads the one open file through a
// 64 KiB buffer of ours and may open nothing else (no protocol, no second
// file), so playlists and lists that name other files or URLs are refused.
// Decoding resamples to 16 kHz as it goes, so only 16 kHz mono is held: at
// most max_seconds of it. Longer audio is refused, never cut short silently.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "brund-support/env.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/speech_shutdown.h"

namespace norv {

// Asked between steps (every 64 packets); true ends the work with the
// cancelled error. The program's asks its state's SpeechShutdown.
using ShutdownGate = std::function<bool()>;

// `shutdown` asked as a ShutdownGate; it must outlive the gate.
inline ShutdownGate shutdown_gate_of(const SpeechShutdown& shutdown) {
    return [&shutdown] { return shutdown.requested(); };
}

struct AudioInputLimits {
    // Audio longer than this fails with "longer than {} h" (or minutes).
    std::uint32_t max_seconds = 21'600;
};

struct ImportedAudio {
    std::filesystem::path wav_path;  // a 16 kHz WAV file, the caller's from now on
    double duration_seconds = 0;     // samples / 16000
};

// The first audio track of an M4A file at 16 kHz. Errors: the cancelled
// error, "{label} does not exist" for a missing or non-regular file, else
// "{label} could not be decoded as AAC audio ({reason})": m4a_check's
// reasons, FFmpeg's texts, "no audio track", "no sample rate", "longer than
// 6 h", "decoder failed". An undecodable packet is skipped (debug log).
std::expected<std::vector<float>, AsrError> read_m4a_16k(const std::filesystem::path& path,
                                                         const ShutdownGate& gate,
                                                         const AudioInputLimits& limits = {});

// A meeting track at 16 kHz: M4A by name (is_m4a_path) through read_m4a_16k
// asking `gate`, any other as WAV (the wav_read errors, and "{label} is
// longer than 6 h"). The WAV is resampled block by block; the result equals
// resample_sinc over wav_read's samples.
std::expected<std::vector<float>, AsrError> read_wav_16k(const std::filesystem::path& path,
                                                         const ShutdownGate& gate,
                                                         const AudioInputLimits& limits = {});

// A WAV file to read for `path`: the path itself, or for an M4A track a
// converted 16 kHz WAV in the private temporary folder (private_temp_folder),
// which this value owns and deletes when it goes. Move-only.
class WavInput {
public:
    WavInput(std::filesystem::path path, std::optional<std::filesystem::path> temporary);
    WavInput(WavInput&& other) noexcept;
    WavInput& operator=(WavInput&& other) noexcept;
    WavInput(const WavInput&) = delete;
    WavInput& operator=(const WavInput&) = delete;
    ~WavInput();

    const std::filesystem::path& path() const { return path_; }
    const std::optional<std::filesystem::path>& temporary() const { return temporary_; }

private:
    std::filesystem::path path_;
    std::optional<std::filesystem::path> temporary_;
};

// `gate` is asked while an M4A track is converted.
std::expected<WavInput, AsrError> wav_input_path(const std::filesystem::path& path, const brund::Env& env,
                                                 const ShutdownGate& gate);

// read_m4a_16k, written as a new 0600 file "norv-m4a-{uuid}.wav" in `folder`
// (which should be private_temp_folder's); on failure nothing is left.
std::expected<std::filesystem::path, AsrError> m4a_to_temp_wav(const std::filesystem::path& path,
                                                               const std::filesystem::path& folder,
                                                               const ShutdownGate& gate);

// Any file of the listed containers with a decodable audio track, written as
// a new 0600 16 kHz WAV "norv-import-{uuid}.wav" in `folder`. Besides
// read_m4a_16k's reasons (FFmpeg's probe text for a refused container):
// "no audio" when nothing decodes and "implausible sample rate" outside
// 8000 to 192000 Hz.
std::expected<ImportedAudio, AsrError> audio_import(const std::filesystem::path& path,
                                                    const std::filesystem::path& folder,
                                                    const ShutdownGate& gate,
                                                    const AudioInputLimits& limits = {});

}  // namespace norv

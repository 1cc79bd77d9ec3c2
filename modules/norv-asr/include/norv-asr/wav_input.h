// WAV files for the speech engines: whole files read as mono floats (through
// the audio library's one WAV reader), described without decoding, and
// written as 16-bit mono PCM files or images. Blocking; no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "norv-asr/asr_error.h"
#include "norv-audio/wav.h"

namespace norv {

// Mono samples at their own rate.
struct DecodedAudio {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
};

struct WavInfo {
    std::uint64_t frames = 0;  // whole frames of the data
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    friend bool operator==(const WavInfo&, const WavInfo&) = default;
};

// The most samples wav_read holds (6 h at 48 kHz, about 4 GiB of floats); a
// longer file is refused rather than read into memory.
inline constexpr std::uint64_t wav_read_max_samples = 21'600ULL * 48'000ULL;
// The most samples a canonical 16-bit file holds: its RIFF size, data bytes
// + 36, must fit 32 bits.
inline constexpr std::uint64_t wav_pcm16_max_samples = (0xFFFFFFFFULL - 36) / 2;

// The file at its own rate, each frame the mean of its channels. A file cut
// off inside its data gives its complete frames and no error. Errors: "{path}:
// {system text}" when it does not open, the header reader's refusals (see
// wav_header_read and WavReader::from_file) as unreadable audio, a failed
// seek or read as the I/O error, and "WAV file too long to read at once (more
// than 6 h at 48 kHz)" above wav_read_max_samples frames.
std::expected<DecodedAudio, AsrError> wav_read(const std::filesystem::path& path);

// The header only: frames = data_len / block_align. No sample is read.
std::expected<WavInfo, AsrError> wav_info(const std::filesystem::path& path);

// Creates or truncates `path` and writes the canonical 44-byte header and the
// samples: clamped to [-1, 1], x 32767, rounded half away from zero; NaN as 0.
// Refuses a rate of 0 or above 2^31 - 1, and more than wav_pcm16_max_samples
// samples, before touching the file. A failure while writing is the I/O
// error; the partly written file stays.
std::expected<void, AsrError> write_wav_pcm16(const std::filesystem::path& path,
                                              std::span<const float> samples, std::uint32_t sample_rate);
// The same into a new file made by create_temp_file (0600, no existing file
// or link of that name is touched).
std::expected<void, AsrError> write_wav_pcm16_new(const std::filesystem::path& path,
                                                  std::span<const float> samples, std::uint32_t sample_rate);

// The canonical 44-byte header of a 16-bit mono file of `samples` samples
// (at most wav_pcm16_max_samples), and one sample as such a file holds it:
// clamped to [-1, 1], x 32767, halves away from zero, NaN as 0.
std::array<std::uint8_t, 44> wav_pcm16_header(std::uint64_t samples, std::uint32_t sample_rate);
std::int16_t wav_pcm16_sample(float sample);

// A whole canonical file in memory; no samples give the 44-byte header.
// Refuses more than wav_pcm16_max_samples samples, whose sizes would wrap.
std::expected<std::vector<std::uint8_t>, AsrError> encode_wav_pcm16(std::span<const float> samples,
                                                                    std::uint32_t sample_rate);

}  // namespace norv

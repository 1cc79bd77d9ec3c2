/*
 * Reads WAV files as mono float samples and writes mono 16-bit PCM. Reading is streamed:
 * wav_read_mono decodes a block at a time, averages the channels and passes the result to a
 * callback, which wav_read uses to collect a whole file. Both file writers check the limits first,
 * open the file in their own way and share write_pcm16_to, which fills in the header's sizes last.
 * The in-memory encoder uses the same header layout and sample conversion.
 */
#include "norv-asr/wav_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include "brund-support/fd_io.h"
#include "brund-support/try.h"
#include "brund-support/unique_fd.h"
#include "norv-asr/temp_files.h"
#include "wav_input_internal.h"
#include "wav_samples.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<AsrError>;

constexpr std::size_t read_block_bytes = 1 << 20;
constexpr std::size_t write_buffer_bytes = 8192;

std::expected<brund::UniqueFd, AsrError> open_wav(const fs::path& path) {
    brund::UniqueFd file;
    // A NUL inside the path would end the C string early and open a different file, so such a path
    // is refused as an invalid argument.
    if (path.native().find('\0') == std::string::npos) {
        file = brund::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    } else {
        errno = EINVAL;
    }
    if (!file) {
        // The code is saved at once, because building the message may change errno.
        const int code = errno;
        return Fail(AsrError::audio(path.string() + ": " + std::system_category().message(code)));
    }
    return file;
}

void put_u16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value & 0xFF);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

// Writes the lowest byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

// Fills exactly 44 bytes at h for one channel of 16-bit PCM. The RIFF size counts what follows its
// own first 8 bytes, that is 36 header bytes plus the data: 100 samples give 200 data bytes and a
// RIFF size of 236.
void canonical_header(std::uint8_t* h, std::uint32_t sample_rate, std::uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, data_bytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, 1);
    put_u32(h + 24, sample_rate);
    put_u32(h + 28, sample_rate * 2);
    put_u16(h + 32, 2);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
}

// NaN becomes silence first, since clamping would let it through and its cast is undefined. The
// scale is the same on both sides, so -1.0 gives -32767, and 0.5 gives 16383.5, rounded to 16384.
std::int16_t pcm16(float sample) {
    if (std::isnan(sample)) {
        return 0;
    }
    const float scaled = std::round(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::expected<void, AsrError> check_writable(std::size_t samples, std::uint32_t sample_rate) {
    // The header stores twice the rate as bytes per second in 32 bits, and 0x7FFFFFFF is the
    // largest rate whose double still fits.
    if (sample_rate == 0 || sample_rate > 0x7FFFFFFFU) {
        return Fail(AsrError::audio("unsupported WAV sample rate " + std::to_string(sample_rate)));
    }
    if (samples > wav_pcm16_max_samples) {
        return Fail(AsrError::audio("too many samples for a WAV file (" + std::to_string(samples) +
                                    ", at most " + std::to_string(wav_pcm16_max_samples) + ")"));
    }
    return {};
}

// Expects an empty, seekable file at its start and a sample count that passed check_writable,
// which keeps the 32-bit sizes from wrapping. The descriptor stays open and belongs to the caller.
std::expected<void, AsrError> write_pcm16_to(int fd, const fs::path& path, std::span<const float> samples,
                                             std::uint32_t sample_rate) {
    const auto io = [&](brund::IoError error, const char* step) {
        return Fail(AsrError::io(std::move(error).with_context(std::string(step) + " " + path.string())));
    };
    std::uint8_t header[wav_header_bytes];
    // The sizes stay zero until the samples are written, so a write that breaks off leaves a
    // header that claims no data.
    canonical_header(header, sample_rate, 0);
    if (auto written = brund::write_all(fd, std::string_view(reinterpret_cast<char*>(header), sizeof header));
        !written) {
        return io(std::move(written).error(), "write");
    }
    char buffer[write_buffer_bytes];
    std::size_t used = 0;
    for (const float sample : samples) {
        put_u16(reinterpret_cast<std::uint8_t*>(buffer + used), static_cast<std::uint16_t>(pcm16(sample)));
        used += 2;
        // The buffer size is even, so two-byte samples fill it exactly, 4096 at a time.
        if (used == sizeof buffer) {
            if (auto written = brund::write_all(fd, std::string_view(buffer, used)); !written) {
                return io(std::move(written).error(), "write");
            }
            used = 0;
        }
    }
    // Writes the rest that did not fill a buffer, which may be nothing.
    if (auto written = brund::write_all(fd, std::string_view(buffer, used)); !written) {
        return io(std::move(written).error(), "write");
    }
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    std::uint8_t field[4];
    put_u32(field, data + 36);
    // Positioned writes patch the two size fields in place: the RIFF size at byte 4 and the data
    // size at byte 40.
    if (auto written = brund::write_all_at(fd, std::string_view(reinterpret_cast<char*>(field), 4), 4);
        !written) {
        return io(std::move(written).error(), "write header");
    }
    put_u32(field, data);
    if (auto written = brund::write_all_at(fd, std::string_view(reinterpret_cast<char*>(field), 4), 40);
        !written) {
        return io(std::move(written).error(), "write header");
    }
    return {};
}

}  // namespace

// start is called once, before any block, and can stop the read by returning an error. The span
// given to block points into a buffer that the next read overwrites, so the callback must copy
// what it wants to keep.
std::expected<void, AsrError> wav_read_mono(
    const fs::path& path,
    const std::function<std::optional<AsrError>(std::uint32_t rate, std::uint64_t frames)>& start,
    const std::function<void(std::span<const float>)>& block) {
    auto file = BRUND_TRY(open_wav(path));
    auto opened = WavReader::from_file(std::move(file));
    if (!opened) {
        return Fail(asr_error_from_wav(opened.error()));
    }
    WavReader& reader = *opened;
    if (auto refused = start(reader.sample_rate(), reader.frames())) {
        return Fail(std::move(*refused));
    }
    const std::size_t channels = reader.channels();
    // One block is 262144 floats, or 131072 frames in stereo. The minimum of one frame keeps the
    // buffer from being empty when there are very many channels.
    const std::size_t frames_per_block =
        std::max<std::size_t>(1, read_block_bytes / sizeof(float) / channels);
    std::vector<float> interleaved(frames_per_block * channels);
    std::vector<float> mono(channels == 1 ? 0 : frames_per_block);
    for (;;) {
        auto read = reader.read(std::span<float>(interleaved));
        if (!read) {
            return Fail(asr_error_from_wav(read.error()));
        }
        if (*read == 0) {
            return {};
        }
        // Audio with one channel is passed on straight from the read buffer, which is why mono has
        // no space in that case.
        if (channels == 1) {
            block(std::span<const float>(interleaved.data(), *read));
            continue;
        }
        const float divisor = static_cast<float>(channels);
        for (std::size_t f = 0; f < *read; ++f) {
            const float* frame = interleaved.data() + f * channels;
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
            // Averaging keeps the result within the range of the channels: 0.6 and 0.2 give 0.4.
            mono[f] = sum / divisor;
        }
        block(std::span<const float>(mono.data(), *read));
    }
}

std::expected<DecodedAudio, AsrError> wav_read(const fs::path& path) {
    DecodedAudio audio;
    BRUND_TRY(wav_read_mono(
        path,
        [&](std::uint32_t rate, std::uint64_t frames) -> std::optional<AsrError> {
            // The length is checked before reserve, so an overlong file is refused before memory
            // is claimed for it.
            if (frames > wav_read_max_samples) {
                return AsrError::audio("WAV file too long to read at once (more than 6 h at 48 kHz)");
            }
            audio.sample_rate = rate;
            audio.samples.reserve(static_cast<std::size_t>(frames));
            return {};
        },
        [&](std::span<const float> block) {
            audio.samples.insert(audio.samples.end(), block.begin(), block.end());
        }));
    return audio;
}

// Reads only the header and no samples. The frame count rounds down, so 10 data bytes in frames of
// 4 count as 2 frames.
std::expected<WavInfo, AsrError> wav_info(const fs::path& path) {
    auto file = BRUND_TRY(open_wav(path));
    auto header = wav_header_read(file.get());
    if (!header) {
        return Fail(asr_error_from_wav(header.error()));
    }
    return WavInfo{header->data_len / header->block_align, header->sample_rate, header->channels};
}

std::expected<void, AsrError> write_wav_pcm16(const fs::path& path, std::span<const float> samples,
                                              std::uint32_t sample_rate) {
    // Checked before the open below, which empties an existing file: a refused request leaves the
    // old contents alone.
    BRUND_TRY(check_writable(samples.size(), sample_rate));
    if (path.native().find('\0') != std::string::npos) {
        return Fail(AsrError::io(
            brund::IoError::other("file name contained an unexpected NUL byte", "create " + path.string())));
    }
    brund::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file) {
        return Fail(AsrError::io(brund::IoError::from_errno(errno, "create " + path.string())));
    }
    return write_pcm16_to(file.get(), path, samples, sample_rate);
}

// Differs from write_wav_pcm16 only in leaving the creation of the file to create_temp_file.
std::expected<void, AsrError> write_wav_pcm16_new(const fs::path& path, std::span<const float> samples,
                                                  std::uint32_t sample_rate) {
    BRUND_TRY(check_writable(samples.size(), sample_rate));
    auto file = BRUND_TRY(create_temp_file(path));
    return write_pcm16_to(file.get(), path, samples, sample_rate);
}

// Serves callers that write the samples themselves. The count must not exceed
// wav_pcm16_max_samples, because twice its value is stored in 32 bits.
std::array<std::uint8_t, 44> wav_pcm16_header(std::uint64_t samples, std::uint32_t sample_rate) {
    std::array<std::uint8_t, 44> header{};
    canonical_header(header.data(), sample_rate, static_cast<std::uint32_t>(samples * 2));
    return header;
}

std::int16_t wav_pcm16_sample(float sample) {
    return pcm16(sample);
}

std::expected<std::vector<std::uint8_t>, AsrError> encode_wav_pcm16(std::span<const float> samples,
                                                                    std::uint32_t sample_rate) {
    if (samples.size() > wav_pcm16_max_samples) {
        return Fail(AsrError::audio("too many samples for a WAV file (" + std::to_string(samples.size()) +
                                    ", at most " + std::to_string(wav_pcm16_max_samples) + ")"));
    }
    // The length is known in advance, so the header is final from the start and needs no patching:
    // 3 samples take 44 + 6 = 50 bytes.
    std::vector<std::uint8_t> bytes(wav_header_bytes + samples.size() * 2);
    canonical_header(bytes.data(), sample_rate, static_cast<std::uint32_t>(samples.size() * 2));
    std::uint8_t* out = bytes.data() + wav_header_bytes;
    for (const float sample : samples) {
        put_u16(out, static_cast<std::uint16_t>(pcm16(sample)));
        out += 2;
    }
    return bytes;
}

}  // namespace norv

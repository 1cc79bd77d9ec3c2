/*
 * Writes mono 16-bit PCM WAV files and reads WAV files of several integer and float widths. The
 * writer collects converted samples in a buffer, appends them to the file and rewrites the two
 * header sizes from time to time, so an interrupted recording stays readable up to the last
 * update. Its counters separate accepted audio (data_bytes_) from what the file holds
 * (file_bytes_). The reader first walks the chunks to find format and data, checks the sample
 * width, and then decodes whole frames from a position that seek() and each read move.
 */
#include "norv-audio/wav.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "brund-support/fd_io.h"
#include "brund-support/try.h"
#include "le_bytes.h"
#include "wav_internal.h"

namespace norv {

namespace {

namespace fs = std::filesystem;
using brund::IoError;

// The C calls below stop at the first NUL, so such a path would open a different, shorter name.
bool has_nul(const fs::path& path) {
    return path.native().find('\0') != std::string::npos;
}

IoError nul_error(std::string context) {
    return IoError::other("file name contained an unexpected NUL byte", std::move(context));
}

// Low byte first, as WAV wants on every host: 0x1234 becomes 34 12.
void put_u16(char* out, std::uint16_t value) {
    out[0] = static_cast<char>(value & 0xFF);
    out[1] = static_cast<char>(value >> 8);
}

void put_u32(char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::uint16_t get_u16(const char* in) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(in[0]) |
                                      (static_cast<unsigned char>(in[1]) << 8));
}

// The RIFF size at byte 4 counts everything after itself and its tag: the 44 header bytes less the
// first 8 give the 36 added to the data. Byte rate and block size follow from one channel of two
// bytes.
std::array<char, wav_header_bytes> track_header(std::uint32_t sample_rate, std::uint32_t data_bytes) {
    std::array<char, wav_header_bytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put_u32(h.data() + 4, data_bytes + 36);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);  // integer PCM
    put_u16(h.data() + 22, 1);  // mono
    put_u32(h.data() + 24, sample_rate);
    put_u32(h.data() + 28, sample_rate * 2);  // wraps like the field does for absurd rates
    put_u16(h.data() + 32, 2);
    put_u16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data_bytes);
    return h;
}

// Full scale is 32768, so 0.5 becomes 16384 and -1.0 becomes -32768, while 1.0 would be 32768 and
// is held at 32767. The limits are tested before the cast because converting an out-of-range float
// to an integer is undefined. NaN and infinities become silence.
std::int16_t to_pcm16(float sample) {
    if (!std::isfinite(sample)) {
        return 0;
    }
    const float scaled = std::round(sample * 32768.0f);
    if (scaled >= 32767.0f) {
        return 32767;
    }
    if (scaled <= -32768.0f) {
        return -32768;
    }
    return static_cast<std::int16_t>(scaled);
}

}  // namespace

// ---- WavTrackWriter -------------------------------------------------------------

WavTrackWriter::WavTrackWriter(fs::path path, brund::UniqueFd file, std::uint32_t sample_rate)
    : path_(std::move(path)),
      file_(std::move(file)),
      buffer_(std::make_unique<char[]>(wav_write_buffer_bytes)),
      sample_rate_(sample_rate) {}

// Creates missing parent folders and empties a file that already exists. The header with a data
// size of 0 is flushed at once, so the file is a valid, empty WAV before any audio arrives.
std::expected<WavTrackWriter, IoError> WavTrackWriter::create(const fs::path& path,
                                                              std::uint32_t sample_rate) {
    if (has_nul(path)) {
        return std::unexpected(nul_error("create " + path.string()));
    }
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            return std::unexpected(IoError::from_error_code(error, "create folder " + folder.string()));
        }
    }
    brund::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file) {
        return std::unexpected(IoError::from_errno(errno, "create " + path.string()));
    }
    WavTrackWriter writer(path, std::move(file), sample_rate);
    const auto header = track_header(sample_rate, 0);
    std::memcpy(writer.buffer_.get(), header.data(), header.size());
    writer.buffered_ = header.size();
    if (auto flushed = writer.flush_buffer(); !flushed) {
        // Nothing of the file is worth finishing; it stays as it is.
        writer.finalised_ = true;
        writer.file_.reset();
        return std::unexpected(std::move(flushed).error());
    }
    return writer;
}

// The source is left marked as finalised with nothing buffered, so its destructor neither touches
// the file nor warns.
WavTrackWriter::WavTrackWriter(WavTrackWriter&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      buffer_(std::move(other.buffer_)),
      buffered_(std::exchange(other.buffered_, 0)),
      file_bytes_(other.file_bytes_),
      data_bytes_(other.data_bytes_),
      bytes_since_header_update_(other.bytes_since_header_update_),
      sample_rate_(other.sample_rate_),
      finalised_(std::exchange(other.finalised_, true)) {}

WavTrackWriter& WavTrackWriter::operator=(WavTrackWriter&& other) noexcept {
    if (this != &other) {
        // The file held until now gets its final header before the handle is replaced.
        finalize_on_drop();
        path_ = std::move(other.path_);
        file_ = std::move(other.file_);
        buffer_ = std::move(other.buffer_);
        buffered_ = std::exchange(other.buffered_, 0);
        file_bytes_ = other.file_bytes_;
        data_bytes_ = other.data_bytes_;
        bytes_since_header_update_ = other.bytes_since_header_update_;
        sample_rate_ = other.sample_rate_;
        finalised_ = std::exchange(other.finalised_, true);
    }
    return *this;
}

WavTrackWriter::~WavTrackWriter() {
    finalize_on_drop();
}

void WavTrackWriter::finalize_on_drop() noexcept {
    if (finalised_) {
        return;
    }
    if (auto done = finalize(); !done) {
        try {
            spdlog::warn("WAV writer for {} not finalised on drop: {}", path_.string(),
                         done.error().display_text());
        } catch (...) {
            // A destructor must not throw; the warning is all that is lost.
        }
    }
}

// Moves the write offset along with the size. ftruncate leaves the offset alone, so after a cut
// the next write would otherwise leave a run of zeros in between.
bool WavTrackWriter::truncate_to(std::uint64_t size) {
    const auto at = static_cast<off_t>(size);
    return ::ftruncate(file_.get(), at) == 0 && ::lseek(file_.get(), at, SEEK_SET) == at;
}

// Writes all of the buffer or tries to leave the file as it was. file_bytes_ grows only with bytes
// that stay in the file, which is what the header sizes are computed from.
std::expected<void, IoError> WavTrackWriter::flush_buffer() {
    std::size_t done = 0;
    int error = 0;
    while (done < buffered_) {
        ssize_t n = ::write(file_.get(), buffer_.get() + done, buffered_ - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        if (n == 0) {
            // A write of zero bytes sets no errno; -1 marks this case for the message below.
            error = -1;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error == 0) {
        file_bytes_ += buffered_;
        buffered_ = 0;
        return {};
    }
    // A flush that stopped part way (a full disk takes what fits) is taken
    // back, so the file never ends in the middle of a sample or past what
    // the header can be told; all of it stays buffered for the next attempt.
    if (done > 0 && !truncate_to(file_bytes_)) {
        // The written part could not be taken back, so it counts as on disk and only the rest
        // stays buffered. With 1000 bytes buffered and 300 written, 700 remain; keeping all 1000
        // would write the first 300 twice.
        std::memmove(buffer_.get(), buffer_.get() + done, buffered_ - done);
        buffered_ -= done;
        file_bytes_ += done;
    }
    if (error == -1) {
        return std::unexpected(IoError::other("failed to write whole buffer", "write " + path_.string()));
    }
    return std::unexpected(IoError::from_errno(error, "write " + path_.string()));
}

// Buffered bytes go out first when the new ones do not fit, which keeps the audio in order. A
// block as large as the whole buffer skips it and is written directly.
std::expected<void, IoError> WavTrackWriter::append(std::span<const char> bytes) {
    if (bytes.size() > wav_write_buffer_bytes - buffered_) {
        BRUND_TRY(flush_buffer());
    }
    if (bytes.size() >= wav_write_buffer_bytes) {
        if (auto written = brund::write_all(file_.get(), std::string_view(bytes.data(), bytes.size()));
            !written) {
            // The refused chunk leaves nothing of itself in the file.
            (void)truncate_to(file_bytes_);
            return std::unexpected(std::move(written).error().with_context("write " + path_.string()));
        }
        file_bytes_ += bytes.size();
        return {};
    }
    std::memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
    return {};
}

// Accepts a chunk whole or not at all: data_bytes_ moves only once the samples are buffered or
// written. Empty input and a finalised or closed writer are a quiet success that records nothing.
std::expected<void, IoError> WavTrackWriter::write(std::span<const float> samples) {
    if (samples.empty() || finalised_ || !file_) {
        return {};
    }
    // Two bytes per sample, computed in 64 bits. The limit is checked against accepted audio,
    // buffered bytes included, so it is met before the sizes outgrow their 32-bit fields.
    const std::uint64_t new_bytes = 2 * static_cast<std::uint64_t>(samples.size());
    if (new_bytes > wav_max_data_bytes - data_bytes_) {
        return std::unexpected(
            IoError::other("WAV track reached the 4 GiB RIFF limit; further audio is not recorded",
                           "write " + path_.string()));
    }
    if (new_bytes < wav_write_buffer_bytes) {
        // Converted straight into the write buffer, as append() would copy them.
        if (new_bytes > wav_write_buffer_bytes - buffered_) BRUND_TRY(flush_buffer());
        char* const out = buffer_.get() + buffered_;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            put_u16(out + 2 * i, static_cast<std::uint16_t>(to_pcm16(samples[i])));
        }
        buffered_ += static_cast<std::size_t>(new_bytes);
    } else {
        std::vector<char> bytes(static_cast<std::size_t>(new_bytes));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            put_u16(bytes.data() + 2 * i, static_cast<std::uint16_t>(to_pcm16(samples[i])));
        }
        BRUND_TRY(append(bytes));
    }
    data_bytes_ += new_bytes;
    bytes_since_header_update_ += new_bytes;
    // An error from here concerns the flush or the header; the samples of this call are already
    // counted as accepted.
    if (bytes_since_header_update_ >= wav_header_update_bytes) {
        return update_header();
    }
    return {};
}

// Brings the header in line with the file. A flush error is returned only after the sizes are
// written, and a failure to write the sizes takes its place.
std::expected<void, IoError> WavTrackWriter::write_sizes() {
    auto flushed = flush_buffer();
    // The sizes of what the file holds: after a failed flush too, so the
    // header never counts fewer or more samples than there are.
    const std::uint64_t on_disk = (file_bytes_ - wav_header_bytes) & ~std::uint64_t{1};
    const auto data = static_cast<std::uint32_t>(std::min(on_disk, wav_max_data_bytes));
    char field[4];
    put_u32(field, data + 36);
    // Bytes 4 and 40 are where track_header() puts the RIFF size and the data size.
    if (auto written = brund::write_all_at(file_.get(), std::string_view(field, 4), 4); !written) {
        return std::unexpected(std::move(written).error().with_context("write header " + path_.string()));
    }
    put_u32(field, data);
    if (auto written = brund::write_all_at(file_.get(), std::string_view(field, 4), 40); !written) {
        return std::unexpected(std::move(written).error().with_context("write header " + path_.string()));
    }
    return flushed;
}

std::expected<void, IoError> WavTrackWriter::update_header() {
    if (!file_) {
        return {};
    }
    // On failure the counter below keeps its value, so the next accepted write tries the header
    // again.
    BRUND_TRY(write_sizes());
    bytes_since_header_update_ = 0;
    return {};
}

std::expected<void, IoError> WavTrackWriter::finalize() {
    if (finalised_) {
        return {};
    }
    // Set before any work, so a second call or the destructor does not repeat a finalise that
    // failed; only the first call reports the error.
    finalised_ = true;
    if (!file_) {
        return {};
    }
    auto result = write_sizes();
    if (result) {
        // Sizes and samples are both written by now, so one sync covers them.
        if (auto synced = brund::sync_file(file_.get()); !synced) {
            result = std::unexpected(std::move(synced).error().with_context("flush " + path_.string()));
        }
    }
    if (buffered_ > 0) {
        // The flush failed: one more try while closing, its outcome ignored;
        // the header follows whatever it wrote.
        (void)write_sizes();
    }
    // Closing the handle also makes later calls to write() and update_header() do nothing.
    file_.reset();
    buffer_.reset();
    buffered_ = 0;
    return result;
}

// Grows the file with zeros through ftruncate instead of writing them, and moves both counters as
// if that audio had been recorded. Pending bytes are flushed first so they land before the zeros,
// and the offset ends up behind them.
void wav_track_grow_for_test(WavTrackWriter& writer, std::uint64_t bytes) {
    if (!writer.file_ || !writer.flush_buffer()) {
        return;
    }
    if (writer.truncate_to(writer.file_bytes_ + bytes)) {
        writer.data_bytes_ += bytes;
        writer.file_bytes_ += bytes;
    }
}

// ---- reading ------------------------------------------------------------------------

namespace {

using Fail = std::unexpected<WavReadError>;

Fail format_error(std::string text) {
    return Fail(WavReadError::format(std::move(text)));
}

// A read buffer of about this many bytes, always a whole number of frames.
constexpr std::size_t read_buffer_bytes = 65'536;
// Only this much of a longer fmt chunk is read; the fields used end at byte 26.
constexpr std::size_t fmt_bytes_read = 64;

struct FmtChunk {
    WavEncoding encoding;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t block_align;
    std::uint16_t bits_per_sample;
};

// Takes the body's offset and its declared size. The 16 basic bytes are required; channels, rate,
// block size and bit depth sit at bytes 2, 4, 12 and 14, and the byte rate at 8 is ignored.
// Integer PCM (1) and float (3) are accepted, any other code is refused.
std::expected<FmtChunk, WavReadError> read_fmt_chunk(int fd, std::uint64_t offset, std::uint32_t size) {
    if (size == 0) {
        return format_error("invalid fmt chunk");
    }
    char body[fmt_bytes_read] = {};
    const std::size_t wanted = std::min<std::size_t>(size, fmt_bytes_read);
    auto got = brund::read_full_at(fd, std::span<char>(body, wanted), offset);
    if (!got || *got < wanted) {
        return format_error("truncated fmt chunk");
    }
    if (size < 16) {
        return format_error("invalid fmt chunk");
    }
    std::uint16_t code = get_u16(body);
    // The extensible format keeps its real code in the sub-format at bytes 24 and 25, hence the
    // need for at least 26 bytes.
    if (code == 0xFFFE) {
        if (size < 26) {
            return format_error("unsupported WAV encoding 65534");
        }
        // The first two bytes of the sub-format identifier carry the code.
        code = get_u16(body + 24);
    }
    WavEncoding encoding = WavEncoding::Int;
    if (code == 1) {
        encoding = WavEncoding::Int;
    } else if (code == 3) {
        encoding = WavEncoding::Float;
    } else {
        return format_error("unsupported WAV encoding " + std::to_string(code));
    }
    return FmtChunk{encoding, get_u16(body + 2), get_u32(body + 4), get_u16(body + 12), get_u16(body + 14)};
}

// Sample decoders: one sample's little-endian bytes to the wanted type.
float int_to_float(const char* p, std::uint16_t bytes) {
    switch (bytes) {
        case 1:
            return (static_cast<float>(static_cast<unsigned char>(p[0])) - 128.0f) / 128.0f;
        case 2:
            return static_cast<float>(static_cast<std::int16_t>(get_u16(p))) / 32768.0f;
        case 3: {
            const std::uint32_t raw = static_cast<unsigned char>(p[0]) |
                                      (static_cast<unsigned char>(p[1]) << 8) |
                                      (static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16);
            // Moving the 24 bits to the top and back copies the sign bit into the upper byte: FF
            // FF FF becomes 0xFFFFFF00 and then -1.
            const auto value = static_cast<std::int32_t>(raw << 8) >> 8;
            return static_cast<float>(value) / 8388608.0f;
        }
        default:
            return static_cast<float>(static_cast<std::int32_t>(get_u32(p))) / 2147483648.0f;
    }
}

// The same decoding as int_to_float without the scaling: values keep the range of their own width,
// so a 16-bit file yields -32768 to 32767.
std::int32_t int_value(const char* p, std::uint16_t bytes) {
    switch (bytes) {
        case 1:
            return static_cast<std::int32_t>(static_cast<unsigned char>(p[0])) - 128;
        case 2:
            return static_cast<std::int16_t>(get_u16(p));
        case 3: {
            const std::uint32_t raw = static_cast<unsigned char>(p[0]) |
                                      (static_cast<unsigned char>(p[1]) << 8) |
                                      (static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16);
            return static_cast<std::int32_t>(raw << 8) >> 8;
        }
        default:
            return static_cast<std::int32_t>(get_u32(p));
    }
}

// Expects a width of 4 or 8; anything but 4 is read as a double. memcpy is used because a sample
// in the read buffer need not be aligned for its type.
float float_value(const char* p, std::uint16_t bytes) {
    if (bytes == 4) {
        float value = 0;
        std::memcpy(&value, p, 4);
        return value;
    }
    double value = 0;
    std::memcpy(&value, p, 8);
    // Beyond the range of float the narrowing is not defined; it saturates.
    if (std::fabs(value) > std::numeric_limits<float>::max()) {
        const float infinity = std::numeric_limits<float>::infinity();
        return value > 0 ? infinity : -infinity;
    }
    return static_cast<float>(value);
}

}  // namespace

// Decodes one sample; `bytes` must hold at least `width` bytes. A width the encoding does not
// support yields 0.0 instead of an error.
float wav_samples_to_f32(WavEncoding encoding, std::size_t width, const char* bytes) {
    if (encoding == WavEncoding::Float) {
        return width == 4 || width == 8 ? float_value(bytes, static_cast<std::uint16_t>(width)) : 0.0f;
    }
    return width >= 1 && width <= 4 ? int_to_float(bytes, static_cast<std::uint16_t>(width)) : 0.0f;
}

// Walks the chunks from byte 12 until the data chunk and skips those it does not know. It reads by
// offset and returns the place and length of the audio without reading any of it.
std::expected<WavHeader, WavReadError> wav_header_read(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return Fail(WavReadError::io(IoError::from_errno(errno, "read WAV file metadata")));
    }
    const std::uint64_t file_len = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    char riff[12];
    if (auto got = brund::read_full_at(fd, riff, 0); !got || *got < sizeof riff) {
        return format_error("not a WAV file");
    }
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return format_error("not a RIFF/WAVE file");
    }
    std::optional<FmtChunk> fmt;
    std::uint64_t offset = 12;
    for (;;) {
        char chunk[8];
        if (auto got = brund::read_full_at(fd, chunk, offset); !got || *got < sizeof chunk) {
            return format_error("WAV file has no data chunk");
        }
        const std::string_view id(chunk, 4);
        const std::uint32_t size = get_u32(chunk + 4);
        if (id == "fmt ") {
            // A repeated fmt chunk replaces the earlier one; the last before the data counts.
            fmt = BRUND_TRY(read_fmt_chunk(fd, offset + 8, size));
        } else if (id == "data") {
            if (!fmt) {
                return format_error("WAV data before fmt chunk");
            }
            // Later code divides by these values, so zeros are refused here.
            if (fmt->sample_rate == 0 || fmt->channels == 0 || fmt->block_align == 0) {
                return format_error("invalid WAV format");
            }
            WavHeader header;
            header.data_offset = offset + 8;
            // The declared length is cut to what the file holds: a header that promises 1000 bytes
            // with 600 left gives 600, so a cut-off recording can still be read.
            const std::uint64_t remaining = file_len > header.data_offset ? file_len - header.data_offset : 0;
            // Streaming writers that never came back to the header leave 0 or
            // the largest size in it.
            header.data_len =
                size == 0 || size == 0xFFFFFFFF ? remaining : std::min<std::uint64_t>(size, remaining);
            header.sample_rate = fmt->sample_rate;
            header.channels = fmt->channels;
            header.bits_per_sample = fmt->bits_per_sample;
            header.block_align = fmt->block_align;
            header.encoding = fmt->encoding;
            return header;
        }
        // Chunks are padded to an even length.
        offset += 8 + static_cast<std::uint64_t>(size) + (size & 1);
        if (offset >= file_len) {
            return format_error("WAV file has no data chunk");
        }
    }
}

WavReader::WavReader(brund::UniqueFd file, const WavHeader& header)
    : file_(std::move(file)), header_(header) {}

std::expected<WavReader, WavReadError> WavReader::open(const fs::path& path) {
    if (has_nul(path)) {
        return Fail(WavReadError::io(nul_error("open " + path.string())));
    }
    brund::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return Fail(WavReadError::io(IoError::from_errno(errno, "open " + path.string())));
    }
    return from_file(std::move(file));
}

// The sample width comes from the block size, not from bits_per_sample, which only appears in the
// error text: a block of 6 bytes with 2 channels means 3 bytes per sample. Widths the decoders
// cannot handle are refused here, before a reader exists.
std::expected<WavReader, WavReadError> WavReader::from_file(brund::UniqueFd file) {
    const WavHeader header = BRUND_TRY(wav_header_read(file.get()));
    if (header.block_align < header.channels) {
        return format_error("invalid WAV block alignment");
    }
    const unsigned bytes = header.block_align / header.channels;
    const bool supported =
        header.encoding == WavEncoding::Float ? (bytes == 4 || bytes == 8) : (bytes >= 1 && bytes <= 4);
    if (!supported) {
        return format_error("unsupported WAV sample size " + std::to_string(header.bits_per_sample) +
                            " bits");
    }
    return WavReader(std::move(file), header);
}

// The position just past the last frame is allowed; a read from there returns 0. A refused seek
// leaves the position unchanged.
std::expected<void, WavReadError> WavReader::seek(std::uint64_t frame) {
    if (frame > frames()) {
        return format_error("WAV seek past the end of the data");
    }
    position_ = frame;
    return {};
}

// Returns frames, not samples, and fills `out` with interleaved channels. Only whole frames are
// delivered, so room for 5 samples of a stereo file takes 2 frames. A result of 0 means the end of
// the data or an `out` too small for one frame. Integer output is refused for float files, whereas
// float output works for both encodings.
template <class Sample>
std::expected<std::size_t, WavReadError> WavReader::read_into(std::span<Sample> out) {
    if constexpr (std::is_same_v<Sample, std::int32_t>) {
        if (header_.encoding == WavEncoding::Float) {
            return format_error("WAV samples are floating point, not integers");
        }
    }
    const std::size_t channels = header_.channels;
    const std::size_t block = header_.block_align;
    const std::uint16_t bytes = bytes_per_sample();
    const std::uint64_t wanted = std::min<std::uint64_t>(out.size() / channels, frames() - position_);
    if (wanted == 0) {
        return 0;
    }
    if (buffer_.empty()) {
        // Allocated on the first read that needs it and kept for later ones. With 6-byte frames it
        // holds 10922 of them, 65532 bytes.
        buffer_.resize(std::max<std::size_t>(1, read_buffer_bytes / block) * block);
    }
    const std::size_t buffer_frames = buffer_.size() / block;
    std::size_t done = 0;
    while (done < wanted) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(wanted - done, buffer_frames));
        // Each read is placed by position_, so a seek needs no other bookkeeping.
        auto got = brund::read_full_at(file_.get(), std::span<char>(buffer_.data(), chunk * block),
                                       header_.data_offset + position_ * block);
        if (!got) {
            // Frames already decoded are handed over first. The position stands right after them,
            // so the next call starts at the failing spot and reports the error if it persists.
            if (done > 0) {
                return done;
            }
            return Fail(WavReadError::io(std::move(got).error().with_context("read WAV data")));
        }
        // A frame cut off by the end of the file is dropped, and the position does not move past
        // it.
        const std::size_t complete = *got / block;
        Sample* target = out.data() + done * channels;
        for (std::size_t f = 0; f < complete; ++f) {
            const char* frame = buffer_.data() + f * block;
            for (std::size_t c = 0; c < channels; ++c) {
                const char* p = frame + c * bytes;
                if constexpr (std::is_same_v<Sample, float>) {
                    *target++ = wav_samples_to_f32(header_.encoding, bytes, p);
                } else {
                    *target++ = int_value(p, bytes);
                }
            }
        }
        done += complete;
        position_ += complete;
        if (complete < chunk) {
            if (done > 0) {
                return done;
            }
            return Fail(WavReadError::io(
                IoError::other("WAV file ends before the samples its header promises", "read WAV data")));
        }
    }
    return done;
}

std::expected<std::size_t, WavReadError> WavReader::read(std::span<float> out) {
    return read_into(out);
}

std::expected<std::size_t, WavReadError> WavReader::read(std::span<std::int32_t> out) {
    return read_into(out);
}

// Reads up to `count` frames, fewer when the data ends sooner, in one vector of interleaved
// samples. An error part way discards the vector, but the position stays after the frames already
// read.
std::expected<std::vector<float>, WavReadError> WavReader::read_float_frames(std::uint64_t count) {
    const std::uint64_t frames_left = std::min(count, frames() - position_);
    const std::size_t channels = header_.channels;
    // Dividing the limit instead of multiplying the count keeps the check itself from overflowing.
    if (frames_left > std::numeric_limits<std::size_t>::max() / sizeof(float) / channels) {
        return format_error("WAV data too large to read at once");
    }
    std::vector<float> out(static_cast<std::size_t>(frames_left) * channels);
    std::size_t filled = 0;
    // read() may stop early after a partial success, so it is called until the vector is full.
    while (filled < out.size()) {
        const std::size_t frames_read = BRUND_TRY(read(std::span<float>(out).subspan(filled)));
        // Zero frames would leave `filled` unchanged and the loop would never end, so it counts as
        // an error.
        if (frames_read == 0) {
            return Fail(WavReadError::io(
                IoError::other("WAV file ends before the samples its header promises", "read WAV data")));
        }
        filled += frames_read * channels;
    }
    return out;
}

// Works from the header and the file length alone, without decoding audio: 96000 samples in 2
// channels at 48000 give 1.0 s. None when the file cannot be opened or its format is not
// supported. The channel count cannot be zero here, as wav_header_read() refuses that.
std::optional<double> wav_duration_seconds(const fs::path& path) {
    auto reader = WavReader::open(path);
    if (!reader || reader->sample_rate() == 0) {
        return std::nullopt;
    }
    const std::uint64_t frames = reader->total_samples() / reader->channels();
    return static_cast<double>(frames) / static_cast<double>(reader->sample_rate());
}

}  // namespace norv

// WAV files: the streaming writer of every track file the program records,
// and the one reader of WAV files (tracks, clips and imported audio).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "brund-support/io_error.h"
#include "brund-support/unique_fd.h"
#include "norv-audio/error.h"

namespace norv {

// ---- track files ------------------------------------------------------------
//
// A track file is a 44-byte header (RIFF, "fmt " of 16 bytes: integer PCM,
// mono, 16 bits; "data") followed directly by the samples, signed 16-bit
// little-endian, with no other chunk and no trailer.

inline constexpr std::size_t wav_header_bytes = 44;
// The data chunk never grows past this, so that the RIFF size (data + 36)
// fits its 32-bit field: 2^32 - 1 - 44.
inline constexpr std::uint64_t wav_max_data_bytes = 4'294'967'251;
inline constexpr std::size_t wav_write_buffer_bytes = 65'536;
// The header sizes on disk are rewritten once this many sample bytes were
// appended since the last rewrite.
inline constexpr std::uint64_t wav_header_update_bytes = 16'000;

// Writes one track file as it grows. The file stays a valid WAV file: its
// header sizes are rewritten at least every wav_header_update_bytes of
// samples, so a crash loses only the samples appended since then. Nothing is
// synced to disk before finalize(). One user at a time; no locks. Move-only;
// a writer that goes without having been finalised is finalised then, and a
// failure of that is logged as a warning.
class WavTrackWriter {
public:
    // Creates the missing folders of `path` (0777 before the umask), creates
    // or truncates the file (0666 before the umask, close-on-exec) and
    // writes the header for no samples. A failure after the file was created
    // leaves it behind.
    static std::expected<WavTrackWriter, brund::IoError> create(const std::filesystem::path& path,
                                                                std::uint32_t sample_rate);

    // Appends samples, nominally -1..1: x becomes round(x * 32768) (halves
    // away from zero, the product in float), clamped to -32768..32767; NaN and
    // infinities become 0. A chunk that would take the data past
    // wav_max_data_bytes is refused whole ("WAV track reached the 4 GiB RIFF
    // limit; further audio is not recorded"); the writer stays usable. On an
    // I/O error the counters do not advance, and the file keeps no part of
    // a write that failed: it ends where its header says. No samples, or a
    // finalised writer: nothing happens.
    std::expected<void, brund::IoError> write(std::span<const float> samples);

    // Flushes, writes the header sizes, syncs the file to disk and closes it.
    // The writer counts as finalised from the start of the first call, so a
    // call that failed is not repeated (not even when the writer goes); the
    // file is closed either way, and the header then gives the sizes of the
    // samples the file holds. Later calls succeed and do nothing.
    std::expected<void, brund::IoError> finalize();

    const std::filesystem::path& path() const { return path_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    // Sample bytes appended so far (two per sample).
    std::uint64_t data_bytes() const { return data_bytes_; }
    std::uint64_t samples_written() const { return data_bytes_ / 2; }
    bool finalised() const { return finalised_; }

    WavTrackWriter(WavTrackWriter&& other) noexcept;
    WavTrackWriter& operator=(WavTrackWriter&& other) noexcept;
    WavTrackWriter(const WavTrackWriter&) = delete;
    WavTrackWriter& operator=(const WavTrackWriter&) = delete;
    ~WavTrackWriter();

private:
    WavTrackWriter(std::filesystem::path path, brund::UniqueFd file, std::uint32_t sample_rate);

    std::expected<void, brund::IoError> append(std::span<const char> bytes);
    // Writes the buffer out; a write that fails part way is taken back to
    // where the file ended before, and everything stays buffered.
    std::expected<void, brund::IoError> flush_buffer();
    // Sets the file's length and moves to its end.
    bool truncate_to(std::uint64_t size);
    // Flushes and writes both size fields for the samples the file holds,
    // also when the flush failed; nothing is synced.
    std::expected<void, brund::IoError> write_sizes();
    std::expected<void, brund::IoError> update_header();
    void finalize_on_drop() noexcept;

    friend void wav_track_grow_for_test(WavTrackWriter& writer, std::uint64_t bytes);

    std::filesystem::path path_;
    brund::UniqueFd file_;            // empty once finalised or moved from
    std::unique_ptr<char[]> buffer_;  // wav_write_buffer_bytes
    std::size_t buffered_ = 0;        // bytes of buffer_ not yet written
    std::uint64_t file_bytes_ = 0;    // the file's length: header and the samples written out
    std::uint64_t data_bytes_ = 0;    // <= wav_max_data_bytes
    std::uint64_t bytes_since_header_update_ = 0;
    std::uint32_t sample_rate_ = 0;
    bool finalised_ = false;
};

// ---- reading ------------------------------------------------------------------

enum class WavEncoding { Int, Float };

// What the header of a WAV file says, as the reader takes it.
struct WavHeader {
    std::uint64_t data_offset = 0;  // file offset of the first sample byte
    // Usable bytes of sample data: the declared size cut to the end of the
    // file, or up to the end when the declared size is 0 or 0xFFFFFFFF.
    std::uint64_t data_len = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0;  // as stored; samples are sized by block_align
    std::uint16_t block_align = 0;      // bytes per frame, all channels
    WavEncoding encoding = WavEncoding::Int;

    friend bool operator==(const WavHeader&, const WavHeader&) = default;
};

// One stored sample of `width` bytes (little-endian, at least `width` bytes
// at `bytes`) as a float: integers of 1 to 4 bytes scaled by 2^-(8w-1) with
// 8-bit samples unsigned ((x - 128) / 128), so each width's most negative
// value is exactly -1; 32-bit floats as they are, 64-bit floats narrowed
// (beyond float's range to an infinity). Nothing is clamped. Any other width
// gives 0.
float wav_samples_to_f32(WavEncoding encoding, std::size_t width, const char* bytes);

// Reads the header of the RIFF/WAVE file open as `fd` by walking its chunks
// up to the data chunk (positioned reads; the descriptor's offset is not
// used). Takes format code 1 (Int) and 3 (Float), also as the sub-format of
// the extensible form (0xFFFE), fmt chunks of 16 bytes or more (a later one
// replaces an earlier one), padded odd-sized chunks and unknown chunks.
// Refusals (format errors): "not a WAV file" (no 12 bytes to read), "not a
// RIFF/WAVE file", "invalid fmt chunk", "truncated fmt chunk", "unsupported
// WAV encoding {code}", "WAV data before fmt chunk", "invalid WAV format" (a
// rate, channel count or block align of 0), "WAV file has no data chunk".
// The file's length that cannot be read is an I/O error.
std::expected<WavHeader, WavReadError> wav_header_read(int fd);

// Reads the samples of one WAV file in blocks: seek to a frame, then read the
// frames that follow, as floats or as integers. It holds the file open
// (close-on-exec) and a read buffer of about 64 KiB whatever the file's
// size. Move-only; one user at a time.
class WavReader {
public:
    // Opens `path` read-only; a failure to open is an I/O error.
    static std::expected<WavReader, WavReadError> open(const std::filesystem::path& path);
    // The same over a file the caller opened. Besides wav_header_read's
    // refusals: "invalid WAV block alignment" (fewer bytes per frame than
    // channels) and "unsupported WAV sample size {bits} bits" (integers take
    // 1 to 4 bytes, floats 4 or 8; bytes per sample = block_align / channels,
    // any further bytes of a frame are ignored).
    static std::expected<WavReader, WavReadError> from_file(brund::UniqueFd file);

    const WavHeader& header() const { return header_; }
    std::uint16_t channels() const { return header_.channels; }
    std::uint32_t sample_rate() const { return header_.sample_rate; }
    std::uint16_t bits_per_sample() const { return header_.bits_per_sample; }
    WavEncoding encoding() const { return header_.encoding; }
    std::uint16_t bytes_per_sample() const {
        return static_cast<std::uint16_t>(header_.block_align / header_.channels);
    }
    // Whole frames of the data (a trailing partial frame is not one).
    std::uint64_t frames() const { return header_.data_len / header_.block_align; }
    // Samples over all channels: frames() * channels().
    std::uint64_t total_samples() const { return frames() * header_.channels; }
    // The frame the next read starts at.
    std::uint64_t position() const { return position_; }

    // Moves to frame `frame` (0..frames()); beyond the end is a format error.
    std::expected<void, WavReadError> seek(std::uint64_t frame);

    // Reads the next whole frames into `out`, interleaved: as many as it
    // holds (out.size() / channels()) and are left. Returns the frames read,
    // 0 at the end of the data. Floats: integers of b bytes divided by
    // 2^(8b - 1) (8-bit samples are unsigned: (x - 128) / 128), 32-bit floats
    // as they are, 64-bit floats narrowed. Integers: the stored value, sign
    // extended (8-bit: x - 128); float data is a format error.
    // When the file ends early (it shrank since it was opened) or a read
    // fails after some frames, those frames are returned; a call that reads
    // no frame although frames are left fails with an I/O error.
    std::expected<std::size_t, WavReadError> read(std::span<float> out);
    std::expected<std::size_t, WavReadError> read(std::span<std::int32_t> out);

    // The next `count` frames (no more than are left) as interleaved floats;
    // a file that ends before them is an I/O error.
    std::expected<std::vector<float>, WavReadError> read_float_frames(std::uint64_t count);

    WavReader(WavReader&&) noexcept = default;
    WavReader& operator=(WavReader&&) noexcept = default;

private:
    WavReader(brund::UniqueFd file, const WavHeader& header);
    template <class Sample>
    std::expected<std::size_t, WavReadError> read_into(std::span<Sample> out);

    brund::UniqueFd file_;
    WavHeader header_;
    std::uint64_t position_ = 0;
    std::vector<char> buffer_;  // a whole number of frames
};

// The duration of a WAV file in seconds: its whole frames divided by its
// sample rate. Nothing when the reader does not open it (missing, unreadable
// or refused) or the rate is 0. Never logs.
std::optional<double> wav_duration_seconds(const std::filesystem::path& path);

}  // namespace norv

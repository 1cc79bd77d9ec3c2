/*
 * Finds, measures and removes the media files inside a meeting folder, and builds paths for assets
 * and screenshots. Choosing a track may require looking inside a WAV file, whose chunks are walked
 * by hand with positioned reads. Measuring and removing cover different sets: the size sums
 * everything outside two excluded folders, while removal goes by a fixed list of names. Nothing is
 * cached between calls; the file system is consulted each time.
 */
#include "norv-core/media_layout.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "brund-support/io_error.h"
#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "brund-support/uuid.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

// A dangling link counts as missing, and so does a path that can't be examined, because the error
// code is dropped.
bool exists_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Reads up to count bytes at offset; the number read, or -1 on failure.
// Signals interrupt nothing.
ssize_t read_at(int fd, std::uint8_t* out, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        // One pread may deliver less than asked, so the loop continues from where it stopped. The
        // explicit offset leaves the descriptor's own position alone.
        ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // End of file: the caller gets a count smaller than requested.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// A short read counts as failure, so on true the whole buffer is filled.
bool read_exact(int fd, std::uint8_t* out, std::size_t count, std::uint64_t offset) {
    return read_at(fd, out, count, offset) == static_cast<ssize_t>(count);
}

std::uint16_t le16(const std::uint8_t* p) {
    // Low byte first: the bytes 02 01 give 0x0102, which is 258.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before shifting, since p[3] << 24 on a plain int could run into the
    // sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The part after the last "."; a name whose only "." leads has none.
std::string_view extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Case doesn't matter, so "shot.PNG" counts; a file named just ".png" has no extension and
// doesn't.
bool is_png_name(std::string_view name) {
    std::string_view ext = extension_of(name);
    return brund::equals_ignore_ascii_case(ext, "png");
}

// Sums file sizes recursively. Entries that can't be read add nothing, so the total is a best
// effort and not an error. Excluded paths are compared as written, so they must be built from the
// same base as dir.
std::uint64_t tree_bytes(const fs::path& dir, const std::array<fs::path, 2>& excluded) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path == excluded[0] || path == excluded[1]) continue;
        struct stat st {};
        // lstat counts a link by its own size and doesn't follow it, which keeps linked folders
        // from being entered or looping.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            total += tree_bytes(path, excluded);
        } else {
            total += static_cast<std::uint64_t>(st.st_size);
        }
    }
    return total;
}

// The names whose presence means a meeting has audio. Clips are missing here but listed in
// removed_names, so clips alone don't count as audio, yet they go when audio is removed.
constexpr std::array<std::string_view, 7> audio_names = {
    MediaLayout::me_wav,   MediaLayout::me_m4a,       MediaLayout::others_wav, MediaLayout::others_m4a,
    MediaLayout::note_wav, MediaLayout::source_audio, MediaLayout::audio_dir,
};

constexpr std::array<std::string_view, 8> removed_names = {
    MediaLayout::me_wav,   MediaLayout::me_m4a,       MediaLayout::others_wav, MediaLayout::others_m4a,
    MediaLayout::note_wav, MediaLayout::source_audio, MediaLayout::audio_dir,  MediaLayout::clips_dir,
};

}  // namespace

std::string_view track_base_name(MeetingTrack track) {
    switch (track) {
        case MeetingTrack::Me:
            return "me";
        case MeetingTrack::Others:
            return "others";
    }
    // A value outside the enumerators is treated as the first track.
    return "me";
}

// With both files present the WAV wins if it holds at least one frame, otherwise the M4A is taken.
// A file that stands alone is returned without looking inside, so even an empty WAV can be the
// result.
std::optional<fs::path> resolve_track_path(const fs::path& meeting_dir, MeetingTrack track) {
    std::string base(track_base_name(track));
    fs::path wav = meeting_dir / (base + ".wav");
    fs::path m4a = meeting_dir / (base + ".m4a");
    bool has_wav = exists_following_links(wav);
    bool has_m4a = exists_following_links(m4a);
    if (has_wav && has_m4a) return wav_has_frames(wav) ? wav : m4a;
    if (has_wav) return wav;
    if (has_m4a) return m4a;
    return std::nullopt;
}

// Walks the RIFF chunks until it reaches the sample data and tells whether at least one full frame
// is there. Anything unreadable or malformed on the way gives false. For 16-bit mono with a
// 16-byte format chunk, the data header starts at 12 + 8 + 16 = 36: a 44-byte file has no frame, a
// 46-byte file has one.
bool wav_has_frames(const fs::path& file) {
    brund::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) return false;
    const auto file_size = static_cast<std::uint64_t>(st.st_size);

    std::uint8_t header[12];
    if (!read_exact(fd.get(), header, sizeof header, 0)) return false;
    // Bytes 4 to 7 hold the RIFF size, which is not checked; the real file size bounds the walk
    // instead.
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return false;

    bool format_ok = false;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t block_align = 0;

    std::uint64_t offset = 12;
    // Each round moves forward by at least the 8 header bytes, so the walk ends even on chunks of
    // size 0.
    while (offset < file_size) {
        std::uint8_t chunk[8];
        if (!read_exact(fd.get(), chunk, sizeof chunk, offset)) return false;
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below reach up to byte 13, so a shorter chunk would leave them
            // undefined.
            if (size == 0 || size < 16) return false;
            std::uint8_t fmt_bytes[64];
            // A longer format chunk is allowed; reading stops at the buffer's size, while the walk
            // still skips the full chunk.
            const std::size_t want = std::min<std::uint32_t>(size, 64);
            if (!read_exact(fd.get(), fmt_bytes, want, offset + 8)) return false;
            std::uint16_t code = le16(fmt_bytes);
            // In the extensible WAVE form the actual format code sits in bytes 24 and 25, so both
            // must lie within the chunk.
            if (code == 0xFFFE && size > 25) code = le16(fmt_bytes + 24);
            channels = le16(fmt_bytes + 2);
            sample_rate = le32(fmt_bytes + 4);
            block_align = le16(fmt_bytes + 12);
            // block_align covers one sample of every channel: 4 bytes over 2 channels is 2 bytes
            // per sample. The zero test prevents a division by zero.
            const unsigned bytes_per_sample = channels == 0 ? 0 : block_align / channels;
            // Code 1 is integer PCM, code 3 is floating point with 32 or 64 bits.
            format_ok = (code == 1 && bytes_per_sample >= 1 && bytes_per_sample <= 4) ||
                        (code == 3 && (bytes_per_sample == 4 || bytes_per_sample == 8));
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Also rejects a data chunk that comes before its format chunk, since format_ok is
            // still false then.
            if (!format_ok || channels == 0 || sample_rate == 0 || block_align == 0) return false;
            // The values are unsigned, so the comparison must come before the subtraction to avoid
            // wrapping round.
            const std::uint64_t available = file_size > offset + 8 ? file_size - offset - 8 : 0;
            std::uint64_t length = size;
            // A size of zero, all ones or more than the file holds is not believed; the rest of
            // the file is counted instead.
            if (size == 0 || size == 0xFFFFFFFFu || length > available) length = available;
            return length >= block_align;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14. The 64-bit
        // sum keeps a huge size from wrapping.
        offset += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
    }
    return false;
}

// One existing entry is enough, whether file or folder; its content isn't examined.
bool has_meeting_audio(const fs::path& meeting_dir) {
    return std::any_of(audio_names.begin(), audio_names.end(),
                       [&](std::string_view name) { return exists_following_links(meeting_dir / name); });
}

std::uint64_t meeting_audio_bytes(const fs::path& meeting_dir) {
    // Screenshots and context aren't audio. Whatever else lies in the folder is counted, listed in
    // audio_names or not.
    const std::array<fs::path, 2> excluded = {meeting_dir / MediaLayout::screenshots_dir,
                                              meeting_dir / MediaLayout::context_dir};
    return tree_bytes(meeting_dir, excluded);
}

// Removes the listed entries, then leftover screenshots, then the folder itself if nothing
// remains. True means the folder is still there with other content, false that it is gone. An
// error stops the work midway, and what was removed before it stays removed.
std::expected<bool, brund::IoError> remove_meeting_audio(const fs::path& meeting_dir) {
    std::error_code ec;
    for (std::string_view name : removed_names) {
        fs::path path = meeting_dir / name;
        if (fs::is_directory(path, ec)) {
            // remove_all takes a link away without following it.
            fs::remove_all(path, ec);
            if (ec) return std::unexpected(brund::IoError::from_error_code(ec, "remove " + path.string()));
        } else if (exists_following_links(path)) {
            fs::remove(path, ec);
            if (ec) return std::unexpected(brund::IoError::from_error_code(ec, "remove " + path.string()));
        }
    }

    // Screenshots without a single PNG are leftovers; any PNG keeps the folder whole.
    {
        fs::path shots = meeting_dir / MediaLayout::screenshots_dir;
        fs::directory_iterator it(shots, ec);
        // A missing screenshots folder can't be opened, and then there is nothing to clear.
        bool listed = !ec;
        bool has_png = false;
        for (; listed && it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) {
                listed = false;
                break;
            }
            if (is_png_name(it->path().filename().native())) {
                has_png = true;
                break;
            }
        }
        // A failure here isn't returned; a folder left behind is noticed by the listing below,
        // which then reports true.
        if (listed && !has_png) fs::remove_all(shots, ec);
    }

    fs::directory_iterator rest(meeting_dir, ec);
    if (!ec && rest != fs::directory_iterator()) return true;
    // rmdir refuses a folder that isn't empty, so a file added since the listing makes this fail
    // instead of being deleted along. It also supplies the error when the folder couldn't be
    // listed.
    if (::rmdir(meeting_dir.c_str()) != 0)
        return std::unexpected(brund::IoError::from_errno(errno, "remove folder " + meeting_dir.string()));
    return false;
}

// Checks the text alone, without touching the file system. A path passes if it is relative and has
// no ".." component, so "a/../b" fails while "a..b/c" passes.
std::expected<void, std::string> validate_asset_path(std::string_view relative) {
    if (relative.empty() || relative.front() == '/' || relative.front() == '\\') {
        return std::unexpected(fmt::format("absolute or empty asset path: {}", relative));
    }
    std::size_t start = 0;
    bool first = true;
    // The <= lets the last component through; "a//b/" is split into "a", an empty part, "b" and
    // another empty part, and the empty ones are skipped.
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view component = relative.substr(start, end - start);
        if (!component.empty()) {
            // "." counts only as the very first component; later ones are dropped.
            if (component == ".." || (component == "." && first)) {
                return std::unexpected(fmt::format("unsafe asset path: {}", relative));
            }
            first = false;
        }
        start = end + 1;
    }
    return {};
}

std::expected<fs::path, std::string> join_asset_path(const fs::path& base, std::string_view relative) {
    // Must come before the join: the / operator of fs::path discards base when the right side is
    // absolute.
    if (auto valid = validate_asset_path(relative); !valid) return std::unexpected(valid.error());
    return base / fs::path(std::string(relative));
}

// Offset 1500 gives a name starting "screenshot-000000001500-". The zero padding makes names sort
// by time, negative offsets count as 0, and the UUID keeps two shots at the same offset apart.
fs::path screenshot_file_path(const fs::path& meeting_dir, std::int64_t offset_ms) {
    return meeting_dir / MediaLayout::screenshots_dir /
           fmt::format("screenshot-{:012}-{}.png", std::max<std::int64_t>(offset_ms, 0),
                       brund::new_uuid_v4());
}

}  // namespace norv

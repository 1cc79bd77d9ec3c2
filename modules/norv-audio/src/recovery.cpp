/*
 * Finishes recordings that were broken off: finds the folders that hold a readable record, locks
 * them, corrects the sizes in the WAV headers of their tracks and works out when the recording
 * ended. recover_orphans goes through a whole recordings folder, while recover_recording takes one
 * folder with a record the caller already has; both end in recover_locked, which needs the
 * folder's lock held. The end is estimated before the repair and again after it, because the
 * repair changes the modification times. A failed repair becomes a note on the result and does not
 * stop the recovery.
 */
#include "norv-audio/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "audio_log.h"
#include "brund-support/fd_io.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "brund-support/unique_fd.h"
#include "dir_handle.h"
#include "le_bytes.h"
#include "metadata_readable.h"
#include "norv-audio/recording_lock.h"
#include "norv-audio/wav.h"

namespace norv {

namespace {

namespace fs = std::filesystem;
using brund::IoError;
using brund::UtcTime;

// 10000-01-01T00:00:00Z: meeting times are written with four-digit years.
constexpr std::int64_t end_of_supported_time = 253'402'300'800;

// Lowest byte first, as RIFF stores its sizes, whatever the byte order of the machine: 0x01020304
// gives the bytes 04 03 02 01.
std::array<char, 4> le32(std::uint32_t value) {
    std::array<char, 4> out{};
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

WavRepairError repair_io(const IoError& error) {
    return WavRepairError::io(error.display_text());
}

std::expected<void, WavRepairError> write_u32_at(int fd, std::uint32_t value, std::uint64_t offset) {
    const std::array<char, 4> bytes = le32(value);
    if (auto written = brund::write_all_at(fd, std::string_view(bytes.data(), bytes.size()), offset);
        !written) {
        return std::unexpected(repair_io(written.error()));
    }
    return {};
}

std::optional<UtcTime> modified_at(const fs::path& path) {
    struct stat st {};
    // c_str() would end at an embedded NUL and so name another file than `path` does.
    if (path.native().find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) {
        return std::nullopt;
    }
    return UtcTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// started + millis, when that lies before the year 10000.
std::optional<UtcTime> supported_end(UtcTime started, std::int64_t millis) {
    // Seconds and the rest are added apart, so that turning the whole of `millis` into nanoseconds
    // cannot overflow: 90'061 ms is added as 90 s and 61'000'000 ns. The year limit is tested on
    // the final value, after both steps.
    const auto whole = brund::add_seconds(started, millis / 1000);
    if (!whole) return std::nullopt;
    const auto end = brund::add_nanos(*whole, (millis % 1000) * 1'000'000);
    if (!end || end->seconds >= end_of_supported_time) return std::nullopt;
    return end;
}

// Rounds to the nearest millisecond, halves away from zero: 0.0625 s is 62.5 ms and gives 63,
// -0.0625 s gives -63. NaN and the infinities give 0.
std::int64_t saturated_millis(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    const double millis = std::round(seconds * 1000.0);
    // The bound is 2^63, which a double holds exactly; the largest int64 value has no exact
    // double. Casting a double outside the int64 range is undefined, so both ends are caught
    // before the cast.
    if (millis >= 9'223'372'036'854'775'808.0) return std::numeric_limits<std::int64_t>::max();
    if (millis <= -9'223'372'036'854'775'808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(millis);
}

// "2026-03-14 09:26:53.500 UTC": the record's own text with a space for the
// "T" and " UTC" for the "Z".
std::string log_time_text(UtcTime time) {
    std::string text = brund::format_rfc3339(time);
    if (const auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    return text + " UTC";
}

// The name goes into log lines and notes, so one that is not valid UTF-8 is replaced as a whole
// instead of passing its raw bytes on.
std::string track_display_name(const fs::path& track) {
    const std::string name = track.filename().string();
    if (name.empty() || !brund::is_utf8(name)) return "track";
    return name;
}

// The listing step: the next entry of `dir` (the listing of `folder`) that
// is a folder holding a readable record. Nothing at the end of the listing,
// or when it cannot be read further.
std::optional<RecordedFolder> next_recorded_folder(DIR* dir, const fs::path& folder) {
    const int dirfd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) return std::nullopt;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_folder = false;
        // Some file systems leave the type at DT_UNKNOWN, and then it has to be queried. The query
        // does not follow links, so a link to a folder counts as no folder on either branch.
        if (entry->d_type != DT_UNKNOWN) {
            is_folder = entry->d_type == DT_DIR;
        } else {
            struct stat st {};
            is_folder = ::fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (!is_folder) continue;
        // Copies the name into the path: `name` points into the directory entry, which the next
        // readdir may overwrite.
        fs::path path = folder / name;
        if (auto record = journal_entry_read(path)) {
            return RecordedFolder{std::move(path), std::move(*record)};
        }
    }
}

// Steps of the recovery once the folder's lock is held.
RecoveredRecording recover_locked(const brund::Env& env, const fs::path& folder, const JournalEntry& record) {
    const fs::path me = folder / me_track_file_name;
    const fs::path others = folder / others_track_file_name;
    const double offset = record.inter_track_offset_seconds;
    // Before any repair: the modification times it may fall back on are
    // still those of the moment the recording broke off.
    const UtcTime first_end = estimate_recording_end(record.started_at, me, others, offset, std::nullopt);

    RecoveredRecording recovered;
    for (const fs::path* track : {&me, &others}) {
        // A track whose metadata cannot be read, such as one that does not exist, is passed over
        // without a note. When the repair of one track fails, the other still gets its turn.
        if (!metadata_readable(*track)) continue;
        if (auto repaired = repair_wav_track(*track); !repaired) {
            const std::string name = track_display_name(*track);
            const std::string text = repaired.error().message();
            audio_log(env, brund::LogLevel::Error, fmt::format("WAV repair failed for {}: {}", name, text));
            recovered.notes.push_back(fmt::format("{}: {}", name, text));
        }
    }
    // With the sizes corrected, the track lengths get a second chance to give the end. `first_end`
    // steps in when they still give none, ahead of modification times that the repair's own writes
    // may have moved.
    recovered.ended_at = estimate_recording_end(record.started_at, me, others, offset, first_end);
    audio_log(env, brund::LogLevel::Info,
              fmt::format("Recovered {} (startedAt: {})", folder.string(), log_time_text(record.started_at)));

    recovered.folder = folder;
    recovered.me_path = me;
    // `me_path` is set in any case, this one just when the track's metadata can be read, so an
    // empty value tells the caller that there is no second track to use.
    if (metadata_readable(others)) recovered.others_path = others;
    recovered.app_bundle_id = record.app_bundle_id;
    recovered.title = record.title;
    recovered.inter_track_offset_ms = saturated_millis(offset);
    recovered.started_at = record.started_at;
    return recovered;
}

// The folder's lock, or nothing (logged) when recovery must leave it alone.
std::optional<RecordingLock> lock_for_recovery(const brund::Env& env, const fs::path& folder) {
    auto lock = RecordingLock::try_acquire(folder);
    if (!lock) {
        audio_log(env, brund::LogLevel::Warn,
                  fmt::format("Recording folder {} could not be locked for recovery; it is left alone: {}",
                              folder.string(), lock.error().display_text()));
        return std::nullopt;
    }
    if (!*lock) {
        audio_log(env, brund::LogLevel::Info,
                  fmt::format("Recording {} is still being written; it is not recovered", folder.string()));
        return std::nullopt;
    }
    return std::move(*lock);
}

}  // namespace

// Recomputes the two size fields of the header, that of the RIFF chunk and that of the "data"
// chunk, from the length of the file. Everything from the start of the data to the end of the file
// counts as audio. The audio itself is not touched and the file keeps its length, so a repair that
// broke off can be repeated with the same result.
std::expected<void, WavRepairError> repair_wav_track(const fs::path& track) {
    if (track.native().find('\0') != std::string::npos) {
        return std::unexpected(WavRepairError::io("file name contained an unexpected NUL byte"));
    }
    const brund::UniqueFd file(::open(track.c_str(), O_RDWR | O_CLOEXEC));
    if (!file) {
        return std::unexpected(repair_io(IoError::from_errno(errno)));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        return std::unexpected(repair_io(IoError::from_errno(errno)));
    }
    const std::uint64_t size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    // Twelve bytes are "RIFF", its size field and "WAVE". The test for 20 further down asks for
    // one more chunk header of 8 bytes behind them.
    if (size < 12) {
        return std::unexpected(WavRepairError::too_small());
    }

    std::array<char, 12> riff{};
    auto read = brund::read_full_at(file.get(), riff, 0);
    if (!read) return std::unexpected(repair_io(read.error()));
    if (*read < riff.size() || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0 || size < 20) {
        return std::unexpected(WavRepairError::malformed());
    }

    // The first chunk starts right after the RIFF header. A chunk is a 4-byte name and a 4-byte
    // length, followed by its content.
    std::uint64_t pos = 12;
    for (;;) {
        std::array<char, 8> chunk{};
        read = brund::read_full_at(file.get(), chunk, pos);
        if (!read) return std::unexpected(repair_io(read.error()));
        if (*read < chunk.size()) return std::unexpected(WavRepairError::malformed());
        if (std::memcmp(chunk.data(), "data", 4) == 0) {
            // Both sizes are 32-bit fields. `size - 8` is the larger of the two, since `pos` is at
            // least 12, so this one test covers both casts below.
            if (size - 8 >= (std::uint64_t{1} << 32)) {
                return std::unexpected(WavRepairError::too_large());
            }
            // With the "data" chunk at 36 in a file of 1'044 bytes, the data length 1'000 goes to
            // offset 40 and the RIFF size 1'036 to offset 4.
            BRUND_TRY(write_u32_at(file.get(), static_cast<std::uint32_t>(size - (pos + 8)), pos + 4));
            BRUND_TRY(write_u32_at(file.get(), static_cast<std::uint32_t>(size - 8), 4));
            if (auto synced = brund::sync_file(file.get()); !synced) {
                return std::unexpected(repair_io(synced.error()));
            }
            return {};
        }
        const std::uint32_t length = get_u32(chunk.data() + 4);
        if (length == 0) return std::unexpected(WavRepairError::malformed());
        // Content of odd length is followed by a padding byte that its length does not count: a
        // length of 17 moves `pos` by 8 + 17 + 1 = 26. The sum is 64 bits wide, so a length near
        // the 32-bit limit cannot wrap it around.
        pos += 8 + std::uint64_t{length} + (length % 2);
        // The next chunk header must fit into the file as a whole. This also keeps `size - (pos +
        // 8)` above from going below zero, and as `pos` grows in each round, the walk comes to an
        // end.
        if (pos + 8 > size) return std::unexpected(WavRepairError::malformed());
    }
}

// Takes the first source that yields a usable end: the lengths of the tracks, then `fallback`,
// then the newest modification time of the tracks, and at last `started` itself. Whichever it is,
// the result does not lie before `started`.
UtcTime estimate_recording_end(UtcTime started, const fs::path& me, const fs::path& others,
                               double offset_seconds, std::optional<UtcTime> fallback) {
    const double offset = std::isfinite(offset_seconds) ? offset_seconds : 0.0;
    const double me_seconds = wav_duration_seconds(me).value_or(0.0);
    const double others_seconds = wav_duration_seconds(others).value_or(0.0);
    // A positive offset means that `others` began that much later than `me`, a negative one the
    // reverse, and just the later track is shifted. With an offset of 2.5 s, 60 s of `me` and 58 s
    // of `others`, the ends are 60 and 60.5, so the recording lasted 60.5 s.
    const double me_end = std::max(-offset, 0.0) + me_seconds;
    const double others_end = std::max(offset, 0.0) + others_seconds;
    const double length = std::max(me_end, others_end);
    if (length > 0 && std::isfinite(length)) {
        // Past the supported range (an absurd offset or header in a damaged
        // recording) the length tells nothing; the fallbacks below do better.
        const double millis = std::round(length * 1000.0);
        if (millis < 9'223'372'036'854'775'808.0) {
            if (auto end = supported_end(started, static_cast<std::int64_t>(millis))) return *end;
        }
    }
    if (fallback && *fallback >= started) return *fallback;
    std::optional<UtcTime> newest;
    for (const fs::path* track : {&me, &others}) {
        const auto modified = modified_at(*track);
        // A modification time before the start cannot be the end of this recording. Of the
        // remaining ones the later counts, since one track may have stopped before the other.
        if (modified && *modified >= started && (!newest || *modified > *newest)) newest = modified;
    }
    return newest.value_or(started);
}

std::vector<RecordedFolder> list_recorded_folders(const fs::path& folder) {
    std::vector<RecordedFolder> found;
    if (folder.native().find('\0') != std::string::npos) return found;
    const DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return found;
    while (auto next = next_recorded_folder(dir.get(), folder)) {
        found.push_back(std::move(*next));
    }
    std::sort(found.begin(), found.end(), [](const RecordedFolder& a, const RecordedFolder& b) {
        // readdir promises no order. Sorting by start, and by path where starts are equal, gives
        // the same sequence for the same folders.
        if (a.record.started_at != b.record.started_at) return a.record.started_at < b.record.started_at;
        return a.folder < b.folder;
    });
    return found;
}

std::optional<RecoveredRecording> recover_recording(const brund::Env& env, const fs::path& folder,
                                                    const JournalEntry& record) {
    // Has to be a named local: the folder stays locked until this object is destroyed, which must
    // not happen before recover_locked has returned.
    const std::optional<RecordingLock> lock = lock_for_recovery(env, folder);
    if (!lock) return std::nullopt;
    return recover_locked(env, folder, record);
}

std::vector<RecoveredRecording> recover_orphans(const brund::Env& env, const fs::path& recordings) {
    const std::vector<RecordedFolder> folders = list_recorded_folders(recordings);
    if (!folders.empty()) {
        audio_log(env, brund::LogLevel::Info,
                  fmt::format("Found {} orphaned recording(s) — attempting recovery", folders.size()));
    }
    std::vector<RecoveredRecording> recovered;
    for (const RecordedFolder& found : folders) {
        // Lives for one round of the loop, so one folder is released before the next is tried, and
        // a folder that cannot be locked does not hold up the rest.
        const std::optional<RecordingLock> lock = lock_for_recovery(env, found.folder);
        if (!lock) continue;
        // A recording that ended between the listing and the lock may have
        // been saved, and its record deleted, meanwhile.
        const std::optional<JournalEntry> record = journal_entry_read(found.folder);
        if (!record) continue;
        recovered.push_back(recover_locked(env, found.folder, *record));
    }
    return recovered;
}

}  // namespace norv

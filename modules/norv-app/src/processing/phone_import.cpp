/*
 * Takes a recording sent from a phone and turns it into a meeting waiting to be processed. The
 * item id becomes the meeting's uuid, which makes a repeated offer recognizable. The file is
 * checked, copied durably into a new folder, and only then is the row inserted, so a row never
 * points at a recording that was not written. Failures come back as an outcome for the phone:
 * rejected for a bad id or damaged audio, later for problems on this side that may pass.
 */
#include "norv-app/processing/phone_import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include "brund-support/atomic_file.h"
#include "brund-support/uuid.h"
#include "norv-app/processing/audio_import.h"
#include "norv-app/processing/recorded_meeting.h"
#include "norv-app/state/localize.h"
#include "norv-asr/m4a.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {

namespace fs = std::filesystem;
using brund::remote::ItemMeta;
using brund::remote::LaterCode;
using brund::remote::ReceiveOutcome;

namespace {

// 9999-12-31T23:59:59Z: the stored time form has four-digit years.
constexpr std::int64_t latest_phone_start = 253'402'300'799;

// Changes just A to Z and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 text stays intact.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool is_m4a_hint(const std::optional<std::string>& hint) {
    // A recording without a name hint is treated as m4a and therefore has to decode.
    if (!hint) return true;
    const std::string lower = ascii_lower(*hint);
    return lower.size() >= 4 && lower.ends_with(".m4a");
}

void log_line(const brund::Env& env, brund::LogLevel level, std::string message) {
    env.log(brund::LogEvent{.level = level, .message = std::move(message), .app = {}, .path = {}});
}

std::expected<void, std::string> flush_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
    int result = 0;
    do {
        // fsync can be interrupted by a signal, which is no failure of the disk, so it is called
        // again.
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    const int flush_errno = errno;
    ::close(fd);
    if (result != 0) return std::unexpected(std::error_code(flush_errno, std::system_category()).message());
    return {};
}

}  // namespace

// Copies under a temporary name, flushes the data, renames, then flushes the folder. After a crash
// the final name is either absent or refers to complete data; renaming before the flush would lose
// that. On failure a partial file may stay behind, and the caller removes the folder.
std::expected<fs::path, std::string> recording_copy_in(const fs::path& folder, std::string_view name,
                                                       const fs::path& source) {
    std::error_code ec;
    // create_directories returns true only if it made something; the parent is then flushed so
    // that the new folder's entry survives a crash too.
    if (fs::create_directories(folder, ec)) brund::fsync_dir(folder.parent_path());
    if (ec) return std::unexpected(ec.message());
    const fs::path part = folder / fmt::format(".{}.part", name);
    if (auto copied = brund::copy_file(source, part); !copied)
        return std::unexpected(copied.error().message());
    if (auto flushed = flush_file(part); !flushed) return std::unexpected(flushed.error());
    const fs::path target = folder / name;
    // Both names are in one folder and so on one file system, where rename replaces the target in
    // a single step.
    fs::rename(part, target, ec);
    if (ec) return std::unexpected(ec.message());
    brund::fsync_dir(folder);
    return target;
}

// Fills the row without touching disk or database. An unknown, negative, non-finite or too large
// duration leaves both the end time and the duration unset.
Meeting imported_meeting_build(std::string_view label, brund::UtcTime started_at, std::string uuid,
                               const fs::path& folder, std::optional<double> duration_seconds,
                               const RecordingImportContext& context, brund::UtcTime now) {
    Meeting meeting;
    meeting.uuid = std::move(uuid);
    meeting.title =
        meeting_date_title(MeetingAppRef{.id = {}, .display_name = std::string(label)}, started_at);
    meeting.started_at = started_at;
    meeting.created_at = now;
    meeting.template_id = context.template_id;
    meeting.language = context.language;
    meeting.status = MeetingStatus::Processing;
    meeting.recording_path = folder.string();
    if (duration_seconds && *duration_seconds >= 0 && std::isfinite(*duration_seconds)) {
        const double millis = std::round(*duration_seconds * 1000.0);
        // Casting a double beyond the int64 range is undefined, so values close to the limit are
        // capped first. A capped value then overflows the multiplication below and leaves the end
        // unset.
        const std::int64_t d =
            millis >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(millis);
        std::int64_t nanos = 0;
        std::optional<brund::UtcTime> end;
        // For 12.3456 seconds d is 12346 ms and nanos 12,346,000,000; the end lies that far after
        // the start, and the stored duration is 12 because the division drops the rest.
        if (!__builtin_mul_overflow(d, std::int64_t{1'000'000}, &nanos))
            end = brund::add_nanos(started_at, nanos);
        if (end) {
            meeting.ended_at = *end;
            meeting.duration_seconds = d / 1000;
        }
    }
    return meeting;
}

std::expected<PhoneImportOutcome, ReceiveOutcome> phone_recording_import(
    const brund::Env& env, const RecordingImportContext& context, const ItemMeta& item, const fs::path& file,
    const ShutdownGate& gate) {
    // Lowered before the check and the lookup, so the same id in capitals finds the same meeting.
    const std::string uuid = ascii_lower(item.item_id);
    // The id becomes the meeting's uuid, which links and exports use: only
    // the form the wire layer hands on is taken.
    if (!brund::is_canonical_uuid(uuid)) {
        return std::unexpected(ReceiveOutcome::rejected(std::string(brund::remote::rejected_invalid)));
    }
    auto found = find_meeting_by_uuid(context.db, uuid);
    if (!found) {
        log_line(env, brund::LogLevel::Error,
                 fmt::format("brund remote: the store could not be read: {}", found.error().message()));
        // An unreadable store says nothing about the recording, so the phone is told to try later
        // rather than that the item is refused.
        return std::unexpected(ReceiveOutcome::later(LaterCode::NotReady));
    }
    if (*found) return PhoneAlreadyImported{**found};

    std::optional<double> duration;
    std::string_view stored_name = imported_source_name;
    if (is_m4a_hint(item.name_hint)) {
        // The whole file is decoded merely as a test; the samples are discarded and the original
        // file is what gets stored. Other formats skip this, keep the imported source name and
        // have no duration yet.
        if (auto decoded = read_m4a_16k(file, gate); !decoded) {
            // A quit stops the decoding: the recording is not damaged, and
            // the phone offers it again.
            if (decoded.error().kind() == AsrError::Kind::Cancelled) {
                return std::unexpected(ReceiveOutcome::later(LaterCode::NotReady));
            }
            log_line(env, brund::LogLevel::Warn,
                     fmt::format("brund remote: refused a damaged recording: {}", decoded.error().message()));
            return std::unexpected(ReceiveOutcome::rejected(std::string(damaged_phone_recording_text)));
        }
        duration = m4a_duration(file);
        stored_name = "me.m4a";
    }

    // The folder has its own random id, separate from the meeting's uuid, so a retry never meets
    // leftovers of an earlier attempt.
    const fs::path folder = context.recordings_dir / ("rec-" + brund::new_uuid_v4());
    auto stored = recording_copy_in(folder, stored_name, file);
    if (!stored) {
        log_line(env, brund::LogLevel::Error,
                 fmt::format("brund remote: the recording could not be stored: {}", stored.error()));
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return std::unexpected(ReceiveOutcome::later(LaterCode::NoSpace));
    }

    const brund::UtcTime now = env.now();
    // A start time of zero, below zero or past the year 9999 is replaced by the current time.
    const brund::UtcTime started = item.created_at > 0 && item.created_at <= latest_phone_start
                                       ? brund::UtcTime{item.created_at, 0}
                                       : now;
    const Meeting meeting =
        imported_meeting_build(localize("Phone recording"), started, uuid, folder, duration, context, now);
    auto inserted = insert_meeting(context.db, meeting);
    if (!inserted) {
        log_line(
            env, brund::LogLevel::Error,
            fmt::format("brund remote: the meeting could not be created: {}", inserted.error().message()));
        // Without a row nothing refers to the copy, so the folder is removed. A failed removal is
        // only logged, and the phone is still asked to offer the recording again.
        std::error_code removed;
        fs::remove_all(folder, removed);
        if (removed) {
            log_line(env, brund::LogLevel::Warn,
                     fmt::format("brund remote: the copied recording could not be removed again: {}",
                                 removed.message()));
        }
        return std::unexpected(ReceiveOutcome::later(LaterCode::NotReady));
    }
    return PhoneImported{*inserted, *stored};
}

}  // namespace norv

// The record of a recording in progress: "recording.json" in its folder. It
// marks a recording that has not been saved as a meeting yet and holds what
// rebuilding that meeting after a crash needs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/io_error.h"
#include "brund-support/time.h"

namespace norv {

inline constexpr std::string_view journal_file_name = "recording.json";

// The members in the order of the file's keys: "startedAt", "appBundleID",
// "title", "interTrackOffsetSeconds".
struct JournalEntry {
    brund::UtcTime started_at;
    // The meeting application whose call is recorded.
    std::optional<std::string> app_bundle_id;
    // The meeting title known when the recording started.
    std::optional<std::string> title;
    // When the first system-audio buffer came minus when the first
    // microphone buffer came: positive when the system audio began later.
    double inter_track_offset_seconds = 0.0;

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// The record of `folder`, or nothing when its file is missing, unreadable
// or refused: not JSON, not an object or array of the fields, a field of the
// wrong type, a field given twice, no start time, or a start time that does
// not read or lies outside the years 0000 to 9999. Never logs. Any thread
// may call it at any time.
std::optional<JournalEntry> journal_entry_read(const std::filesystem::path& folder);

// Replaces the record of `folder` (which must exist): the compact JSON goes
// to "recording.json.tmp", is flushed to disk and renamed over
// "recording.json", and the folder is flushed, so readers and a restart after
// a crash or power loss find the old record or the new one. On failure the
// old record stays; a temporary file left behind is truncated by the next
// write. Writes to one folder must not overlap.
std::expected<void, brund::IoError> recording_sidecar_write(const JournalEntry& entry,
                                                            const std::filesystem::path& folder);

// Sets the record's interTrackOffsetSeconds to `offset_ms` / 1000, keeping
// its other fields, and writes it back (recording_sidecar_write). A folder
// without a readable record is left alone: success. When the recording stops
// and on its journal's updates; only the recording writes its folder.
std::expected<void, brund::IoError> journal_set_track_offset(const std::filesystem::path& folder,
                                                             std::int64_t offset_ms);

// Deletes the folder's "recording.json"; every error, a missing file
// included, is ignored.
void recording_sidecar_remove(const std::filesystem::path& folder);

// Whether the metadata of the folder's "recording.json" can be read, whatever
// kind of file it is.
bool recording_sidecar_exists(const std::filesystem::path& folder);

}  // namespace norv

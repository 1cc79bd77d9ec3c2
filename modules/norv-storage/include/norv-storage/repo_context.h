// Files of a meeting referred to by the database: screenshots in the
// meeting folder's "screenshots" subfolder, context files below its
// "context" subfolder, speaker clips. Every path is resolved with links
// followed and must stay inside the right folder of the meeting's own
// recording folder; nothing outside it is ever recorded or handed out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norv-core/records.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv {

// The canonical image path of "screenshots/<name>.png" inside the folder's
// screenshots subfolder, or nothing. Whether the file exists is not tested.
std::optional<std::filesystem::path> resolve_screenshot_path(std::string_view recording_folder,
                                                             std::string_view relative_path);
// The canonical path of a context file "context/..." inside the folder's
// context subfolder; with `must_exist` it must be a regular file.
std::expected<std::filesystem::path, ContextItemError> resolve_context_file(
    const std::optional<std::string>& recording_folder, const std::optional<std::string>& relative_path,
    bool must_exist);
// A speaker clip path relative to the meeting folder that stays inside it
// once links are resolved; StorageError::Database otherwise.
StorageResult<std::filesystem::path> check_clip_path(const std::optional<std::string>& recording_folder,
                                                     std::string_view clip_path);

// A screenshot row with its meeting's media folder.
struct ScreenshotRow {
    MeetingScreenshot screenshot;
    std::optional<std::string> recording_path;  // the meeting's media folder
};

struct ScreenshotFile {
    std::filesystem::path path;  // a PNG directly in the meeting's screenshots folder
    std::int64_t timestamp_ms = 0;
};

// ---- operations ---------------------------------------------------------------------------

StorageResult<std::vector<ScreenshotRow>> fetch_screenshots(const Database& db, std::int64_t meeting_id);
// Only screenshots whose file resolves and exists, with its path.
StorageResult<std::vector<std::pair<MeetingScreenshot, std::filesystem::path>>> list_screenshot_files(
    const Database& db, std::int64_t meeting_id);
StorageResult<std::vector<MeetingScreenshot>> list_meeting_screenshots(const Database& db,
                                                                       std::int64_t meeting_id);
StorageResult<std::vector<MeetingContextItem>> fetch_context_items(const Database& db,
                                                                   std::int64_t meeting_id);

// Inserts or updates by (meeting, trimmed source, trimmed external id); all or none.
StorageResult<void> upsert_context_items(const Database& db, std::int64_t meeting_id,
                                         std::span<const MeetingContextItem> items);
StorageResult<void> add_screenshots(const Database& db, std::int64_t meeting_id,
                                    std::span<const ScreenshotFile> files);
// Moves the folder's staged ".context-items.json" entries into the database;
// the file is removed only after they are stored. Returns the entries found.
StorageResult<std::size_t> import_staged_context_items(const Database& db, std::int64_t meeting_id,
                                                       const std::filesystem::path& meeting_folder);

}  // namespace norv

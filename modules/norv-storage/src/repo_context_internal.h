// Rows of screenshots and context items, inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names_internal.h"
#include "norv-storage/repo_context.h"

namespace norv {

// Outer none: no such meeting; inner none: its recording_path is NULL.
StorageResult<std::optional<std::optional<std::string>>> meeting_recording_dir(Connection& c,
                                                                               std::int64_t meeting_id);

// Write transaction. Files already registered keep their row.
StorageResult<void> insert_screenshot_rows(Connection& c, std::int64_t meeting_id,
                                           const std::optional<std::string>& recording_folder,
                                           std::span<const ScreenshotFile> files);
StorageResult<std::vector<ScreenshotRow>> query_screenshots(Connection& c, std::int64_t meeting_id);
// Fails as a whole when the meeting does not exist or one item breaks the rules.
StorageResult<std::vector<MeetingContextItem>> query_context_items(Connection& c, std::int64_t meeting_id);

}  // namespace norv

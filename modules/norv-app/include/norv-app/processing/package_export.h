// Meeting packages: a meeting with its transcript, speakers and summary in one
// file another program can open. The least form for now: one JSON document;
// the media of the meeting folder are not yet carried.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norv-app/processing/processing_error.h"
#include "norv-core/records.h"
#include "norv-export/meeting_export.h"
#include "norv-storage/database.h"

namespace norv {

// A meeting as loaded for export.
using MeetingFull = MeetingExport;

ProcessingResult<MeetingFull> load_meeting_full(const Database& db, std::int64_t meeting_id);

struct PackageExportOptions {
    bool include_audio = false;
    bool include_screenshots = false;
};

// Writes the package to `target` (created 0600, or truncated).
ProcessingResult<void> package_export(const MeetingFull& meeting, const std::filesystem::path& media,
                                      const std::filesystem::path& target, std::string_view name_hint,
                                      PackageExportOptions options);

// True when `path` is exactly one relative component other than "." and "..".
bool safe_relative_path(std::string_view path);

}  // namespace norv

// Writing a meeting package: a ZIP file whose one top folder holds
// "manifest.json" and "media/" with copies of the meeting's tracks, voice
// clips, screenshots and context files. The archive is zipped straight
// from the meeting's files into a hidden temporary file beside the
// destination, synced and renamed over the destination, so a failure never
// leaves half a package there.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/io_error.h"
#include "norv-core/records.h"
#include "norv-export/meeting_export.h"
#include "norv-export/package_error.h"

namespace norv {

struct PackageExportOptions {
    bool include_media = false;         // audio tracks and voice clips
    bool include_action_items = false;  // tasks and decisions
};

// For a path the user chose: the package folder is the file name with a
// final ".zip" dropped and ".norv" added unless it ends so already; media
// and action items included. The destination's folder is created.
PackageResult<void> package_export_to_path(const MeetingExport& meeting,
                                           const std::optional<std::filesystem::path>& media,
                                           const std::filesystem::path& destination);

// The package folder named after a chosen file name: a final ".zip" (any
// case) dropped, then ".norv" added unless the name ends so (any case).
std::string package_folder_name(std::string_view file_name);

// Writes the archive at `destination` (its folder must exist; a file there
// is replaced) with `folder_name`, one safe path component, as its top
// folder.
PackageResult<void> package_export(const MeetingExport& meeting,
                                   const std::optional<std::filesystem::path>& media,
                                   const std::filesystem::path& destination, std::string_view folder_name,
                                   PackageExportOptions options);

// Writes the package folder itself at `target`, which must not exist.
PackageResult<void> package_write_folder(const MeetingExport& meeting,
                                         const std::optional<std::filesystem::path>& media,
                                         const std::filesystem::path& target, PackageExportOptions options);

// The last plain component of a path ("/" runs, a trailing "/" and a
// trailing "." ignored), as UTF-8; else "destination has no file name".
std::expected<std::string, brund::IoError> destination_file_name(const std::filesystem::path& path);

// Copies into a file that must not exist yet ("{} exists" otherwise).
std::expected<void, brund::IoError> copy_to_new_file(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);

// True when `path`, not followed if a link, is a regular file lying directly
// in `folder` once both are resolved. Never fails.
bool is_regular_file_in_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// Copies a file context item's file into the staging folder at "media/"
// followed by its stored path and returns that package path; none (with a
// warning in the log when the path or the file does not qualify) otherwise.
std::optional<std::string> export_context_file(const MeetingContextItem& item,
                                               const std::optional<std::filesystem::path>& meeting_folder,
                                               const std::filesystem::path& staging);

// 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits elsewhere.
bool is_package_uuid(std::string_view text);

}  // namespace norv

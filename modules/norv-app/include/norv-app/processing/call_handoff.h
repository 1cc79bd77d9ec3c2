// The call hand-off folders quav leaves in the suite container
// (handoff/call/<call id>/), as the call import reaches them. Call ids come
// from outside (event URNs, folder names): every operation checks the id
// before a path is built from it, and a folder is removed only after it is
// found to lie directly inside handoff/call under a valid name.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "norv-app/processing/processing_error.h"

namespace norv {

// Not empty, not "." or "..", and without "/", "\" or ":".
bool call_id_valid(std::string_view call_id);

// <container>/handoff/call
std::filesystem::path call_handoff_root(const std::filesystem::path& container);

// The call's folder: the exact name when something of that name exists, else
// the first entry whose name equals the id ignoring ASCII case, else the
// exact name. None for an invalid id. The folder need not exist.
std::optional<std::filesystem::path> call_handoff_dir(const std::filesystem::path& container,
                                                      std::string_view call_id);

// The same, but only a folder that exists; none otherwise.
std::optional<std::filesystem::path> call_handoff_find(const std::filesystem::path& container,
                                                       std::string_view call_id);

// Whether the call's folder holds manifest.json as a regular file.
bool handoff_manifest_exists(const std::filesystem::path& container, std::string_view call_id);

// Removes the call's folder with its contents (a link in its place or
// inside it is removed itself, never followed). A folder already gone is
// success. The reason when the id is invalid, the folder is not under a
// valid name, "handoff" or "handoff/call" of the container is a link (the
// folder would not lie in the container), or the removal failed.
ProcessingResult<void> call_handoff_remove(const std::filesystem::path& container, std::string_view call_id);

// recordings / "quav-" + the SHA-256 of the call UUID's bytes in lowercase
// hex: the same call always gets the same folder, and no outside text
// reaches the path.
std::filesystem::path call_media_folder(const std::filesystem::path& recordings, std::string_view call_uuid);

}  // namespace norv

// The call hand-off folders quav leaves in the suite container
// (handoff/call/<call id>/) and the result folders norv leaves for it
// (handoff/call-result/<call id>/). Call ids come from outside (event URNs,
// folder names): every lookup checks the id before a path is built from it,
// and a folder is removed only after it is found to lie directly inside
// handoff/call under a valid name. All of it blocks on the file system.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

// Not empty, not "." or "..", and without "/", "\", ":" or NUL.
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

// The name of the call's folder when one exists (found as by
// call_handoff_find), else the id itself. Event URNs hold ids in lower case
// while quav may name a folder in upper case: every caller that queues an
// import takes this name, so one call is never taken up under two ids.
std::string call_handoff_name(const std::filesystem::path& container, std::string_view call_id);

// Whether the call's folder holds manifest.json as a regular file (a link to
// one counts). No for an invalid id and for every error.
bool handoff_manifest_exists(const std::filesystem::path& container, std::string_view call_id);

// Removes the call's folder with its contents (a link in its place or
// inside it is removed itself, never followed). A folder already gone is
// success. The reason when the id is invalid, the folder is not under a
// valid name, "handoff" or "handoff/call" of the container is a link (the
// folder would not lie in the container), or the removal failed; callers
// that only retry at the next scan may drop it.
std::expected<void, std::string> call_handoff_remove(const std::filesystem::path& container,
                                                     std::string_view call_id);

// <container>/handoff/call-result
std::filesystem::path call_result_root(const std::filesystem::path& container);

// The call's result folder: the first entry of the result root whose name
// equals the id ignoring ASCII case (no exact-name preference: of Abc and
// abc the one listed first serves both), else root/<call id>. None for an
// invalid id. Nothing is created.
std::optional<std::filesystem::path> call_result_dir(const std::filesystem::path& container,
                                                     std::string_view call_id);

// The names of the entries of handoff/call that hold manifest.json as a
// regular file and are valid UTF-8, ascending by bytes; empty when the
// folder does not list. Names that are no valid call id are left out: no
// lookup would ever reach their folder, so offering them would only fail
// the same way at every scan.
std::vector<std::string> call_handoff_ids(const std::filesystem::path& container);

}  // namespace norv

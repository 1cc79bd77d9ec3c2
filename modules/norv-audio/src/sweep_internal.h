// Path helpers the recording sweep and the audio retention share.
#pragma once

#include <filesystem>
#include <optional>

namespace norv::audio_detail {

// realpath(3): links resolved, absolute. None when any component is missing
// or unreadable.
std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& path);

// Whether anything (a file, folder, link, …) stands at `path`; a link is not
// followed.
bool entry_exists(const std::filesystem::path& path);

// The canonical form of a path that may not exist: its nearest ancestor that
// resolves, then the missing names ("." dropped, each ".." taking away the
// name before it). None when no ancestor resolves.
std::optional<std::filesystem::path> resolve_leniently(const std::filesystem::path& candidate);

// Inside the canonical `root` and not root itself, after resolve_leniently;
// a candidate that does not resolve at all is not inside.
bool lies_strictly_inside(const std::filesystem::path& root, const std::filesystem::path& candidate);

}  // namespace norv::audio_detail

// The names that reach the release notes' media cache and its requests: a
// product, a version and a file name each pass a check before they become
// part of a path or a URL, so none can leave the cache folder or name
// anything but a picture or a video. And the clean-up that keeps one
// version's folder. The checks are pure; any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace brund {

// 1 to 64 bytes, not starting with ".", only ASCII letters and digits and
// the characters of `extra` (at most three, ASCII). Anything outside ASCII
// fails.
bool whats_new_name_valid(std::string_view text, std::string_view extra = {});

// 1 to 64 bytes, not starting with ".", only ASCII letters, digits, "-" and
// ".", with at least one "." and never two in a row.
bool whats_new_version_valid(std::string_view text);

// 1 to 64 bytes, not starting with ".", only ASCII letters, digits, "-", "."
// and "_", ending in an extension (after the last ".", any letter case) of
// png, jpg, jpeg, gif, webp, webm or mp4.
bool whats_new_file_valid(std::string_view text);

// Removes every entry of `folder` not named exactly `keep`: a symbolic link
// itself (never what it points to), a folder with everything inside it; a
// plain file stays. A folder that does not list, an entry that does not
// read and a removal that fails are passed over; nothing is reported.
void prune_other_versions(const std::filesystem::path& folder, std::string_view keep);

}  // namespace brund

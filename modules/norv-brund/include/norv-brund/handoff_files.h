// The checks every use of a file named by a hand-off goes through, and the
// small helpers that name copied files. The checks give no path rather than
// an error: the caller decides what a missing file means. They only read the
// file system and keep no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norv {

// A manifest's relative reference ("context/a.pdf") as the canonical path of
// a regular file strictly inside the hand-off folder, or none. The
// reference needs at least two "/"-separated segments, the first equal to
// `first_segment`; an empty, "." or ".." segment, ":" in a segment, a
// leading "/", "\" or NUL refuse it, and so does a symbolic link anywhere
// below the folder (even one pointing back inside). Links in the folder's
// own path are resolved first and harmless.
std::optional<std::filesystem::path> handoff_relative_file(std::string_view reference,
                                                           const std::filesystem::path& handoff_folder,
                                                           std::string_view first_segment);

// An absolute path a manifest names, by the rules of handoff_relative_file
// for what follows the hand-off folder (as given or canonical) in it, with
// no first segment required; none for a path outside the folder. A hand-off
// never makes norv read a file outside its own folder.
std::optional<std::filesystem::path> handoff_absolute_file(const std::filesystem::path& path,
                                                           const std::filesystem::path& handoff_folder);

// The canonical path when it names a regular file; none for anything else,
// NUL in the path included.
std::optional<std::filesystem::path> canonical_regular_file(const std::filesystem::path& path);

// C0 and U+007F..U+009F controls and `"*:<>?|` become "_", trailing dots and
// spaces go; "attachment" when nothing is left. Given single names (no "/"
// or "\"): callers take last_path_segment first.
std::string safe_file_name(std::string_view name);

// Only the character step of safe_file_name: C0 and U+007F..U+009F controls
// and `"*:<>?|` become "_"; "/" and "\" stay, nothing is trimmed.
std::string attachment_name_chars(std::string_view name);

// The text after the last "/" or "\" once trailing ones are removed (empty
// when nothing is left).
std::string last_path_segment(std::string_view text);

// The first 12 bytes of the SHA-256 of the bytes as 24 lowercase hex digits:
// the same identifier always names the same file.
std::string sha256_of_bytes(std::string_view bytes);

}  // namespace norv

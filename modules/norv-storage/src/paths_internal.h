// Path rules the database code shares; none of them touches a database.
#pragma once

#include <filesystem>
#include <string_view>

namespace norv {

// Absolute against the working folder, "." dropped, ".." applied; purely
// textual.
std::filesystem::path normalize_path(const std::filesystem::path& path);
// The path without its last component, or the path itself when that is not
// a name.
std::filesystem::path parent_or_self(const std::filesystem::path& path);
bool is_symbolic_link(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);
// One path component: not empty, not "." or "..", no slash, backslash or NUL.
bool is_plain_file_name(std::string_view text);
// The canonical absolute form, also of paths that do not exist yet: the
// longest existing ancestor resolved, the rest appended. Never fails.
std::filesystem::path canonicalize_path(const std::filesystem::path& path);
// Equal text, or the same components in the same order.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace norv

// Asks a property-list file whether its top-level dictionary holds a key.
// Used to look for traces of the macOS edition in the home folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace norv {

enum class PlistKeyProbe {
    Present,     // a readable property list whose top-level dictionary has the key
    Absent,      // the same without the key
    Missing,     // nothing exists at the path
    Unreadable,  // anything else: not a regular file, unreadable, too big, not a
                 // property list, or a top-level value that is no dictionary
};

// Files above this size are not read.
inline constexpr std::size_t plist_size_limit = 16 * 1024 * 1024;

// Reads the file whole (binary "bplist00", XML or ASCII form, recognised from
// the content) and compares the key byte for byte with the top-level keys.
// Follows a symbolic link; blocks on the file read; never writes or locks.
PlistKeyProbe plist_has_key(const std::filesystem::path& path, std::string_view key);

}  // namespace norv

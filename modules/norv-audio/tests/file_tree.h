// What a test folder holds, as text to compare in one assertion, and the
// modification times the sweep and retention tests set.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "brund-support/time.h"

namespace norv::test {

// One line per entry below `root`, sorted: "name/" for a folder,
// "name (N bytes)" for a file, "name -> target" for a link. Links are not
// followed.
inline std::vector<std::string> file_tree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.lexically_relative(root).string();
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            lines.push_back(name + " -> " + fs::read_symlink(path).string());
        } else if (fs::is_directory(status)) {
            lines.push_back(name + "/");
        } else {
            lines.push_back(name + " (" + std::to_string(fs::file_size(path)) + " bytes)");
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Sets the modification time of `path` itself (a link is not followed).
inline void set_modified(const std::filesystem::path& path, brund::UtcTime when) {
    const timespec times[2] = {{when.seconds, 0}, {when.seconds, static_cast<long>(when.nanos)}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace norv::test

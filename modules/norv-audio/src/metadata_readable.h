// The existence test of the recorder and the recovery.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace norv {

// Whether stat(2) succeeds on `path` (links followed). No for a path with a
// NUL byte, which the system would read cut short.
inline bool metadata_readable(const std::filesystem::path& path) {
    struct stat info {};
    return path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

}  // namespace norv

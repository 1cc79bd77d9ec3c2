// The file test of the runtime's lookups.
#pragma once

#include <filesystem>
#include <system_error>

namespace brund::ai {

// Whether `path` is a regular file, following symbolic links; an error
// counts as no.
inline bool regular_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace brund::ai

// A private folder for targets that write files: one per process, in memory
// where /dev/shm is there (thousands of files come and go every second),
// emptied before each input and removed at exit.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace norv::fuzz {

inline const std::filesystem::path& work_folder(const char* name) {
    namespace fs = std::filesystem;
    // Never destroyed, so that it is still there for the removal at exit.
    static const fs::path* folder = [name] {
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string made = (base / (std::string(name) + "-XXXXXX")).string();
        if (!::mkdtemp(made.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
        });
        return new fs::path(made);
    }();
    return *folder;
}

// Removes everything in the work folder.
inline void empty_work_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
}

}  // namespace norv::fuzz

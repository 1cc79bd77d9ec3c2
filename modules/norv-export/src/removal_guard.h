// Removes a path, a folder with everything in it, when it goes out of scope
// while armed; removal errors are ignored.
#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace norv {

class RemovalGuard {
public:
    explicit RemovalGuard(std::filesystem::path path) : path_(std::move(path)) {}
    RemovalGuard(const RemovalGuard&) = delete;
    RemovalGuard& operator=(const RemovalGuard&) = delete;
    ~RemovalGuard() {
        if (!armed_) return;
        std::error_code ignored;
        if (std::filesystem::is_directory(path_, ignored))
            std::filesystem::remove_all(path_, ignored);
        else
            std::filesystem::remove(path_, ignored);
    }
    void disarm() { armed_ = false; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool armed_ = true;
};

}  // namespace norv

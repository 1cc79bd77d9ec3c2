// The bytes of one downloaded update package. They are written to an
// unnamed private file as they arrive (in the user's cache folder, else the
// temporary folder) rather than held in memory, and read back through a
// read-only mapping once complete: a package of a few hundred megabytes
// costs no memory of its own, nothing of it is left on disk when it goes or
// the program ends, and no other user can read or change it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/io_error.h"
#include "brund-support/unique_fd.h"

namespace norv::updater {

class UpdatePackage {
public:
    // An empty package in the first of `folders` that takes one.
    static std::expected<UpdatePackage, brund::IoError> create(
        const std::vector<std::filesystem::path>& folders);
    // XDG_CACHE_HOME (when absolute) or ~/.cache, then TMPDIR or /tmp.
    static std::vector<std::filesystem::path> folders_for(const brund::Env& env);
    // A complete package holding `bytes`.
    static std::expected<UpdatePackage, brund::IoError> from_bytes(const brund::Env& env,
                                                                   std::string_view bytes);

    UpdatePackage(UpdatePackage&& other) noexcept;
    UpdatePackage& operator=(UpdatePackage&& other) noexcept;
    UpdatePackage(const UpdatePackage&) = delete;
    UpdatePackage& operator=(const UpdatePackage&) = delete;
    ~UpdatePackage();

    // Before complete() only.
    std::expected<void, brund::IoError> append(std::string_view piece);
    // Ends the writing and maps the bytes; bytes() is empty before.
    std::expected<void, brund::IoError> complete();

    std::uint64_t size() const { return size_; }
    std::string_view bytes() const { return {static_cast<const char*>(map_), mapped_ ? size_ : 0}; }
    std::span<const std::uint8_t> data() const {
        return {static_cast<const std::uint8_t*>(map_), mapped_ ? size_ : 0};
    }

private:
    explicit UpdatePackage(brund::UniqueFd fd) : fd_(std::move(fd)) {}

    brund::UniqueFd fd_;
    std::uint64_t size_ = 0;
    void* map_ = nullptr;
    bool mapped_ = false;
};

}  // namespace norv::updater

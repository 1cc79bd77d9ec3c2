// The suite container folder, its lock files and the locked write that every
// write to a shared store goes through.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "brund-graph/error.h"
#include "brund-support/env.h"
#include "brund-support/ids.h"
#include "brund-support/lock_file.h"

namespace brund::graph {

// From the variables of `env`: BRUND_CONTAINER_DIR when set and not empty
// (verbatim), else $XDG_DATA_HOME/brund (XDG_DATA_HOME absolute) or
// $HOME/.local/share/brund.
std::expected<std::filesystem::path, GraphError> container_dir(const Env& env);

// Creates the folder (0700) and, once per path and process, clears the group
// and other bits of it and of its direct entries. Symbolic links are left
// alone; a failure to tighten is logged (debug) to `env`.
std::expected<void, GraphError> container_prepare(const Env& env, const std::filesystem::path& container);

// Whether `container` is the default folder for `env` (BRUND_CONTAINER_DIR
// aside).
bool container_is_default(const Env& env, const std::filesystem::path& container);

// container / "{app}.projection.sqlite". The name comes from the enumeration,
// never from outside text, so it cannot leave the container.
std::filesystem::path projection_store_path(const std::filesystem::path& container, SuiteApp app);

// container / "{name}.oslock"
std::filesystem::path lock_file_path(const std::filesystem::path& container, std::string_view name);

// A held exclusive flock on a lock file. Moving only; releasing unlocks and
// closes. The file itself stays.
class OsLock {
public:
    OsLock() = default;
    explicit OsLock(LockFile file) : file_(std::move(file)) {}
    void release() {
        if (file_) file_->release();
    }
    bool held() const { return file_ && file_->held(); }

private:
    std::optional<LockFile> file_;
};

struct LockNotAcquired {};

// One attempt, never blocks. Not acquired when another holder has the lock
// or the file was replaced between open and lock.
std::expected<std::variant<OsLock, LockNotAcquired>, GraphError> os_lock_try(
    const std::filesystem::path& lock_file);

struct MigrationLock {
    std::optional<std::filesystem::path> writer_lock;
    std::optional<std::filesystem::path> marker;
    std::chrono::seconds marker_staleness{30};
};

namespace detail {
// Polls the writer lock every 20 ms until the deadline (at least one try).
std::expected<OsLock, GraphError> acquire_writer_lock(const MigrationLock& lock,
                                                      std::chrono::steady_clock::duration timeout);
}  // namespace detail

// Takes the writer lock (polling every 20 ms until the time-out; at least one
// attempt), runs body() while holding it and releases it whatever the body
// returned. body returns std::expected<T, GraphError>.
template <class Body>
auto locked_write(const MigrationLock& lock, std::chrono::steady_clock::duration timeout, Body&& body)
    -> std::invoke_result_t<Body&> {
    auto held = detail::acquire_writer_lock(lock, timeout);
    if (!held) return std::unexpected(std::move(held).error());
    return body();
}

}  // namespace brund::graph

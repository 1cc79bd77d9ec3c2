// Advisory cross-process locks on lock files (".lock", "….oslock").
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "brund-support/atomic_file.h"
#include "brund-support/io_error.h"
#include "brund-support/unique_fd.h"

namespace brund {

struct LockOptions {
    // OwnerOnly creates the file with mode 0600 and sets 0600 on an existing
    // one; Shared creates it with 0666 less the umask and leaves a mode alone.
    FileAccess access = FileAccess::Shared;
    // Create the lock file's folder and its missing parents first (a failure
    // there shows as the open's error).
    bool create_parent = false;
    // Pause between attempts of acquire().
    std::chrono::milliseconds poll_interval{20};
};

struct LockError {
    enum class Kind { Io, TimedOut };
    Kind kind = Kind::Io;
    IoError io;             // the last failed attempt, for Kind::Io
    std::string lock_name;  // the lock file's final component, for Kind::TimedOut

    // The system's text for Io; "lock timeout: {lock_name}" for TimedOut.
    std::string message() const;
};

// A held exclusive lock (flock) on one open file description of a lock file.
// Locks exclude each other per open, so two LockFiles in one process exclude
// each other as two processes do. The kernel drops the lock when the holder
// closes the file or dies, also by SIGKILL. The lock file is never truncated
// or deleted. A LockFile may move between threads but is not for use from
// two threads at once.
class LockFile {
public:
    LockFile(LockFile&&) noexcept = default;
    LockFile& operator=(LockFile&&) noexcept = default;
    ~LockFile() { release(); }

    // One attempt that never blocks: the held lock, nullopt while another
    // holder has it (or the file at the path was replaced or removed between
    // the open and the lock; try again), or the error of the open or lock.
    static std::expected<std::optional<LockFile>, IoError> try_acquire(const std::filesystem::path& path,
                                                                       const LockOptions& options = {});

    // Repeats try_acquire every poll_interval until `timeout` has passed on the
    // monotonic clock; at least one attempt is made, even for a zero timeout.
    // Past the timeout: Kind::Io with the last error when any attempt failed,
    // else Kind::TimedOut. Blocks the calling thread: keep it off threads
    // that serve events.
    static std::expected<LockFile, LockError> acquire(const std::filesystem::path& path,
                                                      std::chrono::milliseconds timeout,
                                                      const LockOptions& options = {});

    // Unlocks and closes; nothing once released or moved from.
    void release();

    bool held() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }

private:
    explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace brund

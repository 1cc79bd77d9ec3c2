/*
 * Takes an exclusive advisory lock on a file with flock; the lock lasts as long as the open
 * descriptor that a LockFile owns. One attempt opens or creates the file, locks it without waiting
 * and then checks that the path still names the same file. It ends in an error, an empty optional
 * when the lock can't be had now, or a LockFile. The waiting form repeats that attempt until a
 * deadline.
 */
#include "brund-support/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace brund {

std::string LockError::message() const {
    return kind == Kind::TimedOut ? "lock timeout: " + lock_name : io.message();
}

// Unlocks before closing because a flock lock belongs to the open file description: a copy of the
// descriptor in a forked child would otherwise keep it held. The file itself stays on disk.
void LockFile::release() {
    if (fd_) {
        ::flock(fd_.get(), LOCK_UN);
        fd_.reset();
    }
}

std::expected<std::optional<LockFile>, IoError> LockFile::try_acquire(const std::filesystem::path& path,
                                                                      const LockOptions& options) {
    // open() reads a C string and would stop at the NUL, locking a file with a shorter name.
    if (path.native().find('\0') != std::string::npos) {
        return std::unexpected(IoError::other("file name contained an unexpected NUL byte"));
    }
    if (options.create_parent && path.has_parent_path()) {
        // A failure here shows up again as the open error below, which is the one reported.
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    bool owner_only = options.access == FileAccess::OwnerOnly;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, owner_only ? 0600 : 0666));
    if (!fd) {
        return std::unexpected(IoError::from_errno(errno, "open lock file " + path.string()));
    }
    if (owner_only) {
        // An existing file may have been created looser.
        while (::fchmod(fd.get(), 0600) != 0) {
            if (errno != EINTR) {
                return std::unexpected(IoError::from_errno(errno, "restrict lock file " + path.string()));
            }
        }
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::optional<LockFile>();
        }
        if (errno != EINTR) {
            return std::unexpected(IoError::from_errno(errno, "lock " + path.string()));
        }
    }
    // A holder that deleted or replaced the file before we locked it leaves
    // us holding a lock nobody else will look at.
    struct stat opened {};
    struct stat current {};
    if (::fstat(fd.get(), &opened) != 0 || ::stat(path.c_str(), &current) != 0 ||
        opened.st_dev != current.st_dev || opened.st_ino != current.st_ino) {
        return std::optional<LockFile>();
    }
    return std::optional<LockFile>(LockFile(std::move(fd)));
}

std::expected<LockFile, LockError> LockFile::acquire(const std::filesystem::path& path,
                                                     std::chrono::milliseconds timeout,
                                                     const LockOptions& options) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + timeout;
    std::optional<IoError> last_error;
    for (;;) {
        auto attempt = try_acquire(path, options);
        if (attempt && *attempt) {
            return std::move(**attempt);
        }
        if (!attempt) {
            // Errors are retried like a busy lock. The last one is kept even if later attempts
            // find the lock held, so it wins over TimedOut at the deadline.
            last_error = std::move(attempt.error());
        }
        Clock::time_point now = Clock::now();
        if (now >= deadline) {
            if (last_error) {
                return std::unexpected(LockError{LockError::Kind::Io, std::move(*last_error), {}});
            }
            return std::unexpected(LockError{LockError::Kind::TimedOut, IoError{}, path.filename().string()});
        }
        // With a 50 ms interval and 20 ms left this sleeps 20 ms, then one last attempt follows. A
        // zero timeout still gets one attempt.
        std::this_thread::sleep_for(std::min<Clock::duration>(options.poll_interval, deadline - now));
    }
}

}  // namespace brund

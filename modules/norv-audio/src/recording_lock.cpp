/*
 * Guards a recording folder with an exclusive flock on the folder itself, held through an open
 * descriptor that the lock object owns. try_acquire tells three outcomes apart: the lock, an empty
 * optional when there is none to be had right now, and an error; acquire turns the empty case into
 * an EWOULDBLOCK error.
 */
#include "norv-audio/recording_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "brund-support/try.h"

namespace norv {

namespace fs = std::filesystem;
using brund::IoError;

void RecordingLock::release() {
    if (fd_) {
        ::flock(fd_.get(), LOCK_UN);
        fd_.reset();
    }
}

std::expected<std::optional<RecordingLock>, IoError> RecordingLock::try_acquire(const fs::path& folder) {
    if (folder.native().find('\0') != std::string::npos) {
        return std::unexpected(
            IoError::other("file name contained an unexpected NUL byte", "lock " + folder.string()));
    }
    brund::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(IoError::from_errno(errno, "open recording folder " + folder.string()));
    }
    // LOCK_NB makes a held lock fail at once instead of waiting; a call broken off by a signal
    // (EINTR) is tried again.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::optional<RecordingLock>();
        }
        if (errno != EINTR) {
            return std::unexpected(IoError::from_errno(errno, "lock recording folder " + folder.string()));
        }
    }
    // A folder renamed away and replaced between the open and the lock: the
    // lock would guard a folder nobody finds under this path any more.
    struct stat opened {};
    struct stat current {};
    // Device and inode together identify a folder. On a mismatch, or when either query fails,
    // returning destroys `fd`, which closes the descriptor and so drops the lock just taken.
    if (::fstat(fd.get(), &opened) != 0 || ::stat(folder.c_str(), &current) != 0 ||
        opened.st_dev != current.st_dev || opened.st_ino != current.st_ino) {
        return std::optional<RecordingLock>();
    }
    return std::optional<RecordingLock>(RecordingLock(std::move(fd)));
}

std::expected<RecordingLock, IoError> RecordingLock::acquire(const fs::path& folder) {
    std::optional<RecordingLock> lock = BRUND_TRY(try_acquire(folder));
    if (!lock) {
        return std::unexpected(IoError::from_errno(EWOULDBLOCK, "lock recording folder " + folder.string()));
    }
    return std::move(*lock);
}

}  // namespace norv

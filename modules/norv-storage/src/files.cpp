/*
 * Converts system error codes into the library's I/O error and flushes folders to disk for the
 * storage code.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "time_forms.h"

namespace norv::storage_detail {

brund::IoError io_error_from(const std::error_code& ec, std::string context) {
    // On POSIX both categories carry errno values, so the number can be kept; other categories
    // number their errors differently and keep only their text.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return brund::IoError::from_errno(ec.value(), std::move(context));
    }
    return brund::IoError::other(ec.message(), std::move(context));
}

void sync_directory(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Flushing is best effort: a folder that cannot be opened is skipped and the caller is not
    // told.
    if (fd < 0) return;
    // A signal can interrupt fsync, so only EINTR repeats the call; another error ends the loop.
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace norv::storage_detail

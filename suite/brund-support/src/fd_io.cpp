/*
 * Wraps POSIX reads, writes and fsync so that callers need not deal with interrupted calls or
 * partial writes. Both writers pass a small lambda to one shared loop, which drops what the kernel
 * took and calls again. Transfers at an offset check the whole range before the first system call.
 * Errors come back as IoError, except from read_some, which returns a negative count and leaves
 * the cause in errno.
 */
#include "brund-support/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace brund {

namespace {

IoError short_write() {
    return IoError::other("failed to write whole buffer");
}

// Comparing size with max - offset avoids a sum that could wrap. The test on offset has to come
// first, or the subtraction itself would wrap.
bool offset_fits(std::uint64_t offset, std::size_t size) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    return offset <= max && size <= max - offset;
}

// Calls `write_some` with what is still unwritten until nothing is left,
// again after an interruption.
template <class WriteSome>
std::expected<void, IoError> write_whole(std::string_view bytes, WriteSome write_some) {
    while (!bytes.empty()) {
        ssize_t n = write_some(bytes);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(IoError::from_errno(errno));
        }
        // Retrying a write that took nothing could loop for ever, so it ends as an error.
        if (n == 0) {
            return std::unexpected(short_write());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

ssize_t read_some(int fd, char* buffer, std::size_t size) {
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
    return write_whole(bytes, [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

std::expected<void, IoError> write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
    if (!offset_fits(offset, bytes.size())) {
        return std::unexpected(IoError::from_errno(EFBIG));
    }
    return write_whole(bytes, [fd, offset, size = bytes.size()](std::string_view rest) {
        // What is gone from rest is already written: with 10 bytes for offset 100 and 4 left, the
        // next write goes to 106.
        const auto at = static_cast<off_t>(offset + (size - rest.size()));
        return ::pwrite(fd, rest.data(), rest.size(), at);
    });
}

std::expected<std::size_t, IoError> read_full_at(int fd, std::span<char> buffer, std::uint64_t offset) {
    if (!offset_fits(offset, buffer.size())) {
        return std::unexpected(IoError::from_errno(EINVAL));
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n =
            ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(IoError::from_errno(errno));
        }
        // End of file is not an error; the caller sees a count below the buffer size.
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::expected<void, IoError> sync_file(int fd) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) {
            continue;
        }
        // The descriptor has no support for syncing, as with a pipe, so there is nothing to wait
        // for.
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            return {};
        }
        return std::unexpected(IoError::from_errno(errno));
    }
    return {};
}

}  // namespace brund

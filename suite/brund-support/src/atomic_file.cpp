#include "brund-support/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "atomic_file_internal.h"
#include "brund-support/text.h"

namespace brund {

namespace {

constexpr int temp_attempts = 16;
constexpr int aside_attempts = 100'000;

std::atomic<std::uint64_t> temp_counter{0};

bool has_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

IoError nul_error() {
    return IoError::other("file name contained an unexpected NUL byte");
}

mode_t mode_of(FileAccess access) {
    return access == FileAccess::owner_only ? 0600 : 0666;
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::string next_temp_name() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    long nanos = ts.tv_sec < 0 ? 0 : ts.tv_nsec;
    return fmt::format("{}-{}-{}", ::getpid(), temp_counter.fetch_add(1), nanos);
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) {
            return std::unexpected(IoError::other("failed to write whole buffer"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, IoError> sync_file(int fd) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) {
            continue;
        }
        // File systems that cannot sync still hold the data.
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            return {};
        }
        return std::unexpected(IoError::from_errno(errno));
    }
    return {};
}

// One rename that fails with EEXIST instead of replacing an entry.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // The file system lacks the flag: a hard link refuses a taken name too.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    if (::unlink(from.c_str()) != 0) {
        int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

std::filesystem::path aside_candidate(const std::filesystem::path& file, std::string_view marker,
                                      const std::string& stamp, int counter) {
    std::string name = file.filename().native();
    name += '.';
    name += marker;
    name += '-';
    name += stamp;
    if (counter > 0) {
        name += '-';
        name += std::to_string(counter);
    }
    return file.parent_path() / name;
}

bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

namespace detail {

std::string temp_name_part(const std::filesystem::path& target) {
    std::string_view whole = target.native();
    // A trailing separator or "." names the folder itself, as does ".." the parent.
    while (!whole.empty() && (whole.ends_with('/') || whole.ends_with("/."))) {
        whole.remove_suffix(whole.ends_with('/') ? 1 : 2);
    }
    std::size_t slash = whole.rfind('/');
    std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return "file";
    }
    std::string out;
    std::size_t offset = 0;
    for (int chars = 0; chars < 64 && offset < name.size(); ++chars) {
        Utf8Char c = decode_utf8(name, offset);
        append_utf8(out, c.value);
        offset += c.size;
    }
    return out;
}

std::expected<TempFile, IoError> create_temp_beside_from(const std::filesystem::path& folder,
                                                         const std::filesystem::path& target,
                                                         FileAccess access, const TempNameSource& next_name) {
    if (has_nul(folder) || has_nul(target)) {
        return std::unexpected(nul_error());
    }
    std::string part = temp_name_part(target);
    int error = EEXIST;
    std::filesystem::path path;
    for (int attempt = 0; attempt < temp_attempts; ++attempt) {
        path = folder / fmt::format(".{}.{}.tmp", part, next_name());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_of(access));
        if (fd >= 0) {
            return TempFile{std::move(path), UniqueFd(fd)};
        }
        error = errno;
        if (error != EEXIST) {
            break;
        }
    }
    return std::unexpected(IoError::from_errno(error, "create " + path.string()));
}

}  // namespace detail

std::expected<TempFile, IoError> create_temp_beside(const std::filesystem::path& folder,
                                                    const std::filesystem::path& target, FileAccess access) {
    return detail::create_temp_beside_from(folder, target, access, next_temp_name);
}

void fsync_dir(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (!fd) {
        return;
    }
    while (::fsync(fd.get()) != 0 && errno == EINTR) {
    }
}

std::expected<void, IoError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                               FileAccess access) {
    if (has_nul(target)) {
        return std::unexpected(nul_error());
    }
    std::filesystem::path folder = folder_of(target);
    auto temp = create_temp_beside(folder, target, access);
    if (!temp) {
        return std::unexpected(temp.error());
    }
    auto written = write_all(temp->file.get(), bytes);
    if (!written) {
        written = std::unexpected(std::move(written).error().with_context("write " + temp->path.string()));
    } else if (written = sync_file(temp->file.get()); !written) {
        written = std::unexpected(std::move(written).error().with_context("flush " + temp->path.string()));
    }
    temp->file.reset();
    if (written && ::rename(temp->path.c_str(), target.c_str()) != 0) {
        written = std::unexpected(IoError::from_errno(errno, "replace " + target.string()));
    }
    if (!written) {
        ::unlink(temp->path.c_str());
        return written;
    }
    fsync_dir(folder);
    return {};
}

std::expected<void, IoError> write_file_atomic_private(const std::filesystem::path& target,
                                                       std::string_view bytes) {
    return write_file_atomic(target, bytes, FileAccess::owner_only);
}

std::filesystem::path aside_path(const std::filesystem::path& file, std::string_view marker, UtcTime when) {
    std::string stamp = format_basic_seconds(when);
    for (int counter = 0;; ++counter) {
        std::filesystem::path candidate = aside_candidate(file, marker, stamp, counter);
        if (!entry_exists(candidate) || counter == aside_attempts) {
            return candidate;
        }
    }
}

std::expected<std::filesystem::path, IoError> set_aside(const std::filesystem::path& file,
                                                        std::string_view marker, UtcTime when) {
    if (has_nul(file)) {
        return std::unexpected(nul_error());
    }
    if (file.filename().empty()) {
        return std::unexpected(IoError::from_errno(EINVAL, "set aside " + file.string()));
    }
    std::string stamp = format_basic_seconds(when);
    int error = EEXIST;
    std::filesystem::path candidate;
    for (int counter = 0; counter <= aside_attempts && error == EEXIST; ++counter) {
        candidate = aside_candidate(file, marker, stamp, counter);
        error = rename_no_replace(file, candidate);
        if (error == 0) {
            return candidate;
        }
    }
    return std::unexpected(
        IoError::from_errno(error, fmt::format("set aside {} as {}", file.string(), candidate.string())));
}

}  // namespace brund

/*
 * Writes, reads, copies and renames whole files through POSIX calls and reports most failures as
 * IoError values. An atomic write fills a temporary file next to the target, flushes it if asked,
 * closes it and then renames it over the target, so a reader opens either the old contents or the
 * new. FileReplacement holds that state between prepare and commit, and its destructor removes a
 * temporary file that was not committed, unless its name is the fixed one. Setting a file aside
 * uses a rename that refuses taken names and counts upwards until one is free.
 */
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
#include <utility>

#include "atomic_file_internal.h"
#include "brund-support/fd_io.h"
#include "brund-support/text.h"

namespace brund {

namespace {

// Limits the retries after a name collision; other errors end the loop at once.
constexpr int temp_attempts = 16;
constexpr int aside_attempts = 100'000;

// Shared by all threads, so two calls in one process do not get the same number.
std::atomic<std::uint64_t> temp_counter{0};

// A path may hold a NUL, but c_str() ends there for the system: "a\0b" would open "a". The public
// functions that check this do so before their first system call.
bool has_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

IoError nul_error() {
    return IoError::other("file name contained an unexpected NUL byte");
}

// The mode counts only when open creates the file, and the umask still takes bits away: 0666 under
// umask 022 gives 0644. An existing file keeps the mode it has.
mode_t mode_of(FileAccess access) {
    return access == FileAccess::OwnerOnly ? 0600 : 0666;
}

// A bare name such as "notes.txt" has an empty parent, which open would reject, so the current
// folder stands in for it.
std::filesystem::path folder_of(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// The process id separates processes and the counter separates calls within one. The nanoseconds
// make a clash unlikely with a file left behind by an earlier process that had the same id.
std::string next_temp_name() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    long nanos = ts.tv_sec < 0 ? 0 : ts.tv_nsec;
    return fmt::format("{}-{}-{}", ::getpid(), temp_counter.fetch_add(1), nanos);
}

// One rename that fails with EEXIST instead of replacing an entry.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // Only these two errors mean that the flag is not supported. Others, EEXIST among them, go
    // back to the caller, and set_aside reads EEXIST as "try the next name".
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // The file system lacks the flag: a hard link refuses a taken name too.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    // Until this succeeds the file has both names. If it fails, the new name is taken away again
    // so that the file stays where it was.
    if (::unlink(from.c_str()) != 0) {
        // Saved first, because the second unlink may overwrite errno.
        int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

// For "a.json" with the marker "bad" and the stamp S this gives "a.json.bad-S", then
// "a.json.bad-S-1", "a.json.bad-S-2" and so on, in the same folder.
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

// lstat looks at the entry itself, so a symbolic link that points nowhere still counts as taken.
bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

namespace detail {

// Works on the text of the path because filename() is empty for "a/b/". Here "a/b/./" loses "/",
// then "/.", and gives "b".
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
    // Counts characters and not bytes, so the cut does not fall inside a multi-byte character.
    for (int chars = 0; chars < 64 && offset < name.size(); ++chars) {
        Utf8Char c = decode_utf8(name, offset);
        append_utf8(out, c.value);
        offset += c.size;
    }
    return out;
}

// Tries new names until open creates a file that was not there. For the target "a.json" and the
// piece "7-0-5" the name is ".a.json.7-0-5.tmp" when hidden and "a.json.7-0-5.tmp" when suffixed.
// The error names the last path tried.
std::expected<TempFile, IoError> create_temp_beside_from(const std::filesystem::path& folder,
                                                         const std::filesystem::path& target,
                                                         FileAccess access, const TempNameSource& next_name,
                                                         TempName temp_name) {
    if (has_nul(folder) || has_nul(target)) {
        return std::unexpected(nul_error());
    }
    const bool hidden = temp_name != TempName::Suffixed;
    std::string part = hidden ? temp_name_part(target) : target.filename().native();
    if (part.empty()) {
        part = "file";
    }
    int error = EEXIST;
    std::filesystem::path path;
    for (int attempt = 0; attempt < temp_attempts; ++attempt) {
        path = folder / fmt::format("{}{}.{}.tmp", hidden ? "." : "", part, next_name());
        // O_EXCL makes the check and the creation one step, and it refuses a symbolic link at that
        // name as well.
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

// Makes a rename in the folder last through a power cut, as far as the file system allows. It is
// best effort: a folder that does not open or flush is not reported, since the rename itself has
// already happened.
void fsync_dir(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (!fd) {
        return;
    }
    while (::fsync(fd.get()) != 0 && errno == EINTR) {
    }
}

// Returns the whole file or an error, never a part. A file of exactly `limit` bytes passes; one
// byte more gives EFBIG.
std::expected<std::string, IoError> read_file(const std::filesystem::path& file, std::size_t limit) {
    if (has_nul(file)) {
        return std::unexpected(nul_error());
    }
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(IoError::from_errno(errno, "open " + file.string()));
    }
    auto too_large = [&] { return std::unexpected(IoError::from_errno(EFBIG, "read " + file.string())); };
    std::string out;
    struct stat st {};
    // The size is only an early check and a hint for the reservation. A file may grow while it is
    // read, and files such as those in /proc report 0, so the loop checks the limit again.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (static_cast<std::uintmax_t>(st.st_size) > limit) {
            return too_large();
        }
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[16384];
    for (;;) {
        ssize_t n = read_some(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            return std::unexpected(IoError::from_errno(errno, "read " + file.string()));
        }
        if (n == 0) {
            return out;
        }
        // The subtraction cannot wrap, because out never grows beyond the limit. With a limit of
        // 10 and 8 bytes held, a read of 3 is more than the 2 left and fails.
        if (static_cast<std::size_t>(n) > limit - out.size()) {
            return too_large();
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Copies contents and permission bits into the target in place, without a temporary file. Both
// ends must be regular files after links are followed, and a missing target is created.
std::expected<void, IoError> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (has_nul(from) || has_nul(to)) {
        return std::unexpected(nul_error());
    }
    struct stat source {};
    if (::stat(from.c_str(), &source) != 0) {
        return std::unexpected(IoError::from_errno(errno));
    }
    struct stat target {};
    if (::stat(to.c_str(), &target) == 0) {
        // The same device and inode mean one file under two names, through a link for example.
        // This must come before the open below, whose O_TRUNC would empty the source.
        if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
            return std::unexpected(IoError::from_errno(EEXIST));
        }
        if (!S_ISREG(target.st_mode)) {
            return std::unexpected(IoError::from_errno(ENOTSUP));
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return std::unexpected(IoError::from_errno(errno));
    }
    if (!S_ISREG(source.st_mode)) {
        return std::unexpected(IoError::from_errno(ENOTSUP));
    }
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        return std::unexpected(IoError::from_errno(errno));
    }
    // Writable by its owner alone until it has the mode of the source.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IWUSR));
    if (!out) {
        return std::unexpected(IoError::from_errno(errno));
    }
    // Goes through the descriptor, so the umask does not apply and an existing target gets the
    // mode of the source too.
    if (::fchmod(out.get(), source.st_mode & 07777) != 0) {
        return std::unexpected(IoError::from_errno(errno));
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = read_some(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) {
            break;
        }
        if (auto written = write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n)));
            !written) {
            return written;
        }
    }
    // Some file systems report a failed write only at close, so the result counts. release() keeps
    // the destructor from closing the same number again.
    if (::close(out.release()) != 0) {
        return std::unexpected(IoError::from_errno(errno));
    }
    return {};
}

FileReplacement::FileReplacement(std::filesystem::path target, std::filesystem::path temp,
                                 Durability durability, TempName temp_name)
    : target_(std::move(target)), temp_(std::move(temp)), durability_(durability), temp_name_(temp_name) {}

// The source's temp_ is emptied explicitly, since a moved-from path has no guaranteed value and
// its destructor could otherwise unlink the file that now belongs here.
FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      durability_(other.durability_),
      temp_name_(other.temp_name_) {}

// The temporary file held so far is dropped before the new one is taken over. Without the self
// check, an assignment to itself would delete its own file.
FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temp_ = std::exchange(other.temp_, {});
        durability_ = other.durability_;
        temp_name_ = other.temp_name_;
    }
    return *this;
}

FileReplacement::~FileReplacement() {
    discard();
}

// A file with the fixed name stays on disk, and the next prepare for the same target truncates and
// reuses it. Clearing temp_ makes a second call do nothing.
void FileReplacement::discard() {
    if (!temp_.empty() && temp_name_ != TempName::Fixed) {
        ::unlink(temp_.c_str());
    }
    temp_.clear();
}

// Leaves the target untouched: when this returns a value, the bytes are complete in the temporary
// file and only the rename in commit remains.
std::expected<FileReplacement, IoError> FileReplacement::prepare(const std::filesystem::path& target,
                                                                 std::string_view bytes,
                                                                 Durability durability, FileAccess access,
                                                                 TempName temp_name) {
    if (has_nul(target)) {
        return std::unexpected(nul_error());
    }
    TempFile temp;
    if (temp_name == TempName::Fixed) {
        temp.path = target;
        temp.path += ".tmp";
        // There is no O_EXCL here, so a file left from an earlier run is emptied and used again.
        temp.file.reset(::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_of(access)));
        if (!temp.file) {
            return std::unexpected(IoError::from_errno(errno, "create " + temp.path.string()));
        }
    } else {
        auto created =
            detail::create_temp_beside_from(folder_of(target), target, access, next_temp_name, temp_name);
        if (!created) {
            return std::unexpected(std::move(created).error());
        }
        temp = std::move(*created);
    }
    // From here on the replacement owns the temporary file.
    FileReplacement replacement(target, temp.path, durability, temp_name);
    if (auto written = write_all(temp.file.get(), bytes); !written) {
        return std::unexpected(std::move(written).error().with_context("write " + temp.path.string()));
    }
    // The contents must reach the disk before the rename does, or a crash could leave the target's
    // name on an empty or partial file.
    if (durability == Durability::Flushed) {
        if (auto synced = sync_file(temp.file.get()); !synced) {
            return std::unexpected(std::move(synced).error().with_context("flush " + temp.path.string()));
        }
    }
    if (::close(temp.file.release()) != 0) {
        return std::unexpected(IoError::from_errno(errno, "close " + temp.path.string()));
    }
    return replacement;
}

// Succeeds without doing anything once the replacement is committed or moved from. After a failed
// rename temp_ stays set, so the caller may try again or let the destructor clean up.
std::expected<void, IoError> FileReplacement::commit() {
    if (temp_.empty()) {
        return {};
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        return std::unexpected(IoError::from_errno(errno, "replace " + target_.string()));
    }
    // The temporary name no longer exists after the rename, so discard must not unlink it.
    temp_.clear();
    if (durability_ == Durability::Flushed) {
        fsync_dir(folder_of(target_));
    }
    return {};
}

// If the commit fails, the local replacement goes out of scope and discards its temporary file.
std::expected<void, IoError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                          Durability durability, FileAccess access, TempName temp_name) {
    auto replacement = FileReplacement::prepare(target, bytes, durability, access, temp_name);
    if (!replacement) {
        return std::unexpected(std::move(replacement).error());
    }
    return replacement->commit();
}

std::expected<void, IoError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                               FileAccess access) {
    return replace_file(target, bytes, Durability::Flushed, access);
}

// Writes into the file itself, so an existing one keeps its inode, mode and hard links, but
// readers can see it half written.
std::expected<void, IoError> overwrite_file(const std::filesystem::path& file, std::string_view bytes,
                                            FileAccess access) {
    if (has_nul(file)) {
        return std::unexpected(nul_error());
    }
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_of(access)));
    if (!fd) {
        return std::unexpected(IoError::from_errno(errno, "create " + file.string()));
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
        return std::unexpected(std::move(written).error().with_context("write " + file.string()));
    }
    if (::close(fd.release()) != 0) {
        return std::unexpected(IoError::from_errno(errno, "close " + file.string()));
    }
    return {};
}

// The temporary file is created with the narrow mode, so the contents are not open to others for a
// moment, even if the old target was.
std::expected<void, IoError> write_file_atomic_private(const std::filesystem::path& target,
                                                       std::string_view bytes) {
    return write_file_atomic(target, bytes, FileAccess::OwnerOnly);
}

// Only proposes a name and reserves nothing, so another process may take it before it is used;
// set_aside claims its name in the rename itself. After the last attempt it returns the candidate
// even if taken, which ends the loop.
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
    // A path such as "a/b/" has no final name to build a candidate from.
    if (file.filename().empty()) {
        return std::unexpected(IoError::from_errno(EINVAL, "set aside " + file.string()));
    }
    std::string stamp = format_basic_seconds(when);
    int error = EEXIST;
    std::filesystem::path candidate;
    // Goes on only while the name is taken; success returns from inside, and another error ends
    // the loop and is reported with the last candidate.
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

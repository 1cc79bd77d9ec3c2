/*
 * Copies attachments into a meeting folder so that a file gets its final name only after its bytes
 * are complete and flushed. `recap_attachments_store` works out all destinations first, then
 * clears leftovers once per folder and stores the files in order. Each file goes through a
 * temporary one beside its destination, which is then linked into place. The first error ends the
 * run; files stored before it stay, and a later run passes over them because their names are
 * taken.
 */
#include "norv-brund/handoff_copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "norv-brund/handoff_files.h"
#include "norv-core/media_layout.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

// The sweep knows leftovers by this prefix alone. With another value, files left by earlier runs
// would no longer be found.
constexpr std::string_view part_prefix = ".norv-part-";

// Reads errno itself, so it belongs directly after the system call that failed.
std::unexpected<brund::IoError> failed(std::string context) {
    return std::unexpected(brund::IoError::from_errno(errno, std::move(context)));
}

std::string name_text(const fs::path& path) {
    return brund::to_valid_utf8(path.filename().native());
}

void log_line(const CopyLog& log, brund::LogLevel level, std::string message) {
    if (log) log({level, std::move(message), "norv", {}});
}

// Best effort: a folder that cannot be listed or a file that cannot be removed does not stop the
// copying that follows.
void sweep_leftovers(const fs::path& folder, const std::set<std::string>& destinations, const CopyLog& log) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    int removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = name_text(it->path());
        // An attachment's own name may begin with the prefix, and removing it would lose a stored
        // file. `destinations` holds names in the same `name_text` form, so the two compare equal.
        if (!name.starts_with(part_prefix) || destinations.contains(name)) continue;
        struct stat st {};
        // `lstat` looks at the entry itself: a link is removed without touching its target, and
        // folders or other kinds of entry stay.
        if (::lstat(it->path().c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
        if (::unlink(it->path().c_str()) != 0) {
            log_line(log, brund::LogLevel::Warn,
                     "a temporary attachment file could not be removed: " +
                         std::generic_category().message(errno));
            continue;
        }
        ++removed;
    }
    if (removed > 0)
        log_line(log, brund::LogLevel::Info,
                 std::to_string(removed) + " temporary attachment file(s) of an earlier run removed");
}

// Both ways of copying use and advance the descriptors' own offsets, so the read/write loop
// carries on exactly where the kernel copy gave up.
std::expected<void, brund::IoError> copy_bytes(int from, int to) {
    bool kernel = true;
    std::array<char, 65536> buffer{};
    for (;;) {
        if (kernel) {
            const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (copied > 0) continue;
            if (copied == 0) return {};
            if (errno == EINTR) continue;
            // These errors mean that the kernel cannot copy between these two files, for instance
            // across file systems (EXDEV). Any other error is a real failure and ends the copy.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return failed("copy");
            kernel = false;
        }
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0) return {};
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed("read");
        }
        // `write` may take less than it was given: of 65536 bytes a first call may write 40000,
        // and the next then starts at offset 40000 with 25536 left.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return failed("write");
            }
            done += put;
        }
    }
}

// Steps 6 to 9: the source's bytes in the temporary file, on disk.
std::expected<void, brund::IoError> write_temporary(const fs::path& source, const fs::path& temporary) {
    brund::UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from) return failed("open " + source.string());
    // With O_EXCL the open fails if anything, even a link, already has this name, so bytes never
    // go into a file that someone else put there.
    brund::UniqueFd to(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!to) return failed("create " + temporary.string());
    if (auto copied = copy_bytes(from.get(), to.get()); !copied) return copied;
    struct stat st {};
    if (::fstat(from.get(), &st) == 0) (void)::fchmod(to.get(), st.st_mode & 07777);
    from = brund::UniqueFd();
    to = brund::UniqueFd();
    brund::UniqueFd flush(::open(temporary.c_str(), O_WRONLY | O_CLOEXEC));
    if (!flush) return failed("open " + temporary.string());
    while (::fsync(flush.get()) != 0) {
        if (errno != EINTR) return failed("fsync " + temporary.string());
    }
    return {};
}

// Does not follow links, so a dangling link counts as existing too.
bool exists_itself(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A taken destination counts as stored, without a look at its contents. Otherwise the temporary
// file is gone again on return, whether or not the copy worked, as far as it can be removed.
std::expected<void, brund::IoError> store_one(const fs::path& source, const fs::path& destination) {
    if (exists_itself(destination)) return {};
    // It lies in the destination's folder because neither a link nor a rename works across file
    // systems. The digest keeps its name short however long the attachment's name is.
    const fs::path temporary =
        destination.parent_path() / (std::string(part_prefix) + sha256_of_bytes(name_text(destination)));
    struct stat st {};
    // The sweep may have failed to remove a leftover of this name, and O_EXCL would then refuse to
    // create the file. A folder is reported instead, since `unlink` does not remove folders.
    if (::lstat(temporary.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return std::unexpected(brund::IoError{
                EINVAL, "a folder sits where the temporary file of an attachment goes", temporary.string()});
        if (::unlink(temporary.c_str()) != 0) return failed("remove " + temporary.string());
    } else if (errno != ENOENT) {
        return failed("stat " + temporary.string());
    }
    if (auto written = write_temporary(source, temporary); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // A hard link never replaces what appeared under the name meanwhile.
    std::expected<void, brund::IoError> published{};
    // errno is tested first because the `lstat` in `exists_itself` may overwrite it. If the name
    // has been taken meanwhile, that counts as stored.
    if (::link(temporary.c_str(), destination.c_str()) != 0 && errno != EEXIST &&
        !exists_itself(destination)) {
        // Reached where hard links do not work, with the name still free a moment ago. After a
        // rename the `unlink` below finds nothing, which does no harm.
        if (::rename(temporary.c_str(), destination.c_str()) != 0)
            published = failed("rename " + destination.string());
    }
    ::unlink(temporary.c_str());
    return published;
}

}  // namespace

// Collects the file names that `paths` place directly in `folder`, in the form the sweep compares.
// The disk is not consulted: "m/./files/a.pdf" belongs to "m/files", but ".." is not resolved.
std::set<std::string> protected_part_names(const std::vector<fs::path>& paths, const fs::path& folder) {
    // Components as a path names them, with "." (but a leading one) and an
    // empty last one (a trailing "/") left out.
    const auto parts = [](const fs::path& path) {
        std::vector<std::string> out;
        for (const fs::path& part : path) {
            if ((part == "." && !out.empty()) || part.empty()) continue;
            out.push_back(part.native());
        }
        return out;
    };
    const auto target = parts(folder);
    std::set<std::string> names;
    for (const fs::path& path : paths) {
        if (!path.has_parent_path()) continue;
        const fs::path parent = path.parent_path();
        // Equal text settles the common case; only paths spelled differently are split into
        // components.
        if (parent.native() != folder.native() && parts(parent) != target) continue;
        const fs::path name = path.filename();
        if (name.empty() || name == "." || name == "..") continue;
        names.insert(name_text(path));
    }
    return names;
}

std::expected<void, brund::IoError> recap_attachments_store(const std::vector<ContextFileCopy>& copies,
                                                            const fs::path& meeting_folder,
                                                            const CopyLog& log) {
    // Resolved before the disk is touched, so one bad relative path fails the call with no folder
    // created and nothing copied.
    std::vector<fs::path> destinations;
    for (const ContextFileCopy& copy : copies) {
        auto joined = join_asset_path(meeting_folder, copy.relative_path);
        if (!joined) return std::unexpected(brund::IoError{EINVAL, std::move(joined.error()), {}});
        destinations.push_back(std::move(*joined));
    }
    std::set<fs::path> swept;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const fs::path& destination = destinations[i];
        const fs::path folder = destination.parent_path();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(brund::IoError{ec.value(), {}, "create " + folder.string()});
        if (swept.insert(folder).second) {
            // Gets all destinations, not just the current one, so that files stored later or by an
            // earlier run are spared as well.
            sweep_leftovers(folder, protected_part_names(destinations, folder), log);
        }
        if (auto stored = store_one(copies[i].source_path, destination); !stored) return stored;
    }
    return {};
}

}  // namespace norv

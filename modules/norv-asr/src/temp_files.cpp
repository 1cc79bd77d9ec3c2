/*
 * Picks a folder only the current user can enter for temporary files, and creates files in it that
 * nobody else can open. A fixed per-user folder is preferred and reused between calls; when that
 * name cannot be used, a fresh random folder is made beside it. Paths are only built by
 * `temp_file_path`; the file comes into being in `create_temp_file`.
 */
#include "norv-asr/temp_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "brund-support/uuid.h"

namespace norv {

namespace fs = std::filesystem;

fs::path temp_file_path(const fs::path& folder, std::string_view tag, std::string_view extension) {
    return folder / fmt::format("norv-{}-{}.{}", tag, brund::new_uuid_v4(), extension);
}

namespace {

// The system calls take C strings and would stop at the NUL, acting on a shorter path than the one
// given.
bool has_nul(const fs::path& path) {
    return path.native().find('\0') != std::string::npos;
}

// True when `folder` exists as a folder of this user's that nobody else may enter.
bool private_folder_exists(const fs::path& folder) {
    // The checks run on the opened descriptor, so they describe one and the same folder even if
    // the name is replaced meanwhile. `O_NOFOLLOW` makes a link in the last path component fail.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool ok =
        ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::expected<fs::path, AsrError> private_temp_folder(const brund::Env& env) {
    fs::path base;
    fs::path folder;
    const auto runtime = env.non_empty("XDG_RUNTIME_DIR");
    // A relative value is ignored, since it would depend on the working directory.
    if (runtime && fs::path(*runtime).is_absolute()) {
        base = fs::path(*runtime);
        folder = base / "norv-speech";
    } else {
        const auto tmp = env.non_empty("TMPDIR");
        base = tmp ? fs::path(*tmp) : fs::path("/tmp");
        // The base may be shared by several users, so the user id keeps their folder names apart.
        folder = base / fmt::format("norv-speech-{}", ::geteuid());
    }
    if (has_nul(folder)) {
        return std::unexpected(AsrError::io(brund::IoError::other(
            "file name contained an unexpected NUL byte", "create " + folder.string())));
    }
    // An existing folder is fine if it passes the check: mode 0700 does, 0750 does not. Any other
    // failure falls through to the random name, whose error is then the one reported.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
        if (private_folder_exists(folder)) {
            return folder;
        }
    }
    // Someone else's folder, or a link, holds the name: one of our own beside it.
    std::string pattern = (base / "norv-speech-XXXXXX").string();
    // `mkdtemp` writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return std::unexpected(AsrError::io(brund::IoError::from_errno(errno, "create folder " + pattern)));
    }
    return fs::path(buffer.data());
}

std::expected<brund::UniqueFd, AsrError> create_temp_file(const fs::path& path) {
    if (has_nul(path)) {
        return std::unexpected(AsrError::io(
            brund::IoError::other("file name contained an unexpected NUL byte", "create " + path.string())));
    }
    // `O_EXCL` makes an existing name an error, so an old file is never reused or truncated.
    brund::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        return std::unexpected(AsrError::io(brund::IoError::from_errno(errno, "create " + path.string())));
    }
    return file;
}

}  // namespace norv

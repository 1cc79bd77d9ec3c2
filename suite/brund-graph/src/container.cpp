/*
 * Decides where the suite's shared data folder lies, creates it for the owner alone, and takes the
 * file locks kept for it. The path comes from an override variable or from the user's data folder.
 * Preparation creates the folder if needed and narrows permissions once per process and path,
 * remembered in a list behind a mutex. The lock functions turn the outcomes of the support
 * library's locks into this library's errors.
 */
#include "brund-graph/container.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "brund-graph/log.h"

namespace brund::graph {

namespace fs = std::filesystem;

namespace {

// A relative XDG_DATA_HOME is ignored, as the XDG base directory rules demand, and HOME is tried
// next.
std::optional<fs::path> user_data_dir(const Env& env) {
    auto xdg = env.non_empty("XDG_DATA_HOME");
    if (xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    auto home = env.non_empty("HOME");
    if (!home) return std::nullopt;
    return fs::path(*home) / ".local" / "share";
}

// "/a/b/" has an empty file name, so its parent "/a/b" is taken. The root "/" has no relative part
// and stays as it is, which also ends the loop there.
fs::path without_trailing_separator(const fs::path& p) {
    fs::path out = p;
    while (!out.empty() && !out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
}

// Compares the text of the paths only; links are not resolved, so two routes to one folder count
// as different.
bool same_path(const fs::path& a, const fs::path& b) {
    if (a.native() == b.native()) return true;
    return without_trailing_separator(a) == without_trailing_separator(b);
}

// Removes group and other access and keeps the owner's bits: 0644 becomes 0600. Links are skipped
// because chmod would change their target. A failure is only logged, so preparation goes on.
void tighten_permissions(const Env& env, const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) return;
    if ((st.st_mode & 077) == 0) return;
    if (::chmod(path.c_str(), st.st_mode & 07700) != 0) {
        log_event(env, LogLevel::Debug,
                  fmt::format("container permissions not tightened: {}", std::strerror(errno)), {},
                  path.string());
    }
}

std::mutex prepared_mutex;
std::vector<fs::path>& prepared_list() {
    static std::vector<fs::path> list;
    return list;
}

}  // namespace

std::expected<fs::path, GraphError> container_dir(const Env& env) {
    if (auto chosen = env.non_empty("BRUND_CONTAINER_DIR")) return fs::path(*chosen);
    auto data = user_data_dir(env);
    if (!data) return std::unexpected(GraphError::container_unavailable());
    return *data / "brund";
}

bool container_is_default(const Env& env, const fs::path& container) {
    auto data = user_data_dir(env);
    if (!data) return false;
    return same_path(*data / "brund", container);
}

// The folder check runs on each call, before the list is consulted, so a folder deleted since the
// last call is created again.
std::expected<void, GraphError> container_prepare(const Env& env, const fs::path& container) {
    std::error_code ec;
    if (!fs::is_directory(container, ec)) {
        fs::path parent = container.parent_path();
        if (!parent.empty()) {
            fs::create_directories(parent, ec);
            if (ec) return std::unexpected(GraphError::io(ec.message()));
        }
        // Only the last folder gets mode 0700 here; its parents are made with default permissions.
        // EEXIST is accepted if a directory is now there, since another process may have created
        // it after the check above.
        if (::mkdir(container.c_str(), 0700) != 0) {
            int err = errno;
            if (err != EEXIST || !fs::is_directory(container, ec)) {
                return std::unexpected(GraphError::io_errno(err));
            }
        }
    }
    // Held until the end, so a second thread preparing the same path waits until the permissions
    // are done.
    std::lock_guard guard(prepared_mutex);
    auto& list = prepared_list();
    for (const auto& p : list) {
        if (same_path(p, container)) return {};
    }
    tighten_permissions(env, container);
    fs::directory_iterator it(container, ec);
    if (!ec) {
        // Covers the direct children only, not the contents of subfolders.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            tighten_permissions(env, it->path());
        }
    }
    list.push_back(container);
    return {};
}

fs::path projection_store_path(const fs::path& container, SuiteApp app) {
    return container / fmt::format("{}.projection.sqlite", suite_app_text(app));
}

fs::path lock_file_path(const fs::path& container, std::string_view name) {
    return container / fmt::format("{}.oslock", name);
}

// A lock held elsewhere is a normal result, LockNotAcquired; the error side is for failures of the
// attempt itself.
std::expected<std::variant<OsLock, LockNotAcquired>, GraphError> os_lock_try(const fs::path& lock_file) {
    LockOptions options;
    options.create_parent = true;
    auto attempt = LockFile::try_acquire(lock_file, options);
    if (!attempt) return std::unexpected(GraphError::io(attempt.error().message()));
    if (!*attempt) return LockNotAcquired{};
    return OsLock(std::move(**attempt));
}

namespace detail {

std::expected<OsLock, GraphError> acquire_writer_lock(const MigrationLock& lock,
                                                      std::chrono::steady_clock::duration timeout) {
    if (!lock.writer_lock) {
        return std::unexpected(GraphError::store_unavailable("MigrationLock: no writer lock configured"));
    }
    LockOptions options;
    options.create_parent = true;
    auto held =
        LockFile::acquire(*lock.writer_lock, std::chrono::ceil<std::chrono::milliseconds>(timeout), options);
    if (held) return OsLock(std::move(*held));
    if (held.error().kind == LockError::Kind::TimedOut) {
        return std::unexpected(GraphError::lock_timeout(held.error().lock_name));
    }
    return std::unexpected(GraphError::io(held.error().io.message()));
}

}  // namespace detail

}  // namespace brund::graph

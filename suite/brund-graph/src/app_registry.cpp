/*
 * Tells which suite programs are running, where they are installed and who may start one. A
 * running program holds a lock on its .alive file, and a probe finds out by trying that lock.
 * Registering takes the lock first, then removes the launch marker and writes a JSON record of
 * executable and version. A launcher calls app_launch_claim, which under a separate lock checks
 * for a running program and a fresh marker before it writes its own marker. Availability combines
 * the probe, the record and the usual install paths.
 */
#include "brund-graph/app_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include "brund-graph/container.h"
#include "brund-graph/json_text.h"
#include "brund-graph/log.h"
#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "text_internal.h"

namespace brund::graph {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto presence_wait = 500ms;
constexpr auto claim_wait = 2s;
constexpr auto poll_pause = 20ms;
// Five tries have four pauses of 20 ms between them, so a failing rename costs about 80 ms.
constexpr int rename_attempts = 5;
// A registration is two short members; anything far larger is not one.
constexpr std::size_t max_registration_bytes = 1 << 20;

fs::path app_file(const fs::path& container, SuiteApp app, std::string_view suffix) {
    return apps_dir(container) / (std::string(suite_app_text(app)) + std::string(suffix));
}

// Treats a variable that is empty or not UTF-8 as unset.
std::optional<std::string_view> usable_variable(const Env& env, std::string_view name) {
    auto value = env.non_empty(name);
    if (value && is_utf8(*value)) return value;
    return std::nullopt;
}

// Compares whole path components, so /tmp/ab is not taken to lie under /tmp/a, as a plain text
// prefix test would have it.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (const auto& component : prefix) {
        if (component.empty()) continue;  // a trailing separator
        if (p == path.end() || *p != component) return false;
        ++p;
    }
    return true;
}

// True for whatever exists at the path, folders included. stat follows links, so a dangling link
// counts as absent.
bool has_metadata(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, GraphError> create_apps_dir(const fs::path& container) {
    std::error_code ec;
    fs::create_directories(apps_dir(container), ec);
    if (ec) return std::unexpected(GraphError::io(IoError::from_error_code(ec).message()));
    return {};
}

// Replaces the registration through a temporary file in the same folder and a rename, so readers
// do not meet a half-written record. The path is checked first because JSON text has to be valid
// UTF-8.
std::expected<void, GraphError> write_registration(const fs::path& container, SuiteApp app,
                                                   const fs::path& executable, std::string_view version) {
    if (!is_utf8(executable.native())) {
        return std::unexpected(GraphError::json("path contains invalid UTF-8 characters"));
    }
    const json::Value record{{"executable", executable.native()}, {"version", std::string(version)}};
    std::string text;
    json_write_pretty(text, record, {.pretty = true});

    const fs::path target = registration_path(container, app);
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    const fs::path temp = app_file(container, app, "." + uuid_hex() + ".tmp");
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    if (auto written = overwrite_file(temp, text); !written) {
        return std::unexpected(GraphError::io(written.error().message()));
    }
    int error = 0;
    for (int attempt = 1; attempt <= rename_attempts; ++attempt) {
        if (::rename(temp.c_str(), target.c_str()) == 0) return {};
        // Saved at once, since the sleep and the unlink below may change errno.
        error = errno;
        if (attempt < rename_attempts) std::this_thread::sleep_for(poll_pause);
    }
    ::unlink(temp.c_str());
    return std::unexpected(GraphError::io_errno(error));
}

// The claim lock, tried every 20 ms for up to two seconds.
std::expected<OsLock, GraphError> take_claim_lock(const fs::path& lock_file) {
    // A steady clock keeps the wait right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + claim_wait;
    std::optional<GraphError> last_error;
    for (;;) {
        auto attempt = os_lock_try(lock_file);
        if (attempt) {
            // Success without an OsLock inside means that someone else holds the lock, so the loop
            // goes on.
            if (auto* held = std::get_if<OsLock>(&*attempt)) return std::move(*held);
        } else {
            last_error = std::move(attempt).error();
        }
        // Tested after the attempt, so the lock is tried at least once.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(poll_pause);
    }
    // A real error seen in any round is reported in preference to a timeout, as it says more about
    // the cause.
    if (last_error) return std::unexpected(std::move(*last_error));
    return std::unexpected(GraphError::lock_timeout(lock_file.string()));
}

// Whether {app}.launching says a start began less than `window` ago, by the
// distance either way between now and its modification time.
bool marker_is_fresh(const Env& env, const fs::path& marker, std::chrono::milliseconds window) {
    struct stat st {};
    if (::stat(marker.c_str(), &st) != 0) return false;
    const UtcTime written{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    const std::int64_t age = millis_between(written, env.now());
    // With a window of 30000 ms, a marker dated 5 seconds ahead gives 5000 and is fresh. One dated
    // an hour ahead is not, so a clock that was set back cannot block launches for long.
    return (age < 0 ? -age : age) < window.count();
}

}  // namespace

fs::path apps_dir(const fs::path& container) {
    return container / "runtime" / "apps";
}

fs::path alive_path(const fs::path& container, SuiteApp app) {
    return app_file(container, app, ".alive");
}

fs::path registration_path(const fs::path& container, SuiteApp app) {
    return app_file(container, app, ".json");
}

fs::path launch_marker_path(const fs::path& container, SuiteApp app) {
    return app_file(container, app, ".launching");
}

// Finds the path under which this program can be started again. Inside an AppImage, /proc/self/exe
// points into a mount that goes away when the program ends, so the image file itself is returned.
std::expected<fs::path, IoError> registration_executable(const Env& env) {
    std::error_code ec;
    fs::path running = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec, "read /proc/self/exe"));
    auto image = usable_variable(env, "APPIMAGE");
    auto image_dir = usable_variable(env, "APPDIR");
    // Both variables are inherited by child processes. Requiring the running file to lie under
    // APPDIR keeps a program that was merely started from some AppImage from recording that image
    // as its own.
    if (image && image_dir && image->starts_with('/') &&
        starts_with_components(running, fs::path(*image_dir))) {
        struct stat st {};
        const fs::path image_path(*image);
        if (::stat(image_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return image_path;
    }
    return running;
}

// Announces this program as running. The returned AppPresence owns the lock and has to be kept for
// as long as the program should count as present.
std::expected<AppPresence, GraphError> app_registry_register(const Env& env, const fs::path& container,
                                                             SuiteApp app, const fs::path& executable,
                                                             std::string_view version) {
    if (!executable.native().starts_with('/')) {
        return std::unexpected(
            GraphError::io("app executable must be an absolute path: " + executable.string()));
    }
    if (auto folder = create_apps_dir(container); !folder) return std::unexpected(std::move(folder).error());
    const fs::path alive = alive_path(container, app);
    // A probe takes the same lock for a moment, so a short wait is needed; a single try could fail
    // although no other instance is running.
    auto lock = LockFile::acquire(alive, std::chrono::duration_cast<std::chrono::milliseconds>(presence_wait),
                                  {.poll_interval = poll_pause});
    if (!lock) {
        if (lock.error().kind == LockError::Kind::TimedOut) {
            return std::unexpected(GraphError::lock_timeout(alive.filename().string()));
        }
        return std::unexpected(GraphError::io(lock.error().io.message()));
    }
    ::unlink(launch_marker_path(container, app).c_str());
    // A failed record is logged and not returned, because presence rests on the lock, which is
    // already held.
    if (auto written = write_registration(container, app, executable, version); !written) {
        log_event(env, LogLevel::Warn,
                  "AppRegistry: could not write the registration: " + written.error().message(),
                  suite_app_text(app));
    }
    return AppPresence(std::move(*lock), app);
}

// Tries the lock without waiting: if it can be had, nobody is running, and it is given back at
// once. A flock belongs to the open file, so the probe also sees a lock held by its own process.
bool app_presence_probe(const Env& env, const fs::path& container, SuiteApp app) {
    // Opened without O_CREAT: no file means no presence, and a probe leaves none behind.
    UniqueFd fd(::open(alive_path(container, app).c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd.get(), LOCK_UN);
        return false;
    }
    // This error alone means that the lock is held; other failures are logged and count as not
    // running.
    if (errno == EWOULDBLOCK) return true;
    log_event(env, LogLevel::Debug,
              std::string("AppRegistry: presence probe failed: ") + std::strerror(errno),
              suite_app_text(app));
    return false;
}

// Both members must be present as strings. A missing, oversized or malformed file gives nullopt,
// with no reason attached.
std::optional<AppRegistration> app_registration_read(const fs::path& container, SuiteApp app) {
    auto bytes = read_file(registration_path(container, app), max_registration_bytes);
    if (!bytes) return std::nullopt;
    auto value = json::parse(*bytes);
    if (!value || !value->is_object()) return std::nullopt;
    auto executable = value->find("executable");
    auto version = value->find("version");
    if (executable == value->end() || !executable->is_string()) return std::nullopt;
    if (version == value->end() || !version->is_string()) return std::nullopt;
    return AppRegistration{executable->get<std::string>(), version->get<std::string>()};
}

// True gives the caller the right to start the program. False means that it is running already or
// that a start began within the window.
std::expected<bool, GraphError> app_launch_claim(const Env& env, const fs::path& container, SuiteApp app,
                                                 std::chrono::milliseconds window) {
    if (auto folder = create_apps_dir(container); !folder) return std::unexpected(std::move(folder).error());
    // Held until the function returns, so two launchers cannot both pass the checks below. After
    // that the marker speaks for the claim.
    auto lock = take_claim_lock(app_file(container, app, ".launch.oslock"));
    if (!lock) return std::unexpected(std::move(lock).error());
    if (app_presence_probe(env, container, app)) return false;
    const fs::path marker = launch_marker_path(container, app);
    if (marker_is_fresh(env, marker, window)) return false;
    // Freshness is judged by the file's modification time; the process id in it is not read here.
    if (auto written = overwrite_file(marker, std::to_string(::getpid())); !written) {
        return std::unexpected(GraphError::io(written.error().message()));
    }
    return true;
}

// Lets the next claim go ahead without waiting for the window to pass, for instance after a start
// that failed.
void app_launch_marker_clear(const fs::path& container, SuiteApp app) {
    ::unlink(launch_marker_path(container, app).c_str());
}

PlatformDirs platform_dirs_read(const Env& env) {
    auto home = usable_variable(env, "HOME");
    if (!home) home = usable_variable(env, "USERPROFILE");
    if (!home) return {};
    return {fs::path(*home)};
}

// Lists the places to look, system folders first. Core has no candidates, so it can be found just
// through its lock or its registration.
std::vector<fs::path> install_candidates(SuiteApp app, const PlatformDirs& dirs) {
    if (app == SuiteApp::Core) return {};
    const std::string name(suite_app_text(app));
    std::vector<fs::path> out{fs::path("/usr/bin") / name, fs::path("/usr/local/bin") / name};
    if (dirs.home) out.push_back(*dirs.home / ".local" / "bin" / name);
    return out;
}

// Asks the strongest evidence first: a held lock, then a registered file that still exists, then
// the usual install paths.
bool app_available(const Env& env, const fs::path& container, SuiteApp app) {
    if (app_presence_probe(env, container, app)) return true;
    if (auto registration = app_registration_read(container, app)) {
        const auto& executable = registration->executable.native();
        // A relative path would be resolved against this process's own working folder, so it is
        // not accepted.
        if (executable.starts_with('/') && has_metadata(registration->executable)) return true;
    }
    const auto candidates = install_candidates(app, platform_dirs_read(env));
    return std::any_of(candidates.begin(), candidates.end(),
                       [](const fs::path& p) { return has_metadata(p); });
}

}  // namespace brund::graph

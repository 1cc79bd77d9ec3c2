// How the suite's programs find each other in the suite container: where a
// program's executable is and which version registered it, whether it runs
// now (a held lock on its presence file), and whether it is installed at all.
// Plain files in container/runtime/apps and advisory locks; no process keeps
// any state, so every call may come from any thread. All calls block on file
// work; the registration and the launch claim also wait for a lock (at most
// half a second and two seconds).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "brund-graph/error.h"
#include "brund-graph/props.h"
#include "brund-support/env.h"
#include "brund-support/ids.h"
#include "brund-support/io_error.h"
#include "brund-support/lock_file.h"

namespace brund::graph {

// container / "runtime" / "apps"
std::filesystem::path apps_dir(const std::filesystem::path& container);
// "{app}.alive", "{app}.json" and "{app}.launching" in apps_dir.
std::filesystem::path alive_path(const std::filesystem::path& container, SuiteApp app);
std::filesystem::path registration_path(const std::filesystem::path& container, SuiteApp app);
std::filesystem::path launch_marker_path(const std::filesystem::path& container, SuiteApp app);

// The executable this process should register: the running one, or the
// AppImage file it runs from (APPIMAGE, an absolute path to a regular file,
// when the running executable lies inside APPDIR).
std::expected<std::filesystem::path, IoError> registration_executable(const Env& env);

// A program's presence, held for its whole life: while it lives every probe
// of the app answers true. Dropping it unlocks; the file stays.
class AppPresence {
public:
    AppPresence(LockFile lock, SuiteApp app) : lock_(std::move(lock)), app_(app) {}
    SuiteApp app() const { return app_; }
    bool held() const { return lock_.held(); }
    void release() { lock_.release(); }

private:
    LockFile lock_;
    SuiteApp app_;
};

// Takes the presence lock of `app` (waiting up to 500 ms: a second instance
// fails with "lock timeout: {app}.alive"), removes a launch marker and writes
// {app}.json in pretty form through a temporary file and a rename. A failed
// registration write is logged as a warning and does not fail the call.
// `executable` must be absolute ("app executable must be an absolute path").
std::expected<AppPresence, GraphError> app_registry_register(const Env& env,
                                                             const std::filesystem::path& container,
                                                             SuiteApp app,
                                                             const std::filesystem::path& executable,
                                                             std::string_view version);

// Whether some process holds the presence lock of `app`. One open, one lock
// attempt, one close; never fails (an unexpected error is logged at debug
// level and answers false).
bool app_presence_probe(const Env& env, const std::filesystem::path& container, SuiteApp app);

// {app}.json when it is one JSON object whose executable and version are
// strings; none otherwise.
std::optional<AppRegistration> app_registration_read(const std::filesystem::path& container, SuiteApp app);

// Claims the start of `app`: true when the caller should start it now (and
// {app}.launching then holds this process's id), false when it runs or
// another start began less than `window` ago (a marker dated in the future
// counts by its distance). Claims of one app are serialised by
// {app}.launch.oslock, waited for up to 2 s.
std::expected<bool, GraphError> app_launch_claim(const Env& env, const std::filesystem::path& container,
                                                 SuiteApp app, std::chrono::milliseconds window);

// Removes {app}.launching, for a launcher whose start failed; errors are
// ignored.
void app_launch_marker_clear(const std::filesystem::path& container, SuiteApp app);

struct PlatformDirs {
    std::optional<std::filesystem::path> home;
};

// HOME, else USERPROFILE, when set, valid UTF-8 and not empty.
PlatformDirs platform_dirs_read(const Env& env);

// Where an installed program is looked for, in order: /usr/bin, /usr/local/bin
// and ~/.local/bin; none for core, which is the store and never a program.
std::vector<std::filesystem::path> install_candidates(SuiteApp app, const PlatformDirs& dirs);

// Running, registered with an existing absolute executable, or found at an
// install candidate. Never fails.
bool app_available(const Env& env, const std::filesystem::path& container, SuiteApp app);

}  // namespace brund::graph

/*
 * Starts the app that owns an action when it isn't running, so that the action gets handled. The
 * owner is probed first, then its registration is read, the registered executable is checked, the
 * launch is claimed, and only then is the process spawned. A failure at one of these steps is
 * logged and ends the attempt; the caller gets no result, because the change bus remains the other
 * way for the app to learn of the action.
 */
#include "brund-mcp/app_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "brund-graph/app_registry.h"
#include "brund-graph/log.h"
#include "brund-support/text.h"

namespace brund::mcp {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Variables that describe the runtime of the current process, such as library and module paths.
// They are withheld from the started app, which would otherwise load its libraries or modules from
// this process's bundle.
constexpr std::array<std::string_view, 17> runtime_variables{
    "LD_LIBRARY_PATH",
    "LD_PRELOAD",
    "GTK_PATH",
    "GTK_EXE_PREFIX",
    "GTK_IM_MODULE_FILE",
    "GIO_MODULE_DIR",
    "GIO_EXTRA_MODULES",
    "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
    "GSETTINGS_SCHEMA_DIR",
    "LOCPATH",
    "PYTHONHOME",
    "ELECTRON_RUN_AS_NODE",
    "APPDIR",
    "APPIMAGE",
    "ARGV0",
    "OWD",
};

// Compares whole path components, not characters: "/data/box/x" is inside "/data/box", but
// "/data/boxes/x" is not. A folder counts as inside itself. Empty parts, which a trailing slash
// produces, are skipped so that "/data/box/" behaves the same.
bool inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (const auto& part : folder) {
        if (part.empty()) continue;
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

// Writable only by its owner, or by a group that is this process's own.
bool safe_mode(const struct stat& st) {
    if (st.st_mode & S_IWOTH) return false;
    if ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid()) return false;
    return true;
}

// Reads errno, so it has to be called right after the failed call, before another one can
// overwrite it.
std::string status_error(const fs::path& path) {
    return "could not read the status of " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

// Checks the name and location first, as these need no file access, then the file itself, then the
// registration that named it. The first failed condition gives the error text.
std::expected<void, std::string> registered_executable_check(const fs::path& container, SuiteApp app,
                                                             const fs::path& executable) {
    if (!executable.native().starts_with('/'))
        return std::unexpected("registered executable is not absolute");
    std::string name = to_lower(to_valid_utf8(executable.filename().native()));
    // GCC 12 at -O3 takes the shorter replacement for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // The letter takes two bytes in UTF-8, hence the length of 2; a file called "brønd" is
    // compared as "brond". The loop ends because the replacement never contains the letter
    // searched for.
    for (auto at = name.find("\u00f8"); at != std::string::npos; at = name.find("\u00f8"))
        name.replace(at, 2, "o");
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    if (!executable.has_filename() || !name.starts_with(suite_app_text(app))) {
        return std::unexpected("registered executable is not named like the app");
    }
    if (inside(executable, container))
        return std::unexpected("registered executable lies inside the shared container");
    struct stat st {};
    if (::stat(executable.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::unexpected("registered executable does not exist");
        return std::unexpected(status_error(executable));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected("registered executable does not exist");
    // The owner must be the current user or root, which covers both a per-user and a system-wide
    // installation.
    if ((st.st_uid != ::geteuid() && st.st_uid != 0) || !safe_mode(st)) {
        return std::unexpected("registered executable is writable by other users");
    }
    const fs::path registration = graph::registration_path(container, app);
    struct stat reg {};
    if (::stat(registration.c_str(), &reg) != 0) return std::unexpected(status_error(registration));
    // Root is not accepted as owner here, unlike for the executable: the registration must belong
    // to the current user.
    if (reg.st_uid != ::geteuid() || !safe_mode(reg)) {
        return std::unexpected("app registration is writable by other users");
    }
    return {};
}

std::expected<void, std::string> app_spawn(const Env& env, const fs::path& executable,
                                           const fs::path& container, bool container_is_default) {
    if (!executable.native().starts_with('/'))
        return std::unexpected("registered executable is not absolute");
    SpawnOptions options;
    options.program = executable.string();
    options.arguments = {"--background"};
    options.input = Stdio::null();
    options.output = Stdio::null();
    options.error_output = Stdio::null();
    options.working_folder = executable.parent_path();
    for (const auto& [name, value] : env.variables()) {
        // The inherited value is left out in every case and added again below only for a
        // non-default container, so the child never gets two entries for it.
        if (name == "BRUND_CONTAINER_DIR") continue;
        bool dropped = false;
        for (auto runtime : runtime_variables) dropped = dropped || name == runtime;
        if (!dropped) options.environment.push_back(name + "=" + value);
    }
    if (!container_is_default) options.environment.push_back("BRUND_CONTAINER_DIR=" + container.string());
    auto child = env.spawn(options);
    if (!child) return std::unexpected(child.error().message());
    // The thread outlives this function, so its closure has to own the child.
    auto owned = std::make_shared<Child>(std::move(*child));
    // Waiting collects the exit status; without it the ended app would stay behind as a zombie for
    // as long as this process runs.
    auto reaper = env.start_thread("brund-wake-reap", [owned] { (void)owned->wait(); });
    if (!reaper) return std::unexpected(reaper.error().message());
    reaper->detach();
    return {};
}

void owner_start(const Env& env, const fs::path& container, SuiteApp app, bool container_is_default) {
    if (app == SuiteApp::Core) return;
    if (graph::app_presence_probe(env, container, app)) return;
    const std::string app_name(suite_app_text(app));
    auto registration = graph::app_registration_read(container, app);
    if (!registration) {
        graph::log_event(
            env, LogLevel::Debug,
            "action for " + app_name + ": app not registered in the container; relying on the change bus",
            app_name);
        return;
    }
    const fs::path& executable = registration->executable;
    if (auto checked = registered_executable_check(container, app, executable); !checked) {
        graph::log_event(env, LogLevel::Warn,
                         "not starting " + app_name + " (" + executable.string() + "): " + checked.error(),
                         app_name);
        return;
    }
    // The claim comes after all checks, so a registration that fails them leaves no claim behind.
    auto claimed = graph::app_launch_claim(env, container, app, 30s);
    if (!claimed) {
        graph::log_event(env, LogLevel::Warn,
                         "could not claim the launch of " + app_name + ": " + claimed.error().message(),
                         app_name);
        return;
    }
    // The claim was not granted, which is no error: this call leaves the launch alone and logs
    // nothing.
    if (!*claimed) return;
    if (auto started = app_spawn(env, executable, container, container_is_default); !started) {
        // Takes the claim back, since no launch stands behind it and it would hinder the next
        // attempt.
        graph::app_launch_marker_clear(container, app);
        graph::log_event(env, LogLevel::Warn,
                         "could not start " + app_name + " (" + executable.string() + "): " + started.error(),
                         app_name);
    }
}

}  // namespace brund::mcp

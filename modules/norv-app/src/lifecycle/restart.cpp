/*
 * Restarts the app in two steps: a quit is started with a restart flag set, and a detached child
 * is spawned with the program and arguments of the running process. request_restart claims the
 * quit, sets restart_requested and starts the quit sequence; restart_into_update is a wrapper that
 * logs the outcome. restart_new_version does the spawning from what restart_command works out, and
 * its failures end in the log, since it returns nothing to a caller.
 */
#include "norv-app/lifecycle/restart.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "lifecycle/quit_log.h"
#include "norv-app/state/app_state.h"
#include "norv-core/system_effects_guard.h"

namespace norv {

namespace {

// The kernel ends each argument in this file with a NUL byte. For "norv\0--hidden\0" (14 bytes)
// the pieces end at 4 and 13, start becomes 14 and the loop stops; dropping the program name
// leaves "--hidden". An empty argument in the middle is kept as an empty string.
std::expected<std::vector<std::string>, std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return std::unexpected(std::string("/proc/self/cmdline cannot be read"));
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.emplace_back(all, start, end - start);
        start = end + 1;
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

}  // namespace

bool request_restart(const QuitApp& app) {
    // A quit that already runs keeps its own outcome: the restart flag is touched only by the
    // caller that wins this claim.
    if (!app->quit->begin_quitting()) {
        quit_log(app, brund::LogLevel::Info, "restart ignored — already quitting");
        return false;
    }
    // Set before start_quit, so that the flag is in place by the time the quit sequence runs.
    app->quit->restart_requested = true;
    start_quit(app, QuitReason{QuitReasonKind::Restart}, QuitExit::WhenDone);
    return true;
}

void restart_into_update(const std::shared_ptr<AppState>& state) {
    const QuitApp app = quit_app_of(state);
    quit_log(app, brund::LogLevel::Info, "restarting into the installed update");
    if (!request_restart(app)) {
        quit_log(app, brund::LogLevel::Info,
                 "a quit is already running — norv starts as the new version the next time");
    }
}

std::expected<RestartCommand, std::string> restart_command(const brund::Env& env) {
    RestartCommand command;
    // Inside an AppImage, /proc/self/exe points into a temporary mount that goes away with the
    // process; APPIMAGE holds the path of the image file itself, which can be started again.
    if (auto image = env.non_empty("APPIMAGE")) {
        command.program = std::string(*image);
    } else {
        std::error_code failure;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", failure);
        if (failure) return std::unexpected("/proc/self/exe: " + failure.message());
        command.program = exe.string();
    }
    auto arguments = own_arguments();
    if (!arguments) return std::unexpected(arguments.error());
    command.arguments = std::move(*arguments);
    return command;
}

void restart_new_version(const QuitApp& app) {
    if (auto allowed = system_effects_guard(app->env); !allowed) {
        quit_log(app, brund::LogLevel::Info,
                 fmt::format("restart: not starting the new version ({})", message(allowed.error())));
        return;
    }
    auto command = restart_command(app->env);
    if (!command) {
        quit_log(app, brund::LogLevel::Error,
                 fmt::format("restart: the executable is unknown ({})", command.error()));
        return;
    }
    brund::SpawnOptions options;
    options.program = command->program;
    options.arguments = command->arguments;
    // The child gets the same Env that restart_command looked up APPIMAGE in.
    options.environment = app->env.environment_entries();
    options.input = brund::Stdio::null();
    options.output = brund::Stdio::inherit();
    options.error_output = brund::Stdio::inherit();
    auto child = app->env.spawn(options);
    if (!child) {
        quit_log(app, brund::LogLevel::Error,
                 fmt::format("restart: the new version could not be started ({}) — open norv again",
                             child.error().message()));
        return;
    }
    (void)child->detach();
    quit_log(app, brund::LogLevel::Info, "restart: the new version was started");
}

}  // namespace norv

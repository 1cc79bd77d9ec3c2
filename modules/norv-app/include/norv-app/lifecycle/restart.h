// Restarting into a new version: the ordinary quit with reason Restart, and
// once its steps have finished, a new process of the program with the same
// arguments, started just before this one ends. While a quit runs, a restart
// is refused and the new version is used at the next start.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "norv-app/lifecycle/quit.h"

namespace norv {

class AppState;

// Starts the quit for a restart: true, or false (logged) when a quit runs
// already. Only the request that started the quit sets restart_requested.
bool request_restart(const QuitApp& app);

// After an update was installed: logs and asks for the restart.
void restart_into_update(const std::shared_ptr<AppState>& state);

// What the new process runs: in an AppImage run the image itself (APPIMAGE),
// whose mount vanishes with this process; otherwise the executable the
// kernel reports for this process. The arguments are this process's after
// the program name.
struct RestartCommand {
    std::string program;
    std::vector<std::string> arguments;
};
// The reason when the executable (or the arguments) cannot be read.
std::expected<RestartCommand, std::string> restart_command(const brund::Env& env);

// Starts the new process (stdin the null device, the rest inherited) and
// lets go of it; refused in hermetic and build-tool runs. Called by the
// session end once the steps finished, right before the process exits with
// 0 whatever happened here.
void restart_new_version(const QuitApp& app);

}  // namespace norv

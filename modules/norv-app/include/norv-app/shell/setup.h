// The setup step: what the window shell runs once on its main thread before
// the first window, turning the prepared start into a running program. It
// always succeeds towards the shell: a failure that leaves the program
// unusable goes to the start-failure dialog, and the program waits for the
// user's answer.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norv-app/lifecycle/data_guard.h"
#include "norv-app/shell/startup_failure.h"
#include "norv-app/state/app_state.h"
#include "norv-core/folders.h"

namespace norv {

// What the run sequence hands over, consumed once.
struct SetupContext {
    DataGuardPlan plan;
    AppFolders folders;
    std::optional<std::string> start_warning;
    bool logging_started = false;
};

// The services of later parts of the program; an empty one is not there
// yet and is skipped.
struct SetupServices {
    // Opens the database and builds the shared state.
    std::function<std::expected<std::shared_ptr<AppState>, StartError>(const AppFolders&)> build_app_state;
    // Gives the phone companion its weak reference to the state.
    std::function<void(const std::shared_ptr<AppState>&)> link_companion;
    std::function<void(const std::shared_ptr<AppState>&)> watch_quit_signals;
    std::function<void(const std::shared_ptr<AppState>&)> start_app_services;
    // Parses a norv:// link and acts on it; a link it does not understand is
    // dropped without a word.
    std::function<void(const std::shared_ptr<AppState>&, const std::string& link)> open_link;
    // Empty: start_database_health_watch.
    std::function<void(const std::shared_ptr<AppState>&)> start_health_watch;
    std::function<void(const std::shared_ptr<AppState>&)> start_update_schedule;
    // A second start's arguments and working folder for the running state.
    std::function<void(const std::shared_ptr<AppState>&, std::span<const std::string> args,
                       std::string_view cwd)>
        handle_cli_args;
};

// Whether the norv:// scheme is registered with the desktop: an AppImage
// run (APPIMAGE present) of the normal variant without BRUND_HERMETIC.
bool registers_link_scheme(const brund::Env& env, RunVariant variant);

// The step; the state it built and registered, or none after a failure.
std::shared_ptr<AppState> setup_app(SetupContext context, const StartupApp& app,
                                    const SetupServices& services, RunVariant variant);

}  // namespace norv

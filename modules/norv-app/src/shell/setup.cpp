/*
 * Brings the application up in a fixed order: data folder guard, logging, application state, shell
 * hooks, tray, then the background services. Steps whose service callback is empty are skipped,
 * except that the state builder is required and the health watch has a built-in replacement. The
 * result is null only when no state could be built.
 */
#include "norv-app/shell/setup.h"

#include <spdlog/spdlog.h>

#include "norv-app/lifecycle/quit.h"
#include "norv-app/shell/db_health.h"
#include "norv-app/shell/logging.h"

namespace norv {

// The AppImage runtime sets APPIMAGE. Only the presence of the two variables counts, not their
// values.
bool registers_link_scheme(const brund::Env& env, RunVariant variant) {
    return env.variable("APPIMAGE").has_value() && variant == RunVariant::Normal &&
           !env.variable("BRUND_HERMETIC").has_value();
}

std::shared_ptr<AppState> setup_app(SetupContext context, const StartupApp& app,
                                    const SetupServices& services, RunVariant variant) {
    // The database open requires the clearance this sets.
    const std::vector<std::string> notes = run_data_folder_guard(context.plan, app.env);
    if (!context.logging_started) {
        logging_init(context.folders, app.env);
        log_starting(context.folders, context.start_warning);
    }
    // The guard ran before logging was set up, so its notes are written out here.
    for (const auto& note : notes) spdlog::info("{}", note);

    if (!services.build_app_state) {
        handle_startup_failure(app, context.folders,
                               StartError::message("the application state is not available"),
                               *app.start_failed);
        return nullptr;
    }
    auto built = services.build_app_state(context.folders);
    if (!built) {
        handle_startup_failure(app, context.folders, built.error(), *app.start_failed);
        return nullptr;
    }
    std::shared_ptr<AppState> state = std::move(*built);
    // Before anything starts: a quit asked for during the start then stops
    // what the start got to.
    if (app.quit) register_quit_state(app.quit, state);
    if (services.link_companion) services.link_companion(state);
    ShellPort& shell = *app.shell;
    shell.manage_state(state);
    (void)shell.allow_asset_folder(state->folders.data_dir);
    if (registers_link_scheme(app.env, variant)) {
        if (auto registered = shell.register_link_scheme(); !registered) {
            spdlog::warn("norv:// scheme registration failed: {}", registered.error());
        }
    }
    // The callback holds the state by shared pointer and so keeps it alive for as long as the
    // shell keeps the callback.
    shell.on_links([state, open = services.open_link](const std::string& link) {
        if (open) open(state, link);
    });
    std::vector<std::string> links = shell.start_links().value_or(std::vector<std::string>{});

    // A tray failure stops the start before any service runs, yet the state is returned because it
    // is already registered with the shell.
    if (auto tray = shell.setup_tray(); !tray) {
        handle_startup_failure(
            app, context.folders,
            StartError::message(tray.error()).wrapped("the tray icon could not be created"),
            *app.start_failed);
        return state;
    }
    if (services.watch_quit_signals) services.watch_quit_signals(state);
    if (services.start_app_services) services.start_app_services(state);
    // Links given at the start are opened only now, after the application services have been
    // started.
    if (services.open_link) {
        for (const auto& link : links) services.open_link(state, link);
    }
    if (services.start_health_watch) {
        services.start_health_watch(state);
    } else {
        start_database_health_watch(app, state);
    }
    if (services.start_update_schedule) services.start_update_schedule(state);
    return state;
}

}  // namespace norv

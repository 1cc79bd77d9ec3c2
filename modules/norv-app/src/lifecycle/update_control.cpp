/*
 * Builds the update control from the update application and a download manager that works on that
 * same application, hands it to the state and starts the schedule. The state must have the control
 * before start_updates returns, because the local pointer ends there.
 */
#include "norv-app/lifecycle/update_control.h"

#include <utility>

namespace norv {

std::shared_ptr<UpdateControl> update_control_for(const std::shared_ptr<AppState>& state,
                                                  PluginSettings plugins) {
    auto control = std::make_shared<UpdateControl>();
    control->app = update_app_for(state, std::move(plugins));
    control->downloads = std::make_shared<updater::UpdateDownloads>(
        state->env, updater::update_download_parts(control->app, state->events));
    return control;
}

void start_updates(const std::shared_ptr<AppState>& state, PluginSettings plugins) {
    auto control = update_control_for(state, std::move(plugins));
    state->set_update_control(control);
    // The schedule holds the application weakly; the state's control keeps it.
    start_update_schedule(control->app, state->executor);
}

}  // namespace norv

// What the update commands reach of this run's updater: the application as
// the update service sees it and the one download of the process. The
// program sets it on the state once both exist; a run without it updates
// nothing (as when no updater is configured).
#pragma once

#include <memory>

#include "norv-app/lifecycle/update_downloads.h"
#include "norv-app/lifecycle/update_service.h"

namespace norv {

struct UpdateControl {
    std::shared_ptr<const UpdateApp> app;
    std::shared_ptr<updater::UpdateDownloads> downloads;
};

// The run's updater over the state and the configuration's plugin settings;
// the download tells every window how far it has come.
std::shared_ptr<UpdateControl> update_control_for(const std::shared_ptr<AppState>& state,
                                                  PluginSettings plugins);

// Sets the run's updater on the state and starts the background check (which
// the run-environment guard may refuse). Called once, by the setup step.
void start_updates(const std::shared_ptr<AppState>& state, PluginSettings plugins);

}  // namespace norv

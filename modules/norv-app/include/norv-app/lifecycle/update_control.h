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

}  // namespace norv

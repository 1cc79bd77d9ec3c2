// Bodies of commands' blocking work, run on the blocking pool with the
// shared state; each returns one value and never fails.
#pragma once

#include "norv-app/shell/app_services.h"
#include "norv-core/app_results.h"

namespace norv {

// Whether wesk and sorle are installed (none without a suite container) and
// how many finished meetings (not notes) have no recap in the suite folder:
// one without a uuid, or whose uuid cannot be read, always counts; so does
// every meeting when this program has no recap check. A meeting list that
// cannot be read counts as none.
SuiteStatus suite_status_blocking(const AppHandle& app);

}  // namespace norv

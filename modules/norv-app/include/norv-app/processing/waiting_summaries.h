// Meetings whose summary waited for a backend that could not run yet (the
// built-in model still to download): caught up once it can.
#pragma once

#include <cstdint>
#include <memory>

namespace norv {

class AppState;

// Queues one job per waiting meeting (ready, stage summarizing, no error, no
// summary), newest first, unless the backend still cannot run or does not
// validate. A meeting already queued is skipped. Returns at once.
void catch_up_waiting_summaries(const std::shared_ptr<AppState>& state);

}  // namespace norv

// Waiting, bounded, for another program to finish an action request: the
// request is read again whenever the suite's change bus moves and at least
// every 250 ms.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "brund-support/env.h"

namespace brund::mcp {

// Returns once the request is done or failed, or `wait` has passed. Store
// errors and a request not (yet) found only mean reading again. Blocks the
// calling thread.
void action_wait_finished(const Env& env, const std::filesystem::path& container, std::string_view request_id,
                          std::chrono::milliseconds wait);

}  // namespace brund::mcp

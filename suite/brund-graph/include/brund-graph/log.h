// Where the graph store's log lines go: to the log sink of the Env that the
// store, reader, bus or worker was given (spdlog by default, as
// "{message} app={app} path={path}").
#pragma once

#include <string>
#include <string_view>

#include "brund-support/env.h"

namespace brund::graph {

// Any thread may log; the sink runs on the logging thread.
void log_event(const Env& env, LogLevel level, std::string message, std::string_view app = {},
               std::string_view path = {});

}  // namespace brund::graph

/*
 * Packs a message with copies of its app and path into a LogEvent for the environment's logger.
 */
#include "brund-graph/log.h"

#include <utility>

namespace brund::graph {

void log_event(const Env& env, LogLevel level, std::string message, std::string_view app,
               std::string_view path) {
    env.log(LogEvent{level, std::move(message), std::string(app), std::string(path)});
}

}  // namespace brund::graph

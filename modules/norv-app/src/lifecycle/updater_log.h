// The updater's log lines, through the Env it was given.
#pragma once

#include <string>
#include <utility>

#include "brund-support/env.h"

namespace norv::updater {

inline void updater_log(const brund::Env& env, brund::LogLevel level, std::string message) {
    brund::LogEvent event;
    event.level = level;
    event.message = std::move(message);
    env.log(event);
}

}  // namespace norv::updater

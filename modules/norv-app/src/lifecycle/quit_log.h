// The quit's log lines, through the Env of the quit they belong to.
#pragma once

#include <string>
#include <utility>

#include "brund-support/env.h"
#include "norv-app/lifecycle/quit.h"

namespace norv {

inline void quit_log(const QuitApp& app, brund::LogLevel level, std::string message) {
    brund::LogEvent event;
    event.level = level;
    event.message = std::move(message);
    app->env.log(event);
}

}  // namespace norv

// Log lines of the recording code, through the Env's log sink.
#pragma once

#include <string>
#include <utility>

#include "brund-support/env.h"

namespace norv {

inline void audio_log(const brund::Env& env, brund::LogLevel level, std::string message) {
    env.log(brund::LogEvent{level, std::move(message), {}, {}});
}

}  // namespace norv

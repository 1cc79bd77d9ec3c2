// Small helpers the tray sources share.
#pragma once

#include <glib.h>

#include <string>

#include "brund-support/env.h"

namespace brund::desktop::detail {

// The error's text; frees it.
inline std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

inline void log(const brund::Env& env, brund::LogLevel level, std::string message) {
    env.log(brund::LogEvent{level, std::move(message), {}, {}});
}

}  // namespace brund::desktop::detail

// Where the graph store's log lines go. By default they go to spdlog's
// default logger as "{message} app={app} path={path}"; tests and programs
// may install a sink of their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace brund::graph {

enum class LogLevel { debug, info, warn, error };

struct LogEvent {
    LogLevel level = LogLevel::info;
    std::string message;
    std::string app;   // empty when the line names no program
    std::string path;  // empty when the line names no file
};

using LogSink = std::function<void(const LogEvent&)>;

// Replaces the sink (an empty function restores the default). Returns the
// previous one. Any thread may log; the sink is called on the logging thread
// and must be thread-safe.
LogSink set_log_sink(LogSink sink);

void log_event(LogLevel level, std::string message, std::string_view app = {}, std::string_view path = {});

}  // namespace brund::graph

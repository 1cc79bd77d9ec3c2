#include "brund-graph/log.h"

#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

namespace brund::graph {

namespace {

std::mutex sink_mutex;
LogSink& current_sink() {
    static LogSink sink;
    return sink;
}

void default_sink(const LogEvent& event) {
    std::string line = event.message;
    if (!event.app.empty()) line += " app=" + event.app;
    if (!event.path.empty()) line += " path=" + event.path;
    switch (event.level) {
        case LogLevel::debug: spdlog::debug("{}", line); break;
        case LogLevel::info: spdlog::info("{}", line); break;
        case LogLevel::warn: spdlog::warn("{}", line); break;
        case LogLevel::error: spdlog::error("{}", line); break;
    }
}

}  // namespace

LogSink set_log_sink(LogSink sink) {
    std::lock_guard guard(sink_mutex);
    return std::exchange(current_sink(), std::move(sink));
}

void log_event(LogLevel level, std::string message, std::string_view app, std::string_view path) {
    LogEvent event{level, std::move(message), std::string(app), std::string(path)};
    LogSink sink;
    {
        std::lock_guard guard(sink_mutex);
        sink = current_sink();
    }
    if (sink) {
        sink(event);
    } else {
        default_sink(event);
    }
}

}  // namespace brund::graph

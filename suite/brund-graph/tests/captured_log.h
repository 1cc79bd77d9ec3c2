// Collects the graph store's log lines for a test.
#pragma once

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "brund-graph/log.h"

namespace brund::graph {

struct CapturedLog {
    std::vector<LogEvent> events;
    std::mutex m;
    LogSink previous;
    CapturedLog() {
        previous = set_log_sink([this](const LogEvent& e) {
            std::lock_guard g(m);
            events.push_back(e);
        });
    }
    ~CapturedLog() { set_log_sink(previous); }
    int count(std::string_view text) {
        std::lock_guard g(m);
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const LogEvent& e) { return e.message.find(text) != std::string::npos; }));
    }
};

}  // namespace brund::graph

// Collects the log lines of an Env for a test: the stores, readers, buses
// and workers opened with `log.env` log here.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "brund-graph/log.h"

namespace brund::graph {

class CapturedLog {
public:
    int count(std::string_view text) const {
        std::lock_guard g(lines_->m);
        return static_cast<int>(
            std::count_if(lines_->events.begin(), lines_->events.end(),
                          [&](const LogEvent& e) { return e.message.find(text) != std::string::npos; }));
    }
    std::size_t size() const {
        std::lock_guard g(lines_->m);
        return lines_->events.size();
    }
    // Forgets what was logged so far.
    void clear() {
        std::lock_guard g(lines_->m);
        lines_->events.clear();
    }

private:
    struct Lines {
        std::mutex m;
        std::vector<LogEvent> events;
    };
    // Shared with the sink, which copies of the Env may keep after the test.
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();

public:
    const Env env = Env::for_test().with_log_sink([lines = lines_](const LogEvent& e) {
        std::lock_guard g(lines->m);
        lines->events.push_back(e);
    });
};

}  // namespace brund::graph

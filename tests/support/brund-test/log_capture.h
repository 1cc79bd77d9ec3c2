// Captures what is logged: spdlog's default logger (LogCapture) or the log
// sink of an Env (EnvLog).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"

namespace brund::test {

// While it lives, the default logger writes every level, down to trace, into
// this object as "[level] text" lines; the earlier logger comes back when it
// goes. Not for use from several threads at once (the logging may be).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    bool contains(std::string_view part) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Collects the events logged through `env`, a test Env (Env::for_test), and
// through every Env made from it (with_clock, ...), from any thread.
class EnvLog {
public:
    EnvLog();
    // The test Env with these environment variables.
    explicit EnvLog(Env::Variables variables);

    // In the order they were logged.
    std::vector<LogEvent> events() const;
    std::vector<std::string> messages() const;
    // How many messages contain `text`.
    int count(std::string_view text) const;
    std::size_t size() const;
    // Forgets what was logged so far.
    void clear();

private:
    struct Lines;
    // Shared with the sink, which copies of the Env may keep after the test.
    std::shared_ptr<Lines> lines_;

public:
    const Env env;
};

}  // namespace brund::test

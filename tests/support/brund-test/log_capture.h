// Captures what spdlog's default logger writes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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

}  // namespace brund::test

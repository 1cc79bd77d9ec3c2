/*
 * Gives tests two ways to look at what was logged. LogCapture swaps spdlog's process-wide default
 * logger for one writing to a string stream, and its destructor puts the former logger back.
 * EnvLog builds a test Env whose log sink appends events to a list, which the query methods read
 * under the same mutex.
 */
#include "brund-test/log_capture.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <sstream>

namespace brund::test {

struct LogCapture::State {
    std::ostringstream stream;
    std::shared_ptr<spdlog::logger> previous;
};

LogCapture::LogCapture() : state_(std::make_unique<State>()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(state_->stream);
    sink->set_pattern("[%l] %v");
    // The former logger must be fetched before the swap below, or the destructor would restore the
    // capturing one.
    state_->previous = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", std::move(sink));
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(std::move(logger));
}

LogCapture::~LogCapture() {
    spdlog::set_default_logger(std::move(state_->previous));
}

std::string LogCapture::text() const {
    return state_->stream.str();
}

bool LogCapture::contains(std::string_view part) const {
    return text().find(part) != std::string::npos;
}

struct EnvLog::Lines {
    mutable std::mutex m;
    std::vector<LogEvent> events;
};

EnvLog::EnvLog() : EnvLog(Env::Variables{}) {}

// The sink copies the shared pointer, so the list lives as long as the sink does. This needs
// lines_ declared before env, since members are initialised in declaration order.
EnvLog::EnvLog(Env::Variables variables)
    : lines_(std::make_shared<Lines>()),
      env(Env::for_test(std::move(variables)).with_log_sink([lines = lines_](const LogEvent& e) {
          std::lock_guard g(lines->m);
          lines->events.push_back(e);
      })) {}

std::vector<LogEvent> EnvLog::events() const {
    std::lock_guard g(lines_->m);
    return lines_->events;
}

std::vector<std::string> EnvLog::messages() const {
    std::vector<std::string> out;
    // events() returns a copy, so the lock is already released here.
    for (const auto& e : events()) out.push_back(e.message);
    return out;
}

int EnvLog::count(std::string_view text) const {
    std::lock_guard g(lines_->m);
    return static_cast<int>(
        std::count_if(lines_->events.begin(), lines_->events.end(),
                      [&](const LogEvent& e) { return e.message.find(text) != std::string::npos; }));
}

std::size_t EnvLog::size() const {
    std::lock_guard g(lines_->m);
    return lines_->events.size();
}

void EnvLog::clear() {
    std::lock_guard g(lines_->m);
    lines_->events.clear();
}

}  // namespace brund::test

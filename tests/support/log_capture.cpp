#include "brund-test/log_capture.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace brund::test {

struct LogCapture::State {
    std::ostringstream stream;
    std::shared_ptr<spdlog::logger> previous;
};

LogCapture::LogCapture() : state_(std::make_unique<State>()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(state_->stream);
    sink->set_pattern("[%l] %v");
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

}  // namespace brund::test

// Helpers shared by the storage tests.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "brund-sqlite/sqlite.h"

namespace norv::test {

// Collects the lines logged while it lives ("[level] text" each).
class LogCapture {
public:
    LogCapture() {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink_->set_pattern("[%l] %v");
        previous_ = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    std::string text() const { return stream_.str(); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

inline brund::sqlite::Connection open_plain(const std::string& path) {
    auto c = brund::sqlite::Connection::open(path);
    if (!c) throw std::runtime_error(c.error().text());
    return std::move(*c);
}

template <typename R>
auto must(R&& result) {
    if (!result) throw std::runtime_error(result.error().message());
    if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) return std::move(*result);
}

}  // namespace norv::test

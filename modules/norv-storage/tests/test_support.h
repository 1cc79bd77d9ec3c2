// Helpers shared by the storage tests.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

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

// The permission bits of `p`; 0 when it cannot be read.
inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The names of a folder's entries, sorted; none for a folder that does not list.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace norv::test

// A program folder with a running AppImage and the folders an installation
// may use, and an Env that names them.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "brund-test/temp_dir.h"

namespace norv::test {

// Log lines of an Env, from any thread.
struct LogLines {
    std::mutex mutex;
    std::vector<brund::LogEvent> events;

    std::vector<std::string> messages() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& event : events) out.push_back(event.message);
        return out;
    }
};

inline brund::Env logging_env(brund::Env::Variables variables, const std::shared_ptr<LogLines>& lines) {
    return brund::Env::for_test(std::move(variables)).with_log_sink([lines](const brund::LogEvent& event) {
        std::lock_guard lock(lines->mutex);
        lines->events.push_back(event);
    });
}

// The names in `folder` that start with `prefix`.
inline std::vector<std::string> names_starting(const std::filesystem::path& folder, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& name : brund::test::names_in(folder))
        if (name.starts_with(prefix)) out.push_back(name);
    return out;
}

inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace norv::test

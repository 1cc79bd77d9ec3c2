// The process's log: norv.log in the "logs" folder of the data folder (one
// older file norv.log.1 kept beside it, rotated past 5 MiB) and standard
// error, both filtered by NORV_LOG. Everything logged through spdlog's
// default logger (the Env's default sink among it) ends up here once
// logging_init has run; before that, nothing is kept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "norv-core/folders.h"

namespace spdlog {
class logger;
}

namespace norv {

// Past this many bytes norv.log is moved to norv.log.1 at the next start.
inline constexpr std::uintmax_t log_rotation_bytes = 5 * 1024 * 1024;

enum class LogFilterLevel { Trace, Debug, Info, Warn, Error };

// NORV_LOG: comma-separated directives, each a level or "area=level".
struct LogFilter {
    LogFilterLevel fallback = LogFilterLevel::Info;
    std::map<std::string, LogFilterLevel, std::less<>> areas;

    // The level for `area`: the directive of the longest area name that is
    // `area` or a "::"-separated prefix of it, else the fallback.
    LogFilterLevel level_for(std::string_view area) const;
    friend bool operator==(const LogFilter&, const LogFilter&) = default;
};
// None when `text` does not parse.
std::optional<LogFilter> parse_log_filter(std::string_view text);
// NORV_LOG of `env`, "info" when absent or unparseable.
LogFilter log_filter_from(const brund::Env& env);

// The code area the program's lines carry in the file.
inline constexpr std::string_view log_area = "norv";

// Moves norv.log to norv.log.1 when it is larger than log_rotation_bytes;
// the reason when the rename failed (the old file is then used on).
std::optional<std::string> rotate_log(const std::filesystem::path& logs_dir);

// Colours on standard error unless NO_COLOR is set and not empty.
bool console_colours(const brund::Env& env);

struct LoggerOutputs {
    std::FILE* console = stderr;
    // Colours on the console: off when NO_COLOR is set and not empty.
    bool colours = true;
};
// The logger logging_init installs, not installed: the console and, when
// norv.log opens, the file. Makes the folder and rotates first.
std::shared_ptr<spdlog::logger> make_app_logger(const std::filesystem::path& logs_dir,
                                                const LogFilter& filter, LoggerOutputs outputs);

// Until logging_init, what is logged goes nowhere (spdlog's own default
// would print it on standard output).
void discard_logs_until_init();

// Sets up the log for the data folder of `folders`, makes it spdlog's default
// logger (a second call in one process changes nothing) and puts
// app_panic_hook in front of the panic hook in force.
void logging_init(const AppFolders& folders, const brund::Env& env);

// "norv 0.19.5 starting (data: {})", then the start warning at WARN.
void log_starting(const AppFolders& folders, const std::optional<std::string>& start_warning);

}  // namespace norv

/*
 * Sets up the program's log: one spdlog logger that writes coloured lines to the console and plain
 * ones to norv.log. Until logging_init runs, discard_logs_until_init can silence the default
 * logger; logging_init then replaces it, once per process. The level comes from NORV_LOG, and a
 * log that has grown too large is renamed before the new one is opened.
 */
#include "norv-app/shell/logging.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <ranges>
#include <system_error>

#include "norv-app/shell/panic.h"

namespace fs = std::filesystem;

namespace norv {

namespace {

// Only these exact lower-case words count; "INFO" or a word with a space is refused.
std::optional<LogFilterLevel> parse_level(std::string_view text) {
    if (text == "trace") return LogFilterLevel::Trace;
    if (text == "debug") return LogFilterLevel::Debug;
    if (text == "info") return LogFilterLevel::Info;
    if (text == "warn") return LogFilterLevel::Warn;
    if (text == "error") return LogFilterLevel::Error;
    return std::nullopt;
}

spdlog::level::level_enum to_spdlog(LogFilterLevel level) {
    switch (level) {
        case LogFilterLevel::Trace:
            return spdlog::level::trace;
        case LogFilterLevel::Debug:
            return spdlog::level::debug;
        case LogFilterLevel::Info:
            return spdlog::level::info;
        case LogFilterLevel::Warn:
            return spdlog::level::warn;
        case LogFilterLevel::Error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

std::string_view level_text(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            // INFO and WARN are padded to five characters so the messages line up.
            return " INFO";
        case spdlog::level::warn:
            return " WARN";
        // Covers critical as well as error.
        default:
            return "ERROR";
    }
}

// "2026-01-05T09:30:12.123456Z  INFO [area: ]message"; the level is the
// console's colour range.
class LineFormatter final : public spdlog::formatter {
public:
    explicit LineFormatter(bool with_area) : with_area_(with_area) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const auto since_epoch = msg.time.time_since_epoch();
        const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
        // Only the part after the whole second is left here, so it stays below 1000000 and fits
        // the six digits.
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count();
        const std::chrono::sys_seconds whole{seconds};
        fmt::format_to(std::back_inserter(dest), "{:%Y-%m-%dT%H:%M:%S}.{:06}Z ", whole, micros);
        // The console sink colours the bytes between start and end, so both are taken around the
        // level text alone.
        msg.color_range_start = dest.size();
        const auto level = level_text(msg.level);
        dest.append(level.data(), level.data() + level.size());
        msg.color_range_end = dest.size();
        dest.push_back(' ');
        if (with_area_) {
            dest.append(msg.logger_name.data(), msg.logger_name.data() + msg.logger_name.size());
            dest.append(std::string_view(": "));
        }
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }

    // spdlog asks for copies when a formatter is shared among sinks; each copy must keep the area
    // setting.
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>(with_area_);
    }

private:
    bool with_area_;
};

// Set by the first logging_init and never cleared.
std::atomic<bool> logging_installed{false};

}  // namespace

LogFilterLevel LogFilter::level_for(std::string_view area) const {
    std::optional<LogFilterLevel> best;
    std::size_t best_length = 0;
    for (const auto& [name, level] : areas) {
        const bool matches =
            area == name || (area.starts_with(name) && area.substr(name.size()).starts_with("::"));
        // The longest matching name wins, so "norv::db=debug" beats "norv=warn" for "norv::db",
        // whatever their order.
        if (matches && (!best || name.size() >= best_length)) {
            best = level;
            best_length = name.size();
        }
    }
    return best.value_or(fallback);
}

// Reads a comma-separated list: "warn,norv::db=debug" sets the fallback to warn and one area to
// debug. Empty parts are skipped and a later entry for the same area replaces the earlier one. A
// single bad part rejects the whole text, as does a text with no parts.
std::optional<LogFilter> parse_log_filter(std::string_view text) {
    LogFilter filter;
    bool any = false;
    for (auto part : std::views::split(text, ',')) {
        std::string_view directive(part.begin(), part.end());
        if (directive.empty()) continue;
        const auto equals = directive.find('=');
        if (equals == std::string_view::npos) {
            auto level = parse_level(directive);
            if (!level) return std::nullopt;
            filter.fallback = *level;
        } else {
            const auto area = directive.substr(0, equals);
            auto level = parse_level(directive.substr(equals + 1));
            if (area.empty() || !level) return std::nullopt;
            filter.areas.insert_or_assign(std::string(area), *level);
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return filter;
}

LogFilter log_filter_from(const brund::Env& env) {
    if (auto text = env.variable("NORV_LOG")) {
        if (auto filter = parse_log_filter(*text)) return *filter;
    }
    // A missing or unreadable NORV_LOG gives the default filter, so a typing error does not stop
    // the start.
    return {};
}

std::optional<std::string> rotate_log(const fs::path& logs_dir) {
    const fs::path current = logs_dir / "norv.log";
    std::error_code ec;
    const auto size = fs::file_size(current, ec);
    // With no log yet, file_size fails, which simply means there is nothing to rotate.
    if (ec || size <= log_rotation_bytes) return std::nullopt;
    // The rename replaces an earlier norv.log.1, so at most one old log is kept.
    fs::rename(current, logs_dir / "norv.log.1", ec);
    if (ec) return ec.message();
    return std::nullopt;
}

std::shared_ptr<spdlog::logger> make_app_logger(const fs::path& logs_dir, const LogFilter& filter,
                                                LoggerOutputs outputs) {
    std::error_code ec;
    fs::create_directories(logs_dir, ec);  // a failure shows when the file does not open
    // This has to come before the file sink opens norv.log; an open sink would go on writing to
    // the renamed file. There is no logger yet, so the message goes straight to stderr.
    if (auto failed = rotate_log(logs_dir)) {
        fmt::print(stderr, "norv: the log was not rotated: {}\n", *failed);
    }
    auto console = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
        outputs.console, outputs.colours ? spdlog::color_mode::always : spdlog::color_mode::never);
    console->set_formatter(std::make_unique<LineFormatter>(false));
    std::vector<spdlog::sink_ptr> sinks{console};
    try {
        auto file =
            std::make_shared<spdlog::sinks::basic_file_sink_mt>((logs_dir / "norv.log").string(), false);
        file->set_formatter(std::make_unique<LineFormatter>(true));
        sinks.push_back(std::move(file));
    } catch (const spdlog::spdlog_ex&) {
        // The console alone, without a word: the log folder is not writable.
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(log_area), sinks.begin(), sinks.end());
    // The logger has a single level, so of the filter only the entries that cover log_area, or
    // else the fallback, have an effect.
    logger->set_level(to_spdlog(filter.level_for(log_area)));
    // Each line reaches the file at once, so a crash loses none.
    logger->flush_on(spdlog::level::trace);
    return logger;
}

void discard_logs_until_init() {
    // A logger that is already installed must not be replaced by the silent one.
    if (logging_installed.load()) return;
    auto quiet = std::make_shared<spdlog::logger>(std::string(log_area));
    quiet->set_level(spdlog::level::off);
    spdlog::set_default_logger(std::move(quiet));
}

bool console_colours(const brund::Env& env) {
    return !env.non_empty("NO_COLOR").has_value();
}

void logging_init(const AppFolders& folders, const brund::Env& env) {
    // exchange sets the flag and returns its old value, so of several callers only the first goes
    // on.
    if (logging_installed.exchange(true)) return;
    auto logger = make_app_logger(folders.data_dir / "logs", log_filter_from(env),
                                  {.console = stderr, .colours = console_colours(env)});
    spdlog::set_default_logger(std::move(logger));
    install_app_panic_hook();
}

void log_starting(const AppFolders& folders, const std::optional<std::string>& start_warning) {
    spdlog::info("norv {} starting (data: {})", NORV_VERSION, folders.data_dir.string());
    // The text is passed as an argument, so braces in it are not read as a format.
    if (start_warning) spdlog::warn("{}", *start_warning);
}

}  // namespace norv

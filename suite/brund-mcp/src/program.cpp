/*
 * Runs the server process from its command line to its exit status. It installs a logger on
 * standard error, then prints the version, runs a side command or serves the container directory.
 * Logging is set up first because standard output must stay free for the protocol. The log level
 * comes from a filter text that holds a general level and levels per target prefix, and it is
 * settled once at the start.
 */
#include "brund-mcp/program.h"

#include <signal.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

#include "brund-graph/container.h"
#include "brund-support/fd_io.h"
#include "brund-support/text.h"
#include "brund-support/time.h"

namespace brund::mcp {

namespace {

constexpr std::string_view log_target = "brund_mcp";

// Case does not matter but spaces do: in "brund_mcp= warn" the text after the equals sign is
// handed over with its space, matches nothing and makes the filter invalid.
std::optional<McpLogLevel> level_parse(std::string_view text) {
    const std::string name = ascii_lower(text);
    if (name == "trace") return McpLogLevel::Trace;
    if (name == "debug") return McpLogLevel::Debug;
    if (name == "info") return McpLogLevel::Info;
    if (name == "warn") return McpLogLevel::Warn;
    if (name == "error") return McpLogLevel::Error;
    if (name == "off") return McpLogLevel::Off;
    return std::nullopt;
}

// An empty target would be a prefix of every name, so "=info" is refused.
bool is_target(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Each text is five characters wide, which is why two of them start with a space; it keeps the
// columns of the log aligned.
std::string_view level_text(McpLogLevel level) {
    switch (level) {
        case McpLogLevel::Trace:
            return "TRACE";
        case McpLogLevel::Debug:
            return "DEBUG";
        case McpLogLevel::Info:
            return " INFO";
        case McpLogLevel::Warn:
            return " WARN";
        default:
            return "ERROR";
    }
}

// The default also takes in spdlog's critical level, which is then written as an error.
McpLogLevel from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return McpLogLevel::Trace;
        case spdlog::level::debug:
            return McpLogLevel::Debug;
        case spdlog::level::info:
            return McpLogLevel::Info;
        case spdlog::level::warn:
            return McpLogLevel::Warn;
        default:
            return McpLogLevel::Error;
    }
}

spdlog::level::level_enum to_spdlog(McpLogLevel level) {
    switch (level) {
        case McpLogLevel::Trace:
            return spdlog::level::trace;
        case McpLogLevel::Debug:
            return spdlog::level::debug;
        case McpLogLevel::Info:
            return spdlog::level::info;
        case McpLogLevel::Warn:
            return spdlog::level::warn;
        case McpLogLevel::Error:
            return spdlog::level::err;
        default:
            return spdlog::level::off;
    }
}

// One line per event on standard error, written in one piece.
class StderrLineSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    // The base class calls this with its mutex held, so threads take turns. The line break is
    // joined on before the single write, and a failed write is ignored because there is nowhere
    // left to report it.
    void sink_it_(const spdlog::details::log_msg& message) override {
        const std::string_view payload(message.payload.data(), message.payload.size());
        (void)write_all(
            2, log_line_format(message.time, from_spdlog(message.level), log_target, payload) + "\n");
    }
    // Nothing is buffered in this sink, so there is nothing to flush.
    void flush_() override {}
};

// A missing, null or non-UTF-8 first argument gives an empty word, which leads mcp_main on to
// serving.
std::string command_word(int argc, char** argv) {
    if (argc < 2 || !argv[1]) return {};
    std::string_view word(argv[1]);
    return is_utf8(word) ? std::string(word) : std::string();
}

}  // namespace

// The longest matching prefix wins. With "brund=info,brund_mcp=debug" and the target brund_mcp,
// prefixes of 5 and 9 characters both match and the second gives Debug. Without a match the
// general level applies, and without that the target is off.
McpLogLevel McpLogFilter::threshold(std::string_view target) const {
    std::size_t best = 0;
    std::optional<McpLogLevel> chosen;
    for (const auto& [prefix, level] : targets) {
        if (target.starts_with(prefix) && prefix.size() >= best) {
            best = prefix.size();
            chosen = level;
        }
    }
    if (chosen) return *chosen;
    return fallback.value_or(McpLogLevel::Off);
}

// One bad directive rejects the whole text, so a filter is never applied in part. Empty
// directives, as in "info,,brund_mcp=debug", are skipped, and a later level for the same target
// replaces the earlier one.
std::optional<McpLogFilter> log_filter_parse(std::string_view text) {
    McpLogFilter filter;
    if (trim(text).empty()) return std::nullopt;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view directive = trim(text.substr(0, comma));
        if (!directive.empty()) {
            if (const auto equals = directive.find('='); equals == std::string_view::npos) {
                // A bare word must be a level: a mistyped one falls back to
                // the default rather than silencing the log.
                auto level = level_parse(directive);
                if (!level) return std::nullopt;
                filter.fallback = level;
            } else {
                const auto target = directive.substr(0, equals);
                auto level = level_parse(directive.substr(equals + 1));
                if (!is_target(target) || !level) return std::nullopt;
                filter.targets[std::string(target)] = *level;
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return filter;
}

std::string log_line_format(std::chrono::system_clock::time_point time, McpLogLevel level,
                            std::string_view target, std::string_view message) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    // Rounds down instead of toward zero, so the fraction is not negative for times before the
    // epoch: -1 microsecond becomes second -1 with fraction 999999.
    const auto seconds = micros / 1'000'000 - (micros % 1'000'000 < 0 ? 1 : 0);
    const auto fraction = micros - seconds * 1'000'000;
    std::string stamp = format_rfc3339_seconds(from_unix_millis(seconds * 1000));
    stamp.pop_back();  // the "Z", put back after the fraction
    // Room for any long long: GCC cannot tell that the fraction has six digits.
    char digits[24];
    std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(fraction));
    std::string line = stamp + digits + "Z ";
    line += level_text(level);
    line += ' ';
    line += target;
    line += ": ";
    line += message;
    return line;
}

void mcp_log_install(const Env& env) {
    std::optional<McpLogFilter> filter;
    if (auto text = env.variable("BRUND_MCP_LOG"); text && is_utf8(*text)) filter = log_filter_parse(*text);
    // An unset variable, text that is not UTF-8 and a refused filter all end up here, at warnings
    // and above.
    if (!filter) filter = McpLogFilter{.fallback = McpLogLevel::Warn, .targets = {}};
    try {
        auto logger =
            std::make_shared<spdlog::logger>(std::string(log_target), std::make_shared<StderrLineSink>());
        // The threshold is worked out once for the single target this logger has; later changes to
        // the variable have no effect.
        logger->set_level(to_spdlog(filter->threshold(log_target)));
        spdlog::set_default_logger(std::move(logger));
    } catch (...) {
        // Without a logger the server still serves, but the library's
        // default one writes to standard output, which is the protocol's.
        try {
            spdlog::set_level(spdlog::level::off);
        } catch (...) {
        }
    }
}

int mcp_main(int argc, char** argv) {
    // A client that closed its end makes a write fail instead of ending us.
    ::signal(SIGPIPE, SIG_IGN);
    const Env env = Env::from_process();
    mcp_log_install(env);
    const std::string word = command_word(argc, argv);
    // Answered before the container is looked up, so the version can be printed even where there
    // is none.
    if (word == "-V" || word == "--version") {
        (void)write_all(1, "brund-mcp " + std::string(server_version) + "\n");
        return 0;
    }
    const McpExtensions extensions = mcp_extensions();
    if (word == "remote" || word == "statusline" || word == "agent-hook-emit") {
        std::vector<std::string> args;
        // The program name and the command word are left out. A null entry becomes an empty
        // string, so the arguments after it keep their positions.
        for (int i = 2; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
        auto command = extensions.commands.find(word);
        int status = 0;
        // The entry may be absent or hold an empty function, and calling an empty one would throw.
        if (command != extensions.commands.end() && command->second) {
            status = command->second(env, CommandStreams{}, args);
        } else {
            (void)write_all(2, "brund-mcp " + word + ": not available in this build\n");
            status = 1;
        }
        // A statusline call reports success even when the command failed or is absent; the other
        // two pass their status on.
        return word == "statusline" ? 0 : status;
    }
    // Any other word, known or not, arrives here and starts the server.
    auto container = graph::container_dir(env);
    if (!container) {
        (void)write_all(2, "brund-mcp: " + container.error().message() + "\n");
        return 1;
    }
    auto served = mcp_stdio_serve(env, *container, extensions);
    if (served) return 0;
    // With SIGPIPE ignored, a client that has gone away shows up as this error, which counts as a
    // normal end.
    if (served.error().code == EPIPE) return 0;
    (void)write_all(2, "brund-mcp: " + served.error().message() + "\n");
    return 1;
}

}  // namespace brund::mcp

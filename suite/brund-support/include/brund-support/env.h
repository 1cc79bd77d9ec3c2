// What library code would otherwise take from the process: its environment
// variables, the wall and steady clocks, how threads start, where log lines go and how
// child processes start. A program makes one Env at the start of main and
// passes it down; tests make their own. Library code reads no environment
// variable and installs no global hook.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "brund-support/spawn.h"
#include "brund-support/time.h"

namespace brund {

enum class LogLevel { Debug, Info, Warn, Error };

// One structured log line.
struct LogEvent {
    LogLevel level = LogLevel::Info;
    std::string message;
    std::string app;   // empty when the line names no program
    std::string path;  // empty when the line names no file
};

// A value handle: copies share one immutable state, so an Env may be kept by
// any object and used from any thread. The replaceable parts are plain
// functions rather than virtual members, so a test swaps exactly the one it
// needs with a lambda (with_clock, with_log_sink, ...) and keeps the rest.
class Env {
public:
    using Variables = std::map<std::string, std::string, std::less<>>;
    using Clock = std::function<UtcTime()>;
    // For waits and intervals: never steps back, unlike the wall clock.
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    // Starts `body` on a new thread that names itself `name` (at most 15
    // bytes) first; the operating system's reason when no thread started.
    using ThreadStarter = std::function<std::expected<std::thread, std::error_code>(
        std::string_view name, std::function<void()> body)>;
    // Called on the logging thread; must be thread-safe.
    using LogSink = std::function<void(const LogEvent&)>;
    using Spawner = std::function<std::expected<Child, SpawnError>(const SpawnOptions&)>;

    // The process's environment variables as they are now, the real clock,
    // std::thread, spdlog's default logger and brund::spawn. Call it once,
    // at the start of main, before any thread may change the environment.
    static Env from_process();
    // `variables` stand for the environment; the other parts as from_process.
    static Env for_test(Variables variables = {});

    // The value ("" when set but empty); nullopt when unset.
    std::optional<std::string_view> variable(std::string_view name) const;
    // The value when set and not empty.
    std::optional<std::string_view> non_empty(std::string_view name) const;
    const Variables& variables() const;
    // "NAME=value" each: the snapshot as SpawnOptions::environment takes it.
    std::vector<std::string> environment_entries() const;

    UtcTime now() const;
    std::chrono::steady_clock::time_point steady_now() const;
    std::expected<std::thread, std::error_code> start_thread(std::string_view name,
                                                             std::function<void()> body) const;
    void log(const LogEvent& event) const;
    std::expected<Child, SpawnError> spawn(const SpawnOptions& options) const;

    // A copy with one part replaced (an empty function puts the default
    // back); this Env is left as it is.
    Env with_clock(Clock clock) const;
    Env with_steady_clock(SteadyClock clock) const;
    Env with_thread_starter(ThreadStarter starter) const;
    Env with_log_sink(LogSink sink) const;
    Env with_spawner(Spawner spawner) const;

    // The same for an Env and all its copies, different for every Env made
    // or derived with one of the with_ functions.
    const void* identity() const { return state_.get(); }

private:
    struct State;
    explicit Env(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

// The default sink: "{message} app={app} path={path}", empty fields left
// out, to spdlog's default logger at the event's level.
void log_to_spdlog(const LogEvent& event);
// Writes out what spdlog's loggers hold buffered (before a process ends
// without running its destructors). Any thread.
void flush_spdlog();

}  // namespace brund

/*
 * Bundles what code takes from its surroundings: environment variables, two clocks, thread start,
 * logging and process start. An Env reads all of it from a State, and its methods forward to the
 * functions stored there. The with_ functions copy the State, replace one function and return a
 * new Env, so the Env they are called on does not change. The variables are a snapshot, so later
 * changes to the process environment do not show.
 */
#include "brund-support/env.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include "brund-support/thread_name.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace brund {

// Each function in here is set: for_test fills them all, and the with_ functions put the default
// in place of an empty one. The methods therefore call them without a check.
struct Env::State {
    Variables variables;
    Clock clock;
    SteadyClock steady_clock;
    ThreadStarter thread_starter;
    LogSink log_sink;
    Spawner spawner;
};

namespace {

// Turns the exception std::thread throws when no thread can be started into an error value. Only
// the start is covered: an exception that leaves `body` on the new thread ends the process.
std::expected<std::thread, std::error_code> start_std_thread(std::string_view name,
                                                             std::function<void()> body) {
    try {
        // The name is copied into the closure, since the caller's text may be gone by the time the
        // new thread reads it.
        return std::thread([name = std::string(name), body = std::move(body)] {
            set_thread_name(name);
            body();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(e.code());
    }
}

UtcTime default_clock() {
    return utc_now();
}

std::chrono::steady_clock::time_point default_steady_clock() {
    return std::chrono::steady_clock::now();
}

std::expected<Child, SpawnError> default_spawner(const SpawnOptions& options) {
    return brund::spawn(options);
}

}  // namespace

// Reads the environment without a lock, so no other thread may change it meanwhile.
Env Env::from_process() {
    Variables variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c". Entries
        // without one are left out.
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // The first definition wins, as getenv finds it.
        variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return for_test(std::move(variables));
}

// Takes only the given variables and reads none from the process; clocks, threads, logging and
// spawning are the real ones until a with_ function replaces them. from_process builds on it as
// well.
Env Env::for_test(Variables variables) {
    auto state = std::make_shared<State>();
    state->variables = std::move(variables);
    state->clock = default_clock;
    state->steady_clock = default_steady_clock;
    state->thread_starter = start_std_thread;
    state->log_sink = log_to_spdlog;
    state->spawner = default_spawner;
    return Env(std::move(state));
}

// The view points into the State's own string and must not outlive that State.
std::optional<std::string_view> Env::variable(std::string_view name) const {
    auto found = state_->variables.find(name);
    if (found == state_->variables.end()) return std::nullopt;
    return std::string_view(found->second);
}

// Treats a variable that is set but empty like one that is not set.
std::optional<std::string_view> Env::non_empty(std::string_view name) const {
    auto value = variable(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

const Env::Variables& Env::variables() const {
    return state_->variables;
}

// Builds "NAME=value" strings, the form in which a new process receives its environment.
std::vector<std::string> Env::environment_entries() const {
    std::vector<std::string> out;
    out.reserve(state_->variables.size());
    for (const auto& [name, value] : state_->variables) out.push_back(name + "=" + value);
    return out;
}

UtcTime Env::now() const {
    return state_->clock();
}

std::chrono::steady_clock::time_point Env::steady_now() const {
    return state_->steady_clock();
}

// The caller must join or detach the thread it gets, because destroying a joinable std::thread
// ends the process.
std::expected<std::thread, std::error_code> Env::start_thread(std::string_view name,
                                                              std::function<void()> body) const {
    return state_->thread_starter(name, std::move(body));
}

void Env::log(const LogEvent& event) const {
    state_->log_sink(event);
}

std::expected<Child, SpawnError> Env::spawn(const SpawnOptions& options) const {
    return state_->spawner(options);
}

Env Env::with_clock(Clock clock) const {
    auto state = std::make_shared<State>(*state_);
    // An empty function brings the default back, so passing {} undoes an earlier replacement. The
    // other with_ functions do the same.
    state->clock = clock ? std::move(clock) : Clock(default_clock);
    return Env(std::move(state));
}

Env Env::with_steady_clock(SteadyClock clock) const {
    auto state = std::make_shared<State>(*state_);
    state->steady_clock = clock ? std::move(clock) : SteadyClock(default_steady_clock);
    return Env(std::move(state));
}

Env Env::with_thread_starter(ThreadStarter starter) const {
    auto state = std::make_shared<State>(*state_);
    state->thread_starter = starter ? std::move(starter) : ThreadStarter(start_std_thread);
    return Env(std::move(state));
}

Env Env::with_log_sink(LogSink sink) const {
    auto state = std::make_shared<State>(*state_);
    state->log_sink = sink ? std::move(sink) : LogSink(log_to_spdlog);
    return Env(std::move(state));
}

Env Env::with_spawner(Spawner spawner) const {
    auto state = std::make_shared<State>(*state_);
    state->spawner = spawner ? std::move(spawner) : Spawner(default_spawner);
    return Env(std::move(state));
}

// Writes out what the loggers still hold in their buffers. A default logger that is also
// registered is flushed twice.
void flush_spdlog() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    // The default logger is not in the registry's list when it has no name.
    if (spdlog::logger* logger = spdlog::default_logger_raw()) logger->flush();
}

// Adds app and path to the message only when they are set, as in "started app=x path=/y".
void log_to_spdlog(const LogEvent& event) {
    std::string line = event.message;
    if (!event.app.empty()) line += " app=" + event.app;
    if (!event.path.empty()) line += " path=" + event.path;
    // The line is passed as an argument to "{}", so braces in a message or a path are not read as
    // format fields.
    switch (event.level) {
        case LogLevel::Debug:
            spdlog::debug("{}", line);
            break;
        case LogLevel::Info:
            spdlog::info("{}", line);
            break;
        case LogLevel::Warn:
            spdlog::warn("{}", line);
            break;
        case LogLevel::Error:
            spdlog::error("{}", line);
            break;
    }
}

}  // namespace brund

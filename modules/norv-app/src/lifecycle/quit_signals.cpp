/*
 * Turns the signals listed in quit_signals into quit requests, leaving alone those that were
 * ignored when the process started. record_ignored_signals notes the ignored ones, and
 * watch_quit_signals later reads that note and starts one listener coroutine for each remaining
 * signal.
 */
#include "norv-app/lifecycle/quit_signals.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "brund-support/runtime.h"
#include "lifecycle/quit_log.h"

namespace norv {

namespace {

bool listed(const std::vector<int>& signals, int number) {
    for (int s : signals) {
        if (s == number) return true;
    }
    return false;
}

// Waits for deliveries until the runtime ends; each one asks for a quit.
brund::Task<void> quit_signal_listener(QuitApp app, std::shared_ptr<asio::signal_set> set, std::string name) {
    for (;;) {
        asio::error_code failure;
        (void)co_await set->async_wait(asio::redirect_error(asio::use_awaitable, failure));
        if (failure) co_return;
        quit_log(app, brund::LogLevel::Info, fmt::format("quit: received {}", name));
        // A repeated signal ends up as an ignored request. The loop still goes on, because letting
        // the set go would remove its handler and give a later signal its default action back.
        request_quit(app, QuitReason{QuitReasonKind::Signal, name});
    }
}

}  // namespace

bool signal_is_ignored(int number) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) != 0) return false;
    // sa_handler is meaningful just when SA_SIGINFO is clear; with the flag set, the handler is in
    // sa_sigaction.
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

void record_ignored_signals(QuitState& quit) {
    std::vector<int> ignored;
    for (const QuitSignal& s : quit_signals) {
        if (signal_is_ignored(s.number)) ignored.push_back(s.number);
    }
    quit.store_ignored_at_start(std::move(ignored));
}

void watch_quit_signals(const QuitApp& app, const asio::any_io_executor& executor) {
    // A recorded empty list means that nothing was ignored. Without a record, the current
    // disposition is asked for instead.
    const std::optional<std::vector<int>> recorded = app->quit->ignored_at_start();
    std::vector<QuitSignal> watched;
    for (const QuitSignal& s : quit_signals) {
        const bool ignored = recorded ? listed(*recorded, s.number) : signal_is_ignored(s.number);
        if (ignored) {
            quit_log(app, brund::LogLevel::Info,
                     fmt::format("quit: {} was ignored at start — left ignored", s.name));
        } else {
            watched.push_back(s);
        }
    }
    for (const QuitSignal& s : watched) {
        // Adding the signal installs its handler now; deliveries queue on the
        // set until the listener waits for them.
        auto set = std::make_shared<asio::signal_set>(executor);
        asio::error_code failure;
        set->add(s.number, failure);
        if (failure) {
            quit_log(app, brund::LogLevel::Warn,
                     fmt::format("quit: cannot listen for {}: {}", s.name, failure.message()));
            continue;
        }
        // The coroutine outlives this function, so it gets its own copies of the control and the
        // name and takes over the set.
        asio::co_spawn(executor, quit_signal_listener(app, std::move(set), std::string(s.name)),
                       asio::detached);
    }
}

}  // namespace norv

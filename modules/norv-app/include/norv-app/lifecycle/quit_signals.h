// The termination signals SIGTERM, SIGHUP and SIGINT as ordinary quits, so a
// kill, a closed terminal or Ctrl+C finishes recordings like the tray's Quit.
// A signal already ignored when the program started (SIGHUP under nohup)
// stays ignored: no handler is installed for it.
#pragma once

#include <signal.h>

#include <array>
#include <asio/any_io_executor.hpp>
#include <string_view>

#include "norv-app/lifecycle/quit.h"

namespace norv {

struct QuitSignal {
    int number;
    std::string_view name;
};
// In this order: queries, log lines and listeners follow it.
inline constexpr std::array<QuitSignal, 3> quit_signals = {{
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
    {SIGINT, "SIGINT"},
}};

// Whether `number`'s disposition is "ignore" now, without changing it; a
// failed query counts as not ignored.
bool signal_is_ignored(int number);

// Records which quit signals are ignored; called once at the very start of
// the program, before any thread or handler exists. A second call keeps the
// first list.
void record_ignored_signals(QuitState& quit);

// Once the tray exists: logs the signals ignored at start ("quit: {} was
// ignored at start — left ignored") and turns each other one into a quit
// request (reason Signal) on every delivery, through listeners on
// `executor`. The handlers are in place when this returns, so a signal
// that comes right after it is a quit and never the default action. A
// repeated signal is refused by request_quit and does not end the process
// sooner.
void watch_quit_signals(const QuitApp& app, const asio::any_io_executor& executor);

}  // namespace norv

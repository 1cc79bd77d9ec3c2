// The quit: one bounded sequence per process, whatever asks for it (the tray,
// the quit command, a signal, the window shell's exit, the end of the event
// loop, a restart). A thread of its own runs the named steps in a fixed
// order, and a watchdog ends the process 4 s after the start even when a step
// or the event loop hangs. Time limits end waiting, never the work: what a
// step leaves unfinished stays on disk for the next start to recover.
//
// Threads of the quit, all detached: "norv-quit" (the steps),
// "norv-quit-deadline" (the watchdog), "norv-quit-recorder" (stops the
// taken recorder), "norv-quit-detector" (stops the meeting detector). Linux
// keeps 15 bytes of a name, so the last three show as "norv-quit-deadl",
// "norv-quit-recor" and "norv-quit-detec".
//
// Locks the quit takes, never two at once: the quit state's, the recorder
// slot, the status lock, the recording's live-session lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-app/state/quit.h"

namespace norv {

class AppState;

namespace quit_limits {
using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds watchdog = 4000ms;
inline constexpr std::chrono::milliseconds session_end_wait = 3500ms;
inline constexpr std::chrono::milliseconds starting_recording = 1000ms;
inline constexpr std::chrono::milliseconds starting_recording_poll = 50ms;
inline constexpr std::chrono::milliseconds recorder_result = 2000ms;
// The processing step may wait until this long after the quit's start, and
// at least processing_at_least from the step's own start.
inline constexpr std::chrono::milliseconds processing_until = 3500ms;
inline constexpr std::chrono::milliseconds processing_at_least = 1500ms;
}  // namespace quit_limits

// The window shell's restart code: an exit request with it is let through.
inline constexpr int shell_restart_exit_code = 2147483647;

// What the quit reaches outside this library: the window shell and the
// subsystems whose own parts live elsewhere. An empty member does nothing.
struct QuitShell {
    // Asks the event loop to exit with a code (returns at once).
    std::function<void(int code)> exit_event_loop;
    // The shell's clean-up before the process exits (tray icons, windows).
    std::function<void()> clean_up_before_exit;
    // Releases the tray; waits at most 1 s for it itself.
    std::function<void()> release_tray;
    // Stops the phone companion held in the state; the quit thread runs it
    // to completion on the state's executor.
    std::function<brund::Task<void>(std::shared_ptr<AppState>)> stop_companion;
    // Takes the meeting detector out of the state's slot: its stop-and-join,
    // or an empty function when none runs.
    std::function<std::function<void()>(AppState&)> take_meeting_detector;
    // How the process ends; empty: exit_now. Tests that quit in their own
    // process record the status instead.
    std::function<void(int status)> exit_process;
};

// The handle on the application that the quit hands to its threads: the
// process's quit state, the Env, the shell's part and the managed state.
// Shared through QuitApp; any thread may use it.
struct QuitControl {
    QuitControl(brund::Env env, std::shared_ptr<QuitState> quit, QuitShell shell);

    const brund::Env env;
    const std::shared_ptr<QuitState> quit;
    const QuitShell shell;

    // The registered application state; none before it was registered (a
    // failed start) or once it has ended.
    std::shared_ptr<AppState> managed_state() const;
    void set_managed_state(const std::shared_ptr<AppState>& state);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<AppState> state_;  // guarded by mutex_
};
using QuitApp = std::shared_ptr<QuitControl>;

QuitApp make_quit_app(brund::Env env, std::shared_ptr<QuitState> quit, QuitShell shell);

// Makes `state` the managed state of `app`, and `app` the quit that
// request_quit(state, …) reaches. A state keeps the first quit wired to it.
void register_quit_state(const QuitApp& app, const std::shared_ptr<AppState>& state);

// The quit `state` is wired to; a state never wired gets one of its own
// (no window shell, the state's quit state) whose watchdog, like every
// quit's, ends the process: a test that quits in its own process wires a
// QuitShell with exit_process first.
QuitApp quit_app_of(const std::shared_ptr<AppState>& state);

enum class QuitExit { WhenDone, LeftToCaller };

// The one entry for every ordinary quit request: the first starts the quit
// (with QuitExit::WhenDone), later ones only log "quit: {} ignored —
// already quitting". Never blocks on the steps; any thread.
void request_quit(const QuitApp& app, QuitReason reason);

// Starts the watchdog and the quit thread and returns. The caller has set
// `quitting` itself.
void start_quit(const QuitApp& app, QuitReason reason, QuitExit exit);

// The body of "norv-quit": the steps, `done`, the last line, and the exit
// request to the shell with QuitExit::WhenDone.
void run_quit_thread(const QuitApp& app, std::chrono::steady_clock::time_point started_at, QuitExit exit);

// The steps, in order; `started_at` is when start_quit ran. Every step is
// guarded: one that throws is logged and the rest still run.
void quit_sequence(const QuitApp& app, std::chrono::steady_clock::time_point started_at);

void mark_quit_done(const QuitApp& app);
// True at once when no quit runs; else whether the steps finished within `limit`.
bool wait_quit_done(const QuitApp& app, std::chrono::nanoseconds limit);
bool quit_in_progress(const QuitApp& app);

// The window shell's check of an exit request: `code` none (the last window
// closed) is held back; a code passes once the quit is done, and the
// shell's restart code always; otherwise the request starts the quit (reason
// ExitRequest) and is held back. True when the exit may go ahead.
bool exit_request_allowed(const QuitApp& app, std::optional<int> code);

// Called when the event loop has ended: starts the quit when none runs
// (reason LoopExit), waits up to 3.5 s for it, then ends the process with 0
// (after starting the new version when a restart was asked for) or 1. Does
// not return unless the shell's exit_process does.
void finish_quit_at_session_end(const QuitApp& app);

// The body of "norv-quit-deadline": 4 s after `started_at` it ends the
// process, with 0 when the steps had finished (the event loop did not end)
// and 1 when they had not. Does not return unless exit_process does.
void quit_watchdog(const QuitApp& app, std::chrono::steady_clock::time_point started_at);

// Writes out the log and every buffered standard stream, then ends the
// process at once with `status`: no exit handlers, no static destructors.
[[noreturn]] void exit_now(int status);

}  // namespace norv

/*
 * Takes the application from a request to quit to the end of the process. request_quit lets one
 * caller through, and start_quit then detaches two threads: one runs the ordered steps of
 * quit_sequence and marks the quit done, the other sleeps to a fixed limit and ends the process if
 * it is still there. The threads share the QuitState behind QuitApp, which tells whether a quit
 * has begun and whether it is done. If the event loop ends first, finish_quit_at_session_end
 * starts or joins the quit, waits a limited time and ends the process itself.
 */
#include "norv-app/lifecycle/quit.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include "lifecycle/quit_log.h"
#include "norv-app/lifecycle/restart.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-app/sessions/live_recording.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/state/app_state.h"
#include "norv-audio/error.h"

namespace norv {

namespace {

using Clock = std::chrono::steady_clock;

void info(const QuitApp& app, std::string message) {
    quit_log(app, brund::LogLevel::Info, std::move(message));
}
void warn(const QuitApp& app, std::string message) {
    quit_log(app, brund::LogLevel::Warn, std::move(message));
}
void error(const QuitApp& app, std::string message) {
    quit_log(app, brund::LogLevel::Error, std::move(message));
}

std::int64_t whole_ms(Clock::duration length) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(length).count();
}

// Prefers the shell's exit hook and falls back to exit_now. A hook may return, so callers must
// return right after this call and not count on the process being gone.
void end_process(const QuitApp& app, int status) {
    if (app->shell.exit_process) {
        app->shell.exit_process(status);
        return;
    }
    exit_now(status);
}

// Every step runs guarded: a step that throws would otherwise end the quit
// thread without `done`, and the steps after it (the tray among them) would
// never run. The step's time line is written either way.
template <typename Body>
void guarded(const QuitApp& app, const char* name, Body&& body) {
    std::optional<std::string> reason;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    error(app, fmt::format("quit: {} failed unexpectedly - the quit goes on", name));
    if (reason) error(app, fmt::format("quit: {}: {}", name, *reason));
}

template <typename Body>
void timed_step(const QuitApp& app, const char* name, Body&& body) {
    const auto start = app->env.steady_now();
    guarded(app, name, std::forward<Body>(body));
    info(app, fmt::format("quit: {} {} ms", name, whole_ms(app->env.steady_now() - start)));
}

using StopResult = std::expected<FinishedRecording, AudioError>;

// Takes the running recorder out of the shared state, stops it on a thread of its own and waits a
// limited time for the result. A finished recording is saved unprocessed; a failure is logged and
// ends just this step.
void stop_recording_on_quit(const QuitApp& app, const std::shared_ptr<AppState>& state) {
    const auto starting_deadline = app->env.steady_now() + quit_limits::starting_recording;
    std::shared_ptr<ActiveRecording> taken;
    for (;;) {
        {
            auto slot = state->lock_recording_slot();
            // Emptying the slot under its lock leaves this thread with the recorder, and a second
            // taker finds null. The lock is released before the status lock is taken, so this loop
            // does not hold both at once.
            taken = std::exchange(*slot, nullptr);
        }
        RecordingState recording_state;
        {
            auto status = state->lock_status();
            recording_state = status->recording.state;
        }
        // Recording but no recorder in the slot yet: the recorder still opens.
        if (recording_state != RecordingState::Recording || taken) break;
        if (app->env.steady_now() >= starting_deadline) break;
        std::this_thread::sleep_for(quit_limits::starting_recording_poll);
    }
    if (!taken) return;

    state->recording_generation.fetch_add(1);
    {
        auto status = state->lock_status();
        status->recording.state = RecordingState::Stopping;
    }
    if (taken->live_inputs) (void)taken->live_inputs->take();

    std::unique_ptr<RunningRecorder> recorder = std::move(taken->recorder);
    if (!recorder) return;
    const AppSettings settings = state->current_settings();

    // The one-shot channel: a result, or none when the stop threw.
    auto promise = std::make_shared<std::promise<StopResult>>();
    std::future<StopResult> result = promise->get_future();
    // A shared owner keeps the lambda copyable, which a captured unique_ptr would not, and lets
    // the detached thread go on with the recorder after this function has given up waiting.
    std::shared_ptr<RunningRecorder> held(std::move(recorder));
    auto thread = app->env.start_thread("norv-quit-recorder", [held, promise]() mutable {
        try {
            promise->set_value(held->stop());
        } catch (...) {
        }
        // Drop both here: the channel closes without a result after a throw.
        promise.reset();
        held.reset();
    });
    if (!thread) {
        error(app, fmt::format("quit: no recorder thread ({}) — the next start recovers the recording",
                               thread.error().message()));
        return;
    }
    thread->detach();

    std::optional<StopResult> outcome;
    if (result.wait_for(quit_limits::recorder_result) == std::future_status::ready) {
        try {
            outcome = result.get();
        } catch (const std::future_error&) {
        }
    }
    // Two layers to tell apart: an empty outcome means that no result arrived, while an outcome
    // holding an error means that the recorder answered with an AudioError.
    if (!outcome) {
        warn(app, fmt::format(
                      "quit: the recorder did not stop within {} ms — the next start recovers the recording",
                      quit_limits::recorder_result.count()));
        return;
    }
    if (!*outcome) {
        error(app, fmt::format("quit: recording could not be finalised ({}) — the next start recovers it",
                               audio_error_text(outcome->error())));
        return;
    }
    info(app, fmt::format("quit: recording stopped ({}s)", (*outcome)->duration_seconds));
    auto saved = save_unprocessed_on_quit(*state, **outcome, taken->app, settings);
    if (saved) {
        info(app, fmt::format("quit: recording saved as meeting {} (processing resumes on the next start)",
                              *saved));
    } else {
        error(app, fmt::format("quit: could not persist the meeting ({}) — the next start recovers it",
                               saved.error().message));
    }
}

void stop_detector_on_quit(const QuitApp& app, AppState& state) {
    if (!app->shell.take_meeting_detector) return;
    std::function<void()> stop = app->shell.take_meeting_detector(state);
    if (!stop) return;
    // Not waited for; a thread that cannot start is dropped silently.
    if (auto thread = app->env.start_thread("norv-quit-detector", std::move(stop))) thread->detach();
}

// Gives processing what is left of processing_until, counted from the start of the quit, but no
// less than processing_at_least. With limits of, say, 20 s and 3 s, a call 5 s into the quit gets
// 15 s and a call 30 s into it gets 3 s. Slow earlier steps shorten this one without taking it
// away.
void wind_down_processing(const QuitApp& app, AppState& state, Clock::time_point started_at) {
    const auto now = app->env.steady_now();
    const Clock::duration remaining =
        std::max(Clock::duration::zero(), quit_limits::processing_until - (now - started_at));
    const auto deadline = now + std::max<Clock::duration>(remaining, quit_limits::processing_at_least);
    // Both waits below draw on one deadline: what the first uses is gone for the second, which may
    // get zero but no negative time.
    const auto left = [&] { return std::max(Clock::duration::zero(), deadline - app->env.steady_now()); };

    if (!wait_for_processing_idle(state, left()))
        warn(app, "quit: the processing queue did not wind down in time");
    for (std::int64_t id : mark_unfinished_on_quit(state)) {
        info(app, fmt::format("quit: meeting {} persisted as interrupted (resumes on the next start)", id));
    }
    if (!state.speech_shutdown().wait_idle(left())) {
        info(app,
             fmt::format("quit: {} native inference calls still running — the process ends without running "
                         "the static destructors of the native libraries",
                         state.speech_shutdown().count()));
    }
}

}  // namespace

QuitControl::QuitControl(brund::Env environment, std::shared_ptr<QuitState> quit_state, QuitShell quit_shell)
    : env(std::move(environment)), quit(std::move(quit_state)), shell(std::move(quit_shell)) {}

// Null when no state was set or when it is gone, because the control holds it weakly. A non-null
// result keeps the state alive while the caller holds it.
std::shared_ptr<AppState> QuitControl::managed_state() const {
    std::lock_guard lock(mutex_);
    return state_.lock();
}

void QuitControl::set_managed_state(const std::shared_ptr<AppState>& state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

QuitApp make_quit_app(brund::Env env, std::shared_ptr<QuitState> quit, QuitShell shell) {
    return std::make_shared<QuitControl>(std::move(env), std::move(quit), std::move(shell));
}

void register_quit_state(const QuitApp& app, const std::shared_ptr<AppState>& state) {
    app->set_managed_state(state);
    state->set_quit_control(app);
}

// Returns the control wired by register_quit_state, or builds one around the state's own
// QuitState, so both routes agree on whether a quit has begun. The one built here gets a shell
// with no hooks supplied.
QuitApp quit_app_of(const std::shared_ptr<AppState>& state) {
    if (QuitApp wired = state->quit_control()) return wired;
    QuitApp own = make_quit_app(state->env, state->shared_quit, QuitShell{});
    own->set_managed_state(state);
    // Two first requests at once: both use the one the state kept.
    return state->set_quit_control(std::move(own));
}

// begin_quitting picks the winner among concurrent requests; the others are logged and dropped, so
// the steps do not run twice.
void request_quit(const QuitApp& app, QuitReason reason) {
    if (!app->quit->begin_quitting()) {
        info(app, fmt::format("quit: {} ignored — already quitting", to_text(reason)));
        return;
    }
    start_quit(app, std::move(reason), QuitExit::WhenDone);
}

void request_quit(const std::shared_ptr<AppState>& state, QuitReason reason) {
    request_quit(quit_app_of(state), std::move(reason));
}

// Must follow a successful begin_quitting, since nothing in here stops a second run. Returns
// without waiting for the steps.
void start_quit(const QuitApp& app, QuitReason reason, QuitExit exit) {
    // One start time serves both threads, so the watchdog limit and the processing budget count
    // from the same moment.
    const auto started_at = app->env.steady_now();
    info(app, fmt::format("quit: {} — finishing recordings and releasing the tray", to_text(reason)));
    if (auto watchdog = app->env.start_thread("norv-quit-deadline",
                                              [app, started_at] { quit_watchdog(app, started_at); })) {
        watchdog->detach();
    }
    auto thread = app->env.start_thread("norv-quit",
                                        [app, started_at, exit] { run_quit_thread(app, started_at, exit); });
    if (!thread) {
        error(app, fmt::format("quit: no quit thread ({}) — exiting without the graceful steps",
                               thread.error().message()));
        // The steps are skipped, but the quit must still count as done: otherwise a session-end
        // waiter would sit out its limit and ordinary exit requests would go on being refused.
        mark_quit_done(app);
        if (exit == QuitExit::WhenDone && app->shell.exit_event_loop) app->shell.exit_event_loop(0);
        return;
    }
    thread->detach();
}

void run_quit_thread(const QuitApp& app, Clock::time_point started_at, QuitExit exit) {
    quit_sequence(app, started_at);
    // Logged before the quit counts as done: a session end waiting on it may
    // end the process at once.
    info(app, fmt::format("quit: done in {} ms", whole_ms(app->env.steady_now() - started_at)));
    mark_quit_done(app);
    // Comes after mark_quit_done, so an exit request with a code raised from here on finds the
    // quit done and is allowed. With LeftToCaller the caller ends the process instead.
    if (exit == QuitExit::WhenDone && app->shell.exit_event_loop) app->shell.exit_event_loop(0);
}

// Runs the steps in a fixed order on the calling thread. The stop flag goes first so that running
// work can wind down during the other steps, and processing follows the recording step, which may
// still save a meeting. Without a state just the flag step, which then does nothing, and the tray
// step run.
void quit_sequence(const QuitApp& app, Clock::time_point started_at) {
    std::shared_ptr<AppState> state = app->managed_state();
    // The speech engines' quit flag is the state's speech gate: running
    // transcriptions, processing and imports stop at their next check.
    timed_step(app, "stop transcription", [&] {
        if (state) state->speech_shutdown().begin();
    });
    if (state) {
        timed_step(app, "companion", [&] {
            if (app->shell.stop_companion) brund::block_on(state->executor, app->shell.stop_companion(state));
        });
        timed_step(app, "actions", [&] {
            if (auto stop = state->take_suite_actions_worker_stop()) stop();
        });
        timed_step(app, "services", [&] {
            if (auto stop = state->take_background_services_stop()) stop();
        });
        timed_step(app, "recording", [&] { stop_recording_on_quit(app, state); });
        timed_step(app, "quick note", [&] { finish_quick_note(state); });
        guarded(app, "meeting detector", [&] { stop_detector_on_quit(app, *state); });
        timed_step(app, "processing", [&] { wind_down_processing(app, *state, started_at); });
        timed_step(app, "helpers", [&] { state->helpers_stopping = true; });
        // The steps after this one must not keep the state alive: a waiter
        // for `done` may end it.
        state.reset();
    }
    timed_step(app, "tray", [&] {
        if (app->shell.release_tray) app->shell.release_tray();
    });
}

void mark_quit_done(const QuitApp& app) {
    app->quit->mark_done();
}

bool wait_quit_done(const QuitApp& app, std::chrono::nanoseconds limit) {
    return app->quit->wait_done(limit);
}

bool quit_in_progress(const QuitApp& app) {
    return app->quit->quitting();
}

// Decides whether the event loop may exit now. A request without a code is refused and starts
// nothing. An ordinary code starts the quit and is refused until the quit is done. The restart
// code starts it too but passes at once, which leaves the waiting to finish_quit_at_session_end.
bool exit_request_allowed(const QuitApp& app, std::optional<int> code) {
    if (!code) return false;
    if (app->quit->done()) return true;
    request_quit(app, QuitReason{QuitReasonKind::ExitRequest});
    return *code == shell_restart_exit_code;
}

// Runs once the event loop has ended. If begin_quitting fails, a quit is already under way or
// done, and this just waits for it before ending the process.
void finish_quit_at_session_end(const QuitApp& app) {
    if (app->quit->begin_quitting()) {
        info(app, "quit: the event loop ended without a quit (session end) — finishing the quit");
        start_quit(app, QuitReason{QuitReasonKind::LoopExit}, QuitExit::LeftToCaller);
    }
    const bool done = wait_quit_done(app, quit_limits::session_end_wait);
    if (!done) {
        warn(app, fmt::format("quit: steps still running after {} ms — leaving them to the process exit",
                              quit_limits::session_end_wait.count()));
    }
    // Whatever fails here, the process still ends with its status.
    guarded(app, "tray", [&] {
        // The quit thread may have released the tray already or may be doing so now, so the hook
        // has to bear a second call.
        if (app->shell.release_tray) app->shell.release_tray();
    });
    guarded(app, "clean-up", [&] {
        if (app->shell.clean_up_before_exit) app->shell.clean_up_before_exit();
    });
    if (!done) {
        end_process(app, 1);
        return;
    }
    if (app->quit->restart_requested.load()) restart_new_version(app);
    end_process(app, 0);
}

// Last resort on a thread of its own. If the process still lives at the limit, status 0 says that
// the steps had finished and the loop had not exited, status 1 that steps were cut off.
void quit_watchdog(const QuitApp& app, Clock::time_point started_at) {
    // sleep_until goes on sleeping after an interruption.
    std::this_thread::sleep_until(started_at + quit_limits::watchdog);
    if (app->quit->done()) {
        error(app, fmt::format("quit: the event loop did not exit within {} ms — exiting",
                               quit_limits::watchdog.count()));
        end_process(app, 0);
        return;
    }
    error(app, fmt::format(
                   "quit: steps did not finish within {} ms — exiting; the next start recovers the recording",
                   quit_limits::watchdog.count()));
    end_process(app, 1);
}

// Ends the process without atexit handlers or static destructors, which could otherwise run under
// threads that are still busy. _exit does not flush stdio either, so the log and the streams are
// flushed first.
void exit_now(int status) {
    brund::flush_spdlog();
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    (void)std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace norv

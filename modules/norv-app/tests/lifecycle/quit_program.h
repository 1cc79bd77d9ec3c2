// A small norv-like program around the real quit: an application state on a
// meeting database, the runtime, the quit signals and an "event loop" (the
// main thread waiting for the quit's exit request), with one part made to
// hang or fail on demand. The child-process tests and the quit benchmark
// run it as a child; it ends only through the quit's own exits.
//
// Arguments: <data folder> <case> [more…]. Standard output gets "ready"
// once the signals are watched and, for the cases that quit by themselves,
// "requested <steady ns>" right before request_quit, and "exiting <steady
// ns>" when the quit ends the process. Log lines go to standard error, one
// write each.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-app/lifecycle/quit.h"
#include "norv-app/lifecycle/quit_signals.h"
#include "norv-app/lifecycle/restart.h"
#include "norv-app/sessions/recorder_port.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/state/app_state.h"
#include "norv-storage/open.h"

namespace norv::test {

// What the program makes hang or fail, by its case argument.
enum class QuitCase {
    Nothing,              // quits at once, nothing hangs
    Companion,            // the companion's stop never completes
    Actions,              // the actions worker's stop never returns
    Recorder,             // a recording whose recorder never stops
    Database,             // a recording stops, but the database stays locked by another writer
    Processing,           // a processing job holds the processing lock
    Inference,            // a native inference call stays in progress
    Tray,                 // the tray never answers
    Loop,                 // the event loop never ends
    Throws,               // the meeting detector's take throws
    Signal,               // waits for a signal
    SignalTray,           // waits for a signal; the tray never answers
    Restart,              // asks for a restart
    RestartTray,          // asks for a restart; the tray never answers
    SessionEnd,           // the event loop ends without a quit
    SessionEndCompanion,  // the same, and the companion\'s stop never completes
};

inline std::optional<QuitCase> quit_case_named(std::string_view name) {
    static constexpr std::pair<std::string_view, QuitCase> names[] = {
        {"nothing", QuitCase::Nothing},
        {"companion", QuitCase::Companion},
        {"actions", QuitCase::Actions},
        {"recorder", QuitCase::Recorder},
        {"database", QuitCase::Database},
        {"processing", QuitCase::Processing},
        {"inference", QuitCase::Inference},
        {"tray", QuitCase::Tray},
        {"loop", QuitCase::Loop},
        {"throws", QuitCase::Throws},
        {"signal", QuitCase::Signal},
        {"signal-tray", QuitCase::SignalTray},
        {"restart", QuitCase::Restart},
        {"restart-tray", QuitCase::RestartTray},
        {"session-end", QuitCase::SessionEnd},
        {"session-end-companion", QuitCase::SessionEndCompanion},
    };
    for (const auto& [text, value] : names) {
        if (text == name) return value;
    }
    return std::nullopt;
}

namespace quit_program_detail {

inline void write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

[[noreturn]] inline void hang() {
    std::promise<void> never;
    never.get_future().wait();
    std::abort();
}

// A recorder whose folder holds one track; its stop returns at once or never.
class ProgramRecorder : public RunningRecorder {
public:
    ProgramRecorder(std::filesystem::path folder, bool stops) : folder_(std::move(folder)), stops_(stops) {}
    const std::filesystem::path& folder() const override { return folder_; }
    bool has_system_track() const override { return false; }
    RecorderLevels levels() const override { return {}; }
    std::vector<std::string> health_warnings() const override { return {}; }
    LiveAudioReceiver subscribe_live_audio() override { return channel_bounded_1024(subscribers_); }
    std::expected<FinishedRecording, AudioError> stop() override {
        if (!stops_) hang();
        FinishedRecording finished;
        finished.folder = folder_;
        finished.mic_track_path = folder_ / "me.wav";
        finished.duration_seconds = 7;
        return finished;
    }

private:
    std::filesystem::path folder_;
    bool stops_;
    LiveAudioSubscriberList subscribers_;
};

}  // namespace quit_program_detail

// The folder of the recording the Recorder and Database cases leave behind.
inline std::filesystem::path quit_program_recording(const std::filesystem::path& data) {
    return data / "recordings" / "meeting-quit";
}

// `variables` is the environment the program's Env (and a restarted
// process) gets.
inline int run_quit_program(const std::vector<std::string>& arguments, brund::Env::Variables variables) {
    namespace detail = quit_program_detail;
    using namespace std::chrono_literals;
    if (arguments.size() < 2) return 2;
    const std::filesystem::path data = arguments[0];
    const std::optional<QuitCase> which = quit_case_named(arguments[1]);
    if (!which) return 2;

    // As the program's start does, before any thread or handler exists.
    auto quit = std::make_shared<QuitState>();
    record_ignored_signals(*quit);

    const brund::Env env =
        brund::Env::for_test(std::move(variables)).with_log_sink([](const brund::LogEvent& event) {
            detail::write_all(STDERR_FILENO, event.message + "\n");
        });
    auto runtime = brund::Runtime::start(env);
    if (!runtime) return 3;
    auto opened = open_database_with_backups((data / "norv.sqlite").string());
    if (!opened) return 4;
    AppStateOptions options;
    options.executor = (*runtime)->executor();
    options.folders = AppFolders{data, data / "config"};
    options.quit = quit;
    std::filesystem::create_directories(options.folders.recordings_dir());
    auto state = std::make_shared<AppState>(env, std::move(*opened), std::move(options));

    std::promise<int> loop_exit;
    auto loop_exited = loop_exit.get_future();
    auto loop_once = std::make_shared<std::once_flag>();
    QuitShell shell;
    shell.exit_event_loop = [which, loop_exit = std::make_shared<std::promise<int>>(std::move(loop_exit)),
                             loop_once](int code) {
        if (which == QuitCase::Loop) return;
        std::call_once(*loop_once, [&] { loop_exit->set_value(code); });
    };
    const bool tray_hangs =
        which == QuitCase::Tray || which == QuitCase::SignalTray || which == QuitCase::RestartTray;
    shell.release_tray = [tray_hangs] {
        if (tray_hangs) detail::hang();
    };
    if (which == QuitCase::Companion || which == QuitCase::SessionEndCompanion) {
        shell.stop_companion = [](std::shared_ptr<AppState>) -> brund::Task<void> {
            co_await brund::sleep_for(1h);
        };
    }
    shell.take_meeting_detector = [which](AppState&) -> std::function<void()> {
        if (which == QuitCase::Throws) throw std::runtime_error("the detector slot is broken");
        return {};
    };
    // The moment the quit ends the process, before the kernel tears it down
    // (which a sanitizer build's large address space makes slow).
    shell.exit_process = [](int status) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        detail::write_all(STDOUT_FILENO,
                          "exiting " + std::to_string(std::chrono::nanoseconds(now).count()) + "\n");
        exit_now(status);
    };
    QuitApp app = make_quit_app(env, quit, std::move(shell));
    register_quit_state(app, state);

    // What the case keeps running while the quit runs.
    std::optional<InferenceGuard> inference;
    std::optional<brund::AsyncMutex::Guard> processing;
    sqlite3* locker = nullptr;
    if (which == QuitCase::Actions) state->set_suite_actions_worker_stop([] { detail::hang(); });
    if (which == QuitCase::Recorder || which == QuitCase::Database) {
        const std::filesystem::path folder = quit_program_recording(data);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "me.wav") << "RIFF";
        auto recording = std::make_shared<ActiveRecording>();
        recording->folder = folder;
        recording->recorder = std::make_unique<detail::ProgramRecorder>(folder, which == QuitCase::Database);
        recording->started_at = env.now();
        *state->lock_recording_slot() = recording;
        state->lock_status()->recording.state = RecordingState::Recording;
    }
    if (which == QuitCase::Database) {
        // Another writer holds the database's write lock beyond the quit.
        // The open's integrity check may still read: wait for it.
        if (sqlite3_open((data / "norv.sqlite").c_str(), &locker) != SQLITE_OK ||
            sqlite3_busy_timeout(locker, 20000) != SQLITE_OK ||
            sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            detail::write_all(STDERR_FILENO,
                              std::string("the database lock failed: ") + sqlite3_errmsg(locker) + "\n");
            return 5;
        }
    }
    if (which == QuitCase::Processing) {
        auto held = state->processing_lock.try_lock();
        if (!held.owns()) return 6;
        processing.emplace(std::move(held));
    }
    if (which == QuitCase::Inference) {
        auto held = state->speech_shutdown().begin_inference();
        if (!held) return 7;
        inference.emplace(std::move(*held));
    }

    watch_quit_signals(app, (*runtime)->executor());
    detail::write_all(STDOUT_FILENO, "ready\n");

    if (which != QuitCase::Signal && which != QuitCase::SignalTray) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        detail::write_all(STDOUT_FILENO,
                          "requested " + std::to_string(std::chrono::nanoseconds(now).count()) + "\n");
        if (which == QuitCase::SessionEnd || which == QuitCase::SessionEndCompanion) {
            finish_quit_at_session_end(app);
        } else if (which == QuitCase::Restart || which == QuitCase::RestartTray) {
            (void)request_restart(app);
        } else {
            request_quit(app, QuitReason{QuitReasonKind::Menu});
        }
    }
    // The event loop: it ends when the quit asks it to.
    (void)loop_exited.get();
    finish_quit_at_session_end(app);
    return 8;  // not reached: the session end exits
}

}  // namespace norv::test

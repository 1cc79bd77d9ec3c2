/*
 * Checks how a quit starts, which steps it runs and in what order, what it does with a running
 * recording, and how exit requests, restarts and signals meet it. A fixture builds the app over a
 * fresh test state and a capturing log, with the shell's hooks replaced by counters or by hooks
 * that fail on purpose. A test either calls request_quit, which leaves the work to another thread
 * and so has to be waited for, or calls quit_sequence, which runs on the calling thread and can be
 * timed. The results are read from the captured log, the hooks' counters and the state the quit
 * leaves behind.
 */
#include "norv-app/lifecycle/quit.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../app_test_state.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "norv-app/lifecycle/quit_signals.h"
#include "norv-app/lifecycle/restart.h"
#include "norv-app/sessions/recorder_port.h"
#include "norv-app/sessions/recording.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "quit: tray 12 ms" as "quit: tray # ms": the lines without their timings.
std::string without_numbers(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The cast matters because the log lines hold UTF-8 text such as the long dash, whose
        // bytes are negative where char is signed, and isdigit is undefined for those.
        if (std::isdigit(static_cast<unsigned char>(line[i]))) {
            // A run of digits becomes one mark, so "7 ms" and "1200 ms" both give "# ms". The
            // inner loop stops on the last digit of the run and the outer step moves past it.
            out += '#';
            while (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

// Keeps the order of the log and drops lines without the prefix, so comparing the result with a
// list finds a missing, extra or moved quit line but not what other parts log.
std::vector<std::string> quit_lines(const brund::test::EnvLog& log) {
    std::vector<std::string> lines;
    for (const auto& message : log.messages()) {
        if (message.starts_with("quit: ")) lines.push_back(without_numbers(message));
    }
    return lines;
}

// What the test sees of the shell; the process exit is only recorded, so
// the watchdog (4 s on) cannot end the test program.
struct Shell {
    // Atomic because the hooks may run on other threads while the test reads or polls the counts.
    std::atomic<int> loop_exits{0};
    std::atomic<int> trays{0};
    std::atomic<int> exits{0};
};

// Each hook holds its own copy of the shared pointer, so the counters live as long as any hook
// does, even if one is called after the test body has returned.
QuitShell recording_shell(const std::shared_ptr<Shell>& seen) {
    QuitShell shell;
    shell.exit_event_loop = [seen](int) { ++seen->loop_exits; };
    shell.release_tray = [seen] { ++seen->trays; };
    shell.exit_process = [seen](int) { ++seen->exits; };
    return shell;
}

// The members are built in the order log, state, app and destroyed in reverse, so the log outlives
// the state and the app, which were given its env.
struct QuitFixture {
    explicit QuitFixture(QuitShell shell = {}, bool with_state = true) {
        test::AppTestOptions options;
        options.env = log.env;
        app_state.emplace(options);
        // An empty exit hook is filled with one that does nothing, and this has to come before the
        // shell is moved into the app. A hook the test has set is kept.
        if (!shell.exit_process) shell.exit_process = [](int) {};
        // The app gets the state's own shared_quit even when the state is not registered, so the
        // state and the app refer to one quit.
        app = make_quit_app(log.env, app_state->state->shared_quit, std::move(shell));
        if (with_state) register_quit_state(app, app_state->state);
    }
    AppState& state() { return *app_state->state; }
    // The quit thread's last line comes after `done`.
    bool quit_finished() {
        // False if either wait runs out. The log is polled only once the quit is done, so after a
        // true result the "done in" line can be counted without a further wait.
        return wait_quit_done(app, 10s) &&
               brund::test::wait_until([&] { return log.count("quit: done in ") > 0; });
    }

    brund::test::EnvLog log;
    std::optional<test::AppTestState> app_state;
    QuitApp app;
};

TEST(QuitRequest, ASecondRequestIsRefusedAndChangesNothing) {
    auto seen = std::make_shared<Shell>();
    QuitFixture t(recording_shell(seen));
    request_quit(t.app, QuitReason{QuitReasonKind::Menu});
    request_quit(t.app, QuitReason{QuitReasonKind::Signal, "SIGTERM"});
    ASSERT_TRUE(t.quit_finished());
    // The loop is asked to exit only after the quit counts as done, so this call may still be on
    // its way and is polled for, not read once.
    ASSERT_TRUE(brund::test::wait_until([&] { return seen->loop_exits.load() == 1; }));
    // The log counts messages that contain the text, so this finds a start line of whatever
    // reason. Together with the next check it shows that Menu started the quit and that the signal
    // did not start a second one.
    EXPECT_EQ(t.log.count("— finishing recordings and releasing the tray"), 1);
    EXPECT_EQ(t.log.count("quit: Menu — finishing recordings and releasing the tray"), 1);
    EXPECT_EQ(t.log.count("quit: Signal(\"SIGTERM\") ignored — already quitting"), 1);
    EXPECT_EQ(seen->trays.load(), 1);
    EXPECT_EQ(seen->loop_exits.load(), 1);
    // Still true although the quit is finished: it says that a quit has begun, not that one is
    // still running.
    EXPECT_TRUE(quit_in_progress(t.app));
}

// With no quit begun there is nothing to wait for and the answer is true. A true result therefore
// does not prove that a quit ran; quit_in_progress tells the two apart.
TEST(QuitRequest, WaitingWithoutAQuitReturnsAtOnce) {
    QuitFixture t;
    const auto start = Clock::now();
    EXPECT_TRUE(wait_quit_done(t.app, 10s));
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_FALSE(quit_in_progress(t.app));
}

// The steps that need an AppState, from the companion to the helpers, are skipped and leave no
// line, while transcription and the tray are still dealt with.
TEST(QuitSequence, WithoutAStateOnlyTheStatelessStepsRun) {
    auto seen = std::make_shared<Shell>();
    QuitFixture t(recording_shell(seen), false);
    request_quit(t.app, QuitReason{QuitReasonKind::Menu});
    ASSERT_TRUE(t.quit_finished());
    const std::vector<std::string> expected = {
        "quit: Menu — finishing recordings and releasing the tray",
        "quit: stop transcription # ms",
        "quit: tray # ms",
        "quit: done in # ms",
    };
    EXPECT_EQ(quit_lines(t.log), expected);
    EXPECT_EQ(seen->trays.load(), 1);
}

std::string thread_name() {
    // Linux keeps at most 15 characters and a NUL, so 32 bytes are enough. The buffer starts
    // zeroed, so a failed call gives an empty name and not stray bytes.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Every step reaches its subsystem, the detector stops on a thread of its
// own whose name fits Linux's limit, and the loop is asked to exit once the
// quit is done.
TEST(QuitSequence, EveryStepReachesItsPart) {
    auto seen = std::make_shared<Shell>();
    auto detector_thread = std::make_shared<std::string>();
    auto detector_stopped = std::make_shared<std::latch>(1);
    auto actions_stopped = std::make_shared<std::atomic<int>>(0);
    auto done_at_loop_exit = std::make_shared<std::atomic<bool>>(false);
    QuitShell shell = recording_shell(seen);
    // Works in two stages: the hook is called with the state and hands back the function that does
    // the stopping. The name is read inside that second function because it is the one that runs
    // on the detector's thread.
    shell.take_meeting_detector = [=](AppState&) -> std::function<void()> {
        return [=] {
            *detector_thread = thread_name();
            // Counted down after the name is written. The latch orders that write before the
            // return of the test's wait, so the string can be read there without a race.
            detector_stopped->count_down();
        };
    };
    auto companion_stops = std::make_shared<std::atomic<int>>(0);
    shell.stop_companion = [companion_stops](std::shared_ptr<AppState>) -> brund::Task<void> {
        ++*companion_stops;
        co_return;
    };
    // The shell has to exist before the fixture creates the QuitState, so the hook holds an outer
    // pointer whose target is filled in after construction. It must be filled before the quit is
    // requested, or the hook would follow a null pointer.
    auto quit = std::make_shared<std::shared_ptr<QuitState>>();
    shell.exit_event_loop = [seen, done_at_loop_exit, quit](int) {
        *done_at_loop_exit = (*quit)->done();
        ++seen->loop_exits;
    };
    QuitFixture t(std::move(shell));
    *quit = t.app->quit;
    // These two stops belong to the state and not to the shell, so they can be set only once the
    // fixture has built it, and must be set before the request.
    t.state().set_suite_actions_worker_stop([actions_stopped] { ++*actions_stopped; });
    auto services_stopped = std::make_shared<std::atomic<int>>(0);
    t.state().set_background_services_stop([services_stopped] { ++*services_stopped; });

    request_quit(t.app, QuitReason{QuitReasonKind::Menu});
    ASSERT_TRUE(t.quit_finished());
    // No line in the list below stands for the detector, so the end of the quit says nothing about
    // it and its stop is awaited separately.
    detector_stopped->wait();
    ASSERT_TRUE(brund::test::wait_until([&] { return seen->loop_exits.load() == 1; }));

    const std::vector<std::string> expected = {
        "quit: Menu — finishing recordings and releasing the tray",
        "quit: stop transcription # ms",
        "quit: companion # ms",
        "quit: actions # ms",
        "quit: services # ms",
        "quit: recording # ms",
        "quit: quick note # ms",
        "quit: processing # ms",
        "quit: helpers # ms",
        "quit: tray # ms",
        "quit: done in # ms",
    };
    EXPECT_EQ(quit_lines(t.log), expected);
    EXPECT_TRUE(t.state().speech_shutdown().requested());
    EXPECT_EQ(companion_stops->load(), 1);
    EXPECT_EQ(actions_stopped->load(), 1);
    EXPECT_EQ(services_stopped->load(), 1);
    EXPECT_TRUE(t.state().helpers_stopping.load());
    // This name has 15 characters, the most that Linux keeps.
    EXPECT_EQ(*detector_thread, "norv-quit-detec");
    EXPECT_TRUE(done_at_loop_exit->load());
    EXPECT_EQ(seen->trays.load(), 1);
}

// A step that fails unexpectedly is logged and the steps after it still run.
TEST(QuitSequence, AFailingStepDoesNotStopTheOthers) {
    enum class Failing { Companion, Actions, Detector, Tray };
    struct Case {
        Failing failing;
        const char* line;
    };
    const Case cases[] = {
        {Failing::Companion, "quit: companion failed unexpectedly - the quit goes on"},
        {Failing::Actions, "quit: actions failed unexpectedly - the quit goes on"},
        {Failing::Detector, "quit: meeting detector failed unexpectedly - the quit goes on"},
        {Failing::Tray, "quit: tray failed unexpectedly - the quit goes on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto seen = std::make_shared<Shell>();
        QuitShell shell = recording_shell(seen);
        if (c.failing == Failing::Companion) {
            // The co_return is never reached, but it makes the lambda a coroutine, so the
            // exception goes into the task. Without it the lambda would be a plain function that
            // throws out of the call itself.
            shell.stop_companion = [](std::shared_ptr<AppState>) -> brund::Task<void> {
                throw std::runtime_error("no companion");
                co_return;
            };
        }
        if (c.failing == Failing::Detector) {
            // Fails while the detector is being taken, before there is a stop function to run.
            shell.take_meeting_detector = [](AppState&) -> std::function<void()> {
                throw std::runtime_error("no detector");
            };
        }
        if (c.failing == Failing::Tray) shell.release_tray = [] { throw std::runtime_error("no tray"); };
        QuitFixture t(std::move(shell));
        if (c.failing == Failing::Actions) {
            t.state().set_suite_actions_worker_stop([] { throw std::runtime_error("no worker"); });
        }
        request_quit(t.app, QuitReason{QuitReasonKind::Menu});
        ASSERT_TRUE(t.quit_finished());
        EXPECT_EQ(t.log.count(c.line), 1);
        const auto lines = quit_lines(t.log);
        // The tray's timing line is expected even when the tray itself fails: a failing step logs
        // its failure and its time. With the helpers flag below, this shows that the steps after
        // each failure were reached.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "quit: tray # ms"), 1);
        EXPECT_EQ(t.log.count("quit: done in "), 1);
        EXPECT_TRUE(t.state().helpers_stopping.load());
    }
}

TEST(QuitSequence, ProcessingGetsAtLeastItsOwnBudget) {
    QuitFixture t;
    // Holding this lock keeps the processing step waiting for its whole budget, which makes the
    // budget measurable.
    auto held = t.state().processing_lock.try_lock();
    ASSERT_TRUE(held.owns());
    // Processing begins 3 s after the quit started: 1.5 s, not what is left of 3.5 s.
    const auto start = Clock::now();
    quit_sequence(t.app, start - 3s);
    const auto took = Clock::now() - start;
    // With 3 s of 3.5 s already used, the remainder would be 0.5 s, so a step that took only the
    // remainder would fail here. The upper bound leaves 0.5 s for all other steps.
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 2000ms);
    EXPECT_EQ(t.log.count("quit: the processing queue did not wind down in time"), 1);
}

// A recorder that ends at once, either with a finished recording of 42 s or with a microphone
// error. It writes no audio, so a test that looks for a track has to create the file.
class StoppingRecorder : public RunningRecorder {
public:
    StoppingRecorder(std::filesystem::path folder, bool fails) : folder_(std::move(folder)), fails_(fails) {}
    const std::filesystem::path& folder() const override { return folder_; }
    bool has_system_track() const override { return false; }
    RecorderLevels levels() const override { return {}; }
    std::vector<std::string> health_warnings() const override { return {}; }
    LiveAudioReceiver subscribe_live_audio() override { return channel_bounded_1024(subscribers_); }
    std::expected<FinishedRecording, AudioError> stop() override {
        if (fails_) return std::unexpected(AudioError::microphone_unavailable("unplugged"));
        FinishedRecording finished;
        finished.folder = folder_;
        finished.mic_track_path = folder_ / "me.wav";
        finished.duration_seconds = 42;
        return finished;
    }

private:
    std::filesystem::path folder_;
    bool fails_;
    LiveAudioSubscriberList subscribers_;
};

TEST(QuitRecording, ARunningRecordingIsStoppedAndSavedForTheNextStart) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        QuitFixture t;
        const auto folder = t.state().folders.recordings_dir() / "meeting-1";
        std::filesystem::create_directories(folder);
        brund::test::write_file(folder / "me.wav", "RIFF");
        auto recording = std::make_shared<ActiveRecording>();
        recording->folder = folder;
        recording->recorder = std::make_unique<StoppingRecorder>(folder, fails);
        *t.state().lock_recording_slot() = recording;
        // The temporary lock is released at the end of this statement. Kept any longer, it would
        // block quit_sequence, which takes the status lock on this same thread.
        t.state().lock_status()->recording.state = RecordingState::Recording;
        const auto generation = t.state().recording_generation.load();

        quit_sequence(t.app, Clock::now());
        // The generation goes up by exactly one whether or not the recorder stopped cleanly.
        EXPECT_EQ(t.state().recording_generation.load(), generation + 1);
        // The state stays at Stopping after the sequence returns; the quit does not put it back to
        // idle.
        EXPECT_EQ(t.state().lock_status()->recording.state, RecordingState::Stopping);
        auto meetings = fetch_meetings(t.state().db);
        ASSERT_TRUE(meetings);
        if (fails) {
            EXPECT_EQ(t.log.count("quit: recording could not be finalised ("), 1);
            EXPECT_TRUE(meetings->empty());
        } else {
            EXPECT_EQ(t.log.count("quit: recording stopped (42s)"), 1);
            ASSERT_EQ(meetings->size(), 1U);
            // The id comes from the stored row, so the log line and the database have to agree.
            // For a row with id 1 the line reads "quit: recording saved as meeting 1 (processing
            // resumes on the next start)".
            EXPECT_EQ(
                t.log.count("quit: recording saved as meeting " + std::to_string(*meetings->front().id) +
                            " (processing resumes on the next start)"),
                1);
        }
        // The audio has to survive both endings. After a failure no meeting is stored, so the
        // folder is all that remains of the recording.
        EXPECT_TRUE(std::filesystem::exists(folder / "me.wav"));
    }
}

// The recorder reaches its slot while the step already looks: the step
// looks again and stops it. The test holds the status lock, so the step
// waits right after finding the slot empty; the recorder arrives then.
TEST(QuitRecording, ARecorderThatArrivesLateIsStopped) {
    QuitFixture t;
    const auto folder = t.state().folders.recordings_dir() / "meeting-2";
    std::filesystem::create_directories(folder);
    auto recording = std::make_shared<ActiveRecording>();
    recording->folder = folder;
    recording->recorder = std::make_unique<StoppingRecorder>(folder, false);
    // Declared outside the block so that it is joined after the status lock is gone. A join inside
    // would wait for a step that is itself waiting for that lock.
    std::thread quit;
    {
        // The slot lock is taken below while this one is held, so the step must not keep the slot
        // locked while it waits for the status, or the two would block each other.
        auto status = t.state().lock_status();
        status->recording.state = RecordingState::Recording;
        quit = std::thread([&] { quit_sequence(t.app, Clock::now()); });
        // The actions line is written before the recording step begins, so once it is there the
        // quit is about to reach the slot.
        ASSERT_TRUE(brund::test::wait_until([&] { return t.log.count("quit: actions ") == 1; }));
        *t.state().lock_recording_slot() = recording;
    }
    quit.join();
    EXPECT_EQ(t.log.count("quit: recording stopped (42s)"), 1);
    EXPECT_EQ(t.state().lock_status()->recording.state, RecordingState::Stopping);
}

// The state says recording but no recorder reached the slot: the step
// looks again for 1 s, then leaves it.
TEST(QuitRecording, ARecordingThatNeverOpensIsLeftAfterOneSecond) {
    QuitFixture t;
    t.state().lock_status()->recording.state = RecordingState::Recording;
    const auto start = Clock::now();
    quit_sequence(t.app, start);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(t.log.count("quit: recording stopped"), 0);
    // Left at Recording, unlike a recording that was stopped, which ends at Stopping.
    EXPECT_EQ(t.state().lock_status()->recording.state, RecordingState::Recording);
}

// Without a code the request is refused and nothing starts. Code 0 before a quit is refused too
// but begins one, and passes once that quit is done. The restart code passes at once and also
// begins a quit.
TEST(QuitExitRequest, OnlyACodeAfterTheQuitOrTheRestartCodePasses) {
    struct Case {
        std::optional<int> code;
        bool done_first;
        bool allowed;
        bool quits;
    };
    const Case cases[] = {
        {std::nullopt, false, false, false},
        {0, false, false, true},
        {shell_restart_exit_code, false, true, true},
        {0, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.value_or(-1));
        auto seen = std::make_shared<Shell>();
        QuitFixture t(recording_shell(seen));
        if (c.done_first) {
            request_quit(t.app, QuitReason{QuitReasonKind::Menu});
            ASSERT_TRUE(wait_quit_done(t.app, 10s));
        }
        EXPECT_EQ(exit_request_allowed(t.app, c.code), c.allowed);
        EXPECT_EQ(quit_in_progress(t.app), c.quits);
        if (c.quits && !c.done_first) {
            EXPECT_EQ(t.log.count("quit: ExitRequest — finishing recordings and releasing the tray"), 1);
        }
        // Lets a quit begun by the exit request end before the fixture goes away. In the case that
        // starts none, this returns at once.
        ASSERT_TRUE(wait_quit_done(t.app, 10s));
    }
}

// After an earlier restart the second is refused but the flag stays set, so the app still
// restarts. After a Menu quit the flag stays false: a refused restart must not turn a plain quit
// into one.
TEST(QuitRestart, OnlyTheRequestThatStartsTheQuitRestarts) {
    enum class First { Nothing, Restart, Menu };
    struct Case {
        First first;
        bool started;
        bool restart_requested;
        const char* line;
    };
    const Case cases[] = {
        {First::Nothing, true, true, nullptr},
        {First::Restart, false, true, "restart ignored — already quitting"},
        {First::Menu, false, false, "restart ignored — already quitting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first));
        auto seen = std::make_shared<Shell>();
        QuitFixture t(recording_shell(seen));
        if (c.first == First::Restart) {
            EXPECT_TRUE(request_restart(t.app));
        }
        if (c.first == First::Menu) request_quit(t.app, QuitReason{QuitReasonKind::Menu});
        EXPECT_EQ(request_restart(t.app), c.started);
        EXPECT_EQ(t.app->quit->restart_requested.load(), c.restart_requested);
        if (c.line) {
            EXPECT_EQ(t.log.count(c.line), 1);
        }
        EXPECT_EQ(t.log.count("— finishing recordings and releasing the tray"), 1);
        ASSERT_TRUE(wait_quit_done(t.app, 10s));
    }
}

TEST(QuitRestart, AnUpdateDuringAQuitWaitsForTheNextStart) {
    auto seen = std::make_shared<Shell>();
    QuitFixture t(recording_shell(seen));
    request_quit(t.app, QuitReason{QuitReasonKind::Menu});
    // Takes the state and not the QuitApp, yet has to notice the quit that was started through the
    // app.
    restart_into_update(t.app_state->state);
    EXPECT_EQ(t.log.count("restarting into the installed update"), 1);
    EXPECT_EQ(t.log.count("a quit is already running — norv starts as the new version the next time"), 1);
    EXPECT_FALSE(t.app->quit->restart_requested.load());
    ASSERT_TRUE(wait_quit_done(t.app, 10s));
}

// In an AppImage run the executable lies in a mount that goes away with the process, so the path
// in APPIMAGE has to be started instead. The arguments are the same in both cases.
TEST(QuitRestart, TheCommandIsTheImageInAnAppImageRun) {
    auto plain = restart_command(brund::Env::for_test({}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->program, std::filesystem::read_symlink("/proc/self/exe").string());
    auto image = restart_command(brund::Env::for_test({{"APPIMAGE", "/opt/norv.AppImage"}}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->program, "/opt/norv.AppImage");
    EXPECT_EQ(image->arguments, plain->arguments);
}

TEST(QuitSignalWatch, SignalsIgnoredAtStartGetNoListener) {
    QuitFixture t;
    t.app->quit->store_ignored_at_start({SIGTERM, SIGHUP, SIGINT});
    // The first list stays.
    t.app->quit->store_ignored_at_start({});
    watch_quit_signals(t.app, t.app_state->runtime->executor());
    const std::vector<std::string> expected = {
        "quit: SIGTERM was ignored at start — left ignored",
        "quit: SIGHUP was ignored at start — left ignored",
        "quit: SIGINT was ignored at start — left ignored",
    };
    // Compares every message in the log, not just the quit lines, so building the fixture must not
    // log anything either.
    EXPECT_EQ(t.log.messages(), expected);
    for (const QuitSignal& s : quit_signals) {
        struct sigaction current {};
        // A null new action only reads the current one. The stored list is a mere record, so the
        // signals still have the default action here, and a listener would have replaced it. The
        // test program must itself start with the defaults; under nohup, SIGHUP would already be
        // ignored.
        ASSERT_EQ(::sigaction(s.number, nullptr, &current), 0);
        EXPECT_EQ(current.sa_handler, SIG_DFL) << s.name;
    }
}

}  // namespace
}  // namespace norv

// The commands around recording, over a test state with a stand-in
// recorder: the self-test's refusal and its result, the detection prompt,
// onboarding's end, files added to a finished meeting, the recap backfill
// and the audio clean-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../norv-audio/tests/microphone_feed.h"
#include "../../../norv-audio/tests/pulse_daemon.h"
#include "../meeting_rows.h"
#include "../session_fakes.h"
#include "brund-test/temp_dir.h"
#include "dispatch_fixture.h"
#include "norv-app/commands/recording_side.h"
#include "norv-app/shell/file_drops.h"
#include "norv-app/state/app_state.h"
#include "norv-storage/repo_context.h"
#include "shell_windows_fake.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json;
using Calls = std::vector<std::string>;

// Each row is run once for the microphone and once for the system track, with the other track at
// zero, so neither result can lean on the other's numbers.
TEST(SelfTestResult, ATrackWorksWhenItCapturedAudioAboveTheThreshold) {
    struct Case {
        std::uint64_t frames;
        float peak;
        bool ok;
    };
    // A track needs at least one captured frame and a peak above 0.0005: one frame with 0.001
    // passes, while 48000 frames of silence and a loud peak with no frames both fail.
    const Case cases[] = {
        {48000, 0.0005f, false},                    // exactly the threshold is not above it
        {48000, 0.0006f, true},  {0, 0.9f, false},  // a peak without captured audio
        {1, 0.001f, true},       {48000, 0.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        // The report's fields are the error, the microphone and system frame counts, then the two
        // peaks in the same order.
        SelfTestReport mic_only{std::nullopt, c.frames, 0, c.peak, 0};
        EXPECT_EQ(self_test_result(mic_only).mic_ok, c.ok);
        SelfTestReport system_only{std::nullopt, 0, c.frames, 0, c.peak};
        EXPECT_EQ(self_test_result(system_only).system_ok, c.ok);
    }
}

TEST(SelfTestResult, TheMessageNamesWhatWorkedOrTheRecordersOwnError) {
    struct Case {
        bool mic;
        bool system;
        std::string message;
    };
    const Case cases[] = {
        {true, true, "Microphone and system audio are both being captured."},
        {true, false, "The microphone works, but no system audio arrived. Check the output device."},
        {false, true, "System audio works, but the microphone delivered no sound."},
        {false, false, "Neither the microphone nor system audio delivered sound."},
    };
    for (const auto& c : cases) {
        // Both peaks are loud in all four rows, so the frame count alone, 10 or 0, decides which
        // track works.
        SelfTestReport report{std::nullopt, c.mic ? 10u : 0u, c.system ? 10u : 0u, 0.5f, 0.5f};
        const auto result = self_test_result(report);
        EXPECT_EQ(result.message, c.message);
        // The peak is passed on even for a track that counts as not working. 0.5 has an exact
        // float form, so plain equality is enough.
        EXPECT_EQ(result.mic_peak, 0.5f);
    }
    // With all numbers at zero the report would otherwise read as "Neither the microphone nor
    // system audio"; the recorder's error takes precedence over that.
    SelfTestReport failed{"Microphone input is unavailable: no such device", 0, 0, 0, 0};
    EXPECT_EQ(self_test_result(failed).message, "Microphone input is unavailable: no such device");
}

// Runs the commands with two replaced sets of services. The session services get a starter that
// only notes the request and fails, and the application services get recorded windows and a
// scripted file dialog. Tests steer it through `chosen` and read back `starter`, `shell` and
// `dialogs`.
class RecordingSideCommands : public test::Dispatch {
protected:
    explicit RecordingSideCommands(test::AppTestOptions options = {}) : test::Dispatch(std::move(options)) {
        // Starts from the default services and swaps single entries, so whatever isn't replaced
        // here keeps its normal behaviour. The changed set has to be installed in the state
        // afterwards.
        auto sessions = default_session_services(*app.state);
        sessions->windows = windows;
        sessions->start_recorder = starter.starter();
        sessions->live_models_installed = [](const AppState&, FocusEngineSetting) { return false; };
        set_session_services(*app.state, sessions);
        // The start is asked for and then fails, so no recording outlives the test.
        starter.failure = AudioError::backend("no recorder in this test");
        AppServicesHost host;
        // Windows touched by commands are noted in `shell`, apart from those touched by sessions,
        // which go to `windows`. A test on `shell` therefore sees the command's own calls only.
        host.command_windows = shell;
        // Notes each request and answers with the current `chosen`; an empty list plays the user's
        // cancel. The lock covers calls from another thread, while the tests use both lists
        // without it, before a call or once its answer is in.
        host.choose_files = [this](FileDialogRequest request) {
            std::lock_guard lock(dialog_mutex);
            dialogs.push_back(request);
            return chosen;
        };
        services.services = std::make_shared<AppServices>(std::move(host));
    }
    void set_phase(RecordingState state) { app.state->lock_status()->recording.state = state; }

    test::HeldStarter starter;
    std::shared_ptr<test::RecordingShellWindows> shell = std::make_shared<test::RecordingShellWindows>();
    std::mutex dialog_mutex;
    std::vector<FileDialogRequest> dialogs;
    std::vector<fs::path> chosen;
};

// The refusal has two sources, the recording state and the self-test flag, and each is tried with
// the other one off.
TEST_F(RecordingSideCommands, TheSelfTestWaitsForARunningRecording) {
    set_phase(RecordingState::Recording);
    EXPECT_EQ(error_of(call("run_recording_self_test").answer()), "Stop the current recording first.");
    // A refused call must not leave the flag set, or later self-tests would be refused as well.
    EXPECT_FALSE(app.state->recording_self_test.load());
    // A test already running counts as a recording too.
    set_phase(RecordingState::Idle);
    app.state->recording_self_test = true;
    EXPECT_EQ(error_of(call("run_recording_self_test").answer()), "Stop the current recording first.");
    // The flag belongs to the test that is already running, so the refused call must not clear it
    // either.
    EXPECT_TRUE(app.state->recording_self_test.load());
    app.state->recording_self_test = false;
}

TEST_F(RecordingSideCommands, ARecorderThatCannotStartIsAnAnswerWithItsText) {
    // No sound server answers there; the user's own is never reached.
    const brund::test::TempDir nowhere;
    // The socket path lies in a fresh, empty folder, so connecting fails whether or not the
    // machine has a sound server.
    brund::test::ScopedEnv server("PULSE_SERVER", ("unix:" + (nowhere / "no-server").string()).c_str());
    set_phase(RecordingState::Stopping);  // stopping does not hold the test back
    // The command itself succeeds: a recorder that can't start is reported in the result's message
    // with both tracks false, not as a command error.
    auto result = value_of("run_recording_self_test");
    EXPECT_FALSE(result["micOk"].get<bool>());
    EXPECT_FALSE(result["systemOk"].get<bool>());
    EXPECT_TRUE(result["message"].get<std::string>().starts_with("Microphone input is unavailable"))
        << result;
    // The failing path has to tidy up like the good one, with the flag down again and nothing left
    // in the recordings folder.
    EXPECT_FALSE(app.state->recording_self_test.load());
    EXPECT_TRUE(fs::is_empty(app.state->folders.recordings_dir()));
}

TEST_F(RecordingSideCommands, AcceptingTheDetectionPromptClosesItAndStartsTheRecording) {
    // Taken before the call, since only the growth of the counter matters and not its value.
    const auto before = app.state->detection_prompt_counter.load();
    auto answered = call("accept_detection_prompt").answer();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, "null");
    EXPECT_GT(app.state->detection_prompt_counter.load(), before);
    EXPECT_EQ(shell->calls(), (Calls{"close detection"}));
    // Waits for the request because the start may reach the starter after the command has
    // answered.
    EXPECT_EQ(starter.wait_requests(1).size(), 1u);
}

// The same services, but for a user who has not finished onboarding: the stored setting says so
// and the live status blocks capture.
class OnboardingCommands : public RecordingSideCommands {
protected:
    // Static because it is called to build the base class's argument, before this object's own
    // part exists.
    static test::AppTestOptions not_onboarded() {
        test::AppTestOptions options;
        options.settings.has_completed_onboarding = false;
        return options;
    }
    OnboardingCommands() : RecordingSideCommands(not_onboarded()) {
        app.state->lock_status()->onboarding_blocks_capture = true;
    }
};

TEST_F(OnboardingCommands, CompletingStoresTheFlagClosesOnboardingAndShowsTheMainWindow) {
    // Setup may already have sent snapshots, so the check further down counts from here.
    const auto snapshots = app.events->count("norv://snapshot");
    ASSERT_TRUE(call("complete_onboarding").answer());
    EXPECT_TRUE(app.state->current_settings().has_completed_onboarding);
    EXPECT_FALSE(app.state->lock_status()->onboarding_blocks_capture);
    // The order is part of the check: onboarding closes first, then the main window is shown.
    EXPECT_EQ(shell->calls(), (Calls{"close onboarding", "show main"}));
    EXPECT_TRUE(services.services->background_started.load());
    // At least two more snapshots are expected; the lower bound leaves room for further ones.
    EXPECT_GE(app.events->count("norv://snapshot"), snapshots + 2);
    // Without `startRecording` in the payload, finishing onboarding must not ask for a recording.
    EXPECT_EQ(starter.request_count(), 0u);
}

TEST_F(OnboardingCommands, CompletingWithStartRecordingStartsOne) {
    ASSERT_TRUE(call("complete_onboarding", json(R"({"startRecording":true})")).answer());
    EXPECT_EQ(starter.wait_requests(1).size(), 1u);
}

// Goes through the sources in turn on one meeting: a cancelled dialog, a chosen file, an unknown
// drop and a known drop. The counts of dialogs and items build up from step to step, so the order
// of the blocks matters.
TEST_F(RecordingSideCommands, FilesForAFinishedMeetingComeFromTheDropOrTheDialog) {
    const fs::path folder = app.state->folders.recordings_dir() / "rec-done";
    fs::create_directories(folder);
    // The meeting needs a recording path, since files for one without a folder are refused.
    const std::int64_t meeting = test::store_meeting(app.state->db, {.recording_path = folder.string()});
    const brund::test::TempDir outside;
    brund::test::write_file(outside / "agenda.txt", "1. numbers");
    const std::string args = fmt::format(R"({{"meetingId":{}}})", meeting);

    // A cancelled dialog: nothing to add.
    auto cancelled = call("add_finished_meeting_context_files", json(args.c_str())).answer();
    ASSERT_TRUE(cancelled) << cancelled.error();
    // `chosen` is still empty, and that comes back as a successful "false" rather than an error.
    EXPECT_EQ(*cancelled, "false");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs.front().title, "Add files to the meeting");
    EXPECT_EQ(dialogs.front().parent, "main");

    // From here on the dialog returns this file, until the test ends.
    chosen = {outside / "agenda.txt"};
    auto added = call("add_finished_meeting_context_files", json(args.c_str())).answer();
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, "true");
    auto items = fetch_context_items(app.state->db, meeting);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 1u);
    EXPECT_GE(app.events->count("norv://meeting-changed"), 1u);

    // An unknown drop opens no dialog.
    const std::string unknown = fmt::format(R"({{"meetingId":{},"dropId":"0123"}})", meeting);
    EXPECT_EQ(error_of(call("add_finished_meeting_context_files", json(unknown.c_str())).answer()),
              "The dropped files are no longer available. Please drop them again.");
    // Still two, the cancelled dialog and the successful one. A failed drop must not fall back to
    // asking the user.
    EXPECT_EQ(dialogs.size(), 2u);
    // A dropped file goes in without a dialog.
    const std::string drop = services.drops->add({outside / "agenda.txt"});
    const std::string dropped = fmt::format(R"({{"meetingId":{},"dropId":"{}"}})", meeting, drop);
    EXPECT_TRUE(call("add_finished_meeting_context_files", json(dropped.c_str())).answer());
    EXPECT_EQ(dialogs.size(), 2u);
    // The same agenda.txt was added twice, once by dialog and once by drop, and counts as two
    // items; equal files are not merged.
    EXPECT_EQ(fetch_context_items(app.state->db, meeting)->size(), 2u);
}

TEST_F(RecordingSideCommands, FilesNeedAMeetingWithAFolder) {
    const brund::test::TempDir outside;
    brund::test::write_file(outside / "a.txt", "a");
    // A file is on offer, so the errors below can't come from an empty choice, which would answer
    // "false" instead.
    chosen = {outside / "a.txt"};
    const std::int64_t without = test::store_meeting(app.state->db, {});
    struct Case {
        std::int64_t meeting;
        std::string error;
    };
    // The id 100 above the only stored meeting matches no row; the second case exists but was
    // stored without a recording path.
    for (const Case& c : {Case{without + 100, "This meeting no longer exists."},
                          Case{without, "This meeting has no folder for attachments."}}) {
        const std::string args = fmt::format(R"({{"meetingId":{}}})", c.meeting);
        EXPECT_EQ(error_of(call("add_finished_meeting_context_files", json(args.c_str())).answer()), c.error);
    }
}

TEST_F(RecordingSideCommands, WithoutASuiteFolderOrRetentionLimitsNothingIsWrittenOrRemoved) {
    EXPECT_EQ(value_of("backfill_recaps"), 0);
    // The settings are copied, changed and stored as a whole, so the values not named here stay as
    // they were.
    AppSettings settings = app.state->current_settings();
    settings.audio_retention_days = 0;
    settings.audio_max_gigabytes = 0;
    app.state->store_settings(settings);
    EXPECT_EQ(value_of("cleanup_old_recordings"), 0);
}

// The self-test through the command, on the tests' own sound server: the
// microphone is fed a tone and the sound output gets the spoken phrase.
class SpokenSelfTest : public RecordingSideCommands {
protected:
    // One sound server serves the whole suite. If it doesn't start, `daemon_` stays empty and the
    // failure is reported in `SetUp`, for each test.
    static void SetUpTestSuite() {
        auto started = test::PulseDaemon::start();
        if (started) daemon_ = std::move(*started);
    }
    // Lets go of the server when the suite ends instead of leaving it to the destruction of
    // statics at program exit.
    static void TearDownTestSuite() { daemon_.reset(); }
    // Called while the base class is being built, before `SetUp` has checked the server, so it
    // must cope with an empty `daemon_` and then returns plain options.
    static test::AppTestOptions on_daemon() {
        test::AppTestOptions options;
        if (daemon_) {
            // The app sees only these four variables: home and runtime folder lie under the
            // daemon's own folder, and PATH covers /usr/bin, where `SetUp` looks for the speech
            // program.
            options.env = brund::Env::for_test({{"PATH", "/usr/bin:/bin"},
                                                {"HOME", (daemon_->folder() / "home").string()},
                                                {"XDG_RUNTIME_DIR", (daemon_->folder() / "runtime").string()},
                                                {"PULSE_SERVER", daemon_->server()}});
        }
        return options;
    }
    SpokenSelfTest() : RecordingSideCommands(on_daemon()) {}
    // These checks sit here and not in the constructor because both macros return from the
    // function they are used in. A missing server fails the test, a missing speech program only
    // skips it.
    void SetUp() override {
        ASSERT_TRUE(daemon_) << "the test sound server did not start";
        if (!fs::exists("/usr/bin/espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
    }

    static inline std::unique_ptr<test::PulseDaemon> daemon_;
};

TEST_F(SpokenSelfTest, BothTracksHearSoundAndASecondTestWaitsForTheFirst) {
    // The recording and the speech program find the server through PULSE_SERVER.
    brund::test::ScopedEnv server("PULSE_SERVER", daemon_->server().c_str());
    // Lives until the end of the test, so the microphone has sound for as long as the self-test
    // records.
    test::MicrophoneFeed feed(*daemon_, 440.0, 0.25);
    ASSERT_TRUE(feed.open());
    // The call is kept without asking for its answer, so that a second one can be made while it
    // runs.
    auto running = call("run_recording_self_test");
    // The flag shows that the first test has begun. Without this wait the second call could get in
    // first and be the one that runs.
    ASSERT_TRUE(brund::test::wait_until([&] { return app.state->recording_self_test.load(); }));
    EXPECT_EQ(error_of(call("run_recording_self_test").answer()), "Stop the current recording first.");
    auto answered = running.answer();
    ASSERT_TRUE(answered) << answered.error();
    auto result = brund::json::parse(*answered).value_or(brund::json::Value());
    EXPECT_TRUE(result["micOk"].get<bool>()) << *answered;
    EXPECT_TRUE(result["systemOk"].get<bool>()) << *answered;
    // 0.01 is twenty times the 0.0005 a track needs to count as working, so faint noise just over
    // that threshold isn't enough here.
    EXPECT_GT(result["systemPeak"].get<double>(), 0.01) << *answered;
    EXPECT_EQ(result["message"].get<std::string>(), "Microphone and system audio are both being captured.");
    // Success must leave the same state behind as failure: flag down and no recording kept.
    EXPECT_FALSE(app.state->recording_self_test.load());
    EXPECT_TRUE(fs::is_empty(app.state->folders.recordings_dir()));
}

}  // namespace
}  // namespace norv

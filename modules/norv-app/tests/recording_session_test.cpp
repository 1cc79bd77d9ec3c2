#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "norv-app/sessions/recording.h"
#include "norv-app/state/localize.h"
#include "session_fakes.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::SessionTestState;

// Matches the whole string, so arguments count too: "create recorder 232x76" is not found if the
// window was created in another size.
bool has_call(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(RecordingSession, AStartThenAStopHandsTheRecordingToProcessing) {
    SessionTestState t;
    {
        // The inner block drops the status guard before the start runs, because the start has to
        // change the recording state itself.
        auto status = t.state().lock_status();
        status->pending_app = MeetingAppRef{"us.zoom.xos", "Zoom"};
    }
    start_meeting_recording(t.app.state);
    // The state is checked without waiting, while the slot below is polled: the status says
    // Recording before the recorder has opened.
    EXPECT_EQ(t.recording_state(), RecordingState::Recording);
    ASSERT_TRUE(eventually([&] { return t.slot_filled(); }));
    const auto requests = t.starter.wait_requests(1);
    const std::string name = requests[0].folder.filename().string();
    EXPECT_EQ(requests[0].folder.parent_path(), t.state().folders.recordings_dir());
    ASSERT_EQ(name.size(), 4U + 36U);
    EXPECT_EQ(name.substr(0, 4), "rec-");
    // The id comes from the pending_app set above; the same reference, with its display name, must
    // still be attached when the recording is handed on.
    EXPECT_EQ(requests[0].app_id, "us.zoom.xos");
    EXPECT_TRUE(eventually([&] { return t.app.events->count("norv://levels") > 0; }));
    EXPECT_TRUE(has_call(t.windows->calls(), "create recorder 232x76"));
    EXPECT_TRUE(t.recording_status().has_system_audio);

    stop_meeting_recording(t.app.state);
    // The hand-over is the event to wait for, since the checks that follow read the state, the
    // slot and the log without polling.
    ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
    EXPECT_EQ(t.recording_state(), RecordingState::Idle);
    EXPECT_FALSE(t.slot_filled());
    const auto opened = t.starter.wait_opened(1);
    EXPECT_TRUE(opened[0].log->stopped);
    EXPECT_EQ(t.handed[0].recording.folder, requests[0].folder);
    EXPECT_EQ(t.handed[0].app, (MeetingAppRef{"us.zoom.xos", "Zoom"}));
    // The stop sends one last event with all levels at zero, so a listener is not left showing the
    // last level of a recording that has ended.
    EXPECT_EQ(t.app.events->payloads("norv://levels").back(),
              R"({"mic":0.0,"system":0.0,"quickNote":0.0,"dictation":0.0})");
    EXPECT_TRUE(has_call(t.windows->calls(), "close recorder"));
    EXPECT_EQ(t.log.count("recording warning: "), 2);
    EXPECT_EQ(t.log.count("Recording started (Zoom)"), 1);
    EXPECT_EQ(t.log.count("Recording stopped (3s)"), 1);
}

// The stop empties the slot while the microphone is still opening; the
// recorder that opens afterwards must not keep capturing behind an idle status.
TEST(RecordingSession, AStopDuringAHeldStartStopsTheRecorderThatOpensLater) {
    SessionTestState t;
    t.starter.hold = true;
    start_meeting_recording(t.app.state);
    // Waiting for the request proves that the start has reached the recorder. Without this the
    // stop could come first and the test would miss the held case.
    const auto requests = t.starter.wait_requests(1);
    stop_meeting_recording(t.app.state);
    // Idle has to be reached before release_one is called, so the stop must not depend on the
    // microphone ever finishing to open.
    ASSERT_TRUE(eventually([&] { return t.recording_state() == RecordingState::Idle; }));
    t.starter.release_one();
    const auto opened = t.starter.wait_opened(1);
    // The late recorder must be stopped and destroyed and its recording.json removed. These happen
    // away from the test's thread, so they are polled together, with the log's mutex held while
    // its flags are read.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(opened[0].log->mutex);
        return opened[0].log->stopped && opened[0].log->destroyed &&
               !std::filesystem::exists(requests[0].folder / "recording.json");
    }));
    EXPECT_FALSE(t.slot_filled());
    EXPECT_EQ(t.recording_state(), RecordingState::Idle);
    // A start given up because of a stop is not a failure for the user: it leaves a log line but
    // no error in the status.
    EXPECT_EQ(t.last_error(), std::nullopt);
    EXPECT_EQ(t.handed_count(), 0U);
    EXPECT_EQ(t.log.count("Recording start dropped"), 1);
}

// A stop and a new start while the first start is held: the first recorder
// is stopped, the second recording runs and owns the status.
TEST(RecordingSession, AStaleStartNeverDisturbsTheNewerRecording) {
    SessionTestState t;
    t.starter.hold = true;
    start_meeting_recording(t.app.state);
    t.starter.wait_requests(1);
    stop_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.recording_state() == RecordingState::Idle; }));
    // The first request is still held here. The new start is accepted all the same, because it is
    // the idle status that counts and not the recorder still opening.
    start_meeting_recording(t.app.state);
    const auto requests = t.starter.wait_requests(2);
    // One release for each of the two held requests; the test does not rely on which of them
    // finishes opening first.
    t.starter.release_one();
    t.starter.release_one();
    const auto opened = t.starter.wait_opened(2);
    ASSERT_TRUE(eventually([&] { return t.slot_filled(); }));
    ASSERT_TRUE(eventually([&] {
        // Recorders may open in another order than they were requested, so the first start's
        // recorder is found by its folder and not by its index.
        const auto first = requests[0].folder == opened[0].log->folder ? opened[0].log : opened[1].log;
        std::lock_guard lock(first->mutex);
        return first->stopped;
    }));
    {
        // The slot guard ends with this block, before the stop below has to empty the same slot.
        auto held_recording = t.state().lock_recording_slot();
        EXPECT_EQ((*held_recording)->folder, requests[1].folder);
    }
    EXPECT_EQ(t.recording_state(), RecordingState::Recording);
    stop_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
    EXPECT_EQ(t.handed[0].recording.folder, requests[1].folder);
}

TEST(RecordingSession, AFailedStartReturnsToIdleWithTheError) {
    SessionTestState t;
    t.starter.failure = AudioError::microphone_unavailable("busy");
    start_meeting_recording(t.app.state);
    // The checks after this line do not wait, so the error, the log line and the closed window
    // must be in place by the time the state reads Idle.
    ASSERT_TRUE(eventually([&] { return t.recording_state() == RecordingState::Idle; }));
    const std::string text = audio_error_text(*t.starter.failure);
    EXPECT_EQ(t.last_error(), "Could not start recording: " + text);
    EXPECT_EQ(t.log.count("Could not start recording: " + text), 1);
    // The start time is cleared as well, otherwise an idle status would still carry the time of a
    // recording that never ran.
    EXPECT_FALSE(t.recording_status().started_at.has_value());
    EXPECT_TRUE(has_call(t.windows->calls(), "close recorder"));
}

TEST(RecordingSession, AFailedRecorderStopIsReportedAndNothingIsProcessed) {
    SessionTestState t;
    t.starter.stop_outcome = [] {
        return std::expected<FinishedRecording, AudioError>(std::unexpected(AudioError::no_audio()));
    };
    start_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.slot_filled(); }));
    stop_meeting_recording(t.app.state);
    // The error is what can be waited for, as the hand-over count is meant to stay at zero. It
    // also makes the dereference on the next line valid.
    ASSERT_TRUE(eventually([&] { return t.last_error().has_value(); }));
    EXPECT_EQ(*t.last_error(), "Recording failed: " + audio_error_text(AudioError::no_audio()));
    EXPECT_EQ(t.recording_state(), RecordingState::Idle);
    EXPECT_EQ(t.handed_count(), 0U);
}

TEST(RecordingSession, ARecordWithoutRecorderFailsWithNoRecordingHandle) {
    SessionTestState t;
    auto record = std::make_shared<ActiveRecording>();
    // Runs the finishing task directly and blocks until it is done, so nothing needs polling. The
    // record is default-made and holds no recorder to stop.
    t.app.runtime->block_on(finish_recording_task(t.app.state, record, AppSettings{}));
    EXPECT_EQ(t.last_error(), "Recording failed: no recording handle");
    EXPECT_EQ(t.handed_count(), 0U);
    // The closing zero levels are sent on this failing path too, not only after a good stop.
    EXPECT_EQ(t.app.events->payloads("norv://levels").back(),
              R"({"mic":0.0,"system":0.0,"quickNote":0.0,"dictation":0.0})");
}

TEST(RecordingSession, StartsAreRefusedByTheirGuards) {
    enum class Guard { Quitting, Onboarding, OnboardingOpen, SelfTest, AlreadyRecording };
    for (Guard guard : {Guard::Quitting, Guard::Onboarding, Guard::OnboardingOpen, Guard::SelfTest,
                        Guard::AlreadyRecording}) {
        SCOPED_TRACE(static_cast<int>(guard));
        // Each guard gets a fresh state, so a flag set for one case cannot be what refuses the
        // start in the next.
        SessionTestState t;
        std::size_t expected_starts = 0;
        switch (guard) {
            case Guard::Quitting:
                (void)t.state().quit.begin_quitting();
                break;
            case Guard::Onboarding: {
                AppSettings settings = t.state().current_settings();
                settings.has_completed_onboarding = false;
                t.state().store_settings(settings);
                break;
            }
            case Guard::OnboardingOpen: {
                auto status = t.state().lock_status();
                status->onboarding_blocks_capture = true;
                break;
            }
            case Guard::SelfTest:
                t.state().recording_self_test = true;
                break;
            case Guard::AlreadyRecording:
                start_meeting_recording(t.app.state);
                ASSERT_TRUE(eventually([&] { return t.slot_filled(); }));
                // The start made here as preparation is a valid one and counts as one request; the
                // refused start below must not add a second.
                expected_starts = 1;
                break;
        }
        // Read after the guard is set up, so whatever the preparing start did to the counter is
        // already in the baseline. A refused start must leave it alone, as a change could make a
        // running recording look stale.
        const auto generation = t.state().recording_generation.load();
        start_meeting_recording(t.app.state);
        // A refusal gives no event to wait for. The pause gives a start that wrongly got through
        // time to show up as a request.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(t.starter.request_count(), expected_starts);
        EXPECT_EQ(t.state().recording_generation.load(), generation);
        // Only the two onboarding guards answer with the onboarding window; the other three must
        // not open it.
        const bool onboarding = guard == Guard::Onboarding || guard == Guard::OnboardingOpen;
        EXPECT_EQ(has_call(t.windows->calls(), "show onboarding"), onboarding);
        EXPECT_EQ(t.log.count("startRecording ignored — norv is quitting"), guard == Guard::Quitting ? 1 : 0);
        if (guard == Guard::AlreadyRecording) {
            stop_meeting_recording(t.app.state);
            ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
        }
    }
}

TEST(RecordingSession, TheConsentReminderIsANotificationOnlyWithoutTheOverlay) {
    struct Case {
        bool overlay;
        bool reminder;
        bool notified;
    };
    // With a reminder wanted, the notification appears only when the overlay is off. With the
    // overlay on there is a recorder window and no notification, and with both off there is
    // neither.
    for (const Case& c : {Case{false, true, true}, Case{true, true, false}, Case{false, false, false}}) {
        SessionTestState t;
        AppSettings settings = t.state().current_settings();
        settings.show_recorder_overlay = c.overlay;
        settings.consent_reminder = c.reminder;
        t.state().store_settings(settings);
        start_meeting_recording(t.app.state);
        ASSERT_TRUE(eventually([&] { return t.slot_filled(); }));
        const auto shown = t.app.desktop->notifications();
        EXPECT_EQ(shown.size(), c.notified ? 1U : 0U) << c.overlay << c.reminder;
        if (c.notified) {
            EXPECT_EQ(shown[0].body, "Do all participants know you are recording?");
        }
        EXPECT_EQ(has_call(t.windows->calls(), "create recorder 232x76"), c.overlay);
        stop_meeting_recording(t.app.state);
        ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
    }
}

TEST(RecordingSession, SystemAudioIsShownOnlyWhenItIsRecorded) {
    struct Case {
        SystemAudioSource source;
        bool recorder_has_track;
        bool at_start;
        bool once_open;
    };
    for (const Case& c : {Case{SystemAudioSource::Off, false, false, false},
                          Case{SystemAudioSource::DefaultOutput, false, true, false},
                          Case{SystemAudioSource::DefaultOutput, true, true, true}}) {
        SessionTestState t;
        // Holding the recorder keeps the time before it opens long enough to read what the status
        // says then.
        t.starter.hold = true;
        t.starter.system_track = c.recorder_has_track;
        AppSettings settings = t.state().current_settings();
        settings.system_audio_source = c.source;
        t.state().store_settings(settings);
        start_meeting_recording(t.app.state);
        t.starter.wait_requests(1);
        // Until the recorder is open the status can only follow the setting. In the second case it
        // says true here and turns false once the recorder opens without a system track.
        EXPECT_EQ(t.recording_status().has_system_audio, c.at_start);
        t.starter.release_one();
        ASSERT_TRUE(eventually([&] { return t.slot_filled(); }));
        ASSERT_TRUE(eventually([&] { return t.recording_status().has_system_audio == c.once_open; }));
        stop_meeting_recording(t.app.state);
        ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
    }
}

TEST(RecordingSession, LevelsAreSentOnlyWhenTheyChange) {
    SessionTestState t;
    start_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.app.events->count("norv://levels") > 0; }));
    // Each read of the levels is followed by the choice to send them or not:
    // three more reads, so at least two more choices.
    const std::shared_ptr<test::FakeRecorderLog> recorder = t.starter.wait_opened(1).at(0).log;
    const int reads = recorder->level_reads.load();
    // If 7 reads were counted above, this waits for 10. The last of them may still be undecided,
    // but the ones before it have had their chance to send.
    ASSERT_TRUE(eventually([&] { return recorder->level_reads.load() >= reads + 3; }));
    // The stand-in's levels never change: one event in all while it records.
    EXPECT_EQ(t.app.events->count("norv://levels"), 1U);
    EXPECT_EQ(t.app.events->payloads("norv://levels")[0],
              R"({"mic":0.25,"system":0.5,"quickNote":0.0,"dictation":0.0})");
    stop_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
}

TEST(RecordingSession, OffsetsAreWholeMillisecondsAndNeverNegative) {
    // From 100 s to 101.500999999 s is 1500.999999 ms, which is cut to 1500 and not rounded up to
    // 1501.
    EXPECT_EQ(recording_offset_ms({100, 0}, {101, 500'999'999}), 1500);
    EXPECT_EQ(recording_offset_ms({100, 900'000'000}, {100, 900'000'000}), 0);
    // The second time lies 100 s before the first, as after a clock change; the result is 0 and
    // not -100000.
    EXPECT_EQ(recording_offset_ms({200, 0}, {100, 0}), 0);
}

}  // namespace
}  // namespace norv

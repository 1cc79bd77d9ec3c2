// The meeting detector's events in the application: the detection prompt,
// the pending application, the end of a recording whose meeting ended, the
// never-for-this-app choice and the detector started over the state's probes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "brund-test/wait.h"
#include "dispatch_fixture.h"
#include "norv-app/lifecycle/settings_store.h"
#include "norv-app/shell/meeting_detection.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/session_services.h"
#include "norv-app/state/status.h"

namespace norv {
namespace {

using Calls = std::vector<std::string>;
using Kind = DetectorEvent::Kind;

// This application comes with a process id and the next one without, so the prompt is tried with
// both.
const DetectedApp zoom{"us.zoom.xos", "Zoom", 4242, false};
const DetectedApp teams{"com.microsoft.teams", "Microsoft Teams", std::nullopt, false};

// The tests hand events straight to the handler and write the recording state by hand, so apart
// from the test that starts a detector, no polling is involved.
class DetectionHandling : public test::Dispatch {
protected:
    // Returns a copy; the status lock is held just for this expression, so the handler can take it
    // again afterwards.
    std::optional<MeetingAppRef> pending() { return app.state->lock_status()->pending_app; }
    // Sets the state and the application under one lock without starting a session. The lock ends
    // with the helper, before an event is sent.
    void set_recording(RecordingState state, std::optional<MeetingAppRef> recording_app) {
        auto status = app.state->lock_status();
        status->recording.state = state;
        status->recording.app = std::move(recording_app);
    }
    RecordingState recording_state() { return app.state->lock_status()->recording.state; }
    // Changes a copy and passes it through apply_settings(), so the handler meets the settings as
    // the application would have stored them.
    void set_settings(const std::function<void(AppSettings&)>& change) {
        AppSettings settings = app.state->current_settings();
        change(settings);
        ASSERT_TRUE(apply_settings(*app.state, settings));
    }
    void event(Kind kind, const DetectedApp& detected) {
        meeting_detection_task(app.state, DetectorEvent{kind, detected});
    }
};

TEST_F(DetectionHandling, AStartOpensThePromptAndRecordsThePid) {
    // The counter is compared with its value before the event, so the test does not depend on
    // where it starts.
    const auto before = app.state->detection_prompt_counter.load();
    event(Kind::Started, zoom);
    EXPECT_EQ(pending(), (MeetingAppRef{"us.zoom.xos", "Zoom"}));
    EXPECT_EQ(windows->calls(), (Calls{"create detection 320x150"}));
    EXPECT_EQ(app.state->detection_prompt_counter.load(), before + 1);
    EXPECT_EQ(detected_app_pid("us.zoom.xos"), 4242u);
    // Neither a missing id nor an application that was never detected has a process id.
    EXPECT_EQ(detected_app_pid(std::nullopt), std::nullopt);
    EXPECT_EQ(detected_app_pid("com.example.never"), std::nullopt);
    // The recording start asks the same table.
    EXPECT_EQ(session_services(*app.state)->meeting_app_process_id("us.zoom.xos"), 4242u);

    // A later start replaces the pending application and opens the prompt again.
    event(Kind::Started, teams);
    EXPECT_EQ(pending(), (MeetingAppRef{"com.microsoft.teams", "Microsoft Teams"}));
    // The second start asks for the window again even though nothing closed the first.
    EXPECT_EQ(windows->calls().size(), 2u);
    EXPECT_EQ(app.state->detection_prompt_counter.load(), before + 2);
}

TEST_F(DetectionHandling, AStartIsNotOfferedBeforeOnboardingForAnIgnoredAppOrWhileRecording) {
    // detected_app_pid() takes no state, so ids noted by another test in the same process could
    // still be there. An application that the other tests here do not use keeps the empty lookups
    // meaningful.
    const DetectedApp slack{"com.tinyspeck.slackmacgap", "Slack", 99, false};
    set_settings([](AppSettings& s) { s.has_completed_onboarding = false; });
    event(Kind::Started, slack);
    // Refused before the pid is noted.
    EXPECT_EQ(detected_app_pid(slack.bundle_id), std::nullopt);

    set_settings([&](AppSettings& s) {
        s.has_completed_onboarding = true;
        s.ignored_app_ids = {slack.bundle_id};
    });
    event(Kind::Started, slack);
    EXPECT_EQ(detected_app_pid(slack.bundle_id), std::nullopt);

    // The order of the cases matters: this is the first start that notes the id 99, so the two
    // refusals before it could still expect none.
    set_settings([](AppSettings& s) { s.ignored_app_ids.clear(); });
    set_recording(RecordingState::Recording, std::nullopt);
    event(Kind::Started, slack);
    // While recording the pid is noted but nothing is shown.
    EXPECT_EQ(detected_app_pid(slack.bundle_id), 99u);
    EXPECT_EQ(pending(), std::nullopt);
    EXPECT_TRUE(windows->calls().empty());

    // A recording that is stopping does not hold the prompt back.
    set_recording(RecordingState::Stopping, std::nullopt);
    event(Kind::Started, slack);
    EXPECT_EQ(pending(), (MeetingAppRef{slack.bundle_id, "Slack"}));
    set_recording(RecordingState::Idle, std::nullopt);
}

TEST_F(DetectionHandling, AnEndWithdrawsThePromptAndStopsOnlyARecordingOfThatMeeting) {
    // A recording without an application is stopped when any meeting ends, because nothing ties it
    // to another one. A recording that names a different application goes on.
    const struct {
        const char* name;
        RecordingState state;
        std::optional<MeetingAppRef> recording_app;
        bool stopped;
    } cases[] = {
        {"a recording without an application", RecordingState::Recording, std::nullopt, true},
        {"a recording for the ended app", RecordingState::Recording, MeetingAppRef{"us.zoom.xos", "Zoom"},
         true},
        {"a recording for another app", RecordingState::Recording,
         MeetingAppRef{"com.microsoft.teams", "Microsoft Teams"}, false},
        {"no recording", RecordingState::Idle, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows->clear();
        // The prompt is opened for Teams while Zoom is the one that ends, so the withdrawal cannot
        // depend on the two matching.
        event(Kind::Started, teams);
        set_recording(c.state, c.recording_app);
        // Read after the start, which raises the counter too; the difference of 1 then belongs to
        // the end alone.
        const auto before = app.state->detection_prompt_counter.load();
        event(Kind::Ended, zoom);
        // Whatever the prompt was for, it goes.
        EXPECT_EQ(pending(), std::nullopt);
        EXPECT_EQ(app.state->detection_prompt_counter.load(), before + 1);
        const auto calls = windows->calls();
        EXPECT_NE(std::ranges::find(calls, "close detection"), calls.end());
        // The recorder window has to close exactly in the cases that stop the recording, so both
        // directions are checked at once.
        EXPECT_EQ(std::ranges::find(calls, "close recorder") != calls.end(), c.stopped);
        if (c.stopped) {
            // The stop may finish after the handler has returned, so the idle state is waited for.
            // In the other cases the state must simply be unchanged.
            EXPECT_TRUE(brund::test::wait_until([&] { return recording_state() == RecordingState::Idle; }));
        } else {
            EXPECT_EQ(recording_state(), c.state);
        }
        set_recording(RecordingState::Idle, std::nullopt);
    }
}

TEST_F(DetectionHandling, NeverForTheAppIgnoresItOnceAndWithdrawsThePrompt) {
    event(Kind::Started, zoom);
    windows->clear();
    ASSERT_TRUE(call("never_for_detected_app").answer());
    EXPECT_EQ(pending(), std::nullopt);
    EXPECT_EQ(windows->calls(), (Calls{"close detection"}));
    EXPECT_EQ(app.state->current_settings().ignored_app_ids, (std::vector<std::string>{"us.zoom.xos"}));

    // Already ignored: the list keeps one entry.
    set_settings([](AppSettings& s) { s.ignored_app_ids = {"com.hnc.Discord", "us.zoom.xos"}; });
    // The prompt is set directly because a start event for an application that is already ignored
    // would be refused and leave nothing pending.
    set_detection_prompt(*app.state, "us.zoom.xos", "Zoom");
    ASSERT_TRUE(call("never_for_detected_app").answer());
    EXPECT_EQ(app.state->current_settings().ignored_app_ids,
              (std::vector<std::string>{"com.hnc.Discord", "us.zoom.xos"}));

    // Nothing pending: only the window closes.
    windows->clear();
    // With nothing pending the counter still rises by one and the ignored list keeps its two
    // entries.
    const auto before = app.state->detection_prompt_counter.load();
    ASSERT_TRUE(call("never_for_detected_app").answer());
    EXPECT_EQ(windows->calls(), (Calls{"close detection"}));
    EXPECT_EQ(app.state->detection_prompt_counter.load(), before + 1);
    EXPECT_EQ(app.state->current_settings().ignored_app_ids.size(), 2u);
}

// A recording-stream probe that always reports the same Zoom stream.
class ZoomStreams final : public StreamSource {
public:
    // The stream's name leads the detector to the Zoom application, and 31337 is the process id
    // expected in the lookup afterwards.
    std::vector<RecordingStream> recording_streams() override { return {RecordingStream{{"zoom"}, 31337}}; }
};

TEST_F(DetectionHandling, TheDetectorStartsOverTheStatesProbesAndTheQuitStopsIt) {
    // Set before the detector is started so that it is built over this probe; the factory ignores
    // its argument.
    session_services(*app.state)->detector_probes.stream_source = [](std::uint32_t) {
        return std::make_unique<ZoomStreams>();
    };
    start_meeting_detection(app.state);
    // The detector works on its own time, so the test waits for the pending application instead of
    // sending an event.
    ASSERT_TRUE(brund::test::wait_until([&] { return pending().has_value(); }));
    EXPECT_EQ(pending(), (MeetingAppRef{"us.zoom.xos", "Zoom"}));
    EXPECT_EQ(detected_app_pid("us.zoom.xos"), 31337u);

    // The ignored list reaches the running detector.
    set_settings([](AppSettings& s) { s.ignored_app_ids = {"us.zoom.xos"}; });
    refresh_detector_config(*app.state);

    // Taking the detector moves its stop function out of the state, and the taker has to call it.
    // The slot is then empty and a second take returns nothing, so the detector cannot be stopped
    // twice this way.
    auto stop = take_meeting_detector(*app.state);
    ASSERT_TRUE(stop);
    stop();
    EXPECT_FALSE(app.state->lock_meeting_detector()->has_value());
    EXPECT_FALSE(take_meeting_detector(*app.state));
}

// The onboarding flag counts as a change along with the ignored list and browser detection, while
// the calendar addresses do not.
TEST(DetectorSettings, ComeFromTheSettingsAndChangeOnTheFieldsTheDetectorReads) {
    AppSettings settings;
    settings.ignored_app_ids = {"us.zoom.xos"};
    settings.detect_browser_meetings = true;
    const auto config = detector_config_from_settings(settings);
    EXPECT_EQ(config.ignored_app_ids, settings.ignored_app_ids);
    EXPECT_EQ(config.poll_interval, std::chrono::milliseconds(500));
    EXPECT_TRUE(config.detect_browser_meetings);

    AppSettings other = settings;
    EXPECT_FALSE(detector_settings_changed(settings, other));
    other.ignored_app_ids.push_back("com.hnc.Discord");
    EXPECT_TRUE(detector_settings_changed(settings, other));
    // Each variation starts again from the same settings, so exactly one field differs in every
    // comparison.
    other = settings;
    other.has_completed_onboarding = !settings.has_completed_onboarding;
    EXPECT_TRUE(detector_settings_changed(settings, other));
    other = settings;
    other.detect_browser_meetings = false;
    EXPECT_TRUE(detector_settings_changed(settings, other));
    other = settings;
    other.calendar_ics_urls = {"https://example.invalid/feed.ics"};
    EXPECT_FALSE(detector_settings_changed(settings, other));
}

}  // namespace
}  // namespace norv

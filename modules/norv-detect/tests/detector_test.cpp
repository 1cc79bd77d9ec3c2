/*
 * Follows a meeting from raw recording streams to Started and Ended events. Streams are mapped to
 * catalogue apps, one candidate is picked, and a phase machine turns the sequence of candidates
 * into events. These steps are tested first as plain functions, then together on a made-up clock,
 * and last on the real detector thread. A ProbeScript is the state shared between a test and its
 * fake probes, which answer from it and record how they were used. Most expected times rest on 2.5
 * s of presence before Started and 3 s of absence before Ended.
 */
#include "norv-detect/detector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "brund-test/wait.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Kind = DetectorEvent::Kind;

constexpr std::uint32_t own_pid = 777;

RecordingStream stream(std::vector<std::string> names, std::optional<std::uint32_t> pid = std::nullopt) {
    return RecordingStream{std::move(names), pid};
}

// What the probes answer, set by the test between polls; shared with the
// detector thread when one runs.
struct ProbeScript {
    // Guards streams, camera and the two plain counters when a detector thread runs. The atomic
    // members can be read by a test without it.
    std::mutex mutex;
    std::vector<RecordingStream> streams;
    bool camera = false;
    int camera_asks = 0;
    int camera_sources_made = 0;
    std::atomic<int> polls{0};
    // Set by the destructor of ScriptedStreams, so a test can see from outside that the detector
    // has let go of its probe.
    std::atomic<bool> stream_source_released{false};

    void set_streams(std::vector<RecordingStream> value) {
        std::lock_guard lock(mutex);
        streams = std::move(value);
    }
};

class ScriptedStreams final : public StreamSource {
public:
    explicit ScriptedStreams(std::shared_ptr<ProbeScript> script) : script_(std::move(script)) {}
    ~ScriptedStreams() override { script_->stream_source_released = true; }
    // Returns a copy made under the lock, so the detector can work on it while a test replaces the
    // list.
    std::vector<RecordingStream> recording_streams() override {
        std::lock_guard lock(script_->mutex);
        ++script_->polls;
        return script_->streams;
    }

private:
    std::shared_ptr<ProbeScript> script_;
};

class ScriptedCamera final : public CameraSource {
public:
    explicit ScriptedCamera(std::shared_ptr<ProbeScript> script) : script_(std::move(script)) {}
    // Counts the questions as well, so that tests can prove the camera is left alone when no
    // browser is recording.
    bool camera_in_use() override {
        std::lock_guard lock(script_->mutex);
        ++script_->camera_asks;
        return script_->camera;
    }

private:
    std::shared_ptr<ProbeScript> script_;
};

// The factories capture the shared_ptr by value, so the script lives as long as the detector holds
// them or a probe they made.
DetectorProbes scripted(const std::shared_ptr<ProbeScript>& script) {
    return DetectorProbes{
        .stream_source = [script](std::uint32_t) { return std::make_unique<ScriptedStreams>(script); },
        .camera_source =
            [script] {
                // Held while the camera is constructed. std::mutex is not recursive, so the
                // constructor of ScriptedCamera must not lock it too.
                std::lock_guard lock(script->mutex);
                ++script->camera_sources_made;
                return std::make_unique<ScriptedCamera>(script);
            },
        .own_pid = own_pid,
    };
}

// Polls a detector every 500 ms of a made-up clock and keeps the events
// with the poll number they came at.
struct Timeline {
    explicit Timeline(DetectorConfig config = {})
        : script(std::make_shared<ProbeScript>()), detector(std::move(config), scripted(script)) {}

    std::optional<DetectorEvent> poll() {
        // Poll n happens at start + n * 500 ms, so 2.5 s are 5 polls and 3 s are 6; the poll
        // numbers expected below follow from this.
        const auto event = detector.detector_poll(start + 500ms * polls);
        ++polls;
        return event;
    }
    // Polls `count` times; the events seen, as "<poll>:<Started|Ended> <bundle>".
    std::vector<std::string> run(int count) {
        std::vector<std::string> seen;
        for (int i = 0; i < count; ++i) {
            const int at = polls;
            if (const auto event = poll()) {
                seen.push_back(std::to_string(at) + ":" +
                               (event->kind == Kind::Started ? "Started " : "Ended ") + event->app.bundle_id);
            }
        }
        return seen;
    }

    // Must stay declared before detector: members are initialised in declaration order, and
    // detector is built from scripted(script).
    std::shared_ptr<ProbeScript> script;
    MeetingDetector detector;
    Instant start{std::chrono::seconds(1000)};
    int polls = 0;
};

// Zoom's first stream has no pid, so the first known one is kept. Where two names of a stream are
// in the catalogue, the first decides: Chrome, not Firefox. A stream without a known name appears
// once in shown, as "?" and its first name.
TEST(CollectMeetingApps, MapsStreamsToCatalogueRowsWithTheFirstPid) {
    const std::vector<RecordingStream> streams = {
        stream({"/usr/bin/zoom"}, std::nullopt),
        stream({"unknown-tool", "zoom"}, 12),  // the second name decides
        stream({"zoom"}, 13),                  // keeps the first pid: 12
        stream({"Mystery App", "also unknown"}, 14),
        stream({}, 15),              // no names: skipped
        stream({"slack"}, own_pid),  // the program's own: skipped
        stream({"/opt/google/chrome/chrome", "firefox"}, 20),
    };
    const auto active = collect_meeting_apps(streams, own_pid);
    const std::map<std::string, std::optional<std::uint32_t>> expected = {
        {"us.zoom.xos", 12},
        {"com.google.Chrome", 20},
    };
    EXPECT_EQ(active.by_bundle_id, expected);
    // The "unknown-tool" stream found Zoom by its second name, so it is not shown with "?".
    EXPECT_EQ(active.shown, (std::set<std::string>{"?Mystery App", "com.google.Chrome", "us.zoom.xos"}));
}

// The map sorts com.microsoft.teams before us.zoom.xos, yet Zoom is expected: the catalogue's
// order decides, not that of the keys. Discord is taken although its pid is missing.
// com.microsoft.teamsx shares the prefix but has no dot after it, so it matches nothing.
TEST(PickMeetingCandidate, HigherRowWinsBrowsersNeedTheCamera) {
    const auto catalogue = build_app_catalogue();
    const struct {
        std::map<std::string, std::optional<std::uint32_t>> active;
        bool camera;
        std::optional<DetectedApp> expected;
    } cases[] = {
        {{}, true, std::nullopt},
        {{{"com.microsoft.teams", 5}, {"us.zoom.xos", 9}},
         false,
         DetectedApp{"us.zoom.xos", "Zoom", 9, false}},
        {{{"org.mozilla.firefox", 3}}, false, std::nullopt},
        {{{"org.mozilla.firefox", 3}}, true, DetectedApp{"org.mozilla.firefox", "Firefox", 3, true}},
        {{{"org.mozilla.firefox", 3}, {"com.hnc.Discord", std::nullopt}},
         true,
         DetectedApp{"com.hnc.Discord", "Discord", std::nullopt, false}},
        // A key below a catalogue id (id plus a dot) makes that entry active.
        {{{"com.microsoft.teams.helper", 4}},
         false,
         DetectedApp{"com.microsoft.teams", "Microsoft Teams", 4, false}},
        {{{"com.microsoft.teamsx", 4}}, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_meeting_candidate(catalogue, c.active, c.camera), c.expected);
}

// A changed pid does not make a different app: zoom_other_pid neither restarts a wait nor replaces
// the pid of an active phase.
TEST(AdvanceDetection, FollowsTheTransitionTable) {
    using namespace detection_phase;
    const Instant t0{std::chrono::seconds(100)};
    const DetectedApp zoom{"us.zoom.xos", "Zoom", 1, false};
    const DetectedApp zoom_other_pid{"us.zoom.xos", "Zoom", 2, false};
    const DetectedApp teams{"com.microsoft.teams", "Microsoft Teams", 3, false};
    // The limits of 2500 ms and 3 s are inclusive. A different app starts its wait from now, even
    // if the old one was already due, and from Active it ends the old app at once, without the 3
    // s. An app that returns in Ending goes back to Active even after 10 s, so the candidate
    // counts before the elapsed time.
    const struct {
        const char* name;
        DetectionPhase before;
        std::optional<DetectedApp> candidate;
        Instant now;
        DetectionPhase after;
        std::optional<DetectorEvent> event;
    } cases[] = {
        {"idle stays", Idle{}, std::nullopt, t0, Idle{}, std::nullopt},
        {"idle to pending", Idle{}, zoom, t0, Pending{t0, zoom}, std::nullopt},
        {"pending gone", Pending{t0, zoom}, std::nullopt, t0 + 1s, Idle{}, std::nullopt},
        {"pending waits", Pending{t0, zoom}, zoom_other_pid, t0 + 2499ms, Pending{t0, zoom}, std::nullopt},
        {"pending fires with the poll's pid", Pending{t0, zoom}, zoom_other_pid, t0 + 2500ms,
         Active{zoom_other_pid}, DetectorEvent{Kind::Started, zoom_other_pid}},
        {"pending clock backwards", Pending{t0, zoom}, zoom, t0 - 10s, Pending{t0, zoom}, std::nullopt},
        {"pending switches", Pending{t0, zoom}, teams, t0 + 5s, Pending{t0 + 5s, teams}, std::nullopt},
        {"active to ending", Active{zoom}, std::nullopt, t0, Ending{t0, zoom}, std::nullopt},
        {"active stays", Active{zoom}, zoom_other_pid, t0, Active{zoom}, std::nullopt},
        {"active replaced", Active{zoom}, teams, t0, Pending{t0, teams}, DetectorEvent{Kind::Ended, zoom}},
        {"ending waits", Ending{t0, zoom}, std::nullopt, t0 + 2999ms, Ending{t0, zoom}, std::nullopt},
        {"ending ends", Ending{t0, zoom}, std::nullopt, t0 + 3s, Idle{}, DetectorEvent{Kind::Ended, zoom}},
        {"ending back", Ending{t0, zoom}, zoom_other_pid, t0 + 10s, Active{zoom}, std::nullopt},
        {"ending replaced", Ending{t0, zoom}, teams, t0 + 1s, Pending{t0 + 1s, teams},
         DetectorEvent{Kind::Ended, zoom}},
    };
    for (const auto& c : cases) {
        DetectionPhase phase = c.before;
        EXPECT_EQ(advance_detection(phase, c.candidate, c.now), c.event) << c.name;
        EXPECT_EQ(phase, c.after) << c.name;
    }
}

TEST(MeetingDetector, StartsAfterTwoAndAHalfSecondsAndEndsThreeSecondsAfterTheLastSighting) {
    Timeline timeline;
    timeline.script->set_streams({stream({"zoom"}, 42)});
    // Seen first at poll 0 (t=0); 2.5 s later is poll 5.
    EXPECT_EQ(timeline.run(10), std::vector<std::string>{"5:Started us.zoom.xos"});
    // A gap of 2 s (four polls missing) ends nothing.
    timeline.script->set_streams({});
    // The phase turns to Ending at poll 10. By poll 13 just 1.5 s have passed, and poll 14 returns
    // it to Active without an event.
    EXPECT_TRUE(timeline.run(4).empty());
    timeline.script->set_streams({stream({"zoom"}, 42)});
    EXPECT_TRUE(timeline.run(3).empty());
    // Missing from poll 17 on: ended at the first poll at least 3 s later, 23.
    timeline.script->set_streams({});
    // The 3 s run from the first poll without the app, not from the last one with it: 8.5 s + 3 s
    // = 11.5 s, which is poll 23.
    EXPECT_EQ(timeline.run(10), std::vector<std::string>{"23:Ended us.zoom.xos"});
}

// Zoom is pending with pid 1 from poll 0. From poll 3 on its streams have no pid and then 9, so
// poll 5 fires with 9.
TEST(MeetingDetector, StartedCarriesThePidOfTheFiringPoll) {
    Timeline timeline;
    timeline.script->set_streams({stream({"zoom"}, 1)});
    timeline.run(3);
    timeline.script->set_streams({stream({"zoom"}, std::nullopt), stream({"zoom"}, 9)});
    timeline.run(2);
    const auto started = timeline.poll();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->app, (DetectedApp{"us.zoom.xos", "Zoom", 9, false}));
}

// Zoom's arrival ends Teams in the same poll and begins a new wait, so Started comes at 6 + 5 =
// 11. In between no meeting is reported although both apps record.
TEST(MeetingDetector, AHigherAppTakesOverAndALowerOneIsNotOffered) {
    Timeline timeline;
    timeline.script->set_streams({stream({"teams"}, 1)});
    EXPECT_EQ(timeline.run(6), std::vector<std::string>{"5:Started com.microsoft.teams"});
    timeline.script->set_streams({stream({"teams"}, 1), stream({"zoom"}, 2)});
    EXPECT_EQ(timeline.run(7),
              (std::vector<std::string>{"6:Ended com.microsoft.teams", "11:Started us.zoom.xos"}));
    timeline.script->set_streams({stream({"zoom"}, 2), stream({"teams"}, 1), stream({"slack"}, 3)});
    EXPECT_TRUE(timeline.run(10).empty());
}

TEST(MeetingDetector, BrowsersNeedTheSettingAndTheCamera) {
    Timeline off;
    off.script->set_streams({stream({"firefox"}, 5)});
    EXPECT_TRUE(off.run(10).empty());
    EXPECT_EQ(off.script->camera_sources_made, 0);
    EXPECT_EQ(off.script->camera_asks, 0);

    Timeline on(DetectorConfig{.ignored_app_ids = {}, .detect_browser_meetings = true});
    on.script->set_streams({stream({"firefox"}, 5)});
    EXPECT_TRUE(on.run(6).empty());
    EXPECT_EQ(on.script->camera_asks, 6);
    // A Timeline runs no detector thread, so the test may write this without the mutex.
    on.script->camera = true;
    // The wait begins at poll 6, the first with the camera on, not when Firefox began to record: 6
    // + 5 = 11.
    const auto started = on.run(6);
    ASSERT_EQ(started, std::vector<std::string>{"11:Started org.mozilla.firefox"});
    on.script->camera = false;
    // Without the camera the browser is no candidate, although it still records. The 3 s run from
    // poll 12 to poll 18.
    EXPECT_EQ(on.run(7), std::vector<std::string>{"18:Ended org.mozilla.firefox"});
    EXPECT_EQ(on.script->camera_sources_made, 1);

    // Switching the setting off releases the camera probe; on again makes a new one.
    on.detector.replace_detector_config(DetectorConfig{});
    EXPECT_FALSE(on.detector.has_camera_source());
    on.detector.replace_detector_config(
        DetectorConfig{.ignored_app_ids = {}, .detect_browser_meetings = true});
    on.run(1);
    EXPECT_EQ(on.script->camera_sources_made, 2);
}

// Zoom is no browser, so the camera's answer could not change the choice.
TEST(MeetingDetector, NoBrowserMeansTheCameraIsNotAsked) {
    Timeline timeline(DetectorConfig{.ignored_app_ids = {}, .detect_browser_meetings = true});
    timeline.script->set_streams({stream({"zoom"}, 5)});
    timeline.run(8);
    EXPECT_EQ(timeline.script->camera_asks, 0);
}

// The phases advance as usual for an ignored app, and just the Started due at poll 5 is held back.
// A receiver therefore has to cope with an Ended that had no Started before it.
TEST(MeetingDetector, IgnoredAppStartsSilentlyButStillEnds) {
    Timeline timeline(DetectorConfig{.ignored_app_ids = {"us.zoom.xos"}});
    timeline.script->set_streams({stream({"zoom"}, 5), stream({"teams"}, 6)});
    // Zoom stays the candidate: Teams is not offered either.
    EXPECT_TRUE(timeline.run(12).empty());
    timeline.script->set_streams({});
    EXPECT_EQ(timeline.run(8), std::vector<std::string>{"18:Ended us.zoom.xos"});
    // Ignoring is exact: a differently cased id does not ignore.
    Timeline cased(DetectorConfig{.ignored_app_ids = {"US.ZOOM.XOS"}});
    cased.script->set_streams({stream({"zoom"}, 5)});
    EXPECT_EQ(cased.run(6), std::vector<std::string>{"5:Started us.zoom.xos"});
}

// The two streams test two separate filters: a known app under the program's own pid, and a
// foreign pid whose name is not in the catalogue.
TEST(MeetingDetector, OwnAndUnknownStreamsNeverBecomeCandidates) {
    Timeline timeline;
    timeline.script->set_streams({stream({"zoom"}, own_pid), stream({"arecord"}, 50)});
    EXPECT_TRUE(timeline.run(10).empty());
}

TEST(MeetingDetectorThread, SendsEventsAndClosesTheChannelWhenStopped) {
    auto script = std::make_shared<ProbeScript>();
    script->set_streams({stream({"zoom"}, 42)});
    // The interval of 0 is raised to a lower limit, so the thread does not spin.
    auto [handle, events] =
        start_meeting_detector(DetectorConfig{.ignored_app_ids = {}, .poll_interval = 0ns}, scripted(script));
    ASSERT_TRUE(handle.running());
    // Polls every 50 ms: Started after 2.5 s.
    auto started = events.receive_for(10s);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->kind, Kind::Started);
    EXPECT_EQ(started->app.pid, 42u);
    EXPECT_GE(script->polls.load(), 6);

    script->set_streams({});
    auto ended = events.receive_for(10s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->kind, Kind::Ended);

    stop_meeting_detector(handle);
    stop_meeting_detector(handle);
    // Read after the stop has returned: a thread still polling would raise the count and fail the
    // comparison below.
    const int polls_at_stop = script->polls.load();
    const auto after = events.receive_for(1s);
    // Closed, unlike a timeout, tells a receiver that no more events can come.
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), brund::ReceiveMissing::Closed);
    EXPECT_EQ(script->polls.load(), polls_at_stop);
    EXPECT_TRUE(script->stream_source_released.load());
}

// After its first poll the thread has the pause of one hour ahead of it. A return within 5 s shows
// that the pause can be interrupted, and the count of 1 that waking up leads to no further poll.
TEST(MeetingDetectorThread, StopEndsALongPauseAtOnceAndConfigChangesApply) {
    auto script = std::make_shared<ProbeScript>();
    auto [handle, events] =
        start_meeting_detector(DetectorConfig{.ignored_app_ids = {}, .poll_interval = 1h}, scripted(script));
    ASSERT_TRUE(brund::test::wait_until([&] { return script->polls.load() >= 1; }));
    const auto before = std::chrono::steady_clock::now();
    stop_meeting_detector(handle);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(script->polls.load(), 1);
}

TEST(MeetingDetectorThread, UpdatedConfigTakesEffectAtTheNextCycle) {
    auto script = std::make_shared<ProbeScript>();
    script->set_streams({stream({"zoom"}, 42)});
    auto [handle, events] = start_meeting_detector(
        DetectorConfig{.ignored_app_ids = {"us.zoom.xos"}, .poll_interval = 60ms}, scripted(script));
    // 60 polls have 59 pauses of 60 ms between them, 3.54 s in all, which is past the 2.5 s at
    // which Started would have come.
    ASSERT_TRUE(brund::test::wait_until([&] { return script->polls.load() >= 60; }, 20s));
    EXPECT_FALSE(events.try_receive());  // ignored: no Started
    update_detector_config(handle, DetectorConfig{.ignored_app_ids = {}, .poll_interval = 60ms});
    script->set_streams({});
    // The first event is Ended: Zoom became active while it was ignored, and lifting the rule
    // afterwards brings no late Started.
    auto ended = events.receive_for(10s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->kind, Kind::Ended);
}

// The thread learns of the closed channel when it tries to send. Started falls due after 2.5 s,
// about 50 polls at 50 ms, so the poll count shows that the thread worked on until then.
TEST(MeetingDetectorThread, DroppingTheReceiverEndsTheThread) {
    auto script = std::make_shared<ProbeScript>();
    script->set_streams({stream({"zoom"}, 42)});
    auto started =
        start_meeting_detector(DetectorConfig{.ignored_app_ids = {}, .poll_interval = 0ns}, scripted(script));
    auto handle = std::move(started.first);
    started.second.close();
    // The Started event cannot be sent: the thread ends by itself and drops its probes.
    EXPECT_TRUE(brund::test::wait_until([&] { return script->stream_source_released.load(); }, 20s));
    EXPECT_GE(script->polls.load(), 50);
    // Stopping still has to return normally when the thread has already ended by itself.
    stop_meeting_detector(handle);
}

}  // namespace
}  // namespace norv

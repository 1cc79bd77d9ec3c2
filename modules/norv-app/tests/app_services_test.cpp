/*
 * Starts the application's services on a test state with scripted speech, scripted AI and a host
 * that counts window requests, then checks what the start did. Results are read from the counters,
 * captured log lines, emitted events, the database and the suite folder. Much of the work runs on
 * other threads, so tests poll for a state and often wait for processing to go idle before they
 * count anything. The later tests call the settings effects and the recap backfill directly,
 * without starting the services.
 */
#include "norv-app/shell/app_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app_test_state.h"
#include "brund-graph/ai_sharing.h"
#include "brund-graph/change_bus.h"
#include "brund-test/log_capture.h"
#include "brund-test/wait.h"
#include "call_fakes.h"
#include "meeting_rows.h"
#include "norv-app/processing/call_handoff.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-audio/journal.h"
#include "norv-storage/repo_read.h"
#include "processing_fakes.h"
#include "tone_wav.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Atomic because a window request may arrive on another thread while the test polls the count.
struct ServiceCalls {
    std::atomic<int> main_window{0};
    std::atomic<int> onboarding{0};
    std::atomic<int> task_panel{0};
};

// A state whose services reach no network, no sound server and no model
// download, with a host that counts the windows asked for.
class ServicesFixture {
public:
    explicit ServicesFixture(brund::Env::Variables variables = {}, AppSettings settings = base_settings(),
                             std::shared_ptr<CallSuite> call_suite = nullptr)
        : log(std::move(variables)), app(options(log.env, std::move(settings))) {
        AppServicesHost host;
        // The callbacks hold their own share of the counters and no pointer to the fixture, so one
        // that outlives the fixture still counts into live memory.
        host.show_main_window = [calls = calls] {
            ++calls->main_window;
            return std::expected<void, std::string>{};
        };
        host.show_onboarding_window = [calls = calls] {
            ++calls->onboarding;
            return std::expected<void, std::string>{};
        };
        host.toggle_task_panel_window = [calls = calls] { ++calls->task_panel; };
        // A fixed answer in place of a look at the real machine. The first-window test expects
        // exactly this session type and system audio in the capabilities.
        host.audio_probe = [](const brund::Env&) {
            return AudioProbe{.session_type = "x11", .display = true, .system_audio = true};
        };
        host.call_suite = std::move(call_suite);
        handle = AppHandle{app.state, std::make_shared<AppServices>(std::move(host))};
    }

    static AppSettings base_settings() {
        AppSettings settings = test::AppTestOptions::default_test_settings();
        // A cloud engine: no model preparation; nothing listens on port 9.
        settings.transcription_engine = TranscriptionEngineSetting::OpenAi;
        settings.ollama_base_url = "http://127.0.0.1:9";
        settings.backend = AiBackendKind::Local;
        return settings;
    }

    // Static and separate from the constructor, so that a test needing a changed environment can
    // build its own state with the same scripted engines.
    static test::AppTestOptions options(brund::Env env, AppSettings settings) {
        ai::GeneratedSummary summary;
        // The recovery test compares the stored summary with this text to show that a recording
        // went through the whole run, so the two must change together.
        summary.summary_markdown = "## Summary\nRecovered.";
        summary.model = "scripted";
        test::AppTestOptions options;
        options.env = std::move(env);
        options.settings = std::move(settings);
        // Tests dereference suite_container without checking it, which holds because of this
        // option.
        options.with_suite_container = true;
        options.speech = test::scripted_speech(std::make_shared<test::ScriptedEngine>(
            std::vector<EngineSegment>{test::spoken(100, 900, "said before the kill")}));
        options.ai = test::scripted_ai(std::make_shared<test::ScriptedSummaryBackend>(summary),
                                       std::make_shared<test::ScriptedChat>("{}"));
        return options;
    }

    void start(std::vector<std::string> args = {"norv"}) { start_app_services(handle, args); }

    std::shared_ptr<ServiceCalls> calls = std::make_shared<ServiceCalls>();
    // The order of these members matters: the constructor passes log.env to the options of app, so
    // log must be built first. Destruction runs the other way, so handle and app go before the log
    // they write to.
    brund::test::EnvLog log;
    test::AppTestState app;
    AppHandle handle;
};

// Which window the first start opens, and whether the background services run.
TEST(FirstStart, OnboardingPreviewAndArgumentsChooseTheFirstWindow) {
    // Each case gets its own fixture, so the window counts start at zero and are exact. The forced
    // preview, for example, expects 0 main windows, 1 onboarding window and no background
    // services, although onboarding is complete.
    struct Case {
        const char* name;
        bool onboarded;
        std::optional<std::string> preview;
        std::vector<std::string> args;
        int main_window;
        int onboarding;
        bool background;
    };
    const std::vector<Case> cases = {
        {"onboarded", true, std::nullopt, {"norv"}, 1, 0, true},
        {"not onboarded", false, std::nullopt, {"norv"}, 0, 1, false},
        {"preview forced", true, "1", {"norv"}, 0, 1, false},
        {"preview true is no preview", true, "true", {"norv"}, 1, 0, true},
        {"preview with a space is no preview", true, "1 ", {"norv"}, 1, 0, true},
        {"background", true, std::nullopt, {"norv", "--background"}, 0, 0, true},
        {"panel", true, std::nullopt, {"norv", "--panel"}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        brund::Env::Variables variables;
        // Set only when the case gives a value, so the other cases test a variable that is absent
        // and not one that is empty.
        if (c.preview) variables["NORV_FIRST_VALUE_PREVIEW"] = *c.preview;
        AppSettings settings = ServicesFixture::base_settings();
        settings.has_completed_onboarding = c.onboarded;
        ServicesFixture f(variables, settings);
        f.start(c.args);
        EXPECT_EQ(f.calls->main_window.load(), c.main_window);
        EXPECT_EQ(f.calls->onboarding.load(), c.onboarding);
        EXPECT_EQ(f.handle.services->background_started.load(), c.background);
        // Capture is blocked exactly in the cases that open onboarding, so the expected value is
        // taken from that column.
        EXPECT_EQ(f.app.state->lock_status()->onboarding_blocks_capture, c.onboarding == 1);
        // The capabilities and the first snapshot come on every path.
        EXPECT_EQ(f.app.state->capabilities().session, std::optional<std::string>("x11"));
        EXPECT_TRUE(f.app.state->capabilities().system_audio);
        EXPECT_TRUE(f.app.state->capabilities().global_shortcuts);
        // A lower bound, because a start with background services may send further snapshots
        // before this line runs.
        EXPECT_GE(f.app.events->count("norv://snapshot"), 1u);
    }
}

TEST(FirstStart, DemoMeetingsAreInTheFirstSnapshot) {
    ServicesFixture f(brund::Env::Variables{{"NORV_DEMO", "1"}});
    f.start({"norv", "--background"});
    // Read without waiting: the demo meetings must already be in the state when the start returns.
    EXPECT_EQ(f.app.state->lock_status()->meetings->size(), 5u);
    const auto snapshots = f.app.events->payloads("norv://snapshot");
    ASSERT_FALSE(snapshots.empty());
    // The very first payload is searched, since a later snapshot with the meetings would not be
    // enough. The quotes inside the pattern make it match the title as a complete JSON string.
    EXPECT_NE(snapshots.front().find("\"Daily stand-up\""), std::string::npos);
    EXPECT_EQ(f.log.count("Demo data seeded"), 1);
}

TEST(FirstStart, FlagsBeforeOnboardingAreIgnoredAndLogged) {
    AppSettings settings = ServicesFixture::base_settings();
    settings.has_completed_onboarding = false;
    ServicesFixture f({}, settings);
    // Both flags arrive in one start, and each must be refused with its own log line. The panel
    // count of 0 below shows that the refusal was more than a message.
    f.start({"norv", "--dictate", "--task-panel"});
    EXPECT_EQ(f.log.count("--dictate ignored — norv is still starting up / onboarding"), 1);
    EXPECT_EQ(f.log.count("--task-panel ignored — norv is still starting up / onboarding"), 1);
    EXPECT_EQ(f.calls->task_panel.load(), 0);
    // Finishing onboarding starts the services; a flag then acts.
    start_background_services(f.handle);
    const std::vector<std::string> args = {"norv", "--task-panel"};
    handle_cli_args(f.handle, args, "/tmp");
    // The panel request need not have run when handle_cli_args returns, so the count is polled.
    EXPECT_TRUE(brund::test::wait_until([&] { return f.calls->task_panel.load() == 1; }));
}

TEST(FirstStart, ShouldShowMainWindowOnlyWithoutAWindowFlag) {
    struct Case {
        std::vector<std::string> args;
        bool show;
    };
    // Flags are matched whole and with their case: "--Background" and "--background=1" are no
    // window flags and still show the main window. The first argument counts as well, since
    // "--panel" alone hides it, and a link is not a flag.
    const std::vector<Case> cases = {
        {{}, true},
        {{"norv://tasks/new"}, true},
        {{"--panel"}, false},
        {{"x.norv", "--background"}, false},
        {{"--quick-note"}, false},
        {{"--task-panel"}, false},
        {{"--dictate"}, false},
        {{"--toggle-recording"}, false},
        {{"--Background"}, true},
        {{"--background=1"}, true},
    };
    for (const Case& c : cases) {
        // The message shows the last argument of a failing case; the empty list is handled apart
        // because back() on an empty vector is undefined.
        EXPECT_EQ(should_show_main_window(c.args), c.show) << (c.args.empty() ? "" : c.args.back());
    }
}

// A recording whose program was killed: its folder with the journal and
// audio, and no meeting.
fs::path killed_recording(const AppState& state) {
    // Call this before the services start, as the search for leftover recordings belongs to the
    // start. The folder path returned is what tests look the recovered meeting up by, since its id
    // is not known beforehand.
    const fs::path folder = state.folders.recordings_dir() / "rec-killed";
    fs::create_directories(folder);
    brund::test::write_file(folder / "me.wav", test::tone_wav(16000, 32000));
    JournalEntry journal;
    journal.started_at = brund::UtcTime{1'700'000'000, 0};
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(recording_sidecar_write(journal, folder));
    return folder;
}

TEST(BackgroundServices, AKilledRecordingIsRegisteredProcessedAndListedOnce) {
    ServicesFixture f;
    const fs::path folder = killed_recording(*f.app.state);
    f.start();
    // A second start of the services (finishing onboarding) changes nothing.
    start_background_services(f.handle);
    std::optional<Meeting> listed;
    ASSERT_TRUE(brund::test::wait_until([&] {
        const auto meetings = f.app.state->lock_status()->meetings;
        for (const Meeting& m : *meetings) {
            // The snapshot of the list may be replaced at any time, so the match is copied out for
            // use after the wait.
            if (m.recording_path == folder.string() && m.status == MeetingStatus::Ready) listed = m;
        }
        return listed.has_value();
    })) << "the recovered meeting never showed as ready";
    // Ready can show while other work is still queued. Counting before everything is idle could
    // miss a second meeting made by the repeated start.
    ASSERT_TRUE(wait_for_processing_idle(*f.app.state, brund::test::generous_deadline));
    int for_folder = 0;
    // Counted in the database rather than in the displayed list, so a duplicate row shows up even
    // if the list were to leave it out.
    const std::vector<Meeting> stored = fetch_meetings(f.app.state->db).value();
    for (const Meeting& m : stored) {
        if (m.recording_path == folder.string()) ++for_folder;
    }
    EXPECT_EQ(for_folder, 1);
    EXPECT_EQ(fetch_latest_summary(f.app.state->db, *listed->id).value()->markdown, "## Summary\nRecovered.");
    EXPECT_EQ(f.log.count("Found 1 orphaned recording(s) — attempting recovery"), 1);
}

TEST(BackgroundServices, ARunTheQuitInterruptedResumesOnceAcrossTwoStarts) {
    ServicesFixture f;
    const fs::path folder = f.app.state->folders.recordings_dir() / "rec-cut";
    fs::create_directories(folder);
    brund::test::write_file(folder / "me.wav", test::tone_wav(16000, 16000));
    // A failed meeting with exactly this error text stands for a run cut off by quitting. The
    // recording folder exists with its audio, so the resumed run has something to transcribe.
    const auto id = test::store_meeting(f.app.state->db, {.status = MeetingStatus::Failed,
                                                          .stage = ProcessingStage::Transcribing,
                                                          .error = std::string(quit_text::interrupted_run),
                                                          .recording_path = folder.string()});
    f.start();
    start_background_services(f.handle);
    f.start();  // the services' own guard, not the caller's, keeps it at one run
    ASSERT_TRUE(brund::test::wait_until(
        [&] { return test::stored_meeting(f.app.state->db, id).status == MeetingStatus::Ready; }));
    ASSERT_TRUE(wait_for_processing_idle(*f.app.state, brund::test::generous_deadline));
    // The services were asked to start three times above, yet this line may appear once only; a
    // second one would mean that the meeting was processed twice.
    EXPECT_EQ(f.log.count("Resuming processing of meeting " + std::to_string(id) + " (interrupted by quit)"),
              1);
    // The services themselves started once.
    EXPECT_EQ(f.log.count("the phone companion: not part of this version"), 1);
    // The start-up housekeeping published the sharing choice (off).
    const fs::path sharing =
        brund::graph::ai_sharing_switch_path(*f.app.state->suite_container, brund::SuiteApp::Norv);
    // The file is written in the background, so its existence is awaited before it is read. An
    // "off" reading alone would not prove that the choice had been published.
    EXPECT_TRUE(brund::test::wait_until([&] { return fs::exists(sharing); }));
    EXPECT_FALSE(brund::graph::ai_sharing_switch_read(*f.app.state->suite_container, brund::SuiteApp::Norv));
}

TEST(BackgroundServices, TheStartCatchesTheSuiteStoreUpOnMeetingsItLacks) {
    ServicesFixture f;
    const auto id = test::store_meeting(f.app.state->db, {.title = "Unpublished"});
    // The fake store starts with one node that matches no stored meeting and lacks the meeting
    // that is stored, so the start has to both retract and publish.
    f.app.suite->set_known_nodes({"deleted-meeting"});
    f.start();
    ASSERT_TRUE(
        brund::test::wait_until([&] { return !f.app.suite->known_nodes().contains("deleted-meeting"); }));
    // Read right after the retraction was seen, with no wait of its own. The test therefore relies
    // on the catch-up publishing missing meetings before it retracts the stale nodes.
    const auto published = f.app.suite->published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].meeting_id, id);
    EXPECT_EQ(f.log.count("brund: published 1 meeting(s) the graph did not know yet"), 1);
}

TEST(BackgroundServices, SuiteChangesRefreshTheListUntilTheQuitStopsTheSubscription) {
    ServicesFixture f;
    f.start();
    const std::uint64_t revision = f.app.state->lock_status()->graph_revision;
    // Written straight to the database, so the displayed list does not have it until something
    // makes the app load again. The bus is what has to do that here.
    const auto added = test::store_meeting(f.app.state->db, {.status = MeetingStatus::Ready});
    // A second bus object on the same suite folder plays the part of another program; its post has
    // to reach the subscription the services hold.
    brund::graph::ChangeBus bus(brund::Env::for_test(), *f.app.state->suite_container);
    bus.post();
    ASSERT_TRUE(brund::test::wait_until([&] {
        const auto meetings = f.app.state->lock_status()->meetings;
        return std::ranges::any_of(*meetings, [&](const Meeting& m) { return m.id == added; });
    })) << "a suite change did not refresh the meeting list";
    const std::uint64_t after_change = f.app.state->lock_status()->graph_revision;
    EXPECT_GT(after_change, revision);

    // Taking the stop function out of the state and calling it is how the test ends the
    // subscription without quitting the app.
    auto stop = f.app.state->take_background_services_stop();
    ASSERT_TRUE(stop);
    stop();
    // A subscriber of the test's own sees the next change; the stopped one
    // must not have counted it.
    std::atomic<int> seen{0};
    // The callback refers to seen, so own is declared after it and is destroyed first.
    auto own = bus.subscribe(std::nullopt, [&] { ++seen; });
    bus.post();
    ASSERT_TRUE(brund::test::wait_until([&] { return seen.load() >= 1; }));
    // Posted only after the first notice was seen, so two posts cannot merge into one and leave
    // the count at 1. The second round also gives a subscription that was still alive time to
    // raise the revision and fail the check below.
    bus.post();
    ASSERT_TRUE(brund::test::wait_until([&] { return seen.load() >= 2; }));
    EXPECT_EQ(f.app.state->lock_status()->graph_revision, after_change);
}

TEST(BackgroundServices, AChangeBusThatCannotStartIsTheLastErrorAndTheOthersRunOn) {
    // The change bus's watcher thread cannot start; the rest of the start goes on.
    brund::test::EnvLog log;
    // Built by hand because the thread starter has to be in the environment before the state is
    // made, and the fixture takes only variables. As in the fixture, log is declared before app
    // and outlives it.
    test::AppTestOptions options = ServicesFixture::options(
        log.env.with_thread_starter([](std::string_view name, std::function<void()> body)
                                        -> std::expected<std::thread, std::error_code> {
            // Only the thread with this name is refused, and the others start as usual. If the bus
            // renamed its thread, nothing would fail here and the log check below would find 0
            // lines.
            if (name == "brund-changebus")
                return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        }),
        ServicesFixture::base_settings());
    test::AppTestState app(std::move(options));
    const fs::path folder = killed_recording(*app.state);
    AppServicesHost host;
    // Only the probe is set; everything else in the host keeps its default, and the start must
    // still get through.
    host.audio_probe = [](const brund::Env&) { return AudioProbe{}; };
    AppHandle handle{app.state, std::make_shared<AppServices>(std::move(host))};
    const std::vector<std::string> args = {"norv"};
    start_app_services(handle, args);
    // The bus logs its own failure once; the state shows it as the last error.
    EXPECT_EQ(log.count("ChangeBus: could not start subscription thread:"), 1);
    const auto last_error = app.state->lock_status()->last_error;
    ASSERT_TRUE(last_error);
    EXPECT_NE(last_error->find("ChangeBus"), std::string::npos);
    // The processing resumed all the same.
    ASSERT_TRUE(brund::test::wait_until([&] {
        const std::vector<Meeting> stored = fetch_meetings(app.state->db).value();
        // The killed recording reaching Ready is the proof that recovery and processing went on
        // without the bus.
        for (const Meeting& m : stored) {
            if (m.recording_path == folder.string() && m.status == MeetingStatus::Ready) return true;
        }
        return false;
    }));
    ASSERT_TRUE(wait_for_processing_idle(*app.state, brund::test::generous_deadline));
}

TEST(BackgroundServices, CallHandOffsAreImportedAtStartAndWhenTheBusSignals) {
    auto suite = std::make_shared<test::FakeSuite>();
    ServicesFixture f({}, ServicesFixture::base_settings(), suite);
    // Puts a folder for the call under the hand-off root and makes the fake describe it. The fake
    // holds one hand-off, so a new offer replaces the last one. The track is written before its
    // description because the description includes the file's size.
    auto offer = [&](const std::string& call_id) {
        const fs::path dir = call_handoff_root(suite->folder.path()) / call_id;
        fs::create_directories(dir);
        brund::test::write_file(dir / "manifest.json", "{}");
        test::write_tone_track(dir / "a.wav", 1.0);
        suite->handoff.call_uuid = "uuid-" + call_id;
        suite->handoff.audio = true;
        suite->handoff.started_at = brund::UtcTime{1'700'000'000, 0};
        suite->handoff.tracks = {{"me", dir / "a.wav", "", 1000, true, fs::file_size(dir / "a.wav")}};
    };
    auto imported = [&](const std::string& call_id) {
        return brund::test::wait_until([&] {
            // The meeting is looked up by the plain call id, which is also the folder's name, and
            // not by the "uuid-" value placed in the hand-off. The lookup stays empty until the
            // import has stored the meeting.
            auto id = find_meeting_by_uuid(f.app.state->db, call_id).value();
            return id && test::stored_meeting(f.app.state->db, *id).status == MeetingStatus::Ready;
        });
    };
    offer("6ba7b810-9dad-41d1-80b4-00c04fd43001");
    f.start();
    ASSERT_TRUE(imported("6ba7b810-9dad-41d1-80b4-00c04fd43001"))
        << "the hand-off present at start was not imported";
    // The first import must be completely finished here, because the next offer overwrites the
    // hand-off it was reading.
    ASSERT_TRUE(wait_for_processing_idle(*f.app.state, brund::test::generous_deadline));

    // quav announces a hand-off with its event; the bus wakes the drain.
    offer("6ba7b810-9dad-41d1-80b4-00c04fd43002");
    {
        // The drain can read the events from its own thread, so they are set under the fake's
        // lock, and before the post that wakes it.
        std::lock_guard lock(suite->mutex);
        suite->events = {"6ba7b810-9dad-41d1-80b4-00c04fd43002"};
    }
    brund::graph::ChangeBus(brund::Env::for_test(), suite->folder.path()).post();
    ASSERT_TRUE(imported("6ba7b810-9dad-41d1-80b4-00c04fd43002"))
        << "the hand-off announced on the bus was not imported";
    ASSERT_TRUE(wait_for_processing_idle(*f.app.state, brund::test::generous_deadline));
    std::lock_guard lock(suite->mutex);
    // Compares the whole list, so a call imported twice, left out or taken in the wrong order
    // fails.
    EXPECT_EQ(suite->processed, (std::vector<std::string>{"6ba7b810-9dad-41d1-80b4-00c04fd43001",
                                                          "6ba7b810-9dad-41d1-80b4-00c04fd43002"}));
}

TEST(SettingsEffects, OnlyAChangedSharingChoiceWritesTheSwitch) {
    ServicesFixture f;
    const fs::path container = *f.app.state->suite_container;
    const fs::path file = brund::graph::ai_sharing_switch_path(container, brund::SuiteApp::Norv);
    AppSettings before = f.app.state->current_settings();
    AppSettings after = before;
    after.share_content_with_ai = true;
    apply_settings_effects(f.handle, before, after);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(brund::graph::ai_sharing_switch_read(container, brund::SuiteApp::Norv));

    // With the file gone, its return would reveal a write. The next change flips just the calendar
    // setting, so the file must stay away while the calendar flag in the services follows.
    fs::remove(file);
    AppSettings other = after;
    other.use_system_calendar = !after.use_system_calendar;
    apply_settings_effects(f.handle, after, other);
    EXPECT_FALSE(fs::exists(file)) << "a change of another setting wrote the switch";
    EXPECT_EQ(f.handle.services->system_calendar.load(), other.use_system_calendar);

    AppSettings off = other;
    off.share_content_with_ai = false;
    apply_settings_effects(f.handle, other, off);
    EXPECT_FALSE(brund::graph::ai_sharing_switch_read(container, brund::SuiteApp::Norv));
    // Turning sharing off has to write the file again with the choice off; leaving it missing is
    // not enough.
    EXPECT_TRUE(fs::exists(file));
}

TEST(SettingsEffects, AnUnwritableSwitchIsLoggedAsAWarning) {
    ServicesFixture f;
    // A file where the switch's folder belongs.
    brund::test::write_file(*f.app.state->suite_container / "ai-sharing", "not a folder");
    // A plain file in the folder's place makes the write fail for every user, which a test based
    // on permissions would not do for root.
    write_ai_sharing_switch(*f.app.state, true);
    EXPECT_EQ(f.log.count("AI sharing switch not written to the suite folder: "), 1);
}

TEST(SettingsEffects, AChangedArchiveSpanDerivesTheListsAgain) {
    ServicesFixture f;
    const auto added = test::store_meeting(f.app.state->db, {.status = MeetingStatus::Ready});
    AppSettings before = f.app.state->current_settings();
    AppSettings after = before;
    // One more than the current value, so the setting differs whatever the default is.
    after.task_auto_archive_weeks = before.task_auto_archive_weeks + 1;
    apply_settings_effects(f.handle, before, after);
    EXPECT_TRUE(brund::test::wait_until([&] {
        const auto meetings = f.app.state->lock_status()->meetings;
        return std::ranges::any_of(*meetings, [&](const Meeting& m) { return m.id == added; });
    }));
    // The services were never started, so no other refresh can raise the counter. Exactly 1 shows
    // that the change derived the lists a single time.
    EXPECT_EQ(f.app.state->lock_status()->graph_revision, 1u);
}

// Recaps written by a host that keeps them in memory.
struct RecapShelf {
    std::mutex mutex;
    std::set<std::string> present;
    std::vector<std::int64_t> written;
    std::optional<std::int64_t> failing;
};

// Copies the host, adds the recap callbacks and wraps it in new AppServices, while the app state
// stays shared. The handle passed in keeps its host without a recap writer.
AppHandle with_recaps(const AppHandle& handle, const std::shared_ptr<RecapShelf>& shelf) {
    AppServicesHost host = handle.services->host;
    host.recap_exists = [shelf](const AppState&, std::string_view uuid) {
        std::lock_guard lock(shelf->mutex);
        return shelf->present.contains(std::string(uuid));
    };
    host.write_recap = [shelf](AppState&, std::int64_t id) -> std::expected<void, std::string> {
        std::lock_guard lock(shelf->mutex);
        // An empty failing never equals an id, so writes succeed unless a test names the meeting
        // that must fail.
        if (shelf->failing == id) return std::unexpected("disk full");
        shelf->written.push_back(id);
        return {};
    };
    return AppHandle{handle.state, std::make_shared<AppServices>(std::move(host))};
}

TEST(RecapBackfill, WritesMissingRecapsOfMeetingsOnceAndOnlyWhileExportIsOn) {
    ServicesFixture f;
    auto shelf = std::make_shared<RecapShelf>();
    const AppHandle app = with_recaps(f.handle, shelf);
    const Database& db = f.app.state->db;
    const auto first = test::store_meeting(db, {.status = MeetingStatus::Ready});
    const auto exported = test::store_meeting(db, {.status = MeetingStatus::Ready});
    const auto note = test::store_meeting(db, {.kind = MeetingKind::Note, .status = MeetingStatus::Ready});
    const auto broken = test::store_meeting(db, {.status = MeetingStatus::Ready});
    // Presence is looked up by uuid, so the meeting needs one before it can be marked as already
    // exported.
    shelf->present.insert(ensure_meeting_uuid(db, exported).value());
    shelf->failing = broken;
    const fs::path marker = f.app.state->folders.data_dir / ".recaps-backfilled";

    AppSettings off = f.app.state->current_settings();
    off.export_recaps_to_sorle = false;
    f.app.state->store_settings(off);
    // With export off the backfill must leave no marker, or turning export on later would find the
    // work already marked as done.
    backfill_recaps_once(app);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(shelf->written.empty());

    AppSettings on = off;
    on.export_recaps_to_sorle = true;
    f.app.state->store_settings(on);
    backfill_recaps_once(app);
    // Of the four meetings, exported already has its recap, note is not a meeting by kind and
    // broken fails to write, which leaves first alone.
    EXPECT_EQ(shelf->written, std::vector<std::int64_t>{first});
    (void)note;
    // The marker is set although one recap failed, so a single failure does not keep the backfill
    // open.
    EXPECT_EQ(brund::test::read_file(marker), "1");
    EXPECT_EQ(f.log.count("recap backfill failed for " + std::to_string(broken) + ": disk full"), 1);
    EXPECT_EQ(f.log.count("Recap backfill: 1 meeting(s)"), 1);

    backfill_recaps_once(app);
    // The shelf does not add written recaps to present, so first still looks missing. Without the
    // marker it would be written again and the size would be 2.
    EXPECT_EQ(shelf->written.size(), 1u);
}

TEST(RecapBackfill, WithoutARecapWriterNoMarkerIsLeft) {
    ServicesFixture f;
    (void)test::store_meeting(f.app.state->db, {.status = MeetingStatus::Ready});
    // The fixture's host has no recap callbacks. Leaving no marker keeps the backfill due for a
    // later start that has a writer.
    backfill_recaps_once(f.handle);
    EXPECT_FALSE(fs::exists(f.app.state->folders.data_dir / ".recaps-backfilled"));
    EXPECT_EQ(write_missing_recaps(f.handle), 0);
}

}  // namespace
}  // namespace norv

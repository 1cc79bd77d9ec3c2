/*
 * Runs whole meetings through processing with scripted speech and AI services and checks what is
 * left behind: the stored meeting, transcript and summary, the live status, notices and webhooks.
 * A test takes a setup that works, changes the part it is about, and builds a fixture from it,
 * which creates the app state, a recording and a meeting in "processing". The run is then awaited,
 * or spawned when the test must act or keep a time limit meanwhile, and results are read
 * afterwards. Pointers to the fakes must be copied out before the setup is moved into the fixture.
 * Together the tests tell four endings apart: success, failure, quit, and a summary that waits.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <future>
#include <thread>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "norv-app/processing/run.h"
#include "norv-app/state/events.h"
#include "norv-app/state/snapshot.h"
#include "norv-core/events.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"
#include "processing_fakes.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

// The first test compares the stored summary and action item with these exact texts, so a change
// here needs the same change there.
ai::GeneratedSummary release_summary() {
    ai::GeneratedSummary summary;
    summary.summary_markdown = "## Summary\nThe release ships on Friday.";
    summary.model = "scripted";
    ai::DraftActionItem item;
    item.text = "Ship the release";
    item.assignee = "Me";
    item.kind = ActionItemKind::Task;
    summary.action_items.push_back(item);
    return summary;
}

// The optional audio steps are off, so the tests can expect exactly the scripted segment in the
// store. The backend is Local because the Integrated one makes a run wait when its model is
// missing; the tests about that case select it themselves.
AppSettings quiet_settings() {
    AppSettings settings = test::AppTestOptions::default_test_settings();
    settings.enable_diarization = false;
    settings.enable_echo_cancellation = false;
    settings.enable_noise_suppression = false;
    settings.enable_voice_activity_filter = false;
    settings.extract_speaker_clips = false;
    settings.backend = AiBackendKind::Local;
    return settings;
}

// A stored meeting in "processing" with a microphone track of a tone.
struct RunSetup {
    // Null until filled in, usually by `working_setup`.
    std::shared_ptr<test::ScriptedEngine> engine;
    std::shared_ptr<const ai::SummaryBackend> backend;
    // Its answer becomes the meeting title after a successful summary.
    std::shared_ptr<test::ScriptedChat> chat = std::make_shared<test::ScriptedChat>("Release planning");
    AppSettings settings = quiet_settings();
    brund::Env env = brund::Env::for_test();
    bool backend_valid = true;
    // The program's own summary back ends in place of the scripted ones.
    bool real_ai = false;
    // Every write of the run fails.
    bool read_only_database = false;
};

// One app state with one stored meeting, ready to be processed. The readers below go to the
// database at each call, so they show what the run stored and not what the test passed in.
class RunFixture {
public:
    // The options are built from `setup_`, because the parameter has been moved from by then.
    explicit RunFixture(RunSetup setup) : setup_(std::move(setup)), app(options(setup_)) {
        // The recording lies inside the app's own data directory and the folder holds nothing but
        // the microphone track, which the test on deleting audio relies on.
        folder = app.dir / "data" / "recordings" / "rec-1";
        std::filesystem::create_directories(folder);
        mic = folder / "me.wav";
        // Three seconds are enough for the scripted segment, which ends at 2.6 s.
        test::write_tone_track(mic, 3.0);
        Meeting meeting;
        meeting.title = "Meeting · Jan 1, 2026 at 9:00 AM";
        meeting.started_at = brund::UtcTime{1767258000, 0};
        meeting.created_at = meeting.started_at;
        // Stored as already in processing, so a run that can't write anything leaves exactly this
        // status behind.
        meeting.status = MeetingStatus::Processing;
        meeting.recording_path = folder.string();
        meeting.template_id = "general";
        // Written through `writer()` and not through the state's database: in the read-only test
        // the run's writes fail, but this row must exist first.
        auto id = insert_meeting(app.writer(), meeting);
        if (!id) throw std::runtime_error(id.error().message());
        meeting_id = *id;
    }

    // Describes a run with a microphone track and no track of other participants. The title is
    // marked as automatic, which permits the run to replace it with the AI title.
    MeetingRun run(bool summary_only = false) const {
        MeetingRun run;
        run.meeting_id = meeting_id;
        run.mic_track = mic;
        run.settings = setup_.settings;
        run.summary_template = general_template();
        run.title_is_automatic = true;
        run.summary_only = summary_only;
        return run;
    }

    // Blocks until the run has ended, so a test can read the outcome right after it. Tests that
    // must act during the run spawn it instead.
    void process(bool summary_only = false) {
        app.runtime->block_on(run_meeting_processing(app.state, run(summary_only)));
    }

    // The first dereference unwraps the result of the read and the second the row, which exists
    // because the constructor inserted it.
    Meeting meeting() const { return **fetch_meeting(app.state->db, meeting_id); }
    std::vector<TranscriptSegment> segments() const { return *fetch_segments(app.state->db, meeting_id); }
    // Only the result of the read is unwrapped, so a meeting without a summary gives an empty
    // optional that tests can check.
    std::optional<Summary> summary() const { return *fetch_latest_summary(app.state->db, meeting_id); }

private:
    // Static because it runs while `app` is still being constructed; it may use only the setup it
    // is given.
    static test::AppTestOptions options(const RunSetup& setup) {
        test::AppTestOptions options;
        options.env = setup.env;
        options.settings = setup.settings;
        options.read_only_database = setup.read_only_database;
        options.speech = test::scripted_speech(setup.engine);
        // With `real_ai` the AI services are left at their default, and the scripted backend, chat
        // and validity flag have no effect.
        if (!setup.real_ai) options.ai = test::scripted_ai(setup.backend, setup.chat, setup.backend_valid);
        return options;
    }

    // Must stay declared before `app`: members are initialized in declaration order, and `app` is
    // built from this one.
    RunSetup setup_;

public:
    test::AppTestState app;
    std::filesystem::path folder;
    std::filesystem::path mic;
    std::int64_t meeting_id = 0;
};

// The base for the tests: one recognized sentence and a summary that succeeds, so whatever a test
// changes is the only reason for a different outcome.
RunSetup working_setup() {
    RunSetup setup;
    setup.engine = std::make_shared<test::ScriptedEngine>(
        std::vector<EngineSegment>{test::spoken(200, 2600, "we ship the release on friday")});
    setup.backend = std::make_shared<test::ScriptedSummaryBackend>(release_summary());
    return setup;
}

TEST(MeetingProcessingRun, ACompleteRunStoresEverythingAndAnnouncesTheMeeting) {
    RunFixture fixture(working_setup());
    fixture.process();

    const Meeting meeting = fixture.meeting();
    EXPECT_EQ(meeting.status, MeetingStatus::Ready);
    // A finished run clears the stage. A stage that remains on a ready meeting means that the
    // summary is still waiting.
    EXPECT_FALSE(meeting.processing_stage.has_value());
    EXPECT_FALSE(meeting.processing_error.has_value());
    EXPECT_EQ(meeting.attempted_transcription_engine, "parakeet");
    EXPECT_EQ(meeting.title, "Release planning") << "the automatic title is replaced by the AI title";
    const auto segments = fixture.segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "we ship the release on friday");
    // The label comes from the track: speech from the microphone belongs to the user.
    EXPECT_EQ(segments[0].speaker_label, "me");
    ASSERT_TRUE(fixture.summary().has_value());
    EXPECT_EQ(fixture.summary()->markdown, "## Summary\nThe release ships on Friday.");
    const auto items = *fetch_action_items(fixture.app.state->db, fixture.meeting_id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "Ship the release");

    const auto notices = fixture.app.desktop->notifications();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Meeting ready");
    // The notice carries the new title, so the title must be replaced before the notice is built.
    EXPECT_EQ(notices[0].body, "“Release planning” has its transcript and summary.");
    const auto webhooks = fixture.app.webhooks->queued();
    ASSERT_EQ(webhooks.size(), 1u);
    EXPECT_EQ(webhooks[0].event, "meeting_completed");
    const auto published = fixture.app.suite->published();
    ASSERT_FALSE(published.empty());
    // Only the last entry has to be marked as completed; earlier ones may have been published
    // while the run was under way.
    EXPECT_TRUE(published.back().completed);
    // A lower bound, as the number of change events during a run is not part of what is tested.
    EXPECT_GE(fixture.app.events->count(event_name::meeting_changed), 1u);
    EXPECT_FALSE(fixture.app.state->lock_status()->processing_meeting_id.has_value())
        << "the stage is cleared at the end";
}

TEST(MeetingProcessingRun, NoSpeechFailsAndKeepsTheEarlierTranscript) {
    RunSetup setup = working_setup();
    // The engine succeeds with an empty list. The run itself must treat that as a failure, since
    // no error comes from the engine.
    setup.engine = std::make_shared<test::ScriptedEngine>(std::vector<EngineSegment>{});
    RunFixture fixture(std::move(setup));
    TranscriptSegment earlier;
    earlier.meeting_id = fixture.meeting_id;
    earlier.speaker_label = "me";
    earlier.start_ms = 0;
    earlier.end_ms = 1000;
    earlier.text = "an earlier transcript";
    // Stored before the run, to prove that an empty result doesn't replace it.
    ASSERT_TRUE(replace_transcript(fixture.app.state->db, fixture.meeting_id, std::vector{earlier}));

    fixture.process();

    const Meeting meeting = fixture.meeting();
    const std::string message =
        "The transcription engine returned no speech. Any previous transcript was kept.";
    EXPECT_EQ(meeting.status, MeetingStatus::Failed);
    // After a failure the stage stays set and tells where the run stopped, here before any summary
    // was tried.
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Transcribing);
    EXPECT_EQ(meeting.processing_error, message);
    ASSERT_EQ(fixture.segments().size(), 1u);
    EXPECT_EQ(fixture.segments()[0].text, "an earlier transcript");
    // The live status shows the stored message behind a fixed prefix.
    EXPECT_EQ(fixture.app.state->lock_status()->last_error, "Processing failed: " + message);
    const auto notices = fixture.app.desktop->notifications();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Processing failed");
    // The completion webhook belongs to successful runs, while the notice above appears for a
    // failure too.
    EXPECT_TRUE(fixture.app.webhooks->queued().empty());
}

TEST(MeetingProcessingRun, AFailedSummaryKeepsTheTranscriptAndRecordsTheSummaryStage) {
    RunSetup setup = working_setup();
    // Kept in a variable of its own because the test reads the recorded transcripts after the
    // setup is gone.
    auto failing = test::ScriptedSummaryBackend::failing(brund::ai::AiError::timed_out());
    setup.backend = failing;
    RunFixture fixture(std::move(setup));
    fixture.process();

    Meeting meeting = fixture.meeting();
    EXPECT_EQ(meeting.status, MeetingStatus::Failed);
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Summarizing);
    EXPECT_TRUE(meeting.processing_error.has_value());
    EXPECT_EQ(fixture.segments().size(), 1u) << "the transcript is saved before the summary";
    EXPECT_FALSE(fixture.summary().has_value());
    // Exactly one transcript means that the run asked once and did not repeat the request after
    // the timeout.
    EXPECT_EQ(failing->transcripts().size(), 1u);
    // Searched for and not compared, because the transcript may hold more than the bare sentence,
    // such as speaker labels.
    EXPECT_NE(failing->transcripts()[0].find("we ship the release on friday"), std::string::npos);
}

TEST(MeetingProcessingRun, ASummaryOnlyRunWithoutASavedTranscriptFailsWithoutTranscribing) {
    RunFixture fixture(working_setup());
    // Asks for the summary alone, although nothing has been transcribed for this meeting yet.
    fixture.process(true);
    const Meeting meeting = fixture.meeting();
    EXPECT_EQ(meeting.status, MeetingStatus::Failed);
    // The stage names the requested step, so the failure counts as one of the summary and not of
    // the transcription.
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Summarizing);
    EXPECT_EQ(meeting.processing_error,
              "The saved transcript is unavailable, so the summary cannot be retried safely.");
}

// Two states in one process: the quit of one stops its own run only.
TEST(MeetingProcessingRun, TwoStatesInOneProcessCloseTheirOwnGates) {
    RunSetup quitting_setup = working_setup();
    auto quitting_engine = quitting_setup.engine;
    RunFixture quitting(std::move(quitting_setup));
    RunSetup working = working_setup();
    auto working_engine = working.engine;
    RunFixture running(std::move(working));

    // Begun before either run, so the other state would be stopped as well if the two shared a
    // gate.
    quitting.app.state->speech_shutdown().begin();
    running.process();
    quitting.process();

    EXPECT_FALSE(running.app.state->speech_shutdown().requested());
    EXPECT_EQ(running.meeting().status, MeetingStatus::Ready);
    EXPECT_EQ(working_engine->calls.load(), 1);
    EXPECT_EQ(quitting.meeting().status, MeetingStatus::Failed);
    // The gate is checked before the engine is used, so a closed one costs no transcription at
    // all.
    EXPECT_EQ(quitting_engine->calls.load(), 0);
}

TEST(MeetingProcessingRun, AQuitBeforeTheRunRecordsTheQuitAndShowsNoNotice) {
    RunSetup setup = working_setup();
    auto engine = setup.engine;
    RunFixture fixture(std::move(setup));
    // The gate is closed before the run begins, so the run meets it at its first stage,
    // transcribing.
    fixture.app.state->speech_shutdown().begin();
    fixture.process();

    const Meeting meeting = fixture.meeting();
    EXPECT_EQ(meeting.status, MeetingStatus::Failed);
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Transcribing);
    // A quit is stored as a failed meeting with this text, which promises that processing
    // continues on the next start.
    EXPECT_EQ(meeting.processing_error,
              "norv quit while this meeting was being processed. Processing continues on the next start.");
    EXPECT_EQ(engine->calls.load(), 0);
    // Other failures show a notice; a quit does not.
    EXPECT_TRUE(fixture.app.desktop->notifications().empty());
    EXPECT_TRUE(fixture.segments().empty());
}

TEST(MeetingProcessingRun, AStepFailingWithTheTextStoppedIsAFailureNotAQuit) {
    RunSetup setup = working_setup();
    // The error text is the one word that could be mistaken for a stop. A run that recognized a
    // quit by its text and not by the gate would take the wrong path here.
    setup.backend = test::ScriptedSummaryBackend::failing(brund::ai::AiError::io("stopped"));
    RunFixture fixture(std::move(setup));
    fixture.process();

    const Meeting meeting = fixture.meeting();
    EXPECT_EQ(meeting.status, MeetingStatus::Failed);
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Summarizing);
    // The backend's text is stored unchanged, and the status and notice follow as for any other
    // failure.
    EXPECT_EQ(meeting.processing_error, "stopped");
    EXPECT_EQ(fixture.app.state->lock_status()->last_error, "Processing failed: stopped");
    const auto notices = fixture.app.desktop->notifications();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Processing failed");
}

// When the rows that record how a run ended cannot be written, the log says
// so and the meeting list still shows the run as ended, not as processing.
TEST(MeetingProcessingRun, AnOutcomeThatCannotBeStoredIsLoggedAndShownAsFailed) {
    // Both ways a run can end badly are covered, because each writes its own log line. `logged` is
    // the start of that line, to which the meeting id is added.
    struct Case {
        const char* name;
        bool quit_first;
        const char* logged;
    };
    for (const Case& c :
         {Case{"failed", false, "the failure of meeting"}, Case{"quit", true, "the quit of meeting"}}) {
        SCOPED_TRACE(c.name);
        // Collects the log of this case only; its environment is handed to the app through the
        // setup.
        brund::test::EnvLog log;
        RunSetup setup = working_setup();
        setup.env = log.env;
        setup.read_only_database = true;
        RunFixture fixture(std::move(setup));
        if (c.quit_first) fixture.app.state->speech_shutdown().begin();
        fixture.process();

        // The database can't say how the run ended, so the row keeps the status from the fixture.
        // The snapshot checked below must differ from it.
        EXPECT_EQ(fixture.meeting().status, MeetingStatus::Processing) << "nothing could be written";
        const std::string what = std::string(c.logged) + " " + std::to_string(fixture.meeting_id);
        // At least one line is required; the collected messages are printed when none is found.
        EXPECT_GE(log.count(what), 1) << ::testing::PrintToString(log.messages());
        const AppSnapshot shown = state_snapshot(*fixture.app.state);
        // The list is held by a pointer that may be empty, so this has to stop the case before the
        // search.
        ASSERT_TRUE(shown.meetings);
        const auto listed = std::find_if(shown.meetings->begin(), shown.meetings->end(),
                                         [&](const Meeting& m) { return m.id == fixture.meeting_id; });
        ASSERT_NE(listed, shown.meetings->end());
        EXPECT_EQ(listed->status, MeetingStatus::Failed);
        EXPECT_TRUE(listed->processing_error.has_value());
    }
}

// A summary that takes its time, so a quit can come while it runs.
class SlowSummaryBackend : public ai::SummaryBackend {
public:
    brund::Task<brund::ai::AiResult<ai::GeneratedSummary>> summarize(std::string_view,
                                                                     const Template&) const override {
        // Tells the test thread that the summary is under way, so the quit arrives during the call
        // and not before it.
        started.store(true);
        // Set however the call ends: its answer, an error or a cancellation.
        struct Ended {
            // A destructor sets the flag because a cancelled coroutine doesn't reach the lines
            // after its wait.
            std::atomic<bool>& flag;
            ~Ended() { flag.store(true); }
        } ended_guard{ended};
        // Much longer than the 5 ms steps in which the test polls `started`, so the quit comes
        // while this timer is still running.
        asio::steady_timer timer(co_await asio::this_coro::executor, 1500ms);
        co_await timer.async_wait(asio::use_awaitable);
        // Reached only when the wait ran to its end. `ended` without `answered` therefore means
        // that the call was cut short.
        answered.store(true);
        co_return release_summary();
    }
    // Atomic because the test thread polls while a runtime thread writes, and mutable because
    // `summarize` is const.
    mutable std::atomic<bool> started{false};
    mutable std::atomic<bool> ended{false};
    mutable std::atomic<bool> answered{false};
};

TEST(MeetingProcessingRun, AQuitDuringTheSummaryStopsTheRunAndWritesNothingMore) {
    RunSetup setup = working_setup();
    auto slow = std::make_shared<SlowSummaryBackend>();
    setup.backend = slow;
    RunFixture fixture(std::move(setup));
    // Spawned and not awaited in place, as the test thread has to begin the quit while the run is
    // busy.
    auto done = fixture.app.runtime->spawn(run_meeting_processing(fixture.app.state, fixture.run()));
    for (int i = 0; i < 1000 && !slow->started.load(); ++i) std::this_thread::sleep_for(5ms);
    // The polling gives up after 1000 × 5 ms = 5 s; without a started summary the rest would test
    // a different kind of quit.
    ASSERT_TRUE(slow->started.load());
    fixture.app.state->speech_shutdown().begin();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    // Passes on an exception from the run, if there was one.
    done.get();

    // The summary's call was ended without its answer, so nothing may follow.
    EXPECT_TRUE(slow->ended.load()) << "the summary still runs after the run ended";
    EXPECT_FALSE(slow->answered.load());
    const Meeting meeting = fixture.meeting();
    EXPECT_EQ(meeting.status, MeetingStatus::Failed);
    // The stage separates this from a quit during transcription: the transcript is already stored,
    // and only the summary is left to do.
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Summarizing);
    EXPECT_EQ(meeting.processing_error,
              "norv quit while this meeting was being processed. Processing continues on the next start.");
    EXPECT_EQ(fixture.segments().size(), 1u);
    EXPECT_FALSE(fixture.summary().has_value());
    EXPECT_TRUE(fixture.app.desktop->notifications().empty());
}

TEST(MeetingProcessingRun, AMissingBuiltInModelLeavesTheSummaryWaiting) {
    brund::test::TempDir ai_dir;
    RunSetup setup = working_setup();
    auto backend = std::make_shared<test::ScriptedSummaryBackend>(release_summary());
    setup.backend = backend;
    setup.settings.backend = AiBackendKind::Integrated;
    // Points the AI directory at a new empty one, so no built-in model is found, whatever is
    // installed on the machine.
    setup.env = brund::Env::for_test({{"BRUND_AI_DIR", ai_dir.path().string()}});
    RunFixture fixture(std::move(setup));
    fixture.process();

    const Meeting meeting = fixture.meeting();
    EXPECT_EQ(meeting.status, MeetingStatus::Ready);
    // Ready, with the summary stage still set and no error, is how a waiting summary is stored. A
    // failed one has the status Failed and a message.
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Summarizing);
    EXPECT_FALSE(meeting.processing_error.has_value());
    EXPECT_EQ(meeting.title, "Meeting · Jan 1, 2026 at 9:00 AM") << "no AI title while the summary waits";
    // The scripted backend would have answered, so an empty record proves that the run held back
    // the request.
    EXPECT_TRUE(backend->transcripts().empty());
    const auto notices = fixture.app.desktop->notifications();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Transcript ready");
}

// A loopback port that nothing listens on.
std::uint16_t closed_loopback_port() {
    asio::io_context io;
    // Port 0 lets the system choose a free port, which avoids clashes with a port already in use.
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Read before the acceptor is closed, since a closed one no longer has a local endpoint.
    const std::uint16_t port = acceptor.local_endpoint().port();
    acceptor.close();
    return port;
}

// Runs the meeting with a bound: a back end that cannot answer must not hold
// the run.
void process_within(RunFixture& fixture, std::chrono::seconds limit) {
    // Spawned so that the wait can be limited; `block_on` would hang together with a stuck run.
    auto done = fixture.app.runtime->spawn(run_meeting_processing(fixture.app.state, fixture.run()));
    // This leaves only the helper, not the calling test, which goes on with its own checks.
    ASSERT_EQ(done.wait_for(limit), std::future_status::ready) << "the run did not end";
    done.get();
}

TEST(MeetingProcessingRun, WithoutTheBuiltInModelTheTranscriptIsReadyAndTheSummaryWaitsVisibly) {
    brund::test::TempDir ai_dir;
    RunSetup setup = working_setup();
    // The same case as with the scripted backend above, now through the program's own AI services,
    // so the waiting state can't come from the fakes.
    setup.real_ai = true;
    setup.settings.backend = AiBackendKind::Integrated;
    setup.env = brund::Env::for_test({{"BRUND_AI_DIR", ai_dir.path().string()}});
    RunFixture fixture(std::move(setup));
    process_within(fixture, 60s);

    const Meeting meeting = fixture.meeting();
    EXPECT_EQ(meeting.status, MeetingStatus::Ready);
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Summarizing);
    EXPECT_FALSE(meeting.processing_error.has_value());
    EXPECT_EQ(fixture.segments().size(), 1u);
    EXPECT_FALSE(fixture.summary().has_value());
    const auto notices = fixture.app.desktop->notifications();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Transcript ready");
    // The live status is cleared although the stored stage remains: no work is going on, the
    // summary is merely outstanding.
    EXPECT_FALSE(fixture.app.state->lock_status()->processing_meeting_id.has_value());
}

TEST(MeetingProcessingRun, AnOllamaThatIsNotRunningFailsOnlyTheSummary) {
    RunSetup setup = working_setup();
    setup.real_ai = true;
    setup.settings.backend = AiBackendKind::Local;
    // A real address with a port that was just closed, so the connection is refused and the error
    // comes from the actual client.
    setup.settings.ollama_base_url = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
    RunFixture fixture(std::move(setup));
    process_within(fixture, 60s);

    const Meeting meeting = fixture.meeting();
    // An unreachable server is a failure with a message, unlike the missing built-in model, which
    // leaves the meeting ready.
    EXPECT_EQ(meeting.status, MeetingStatus::Failed);
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Summarizing) << "a retry redoes only the summary";
    // Only the start is compared because the port differs from run to run. The empty fallback
    // makes a missing error fail the check instead of being dereferenced.
    EXPECT_TRUE(meeting.processing_error.value_or("").starts_with("Could not reach Ollama at "))
        << meeting.processing_error.value_or("no error");
    EXPECT_EQ(fixture.segments().size(), 1u) << "the transcript stays";
    EXPECT_FALSE(fixture.summary().has_value());
    EXPECT_FALSE(fixture.app.state->lock_status()->processing_meeting_id.has_value());
}

TEST(MeetingProcessingRun, DeletingAudioAfterTranscriptionRemovesAnAudioOnlyFolder) {
    RunSetup setup = working_setup();
    // Applies once the transcript exists; the microphone track is then no longer needed for the
    // summary.
    setup.settings.delete_audio_after_transcription = true;
    RunFixture fixture(std::move(setup));
    fixture.process();
    const Meeting meeting = fixture.meeting();
    EXPECT_EQ(meeting.status, MeetingStatus::Ready);
    // The track was the only file there, so the folder goes with it.
    EXPECT_FALSE(std::filesystem::exists(fixture.folder));
    // The stored path is cleared too, or the meeting would point to a folder that no longer
    // exists.
    EXPECT_FALSE(meeting.recording_path.has_value());
}

TEST(MeetingProcessingRun, AFocusedWindowGetsNoNotice) {
    RunFixture fixture(working_setup());
    // Set before the run. The same setup without focus gets a "Meeting ready" notice in the first
    // test, so focus is the only difference.
    fixture.app.desktop->set_focused(true);
    fixture.process();
    EXPECT_EQ(fixture.meeting().status, MeetingStatus::Ready);
    EXPECT_TRUE(fixture.app.desktop->notifications().empty());
}

}  // namespace
}  // namespace norv

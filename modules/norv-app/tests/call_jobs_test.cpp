/*
 * Tests how call hand-offs become background jobs of the application, with scripted speech and AI
 * and a fake suite. start_call_import takes up the folders left behind as well as announced
 * events, while drain_call_recaps takes new events alone; a claim per call keeps the two from
 * importing one call twice. Those jobs end on their own, so their tests wait for the meeting and
 * then for idle. The quit tests instead build the import host themselves and run
 * call_import_process directly, because they need its outcome, and begin the speech shutdown
 * before or during it.
 */
#include "norv-app/processing/call_jobs.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <mutex>

#include "app_test_state.h"
#include "brund-test/wait.h"
#include "call_fakes.h"
#include "meeting_rows.h"
#include "norv-app/processing/call_handoff.h"
#include "norv-app/processing/call_import.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-asr/speech_shutdown.h"
#include "processing_fakes.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CallJobs : public ::testing::Test {
protected:
    explicit CallJobs(std::size_t blocking_threads = 2) : app{options(blocking_threads)} {}
    // For derived fixtures that need their own engines or AI. The app state is built from the
    // options at once, so they cannot be changed later in a constructor body.
    explicit CallJobs(test::AppTestOptions custom) : app{std::move(custom)} {}

    // Static because constructors call it before the fixture exists. The scripted engine gives one
    // segment per track, so a hand-off with two tracks ends with two segments.
    static test::AppTestOptions options(std::size_t blocking_threads = 2) {
        ai::GeneratedSummary summary;
        summary.summary_markdown = "## Summary\nThe call.";
        summary.model = "scripted";
        test::AppTestOptions options;
        options.blocking_threads = blocking_threads;
        options.settings.backend = AiBackendKind::Local;
        options.settings.transcription_engine = TranscriptionEngineSetting::Whisper;
        options.speech = test::scripted_speech(std::make_shared<test::ScriptedEngine>(
            std::vector<EngineSegment>{test::spoken(100, 900, "words")}));
        options.ai = test::scripted_ai(std::make_shared<test::ScriptedSummaryBackend>(summary),
                                       std::make_shared<test::ScriptedChat>("{}"));
        return options;
    }

    // An audio hand-off of one remote track and the user's.
    void offer(const std::string& call_id) {
        const fs::path dir = call_handoff_root(suite->folder.path()) / call_id;
        fs::create_directories(dir);
        brund::test::write_file(dir / "manifest.json", "{}");
        test::write_tone_track(dir / "a.wav", 1.0);
        test::write_tone_track(dir / "b.wav", 1.0);
        // Differs from the folder's name on purpose: the tests look the meeting up by call_id, the
        // name of the folder, and not by this value.
        suite->handoff.call_uuid = "uuid-" + call_id;
        suite->handoff.audio = true;
        suite->handoff.started_at = brund::UtcTime{1'700'000'000, 0};
        // Both tracks are written with the same arguments, so one size serves for both.
        const auto size = fs::file_size(dir / "a.wav");
        suite->handoff.tracks = {{"me", dir / "a.wav", "", 1000, true, size},
                                 {"others_1", dir / "b.wav", "Ada", 1000, false, size}};
    }

    // Gives nullopt as long as the import has not created its row, which lets the waiting loop
    // below call it from the start.
    std::optional<Meeting> call_meeting(const std::string& call_id) {
        auto id = find_meeting_by_uuid(app.state->db, call_id).value();
        if (!id) return std::nullopt;
        return test::stored_meeting(app.state->db, *id);
    }

    // The scan queues its jobs from the blocking pool: wait for the meeting.
    std::optional<Meeting> wait_ready(const std::string& call_id) {
        std::optional<Meeting> meeting;
        const bool ready = brund::test::wait_until([&] {
            meeting = call_meeting(call_id);
            return meeting && meeting->status == MeetingStatus::Ready;
        });
        if (!ready || !wait_for_processing_idle(*app.state, brund::test::generous_deadline))
            return std::nullopt;
        return meeting;
    }

    test::AppTestState app;
    std::shared_ptr<test::FakeSuite> suite = std::make_shared<test::FakeSuite>();
};

TEST_F(CallJobs, AHandoffLeftAtStartIsImportedThroughTheApplication) {
    offer("6ba7b810-9dad-41d1-80b4-00c04fd43007");
    suite->events = {"6ba7b810-9dad-41d1-80b4-00c04fd43007"};  // also announced: still one job
    start_call_import(app.state, suite);
    const auto meeting = wait_ready("6ba7b810-9dad-41d1-80b4-00c04fd43007");
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->app_source, std::string(quav_app_source));
    EXPECT_EQ(fetch_segments(app.state->db, *meeting->id).value().size(), 2u);
    EXPECT_EQ(fetch_latest_summary(app.state->db, *meeting->id).value()->markdown, "## Summary\nThe call.");
    EXPECT_FALSE(
        fs::exists(call_handoff_root(suite->folder.path()) / "6ba7b810-9dad-41d1-80b4-00c04fd43007"));
    // Exactly one entry, although the call was found both as a folder and as an event.
    EXPECT_EQ(suite->processed, std::vector<std::string>{"6ba7b810-9dad-41d1-80b4-00c04fd43007"});
    EXPECT_TRUE(fs::exists(*meeting->recording_path / fs::path("quav-call-result")));
    ASSERT_EQ(app.suite->published().size(), 1u);
    EXPECT_TRUE(app.suite->published()[0].completed);
    EXPECT_EQ(app.webhooks->queued().size(), 1u);
    // The claim ended with the job.
    EXPECT_TRUE(claim_call(app.state, "6ba7b810-9dad-41d1-80b4-00c04fd43007"));
}

TEST_F(CallJobs, AChangeOfTheStoreQueuesOnlyNewEventsNotEveryFolder) {
    offer("call-5");
    drain_call_recaps(app.state, suite);
    // Lets work that the drain may have queued come to its end, so that the missing meeting below
    // means something.
    ASSERT_TRUE(wait_for_processing_idle(*app.state, brund::test::generous_deadline));
    EXPECT_FALSE(call_meeting("call-5")) << "a folder without a new event waits for the next start";

    // The folder is the same as before; the event alone makes this second drain import it.
    suite->events = {"call-5"};
    drain_call_recaps(app.state, suite);
    EXPECT_TRUE(wait_ready("call-5"));
}

// The import's transcription, summary and title need the blocking pool too:
// with one pool thread, an import that held it while waiting for them would
// never end.
class CallJobsOnOneBlockingThread : public CallJobs {
protected:
    CallJobsOnOneBlockingThread() : CallJobs(1) {}
};

TEST_F(CallJobsOnOneBlockingThread, ACallImportCompletes) {
    offer("6ba7b810-9dad-41d1-80b4-00c04fd43009");
    start_call_import(app.state, suite);
    const auto meeting = wait_ready("6ba7b810-9dad-41d1-80b4-00c04fd43009");
    ASSERT_TRUE(meeting) << "the import did not end";
    EXPECT_EQ(fetch_segments(app.state->db, *meeting->id).value().size(), 2u);
    EXPECT_EQ(fetch_latest_summary(app.state->db, *meeting->id).value()->markdown, "## Summary\nThe call.");
    EXPECT_EQ(suite->processed, std::vector<std::string>{"6ba7b810-9dad-41d1-80b4-00c04fd43009"});
}

TEST_F(CallJobs, NoImportStartsWithoutASuiteOrInADemo) {
    offer("call-8");
    // The first state gets no suite at all. The second gets one but runs as a demo, and neither
    // may touch the hand-off.
    start_call_import(app.state, nullptr);

    // One thread each, so a scan started before the marker below would have
    // polled the suite by the time the marker's blocking step ran.
    test::AppTestOptions demo = options(1);
    demo.io_threads = 1;
    demo.env = brund::Env::for_test({{"NORV_DEMO", "1"}});
    test::AppTestState demo_app(std::move(demo));
    start_call_import(demo_app.state, suite);
    auto marker = []() -> brund::Task<void> {
        auto nothing = [] {};
        co_await brund::spawn_blocking(std::move(nothing));
    };
    // Returns after the marker's step has run on the single pool thread, so what was queued there
    // earlier has had its turn.
    demo_app.runtime->block_on(marker());

    // Not even a look at the suite is allowed in a demo, which is stricter than finding no
    // meeting.
    EXPECT_EQ(suite->polls.load(), 0);
    ASSERT_TRUE(wait_for_processing_idle(*demo_app.state, brund::test::generous_deadline));
    ASSERT_TRUE(wait_for_processing_idle(*app.state, brund::test::generous_deadline));
    EXPECT_FALSE(call_meeting("call-8"));
    EXPECT_TRUE(fetch_meetings(demo_app.state->db).value().empty());
    EXPECT_TRUE(fs::exists(call_handoff_root(suite->folder.path()) / "call-8" / "manifest.json"));
}

// A quit during the import is the import's stop, not the call's failure:
// the meeting is left as the quit found it and the hand-off stays, so the
// next start resumes the import.
TEST_F(CallJobs, AQuitBeforeTheTranscriptionStopsTheImport) {
    offer("call-q");
    auto host = make_call_import_host(app.state, suite, std::nullopt);
    // The shutdown begins before the import does. The import still creates its meeting and enters
    // the transcribing stage, and stops there with no segment stored.
    app.state->speech_shutdown().begin();
    const CallImportOutcome outcome =
        app.runtime->block_on(call_import_process(app.state->db, *host, "call-q"));

    ASSERT_EQ(outcome.kind, CallImportOutcome::Kind::Stopped) << describe(outcome);
    const auto meeting = call_meeting("call-q");
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->status, MeetingStatus::Processing);
    EXPECT_EQ(meeting->processing_stage, ProcessingStage::Transcribing);
    EXPECT_FALSE(meeting->processing_error) << *meeting->processing_error;
    EXPECT_TRUE(fetch_segments(app.state->db, *meeting->id).value().empty());
    EXPECT_TRUE(fs::exists(call_handoff_root(suite->folder.path()) / "call-q" / "manifest.json"));
}

// A summary that answers only once its call is cancelled; it says when it
// started and when it ended.
class HeldSummaryBackend : public ai::SummaryBackend {
public:
    brund::Task<brund::ai::AiResult<ai::GeneratedSummary>> summarize(std::string_view,
                                                                     const Template&) const override {
        // Reports the end from a destructor because a cancelled wait leaves the coroutine by an
        // exception and never reaches the return. Declared before started is set, it covers every
        // way out after that.
        struct Ended {
            std::promise<void>& done;
            ~Ended() { done.set_value(); }
        } ended_guard{ended};
        // A promise can be fulfilled once, so one backend serves a single summary; a second call
        // would throw here.
        started.set_value();
        // The hour stands for an AI that does not answer. Cancelling the coroutine cancels the
        // timer, and the wait then throws instead of returning.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await timer.async_wait(asio::use_awaitable);
        co_return ai::GeneratedSummary{};
    }
    // Mutable because summarize is const in the interface and still has to signal.
    mutable std::promise<void> started;
    mutable std::promise<void> ended;
};

class CallJobsWithAHeldSummary : public CallJobs {
protected:
    CallJobsWithAHeldSummary() : CallJobs(held_options()) {}

    static test::AppTestOptions held_options() {
        test::AppTestOptions custom = options();
        custom.ai = test::scripted_ai(held(), std::make_shared<test::ScriptedChat>("{}"));
        return custom;
    }
    static std::shared_ptr<HeldSummaryBackend> held() {
        // The backend is needed while the base class is being constructed and again in the test,
        // and both must get the same object. A static local gives that, but its promises are used
        // up after one test, so another test in the same process cannot share it.
        static auto backend = std::make_shared<HeldSummaryBackend>();
        return backend;
    }
};

TEST_F(CallJobsWithAHeldSummary, AQuitDuringTheSummaryStopsTheImportWithoutWaitingForTheAi) {
    offer("call-s");
    auto host = make_call_import_host(app.state, suite, std::nullopt);
    // Both futures are taken before the import is spawned, while no other thread uses the
    // promises.
    auto started = held()->started.get_future();
    auto ended = held()->ended.get_future();
    auto done = app.runtime->spawn(call_import_process(app.state->db, *host, "call-s"));
    // Waiting for this signal makes the quit fall within the summary and not before it.
    ASSERT_EQ(started.wait_for(brund::test::generous_deadline), std::future_status::ready);
    app.state->speech_shutdown().begin();
    ASSERT_EQ(done.wait_for(brund::test::generous_deadline), std::future_status::ready);
    const CallImportOutcome outcome = done.get();

    ASSERT_EQ(outcome.kind, CallImportOutcome::Kind::Stopped) << describe(outcome);
    // A wait of zero just looks at the state: the summary must already have ended when the import
    // returns, not some time later.
    EXPECT_EQ(ended.wait_for(0s), std::future_status::ready) << "the summary still runs";
    const auto meeting = call_meeting("call-s");
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->status, MeetingStatus::Processing);
    EXPECT_EQ(meeting->processing_stage, ProcessingStage::Summarizing);
    EXPECT_FALSE(meeting->processing_error) << *meeting->processing_error;
    // With both segments stored, a resumed import can go straight to the summary.
    EXPECT_EQ(fetch_segments(app.state->db, *meeting->id).value().size(), 2u) << "the transcript is kept";
    EXPECT_TRUE(fs::exists(call_handoff_root(suite->folder.path()) / "call-s" / "manifest.json"));
    EXPECT_TRUE(suite->processed.empty());
}

TEST(CallClaims, ACallIsClaimedOnceUntilReleased) {
    test::AppTestState app;
    auto claim = claim_call(app.state, "call-x");
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim_call(app.state, "call-x"));
    // These ids are empty, lead upward or contain a separator, so none names a folder directly
    // under the hand-off root. They are refused even though nobody holds them.
    for (const char* invalid : {"", "..", "a/b"}) EXPECT_FALSE(claim_call(app.state, invalid)) << invalid;
    // Releasing by hand ends the claim while the object still exists, so the next claim does not
    // depend on its destruction.
    claim->release();
    EXPECT_TRUE(claim_call(app.state, "call-x"));
}

TEST(CallClaims, TwoStatesInOneProcessKeepTheirOwnClaims) {
    test::AppTestState one;
    test::AppTestState two;
    auto held = claim_call(one.state, "call-shared");
    ASSERT_TRUE(held);
    auto other = claim_call(two.state, "call-shared");
    // Claims belong to the application state and not to the process, so the same call id can be
    // held once in each state.
    EXPECT_TRUE(other) << "a claim in one state held the call in the other";
    // The claim made in the second state has neither replaced nor ended the first one.
    EXPECT_FALSE(claim_call(one.state, "call-shared"));
}

}  // namespace
}  // namespace norv

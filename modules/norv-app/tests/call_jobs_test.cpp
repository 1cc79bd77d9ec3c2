#include "norv-app/processing/call_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app_test_state.h"
#include "call_fakes.h"
#include "meeting_rows.h"
#include "norv-app/processing/call_handoff.h"
#include "norv-app/processing/call_import.h"
#include "norv-app/processing/quit_resume.h"
#include "processing_fakes.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CallJobs : public ::testing::Test {
protected:
    explicit CallJobs(std::size_t blocking_threads = 2) : app{options(blocking_threads)} {}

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
        suite->handoff.call_uuid = "uuid-" + call_id;
        suite->handoff.audio = true;
        suite->handoff.started_at = brund::UtcTime{1'700'000'000, 0};
        suite->handoff.tracks = {{"me", dir / "a.wav", "", 1000}, {"others_1", dir / "b.wav", "Ada", 1000}};
    }

    std::optional<Meeting> call_meeting(const std::string& call_id) {
        auto id = find_meeting_by_uuid(app.state->db, call_id).value();
        if (!id) return std::nullopt;
        return test::stored_meeting(app.state->db, *id);
    }

    // The scan queues its jobs from the blocking pool: wait for the meeting.
    std::optional<Meeting> wait_ready(const std::string& call_id) {
        for (int i = 0; i < 400; ++i) {
            auto meeting = call_meeting(call_id);
            if (meeting && meeting->status == MeetingStatus::Ready &&
                wait_for_processing_idle(*app.state, 20s)) {
                return meeting;
            }
            std::this_thread::sleep_for(25ms);
        }
        return std::nullopt;
    }

    test::AppTestState app;
    std::shared_ptr<test::FakeSuite> suite = std::make_shared<test::FakeSuite>();
};

TEST_F(CallJobs, AHandoffLeftAtStartIsImportedThroughTheApplication) {
    offer("call-7");
    suite->events = {"call-7"};  // also announced: still one job
    start_call_import(app.state, suite);
    const auto meeting = wait_ready("call-7");
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->app_source, std::string(quav_app_source));
    EXPECT_EQ(fetch_segments(app.state->db, *meeting->id).value().size(), 2u);
    EXPECT_EQ(fetch_latest_summary(app.state->db, *meeting->id).value()->markdown, "## Summary\nThe call.");
    EXPECT_FALSE(fs::exists(call_handoff_root(suite->folder.path()) / "call-7"));
    EXPECT_EQ(suite->processed, std::vector<std::string>{"call-7"});
    EXPECT_TRUE(fs::exists(*meeting->recording_path / fs::path("quav-call-result")));
    ASSERT_EQ(app.suite->published().size(), 1u);
    EXPECT_TRUE(app.suite->published()[0].completed);
    EXPECT_EQ(app.webhooks->queued().size(), 1u);
    // The claim ended with the job.
    EXPECT_TRUE(claim_call(app.state, "call-7"));
}

// The import's transcription, summary and title need the blocking pool too:
// with one pool thread, an import that held it while waiting for them would
// never end.
class CallJobsOnOneBlockingThread : public CallJobs {
protected:
    CallJobsOnOneBlockingThread() : CallJobs(1) {}
};

TEST_F(CallJobsOnOneBlockingThread, ACallImportCompletes) {
    offer("call-9");
    start_call_import(app.state, suite);
    const auto meeting = wait_ready("call-9");
    ASSERT_TRUE(meeting) << "the import did not end";
    EXPECT_EQ(fetch_segments(app.state->db, *meeting->id).value().size(), 2u);
    EXPECT_EQ(fetch_latest_summary(app.state->db, *meeting->id).value()->markdown, "## Summary\nThe call.");
    EXPECT_EQ(suite->processed, std::vector<std::string>{"call-9"});
}

TEST_F(CallJobs, NoImportStartsWithoutASuiteOrInADemo) {
    offer("call-8");
    start_call_import(app.state, nullptr);

    test::AppTestOptions demo = options();
    demo.env = brund::Env::for_test({{"NORV_DEMO", "1"}});
    test::AppTestState demo_app(std::move(demo));
    start_call_import(demo_app.state, suite);

    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));
    EXPECT_FALSE(call_meeting("call-8"));
    EXPECT_TRUE(fetch_meetings(demo_app.state->db).value().empty());
    EXPECT_TRUE(fs::exists(call_handoff_root(suite->folder.path()) / "call-8" / "manifest.json"));
}

TEST(CallClaims, ACallIsClaimedOnceUntilReleased) {
    test::AppTestState app;
    auto claim = claim_call(app.state, "call-x");
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim_call(app.state, "call-x"));
    for (const char* invalid : {"", "..", "a/b"}) EXPECT_FALSE(claim_call(app.state, invalid)) << invalid;
    claim->release();
    EXPECT_TRUE(claim_call(app.state, "call-x"));
}

TEST(CallClaims, TwoStatesInOneProcessKeepTheirOwnClaims) {
    test::AppTestState one;
    test::AppTestState two;
    auto held = claim_call(one.state, "call-shared");
    ASSERT_TRUE(held);
    auto other = claim_call(two.state, "call-shared");
    EXPECT_TRUE(other) << "a claim in one state held the call in the other";
    EXPECT_FALSE(claim_call(one.state, "call-shared"));
}

}  // namespace
}  // namespace norv

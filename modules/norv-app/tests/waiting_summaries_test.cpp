/*
 * Checks that meetings left waiting for a summary are caught up, and that those not eligible stay
 * as they were. A test calls `start` to build the application with a scripted backend, stores
 * meeting rows, runs the catch-up and waits for processing to go idle before it reads the rows
 * back. The cases cover order and selection, a backend that cannot run, a failing backend and a
 * meeting already claimed.
 */
#include "norv-app/processing/waiting_summaries.h"

#include <gtest/gtest.h>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "meeting_rows.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-app/state/processing_claim.h"
#include "processing_fakes.h"

namespace norv {
namespace {
using namespace std::chrono_literals;
using test::MeetingRow;

// The eligible row that tests copy and then change in one respect. Its engine name is there to
// show that a run which makes just the summary leaves the transcription engine as it was.
const MeetingRow waiting{.stage = ProcessingStage::Summarizing, .engine = "parakeet", .with_segment = true};

class WaitingSummaries : public ::testing::Test {
protected:
    // Must come before `store` and the other helpers, which use `app`. Calling it again replaces
    // the application, as the table of backends below does.
    void start(std::shared_ptr<const ai::SummaryBackend> backend, AiBackendKind kind, bool valid = true) {
        test::AppTestOptions options;
        options.env = log.env;
        options.settings.backend = kind;
        options.ai = test::scripted_ai(std::move(backend), std::make_shared<test::ScriptedChat>("{}"), valid);
        app = std::make_unique<test::AppTestState>(std::move(options));
    }

    std::int64_t store(MeetingRow row) { return test::store_meeting(app->state->db, row); }
    Meeting stored(std::int64_t id) { return test::stored_meeting(app->state->db, id); }
    bool has_summary(std::int64_t id) { return fetch_latest_summary(app->state->db, id).value().has_value(); }

    // Declared before `app`, so it is destroyed after the application that logs into it.
    brund::test::EnvLog log;
    std::unique_ptr<test::AppTestState> app;
};

ai::GeneratedSummary answer() {
    ai::GeneratedSummary summary;
    summary.summary_markdown = "## Summary\nDone.";
    summary.model = "scripted";
    return summary;
}

// Five rows, two of them eligible. The note, the meeting that already has a summary and the failed
// one each differ from `waiting` in the one respect that should rule them out.
TEST_F(WaitingSummaries, CatchesUpEveryWaitingMeetingNewestFirst) {
    start(std::make_shared<test::ScriptedSummaryBackend>(answer()), AiBackendKind::Local);
    MeetingRow older = waiting, newer = waiting;
    older.started_seconds = 1'700'000'000;
    newer.started_seconds = 1'700'100'000;
    const auto a = store(older);
    const auto b = store(newer);
    MeetingRow note = waiting;
    note.kind = MeetingKind::Note;
    const auto n = store(note);
    MeetingRow summarized = waiting;
    summarized.with_summary = true;
    const auto s = store(summarized);
    MeetingRow failed = waiting;
    failed.status = MeetingStatus::Failed;
    failed.error = "earlier failure";
    const auto f = store(failed);

    catch_up_waiting_summaries(app->state);
    ASSERT_TRUE(wait_for_processing_idle(*app->state, 20s));

    // One copy of the messages, so both searches return iterators into the same vector and can be
    // compared for order.
    const auto lines = log.messages();
    const auto first = std::find(lines.begin(), lines.end(),
                                 "Meeting " + std::to_string(b) + ": catching up the waiting summary");
    const auto second = std::find(lines.begin(), lines.end(),
                                  "Meeting " + std::to_string(a) + ": catching up the waiting summary");
    ASSERT_NE(first, lines.end());
    ASSERT_NE(second, lines.end());
    EXPECT_LT(first, second);
    for (auto id : {a, b}) {
        const auto meeting = stored(id);
        EXPECT_EQ(meeting.status, MeetingStatus::Ready);
        // Success clears the stage, which is what stops the meeting from counting as waiting next
        // time.
        EXPECT_FALSE(meeting.processing_stage);
        EXPECT_FALSE(meeting.processing_error);
        EXPECT_EQ(meeting.attempted_transcription_engine, "parakeet");
        EXPECT_TRUE(has_summary(id));
    }
    // The rows passed over keep their stage or status. In particular an earlier failure is not
    // retried by the catch-up.
    EXPECT_FALSE(has_summary(n));
    EXPECT_EQ(stored(n).processing_stage, ProcessingStage::Summarizing);
    EXPECT_EQ(stored(s).processing_stage, ProcessingStage::Summarizing);
    EXPECT_EQ(stored(f).status, MeetingStatus::Failed);
    EXPECT_FALSE(has_summary(f));
}

// Two ways to be unable to run: the built-in backend without its model, and a local one whose
// configuration is not valid. Either way the meeting must stay waiting, not turn into a failure.
TEST_F(WaitingSummaries, NothingIsQueuedWhileTheBackendCannotRun) {
    struct Case {
        const char* name;
        AiBackendKind kind;
        bool valid;
    };
    const Case cases[] = {{"built_in_model_missing", AiBackendKind::Integrated, true},
                          {"backend_not_configured", AiBackendKind::Local, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(std::make_shared<test::ScriptedSummaryBackend>(answer()), c.kind, c.valid);
        const auto id = store(waiting);
        catch_up_waiting_summaries(app->state);
        // Read straight after the call with no wait: nothing may be claimed for processing at all.
        EXPECT_TRUE(processing_meeting_ids(*app->state).empty());
        EXPECT_EQ(stored(id).status, MeetingStatus::Ready);
        EXPECT_EQ(stored(id).processing_stage, ProcessingStage::Summarizing);
    }
}

// The status becomes Failed but the stage stays at Summarizing, so a retry can tell that the
// transcript is done and the summary is what is missing. The same error text goes to the row and
// to the log.
TEST_F(WaitingSummaries, AFailedSummaryKeepsTheStageForARetry) {
    start(test::ScriptedSummaryBackend::failing(brund::ai::AiError::empty_response()), AiBackendKind::Local);
    const auto id = store(waiting);
    catch_up_waiting_summaries(app->state);
    ASSERT_TRUE(wait_for_processing_idle(*app->state, 20s));
    const auto meeting = stored(id);
    EXPECT_EQ(meeting.status, MeetingStatus::Failed);
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Summarizing);
    EXPECT_EQ(meeting.attempted_transcription_engine, "parakeet");
    EXPECT_EQ(meeting.processing_error, "The model returned an empty response.");
    EXPECT_EQ(log.count("waiting summary failed: The model returned an empty response."), 1);
}

TEST_F(WaitingSummaries, AMeetingAlreadyQueuedIsLeftToItsJob) {
    start(std::make_shared<test::ScriptedSummaryBackend>(answer()), AiBackendKind::Local);
    const auto id = store(waiting);
    // Claims the meeting as another job would, with no work behind the claim. It is held in a
    // local to the end of the test, so the catch-up finds the meeting taken.
    auto other = take_processing_meeting(app->state, id);
    ASSERT_TRUE(other);
    catch_up_waiting_summaries(app->state);
    ASSERT_TRUE(wait_for_processing_idle(*app->state, 20s));
    // The scripted backend would have succeeded, so a missing summary means the meeting was
    // skipped, not that it failed.
    EXPECT_FALSE(has_summary(id));
    EXPECT_EQ(stored(id).status, MeetingStatus::Ready);
}

}  // namespace
}  // namespace norv

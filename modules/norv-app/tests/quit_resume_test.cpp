/*
 * Checks what becomes of meeting processing when the app quits and when it opens again. A quit
 * first waits for claims and the processing lock to clear; meetings still processing are then
 * marked failed with a reason, and those that failed only because a built-in model was missing are
 * later put back in line. These steps share the meeting rows, which the tests store directly and
 * read back after each call. The last two tests run the quit sequence itself and wait for its end
 * through the state's quit object.
 */
#include "norv-app/processing/quit_resume.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include "app_test_state.h"
#include "brund-ai/error.h"
#include "meeting_rows.h"
#include "norv-app/lifecycle/quit.h"
#include "norv-app/processing/queue.h"
#include "norv-app/state/quit.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using test::MeetingRow;
using test::store_meeting;
using test::stored_meeting;

// Idle needs both conditions at once, so each one is broken alone: first by a claim while the lock
// is free, then by the lock while nothing is claimed.
TEST(QuitWait, IsIdleOnlyWithoutClaimsAndWithTheLockFree) {
    test::AppTestState app;
    auto& state = *app.state;
    EXPECT_TRUE(wait_for_processing_idle(state, 0ms));

    // No meeting with id 7 is stored; the claim alone keeps the state busy.
    auto claim = claim_pending_processing(app.state, 7);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_processing_idle(state, 50ms));
    // A failed wait must have used its whole timeout, not given up at the first look.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    claim.release();

    auto held = state.processing_lock.try_lock();
    ASSERT_TRUE(held.owns());
    EXPECT_FALSE(wait_for_processing_idle(state, 30ms));
    // The job ends while the quit waits: the wait sees it.
    std::thread ender([&] {
        // The lock is freed after about 30 ms, far inside the 5 s the waiting side allows, so a
        // slow machine does not fail the test.
        std::this_thread::sleep_for(30ms);
        held.release();
    });
    EXPECT_TRUE(wait_for_processing_idle(state, 5s));
    // The thread refers to the local lock guard, so it has to end before the test's scope does.
    ender.join();
}

TEST(QuitMarks, OnlyClaimedMeetingsStillProcessingBecomeRetryable) {
    test::AppTestState app;
    auto& db = app.state->db;
    // Four rows tell the conditions apart: processing with a stage, processing without one,
    // claimed but already ready, and processing but never claimed.
    const auto summarizing = store_meeting(
        db,
        {.status = MeetingStatus::Processing, .stage = ProcessingStage::Summarizing, .engine = "whisper"});
    const auto no_stage = store_meeting(db, {.status = MeetingStatus::Processing});
    const auto already_ready = store_meeting(db, {.status = MeetingStatus::Ready});
    const auto unclaimed = store_meeting(db, {.status = MeetingStatus::Processing});
    // Holds the guards until the end of the test, so the claims still stand when the quit marks
    // the meetings.
    std::vector<PendingProcessingGuard> claims;
    // The last id belongs to no row and must be skipped without an error. Its L suffix gives it
    // the type of the stored ids, as the braced list needs a single type.
    for (auto id : {summarizing, no_stage, already_ready, 999'999L}) {
        claims.push_back(claim_pending_processing(app.state, id));
    }

    // Returns just the ids it changed: the ready meeting is left out despite its claim, and the
    // unclaimed one despite its status.
    EXPECT_EQ(mark_unfinished_on_quit(*app.state), (std::vector<std::int64_t>{summarizing, no_stage}));

    const auto a = stored_meeting(db, summarizing);
    EXPECT_EQ(a.status, MeetingStatus::Failed);
    EXPECT_EQ(a.processing_stage, ProcessingStage::Summarizing);
    EXPECT_EQ(a.attempted_transcription_engine, "whisper");
    EXPECT_EQ(a.processing_error, std::string(quit_text::interrupted_run));
    const auto b = stored_meeting(db, no_stage);
    // A row that had no stage yet gets Transcribing, the stage a retry can begin from, while a
    // stage already reached is kept as above.
    EXPECT_EQ(b.processing_stage, ProcessingStage::Transcribing);
    EXPECT_EQ(b.processing_error, std::string(quit_text::interrupted_run));
    EXPECT_EQ(stored_meeting(db, already_ready).status, MeetingStatus::Ready);
    EXPECT_EQ(stored_meeting(db, unclaimed).status, MeetingStatus::Processing);
}

// When the app opens, a row that still says Processing is left over from a run that has ended.
// Unlike the mark on quit, this one needs no claim and uses its own text.
TEST(QuitMarks, MeetingsLeftProcessingAtOpenFailWithTheEndedText) {
    test::AppTestState app;
    auto& db = app.state->db;
    const auto crashed = store_meeting(
        db,
        {.status = MeetingStatus::Processing, .stage = ProcessingStage::Summarizing, .engine = "parakeet"});
    const auto with_error =
        store_meeting(db, {.status = MeetingStatus::Processing, .error = "earlier reason"});
    // An empty row description stores a ready meeting, which must stay out of the count.
    const auto ready = store_meeting(db, {});

    EXPECT_EQ(mark_ended_processing(*app.state), 2);
    const auto a = stored_meeting(db, crashed);
    EXPECT_EQ(a.status, MeetingStatus::Failed);
    EXPECT_EQ(a.processing_stage, ProcessingStage::Summarizing);
    EXPECT_EQ(a.attempted_transcription_engine, "parakeet");
    EXPECT_EQ(a.processing_error, std::string(quit_text::ended_run));
    // The ended text only fills a missing error; a reason already stored is more exact and
    // survives.
    EXPECT_EQ(stored_meeting(db, with_error).processing_error, "earlier reason");
    EXPECT_EQ(stored_meeting(db, ready).status, MeetingStatus::Ready);
}

// Builds the error through the AI library's own message function, so the test text stays equal to
// the text a real failure stores, even if the wording changes.
std::string model_missing(std::string_view model) {
    return brund::ai::ai_error_message(brund::ai::AiError::model_unavailable(
        std::string(model) + ": download or repair the model in Settings"));
}

TEST(QuitResume, OnlyMeetingsThatFailedForTheBuiltInModelWaitAgain) {
    struct Case {
        const char* name;
        MeetingRow row;
        bool requeued;
    };
    // The one row that meets every condition. Each other case changes a single field of it, so a
    // wrong result points to one condition.
    const MeetingRow waiter{.status = MeetingStatus::Failed,
                            .stage = ProcessingStage::Summarizing,
                            .error = model_missing("qwen3.5-2b-q4"),
                            .engine = "parakeet",
                            .with_segment = true};
    // Works on a copy, so the changes of one case do not leak into the next.
    auto with = [&](auto change) {
        MeetingRow row = waiter;
        change(row);
        return row;
    };
    // The error has to match as a whole: dropping its last character is enough to be refused. The
    // messages for the 2b and 4b models count, while the 9b one has the same form and does not.
    const Case cases[] = {
        {"small_model", waiter, true},
        {"medium_model", with([&](MeetingRow& r) { r.error = model_missing("qwen3.5-4b-q4"); }), true},
        {"large_model", with([&](MeetingRow& r) { r.error = model_missing("qwen3.5-9b-q4"); }), false},
        {"one_character_off", with([&](MeetingRow& r) { r.error->pop_back(); }), false},
        {"note", with([](MeetingRow& r) { r.kind = MeetingKind::Note; }), false},
        {"no_transcript", with([](MeetingRow& r) { r.with_segment = false; }), false},
        {"has_summary", with([](MeetingRow& r) { r.with_summary = true; }), false},
        {"transcribing_stage", with([](MeetingRow& r) { r.stage = ProcessingStage::Transcribing; }), false},
    };
    test::AppTestState app;
    std::vector<std::int64_t> ids;
    // Stored in the order of the cases, so the same index finds a case and its row below.
    for (const auto& c : cases) ids.push_back(store_meeting(app.state->db, c.row));

    EXPECT_EQ(requeue_builtin_model_waiters(*app.state), 2);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto meeting = stored_meeting(app.state->db, ids[i]);
        // Waiting again means ready with the stage still at Summarizing and the error cleared. The
        // engine is kept, since the transcript it made is still in use.
        if (cases[i].requeued) {
            EXPECT_EQ(meeting.status, MeetingStatus::Ready);
            EXPECT_EQ(meeting.processing_stage, ProcessingStage::Summarizing);
            EXPECT_EQ(meeting.attempted_transcription_engine, "parakeet");
            EXPECT_FALSE(meeting.processing_error);
        } else {
            EXPECT_EQ(meeting.status, cases[i].row.status);
            EXPECT_EQ(meeting.processing_error, cases[i].row.error);
        }
    }
    // A second call finds nothing, because the first one cleared the errors it matches on.
    EXPECT_EQ(requeue_builtin_model_waiters(*app.state), 0);
}

// A quit wired to the state whose last step counts its runs, and whose
// process exit (the watchdog's, 4 s on) is only recorded.
QuitApp counted_quit(const std::shared_ptr<AppState>& state, std::shared_ptr<std::atomic<int>> sequences) {
    QuitShell shell;
    // The closure shares ownership of the counter, so it stays valid however long the quit keeps
    // its shell.
    shell.release_tray = [sequences] { ++*sequences; };
    shell.exit_process = [](int) {};
    QuitApp app = make_quit_app(state->env, state->shared_quit, std::move(shell));
    // The callers drop the returned QuitApp, so a later quit finds its way through this
    // registration on the state.
    register_quit_state(app, state);
    return app;
}

TEST(QuitExitRequest, IsRefusedUntilTheQuitSequenceHasFinished) {
    test::AppTestState app;
    auto sequences = std::make_shared<std::atomic<int>>(0);
    counted_quit(app.state, sequences);
    // The first request is refused, but it also starts the quit sequence. Once that has finished
    // the same request is let through, and the count of one shows that it did not start a second
    // run.
    EXPECT_FALSE(quit_on_exit_request(app.state));
    ASSERT_TRUE(app.state->quit.wait_done(5s));
    EXPECT_TRUE(quit_on_exit_request(app.state));
    EXPECT_EQ(sequences->load(), 1);
}

// The quit thread's closure stays alive until the test lets the thread end,
// as a thread that is slow to return would keep it.
TEST(QuitThread, HoldsNoStateOnceTheQuitHasFinished) {
    // may_end holds the quit thread back after its work is done; ended tells the test that the
    // thread has dropped its closure.
    auto may_end = std::make_shared<std::latch>(1);
    auto ended = std::make_shared<std::latch>(1);
    test::AppTestOptions options;
    options.env = options.env.with_thread_starter(
        [may_end, ended](std::string_view name,
                         std::function<void()> body) -> std::expected<std::thread, std::error_code> {
            // Only the quit thread is delayed; threads with other names start as usual.
            if (name != "norv-quit") return std::thread(std::move(body));
            return std::thread([may_end, ended, body = std::move(body)]() mutable {
                body();
                may_end->wait();
                // Destroys the closure before the count goes down, so whatever it still refers to
                // is released while the test's objects exist. The lambda is mutable for this
                // assignment.
                body = nullptr;
                ended->count_down();
            });
        });
    test::AppTestState app(options);
    counted_quit(app.state, std::make_shared<std::atomic<int>>(0));
    request_quit(app.state, QuitReason{QuitReasonKind::Menu});
    ASSERT_TRUE(app.state->quit.wait_done(5s));
    // A caller that returns once the quit finished ends the state here, while
    // what it refers to is still there.
    std::weak_ptr<AppState> weak = app.state;
    app.state.reset();
    // The quit thread is still blocked with its closure alive, so an owning pointer in there would
    // keep the state from expiring here.
    EXPECT_TRUE(weak.expired());
    may_end->count_down();
    ended->wait();
}

}  // namespace
}  // namespace norv

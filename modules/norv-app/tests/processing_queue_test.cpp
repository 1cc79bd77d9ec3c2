/*
 * Checks that processing jobs run one after another, that claims on meetings are counted and
 * released with their jobs, and that progress reports become the right status texts. Jobs are
 * small coroutines that write lines to a shared journal while the test thread waits for a number
 * of lines and compares their order. A claim is taken before its job is spawned and moves into the
 * job's frame, so its release follows the end of that frame, also when the body throws. The status
 * tests at the end need no jobs: they call the status functions directly and read the locked
 * status.
 */
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_test_state.h"
#include "norv-app/processing/queue.h"
#include "norv-app/state/status.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-core/events.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

// What the jobs did, in order, shared with the test thread.
struct Journal {
    // Guards `lines`, which the runtime's threads write and the test thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void add(std::string line) {
        {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
        }
        // Notified after the lock is released, so the woken test thread doesn't run straight into
        // a held mutex.
        changed.notify_all();
    }
    // Returns once at least `count` lines exist, or after 10 s with whatever there is. A stuck
    // queue thus shows up as a failed comparison of lines and not as a hanging test. Lines added
    // before the call count too, because the predicate is checked first.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return lines.size() >= count; });
        return lines;
    }
};

// The arguments are taken by value: the coroutine runs after the spawning expression has ended,
// and the shared pointer keeps the journal alive for it.
brund::Task<void> timed_job(std::shared_ptr<Journal> journal, std::string name,
                            std::chrono::milliseconds delay) {
    journal->add(name + " start");
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    // Suspending here gives another job the chance to start between the two lines, which is what
    // the order tests look for.
    co_await timer.async_wait(asio::use_awaitable);
    journal->add(name + " end");
}

// As a parameter the guard lives in the coroutine frame, so the claim is held through the last
// line and released only when the frame is destroyed, slightly after "end" is in the journal.
brund::Task<void> claimed_job(std::shared_ptr<Journal> journal, std::string name,
                              PendingProcessingGuard guard, std::chrono::milliseconds delay) {
    journal->add(name + " start");
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    journal->add(name + " end " + std::to_string(guard.entry().meeting_id));
}

// Throws after a suspension, so the exception leaves a resumed coroutine; `breaks_at_once` covers
// the throw without one.
brund::Task<void> failing_job(std::shared_ptr<Journal> journal, PendingProcessingGuard guard) {
    journal->add("failing start " + std::to_string(guard.entry().meeting_id));
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    co_await timer.async_wait(asio::use_awaitable);
    throw std::runtime_error("the body broke");
}

// The unreachable `co_return` is what makes this a coroutine. Without it the function would throw
// at the call itself, before `unless_shutdown` had a task to run.
brund::Task<int> breaks_at_once() {
    throw std::runtime_error("the work broke");
    co_return 0;
}

brund::Task<void> shielded_failing_job(std::shared_ptr<Journal> journal,
                                       std::shared_ptr<SpeechShutdown> gate) {
    journal->add("shielded start");
    (void)co_await gate->unless_shutdown(breaks_at_once());
    // Reached only if `unless_shutdown` swallowed the exception, so this line must be absent from
    // the journal.
    journal->add("shielded end");
}

TEST(ProcessingQueue, WorkThatThrowsUnderUnlessShutdownRethrowsAtOnceAndTheQueueRunsTheNextJob) {
    test::AppTestState app;
    auto journal = std::make_shared<Journal>();
    spawn_processing_job(app.state, "shielded",
                         shielded_failing_job(journal, app.state->shared_speech_shutdown()));
    spawn_processing_job(app.state, "next", timed_job(journal, "next", 1ms));
    // Three lines are due: one from the shielded job, which breaks off, and two from the next. If
    // the throw left the gate waiting, "next" would not start and the wait would run out.
    const auto lines = journal->wait_for(3);
    EXPECT_EQ(lines, (std::vector<std::string>{"shielded start", "next start", "next end"}));
}

TEST(ProcessingQueue, JobsRunOneAtATimeInSpawnOrder) {
    // Four threads make real overlap possible; with a single thread, some ordering mistakes could
    // stay hidden.
    test::AppTestState app(test::AppTestOptions{.io_threads = 4});
    auto journal = std::make_shared<Journal>();
    // The first job is the slowest: a queue that let the others start early
    // or in another order would interleave the lines.
    spawn_processing_job(app.state, "a", timed_job(journal, "a", 80ms));
    spawn_processing_job(app.state, "b", timed_job(journal, "b", 10ms));
    spawn_processing_job(app.state, "c", timed_job(journal, "c", 1ms));
    spawn_processing_job(app.state, "d", timed_job(journal, "d", 1ms));
    const auto lines = journal->wait_for(8);
    EXPECT_EQ(lines, (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start", "c end",
                                               "d start", "d end"}));
}

TEST(ProcessingQueue, ClaimsCountJobsPerMeetingUntilEachHasEnded) {
    test::AppTestState app;
    auto journal = std::make_shared<Journal>();
    // A claim counts from this call on, before any job is spawned, so a queued meeting is already
    // seen as pending.
    auto first = claim_pending_processing(app.state, 7);
    auto second = claim_pending_processing(app.state, 7);
    auto other = claim_pending_processing(app.state, 3);
    EXPECT_EQ(pending_processing_count(*app.state, 7), 2u);
    // Each meeting appears once, however many claims it has, and the ids are in ascending order:
    // 7, 7, 3 gives 3, 7.
    EXPECT_EQ(pending_processing_ids(*app.state), (std::vector<std::int64_t>{3, 7}));

    spawn_processing_job(app.state, "first", claimed_job(journal, "first", std::move(first), 1ms));
    // Holds the queue for 150 ms between the two jobs of meeting 7, which leaves time to read the
    // count when the first has ended and the second has not begun.
    spawn_processing_job(app.state, "gate", timed_job(journal, "gate", 150ms));
    spawn_processing_job(app.state, "second", claimed_job(journal, "second", std::move(second), 1ms));
    journal->wait_for(3);  // first ended, gate running
    EXPECT_EQ(pending_processing_count(*app.state, 7), 1u)
        << "the first job's end released its own claim only";

    journal->wait_for(6);
    // The job's frame goes right after its last line; give it that moment.
    for (int i = 0; i < 200 && pending_processing_count(*app.state, 7) != 0; ++i)
        std::this_thread::sleep_for(5ms);
    // The polling above ends after at most 200 × 5 ms = 1 s, so a claim that is never released
    // fails here instead of hanging.
    EXPECT_EQ(pending_processing_count(*app.state, 7), 0u);
    // Meeting 3 was claimed but given no job; its guard is still held by this test, so it stays
    // pending.
    EXPECT_EQ(pending_processing_ids(*app.state), (std::vector<std::int64_t>{3}));
    other.release();
    other.release();  // a second release changes nothing
    EXPECT_TRUE(pending_processing_ids(*app.state).empty());
}

TEST(ProcessingQueue, AFailingBodyFreesTheLockAndItsClaim) {
    test::AppTestState app;
    auto journal = std::make_shared<Journal>();
    spawn_processing_job(app.state, "failing", failing_job(journal, claim_pending_processing(app.state, 11)));
    spawn_processing_job(app.state, "next", timed_job(journal, "next", 1ms));
    const auto lines = journal->wait_for(3);
    EXPECT_EQ(lines, (std::vector<std::string>{"failing start 11", "next start", "next end"}));
    // No polling is needed: "next" could start only when the failing job was over, and its lines
    // are already in.
    EXPECT_EQ(pending_processing_count(*app.state, 11), 0u);
}

TEST(ProcessingQueue, AGuardMovedOverAnotherReleasesTheOverwrittenClaim) {
    test::AppTestState app;
    auto a = claim_pending_processing(app.state, 1);
    auto b = claim_pending_processing(app.state, 2);
    // The assignment must release the claim on meeting 1 before `a` takes over meeting 2.
    // Otherwise nothing would be left that could release meeting 1.
    a = std::move(b);
    EXPECT_EQ(pending_processing_ids(*app.state), (std::vector<std::int64_t>{2}));
    // The emptied guard must hold nothing, or its destructor would release meeting 2 a second
    // time.
    EXPECT_FALSE(b.holds());
    a.release();
    EXPECT_TRUE(pending_processing_ids(*app.state).empty());
}

TEST(ProcessingQueue, QuickNoteStatusShowsLoadingThenTranscribingAndEmitsOnlyOnChange) {
    test::AppTestState app;
    auto status = processing_status_closure(app.state);
    status(TranscriptionPhase::EngineReady, 0.0F);
    // Read now, because the later calls overwrite the stage.
    const auto stage_after_load = app.state->lock_status()->processing_stage;
    status(TranscriptionPhase::ModelDownload, 0.5F);  // same text: no second snapshot
    status(TranscriptionPhase::MicrophoneTranscription, 0.1F);
    status(TranscriptionPhase::SpeakerSeparation, 0.9F);  // "Transcribing…" again
    EXPECT_EQ(stage_after_load, "Loading transcription model…");
    EXPECT_EQ(app.state->lock_status()->processing_stage, "Transcribing…");
    // Four calls produce two different texts, loading and transcribing, so two snapshots are
    // expected.
    EXPECT_EQ(app.events->count(event_name::snapshot), 2u);
}

TEST(ProcessingQueue, TranscriptionProgressShowsThePhaseOfOneOrTwoTracks) {
    struct Case {
        TranscriptionPhase phase;
        bool two_tracks;
        const char* text;
    };
    // With one track the microphone phase gets a neutral text; with two tracks the text says whose
    // track it is. Speaker separation has its own text here, while the quick note closure above
    // shows "Transcribing…" for it.
    const Case cases[] = {
        {TranscriptionPhase::MicrophoneTranscription, false, "Transcribing…"},
        {TranscriptionPhase::MicrophoneTranscription, true, "Transcribing your microphone…"},
        {TranscriptionPhase::OthersTranscription, true, "Transcribing the other participants…"},
        {TranscriptionPhase::AudioPreparation, true, "Preparing audio…"},
        {TranscriptionPhase::SpeakerSeparation, false, "Separating speakers…"},
    };
    // One state serves all cases, so each report must replace the text left by the one before.
    test::AppTestState app;
    for (const auto& c : cases) {
        TranscriptionProgressReport report;
        report.meeting_id = 5;
        report.phase = c.phase;
        report.two_tracks = c.two_tracks;
        report.overall = 0.5;
        apply_transcription_progress(*app.state, report);
        EXPECT_EQ(app.state->lock_status()->processing_stage, c.text);
        EXPECT_EQ(app.state->lock_status()->processing_meeting_id, 5);
    }
    TranscriptionProgressReport download;
    download.meeting_id = 5;
    download.phase = TranscriptionPhase::ModelDownload;
    // Fraction and percentage describe the same progress, 0.42 and 42, and the text is expected to
    // show 42%.
    download.fraction = 0.42F;
    download.download_percent = 42;
    apply_transcription_progress(*app.state, download);
    EXPECT_EQ(app.state->lock_status()->processing_stage, "Downloading model… 42%");
    // A model download also marks the model as being prepared, which the clearing below must undo
    // together with the meeting id.
    EXPECT_TRUE(app.state->lock_status()->model.is_preparing);
    clear_processing_stage(*app.state);
    EXPECT_FALSE(app.state->lock_status()->processing_meeting_id.has_value());
    EXPECT_FALSE(app.state->lock_status()->model.is_preparing);
}

}  // namespace
}  // namespace norv

/*
 * Runs a streamed answer on a real runtime and watches it from the test thread. A provider with
 * timed pauses sends pieces to a sink, which collects them in the fixture under a mutex, while a
 * future carries the final outcome. The cancel signal has two ends: the receiver moves into the
 * run, and the test must hold the sender for as long as the run should go on, because dropping it
 * cancels as well.
 */
#include "norv-ai/qa_stream.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "brund-test/runtime.h"
#include "brund-test/wait.h"

namespace norv::ai {
namespace {

using namespace std::chrono_literals;
using brund::Task;
using brund::ai::AiResult;
using brund::ai::ChatRequest;

// Streams its pieces with a pause before each; counts the streams that
// ran to their end.
class PacedProvider final : public brund::ai::ChatProvider {
public:
    PacedProvider(std::vector<std::string> pieces, std::chrono::milliseconds pause)
        : pieces_(std::move(pieces)), pause_(pause) {}

    std::string display_name() const override { return "paced"; }
    // Ample for the three-line meeting, so the whole transcript is sent and each line is a passage
    // of its own.
    std::size_t context_char_budget() const override { return 12000; }
    // A run that used this call instead of the stream would hand on no pieces and give an empty
    // answer.
    Task<AiResult<std::string>> complete(ChatRequest) const override { co_return std::string(); }

    Task<AiResult<std::string>> complete_stream(ChatRequest, brund::ai::DeltaSink on_delta) const override {
        // Counted however the stream ends: all pieces, an error or a cancellation.
        struct Ended {
            std::atomic<int>& count;
            ~Ended() { ++count; }
        } ended_guard{ended};
        std::string whole;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (const std::string& piece : pieces_) {
            // The pause comes before the piece, so there is time to cancel even before the first
            // one. A run cancelled during the wait leaves the coroutine here: the guard counts it
            // as ended, but it does not reach the finished counter.
            timer.expires_after(pause_);
            co_await timer.async_wait(asio::use_awaitable);
            on_delta(piece);
            whole += piece;
        }
        ++finished;
        co_return whole;
    }

    // Both counters are atomic because the test thread polls them while the stream runs on the
    // runtime, and mutable because streaming is a const call.
    mutable std::atomic<int> finished{0};
    mutable std::atomic<int> ended{0};

private:
    std::vector<std::string> pieces_;
    std::chrono::milliseconds pause_;
};

MeetingQuestion short_meeting() {
    MeetingQuestion q;
    q.meeting_id = 3;
    q.title = "Sync";
    q.question = "What was decided?";
    for (int i = 0; i < 3; ++i) {
        TranscriptSegment s;
        s.id = i + 1;
        s.meeting_id = 3;
        s.speaker_label = "me";
        s.start_ms = i * 1000;
        s.text = "line " + std::to_string(i);
        q.segments.push_back(s);
    }
    return q;
}

class StreamingTest : public ::testing::Test {
protected:
    void SetUp() override { runtime = brund::test::start_runtime(2, 1); }

    std::future<StreamOutcome> start(std::shared_ptr<const brund::ai::ChatProvider> provider,
                                     CancelReceiver cancel,
                                     std::shared_ptr<const SegmentIndex> index = nullptr) {
        // The sink runs on the runtime's threads, hence the lock. It copies each piece into a
        // string, since the view need not outlast the call. It also captures the fixture, so a run
        // must not deliver pieces after the test has gone.
        brund::ai::DeltaSink sink = [this](std::string_view piece) {
            std::lock_guard lock(mutex);
            pieces.emplace_back(piece);
        };
        return runtime->spawn(answer_question_streaming(
            std::move(provider), short_meeting(), std::move(index), std::move(sink), std::move(cancel)));
    }
    std::size_t piece_count() {
        std::lock_guard lock(mutex);
        return pieces.size();
    }

    std::unique_ptr<brund::Runtime> runtime;
    std::mutex mutex;
    std::vector<std::string> pieces;
};

TEST_F(StreamingTest, HandsOnEachPieceAndResolvesTheCitations) {
    auto provider = std::make_shared<PacedProvider>(std::vector<std::string>{"Ship it ", "[P2]."}, 1ms);
    // The sender stays in scope until the outcome has been fetched; giving it up earlier would
    // cancel the run.
    auto [sender, receiver] = cancel_signal(runtime->executor());
    StreamOutcome outcome = start(provider, std::move(receiver)).get();
    ASSERT_TRUE(std::holds_alternative<QaAnswer>(outcome));
    const QaAnswer& answer = std::get<QaAnswer>(outcome);
    EXPECT_EQ(answer.answer, "Ship it [1].");
    ASSERT_EQ(answer.sources.size(), 1u);
    EXPECT_EQ(answer.sources[0].snippet, "line 1");
    // The sink gets the raw marker, while the final answer has it renumbered: citations are
    // resolved on the full text, after the last piece. No lock is needed for this read, because
    // the run is over.
    EXPECT_EQ(pieces, (std::vector<std::string>{"Ship it ", "[P2]."}));
}

TEST_F(StreamingTest, CancellingEndsTheRunAndDropsTheProvidersRequest) {
    // Three pauses of 150 ms make the stream last about 450 ms, which leaves some 300 ms to cancel
    // after the first piece has arrived.
    auto provider = std::make_shared<PacedProvider>(std::vector<std::string>{"one ", "two ", "three"}, 150ms);
    auto [sender, receiver] = cancel_signal(runtime->executor());
    std::future<StreamOutcome> running = start(provider, std::move(receiver));
    ASSERT_TRUE(brund::test::wait_until([&] { return piece_count() > 0; }));
    sender.fire();
    // The bounded wait comes before get(), so a run that ignores the signal fails this check
    // instead of blocking the test.
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    StreamOutcome outcome = running.get();
    ASSERT_TRUE(std::holds_alternative<StreamCancelled>(outcome));
    EXPECT_EQ(std::get<StreamCancelled>(outcome).reason, CancelReason::Fired);
    // A request still running would end only after its last piece.
    ASSERT_TRUE(brund::test::wait_until([&] { return provider->ended.load() == 1; }));
    EXPECT_EQ(provider->finished, 0);
    EXPECT_LT(piece_count(), 3u);
}

TEST_F(StreamingTest, ADroppedSenderCancelsBeforeAnyPiece) {
    auto provider = std::make_shared<PacedProvider>(std::vector<std::string>{"late"}, 300ms);
    // The optional lets the test destroy the sender at a chosen moment. The receiver has to be
    // moved out first, as reset() destroys both halves of the pair.
    std::optional<std::pair<CancelSender, CancelReceiver>> signal = cancel_signal(runtime->executor());
    std::future<StreamOutcome> running = start(provider, std::move(signal->second));
    signal.reset();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    StreamOutcome outcome = running.get();
    ASSERT_TRUE(std::holds_alternative<StreamCancelled>(outcome));
    EXPECT_EQ(std::get<StreamCancelled>(outcome).reason, CancelReason::SenderDropped);
    EXPECT_EQ(piece_count(), 0u);
}

class OneHitIndex final : public SegmentIndex {
public:
    std::vector<RetrievalHit> fts_search(std::string_view, std::size_t) const override {
        // Names segment 3 of meeting 3, whatever the query. Both ids must match the short meeting
        // for the hit to count as a source.
        return {{"line 2", 3, 3, 1.0}};
    }
};

TEST_F(StreamingTest, AnUncitedAnswerGetsTheDefaultSources) {
    // All three lines are sent, yet only the line the index found becomes a source: the defaults
    // come from the hits, not from everything in the prompt.
    auto provider = std::make_shared<PacedProvider>(std::vector<std::string>{"No markers here."}, 1ms);
    auto [sender, receiver] = cancel_signal(runtime->executor());
    StreamOutcome outcome = start(provider, std::move(receiver), std::make_shared<OneHitIndex>()).get();
    ASSERT_TRUE(std::holds_alternative<QaAnswer>(outcome));
    const QaAnswer& answer = std::get<QaAnswer>(outcome);
    EXPECT_EQ(answer.answer, "No markers here.");
    ASSERT_EQ(answer.sources.size(), 1u);
    EXPECT_EQ(answer.sources[0].snippet, "line 2");
}

}  // namespace
}  // namespace norv::ai

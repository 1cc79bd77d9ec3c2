// The inference worker against a stand-in engine: turn-taking, the limits of
// the pending list, time limits, departures, failures and the idle end.
#include "brund-ai/runtime_worker.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <future>

#include "brund-test/runtime.h"
#include "stand_in_engine.h"

namespace {

using namespace brund::ai;
using brund::ai::test::eventually;
using brund::ai::test::StandInEngine;
using namespace std::chrono_literals;

struct WorkerRig {
    explicit WorkerRig(WorkerTimings timings = {}) {
        auto queue = JobQueue::create(8);
        // Held in an optional so that a test can drop it, which closes the queue.
        sender.emplace(std::move(queue.sender));
        worker =
            asio::co_spawn(asio::make_strand(runtime->executor()),
                           inference_worker(engine, std::move(queue.receiver), timings), asio::use_future);
    }
    ~WorkerRig() {
        // Closing the queue is what tells the worker to end, so it comes before the wait. The wait
        // has a bound so that a stuck worker cannot hang the test run, and the runtime is shut
        // down only afterwards.
        sender.reset();
        if (worker.valid()) worker.wait_for(10s);
        runtime->shutdown();
    }

    ReplyReceiver submit(std::string client, std::string label) {
        // The test thread polls the receiver and never waits on it.
        auto channel = ReplyChannel::create(sender->worker_wake());
        GenerateWork work;
        // The label travels as the system text and comes back in the engine's records, for example
        // as "run:a1". Labels beginning with "hold" are used for jobs that last until release is
        // set, "forever" for jobs that end by being cancelled.
        work.request.system = std::move(label);
        work.request.max_tokens = 16;
        // try_submit hands the job back when the queue has no room, so an empty optional means it
        // was taken and the loop ends.
        std::optional<InferenceJob> job =
            InferenceJob{std::move(client), "qwen3.5-2b-q4", std::move(work), std::move(channel.sender)};
        // The queue in front of the worker may be full for a moment.
        while ((job = sender->try_submit(std::move(*job)))) std::this_thread::sleep_for(1ms);
        return std::move(channel.receiver);
    }

    bool started(std::size_t n) {
        return eventually([&] { return shared->started_copy().size() >= n; });
    }

    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(2, 1);
    // Stands above engine, whose initialiser uses it.
    std::shared_ptr<StandInEngine::Shared> shared = std::make_shared<StandInEngine::Shared>();
    StandInEngine engine{shared};
    std::optional<JobSender> sender;
    std::future<void> worker;
};

// The final reply, after any deltas (collected into `deltas`).
std::optional<Reply> final_reply(ReplyReceiver& receiver, std::vector<std::string>* deltas = nullptr,
                                 std::chrono::milliseconds limit = 10s) {
    // Stays empty if the limit passes without a final reply, which callers see as a failed check.
    std::optional<Reply> last;
    eventually(
        [&] {
            // Takes everything that has already arrived before the next poll, and stops at the
            // first reply that is not a delta.
            while (auto reply = receiver.try_take()) {
                if (auto* delta = std::get_if<DeltaReply>(&*reply)) {
                    if (deltas) deltas->push_back(delta->text);
                    continue;
                }
                last = std::move(reply);
                return true;
            }
            return false;
        },
        limit);
    return last;
}

// Gives nothing both for a missing reply and for a success, so comparing the result with an
// expected error fails in either case.
std::optional<AiError> failure_of(const std::optional<Reply>& reply) {
    if (!reply) return std::nullopt;
    if (const auto* failed = std::get_if<FailedReply>(&*reply)) return failed->error;
    return std::nullopt;
}

TEST(InferenceWorker, LetsClientsTakeTurnsWithinThePendingLimits) {
    WorkerRig rig;
    auto a1 = rig.submit("a", "hold-a1");
    // The first job must be running before the others are sent; otherwise it would itself count as
    // pending.
    ASSERT_TRUE(rig.started(1));
    auto a2 = rig.submit("a", "a2");
    auto a3 = rig.submit("a", "a3");
    auto a4 = rig.submit("a", "a4");
    auto b1 = rig.submit("b", "b1");
    // A third pending job of one client is refused at once, another client's is not.
    EXPECT_EQ(failure_of(final_reply(a4)), queue_full_error());
    // Once the queue in front is empty, b1 has reached the worker's own list. Releasing earlier
    // could let a2 start before b1 is known.
    ASSERT_TRUE(eventually([&] { return rig.sender->waiting() == 0; }));
    rig.shared->release = true;
    for (auto* receiver : {&a1, &a2, &a3, &b1}) {
        auto reply = final_reply(*receiver);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(std::holds_alternative<CompleteReply>(*reply));
    }
    // Client a has just had its turn, so b1 goes ahead of a2 although it was sent later. The
    // refused a4 does not appear.
    EXPECT_EQ(rig.shared->started_copy(), (std::vector<std::string>{"hold-a1", "b1", "a2", "a3"}));
}

TEST(InferenceWorker, RefusesANinthPendingJob) {
    WorkerRig rig;
    auto running = rig.submit("x", "hold-x");
    ASSERT_TRUE(rig.started(1));
    std::vector<ReplyReceiver> waiting;
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // Eight different clients with one job each, so the limit per client plays no part and only
    // the total can refuse the next one.
    for (int i = 0; i < 8; ++i)
        waiting.push_back(rig.submit("c" + std::to_string(i), "c" + std::to_string(i)));
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    auto ninth = rig.submit("c9", "c9");
    // Checked before the release, while the running job still holds up the others.
    EXPECT_EQ(failure_of(final_reply(ninth)), queue_full_error());
    rig.shared->release = true;
    for (auto& receiver : waiting) {
        auto reply = final_reply(receiver);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(std::holds_alternative<CompleteReply>(*reply));
    }
}

TEST(InferenceWorker, DropsPendingJobsWhoseClientsLeftWithoutCountingThem) {
    WorkerRig rig;
    auto running = rig.submit("a", "hold-a1");
    ASSERT_TRUE(rig.started(1));
    { auto gone = rig.submit("a", "gone"); }
    // The job that was dropped belonged to the same client. If it still counted, a3 would be the
    // third pending one and be refused.
    auto a2 = rig.submit("a", "a2");
    auto a3 = rig.submit("a", "a3");
    rig.shared->release = true;
    EXPECT_TRUE(final_reply(a2));
    EXPECT_TRUE(final_reply(a3));
    EXPECT_EQ(rig.shared->started_copy(), (std::vector<std::string>{"hold-a1", "a2", "a3"}));
}

TEST(InferenceWorker, AbandonsTheJobOfAClientThatLeftAndStopsTheEngine) {
    WorkerRig rig;
    {
        // The inner block destroys the receiver once the job is running, which is how the worker
        // learns that the client left.
        auto leaving = rig.submit("a", "forever-a");
        ASSERT_TRUE(rig.started(1));
    }
    auto next = rig.submit("b", "b1");
    auto reply = final_reply(next);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(std::holds_alternative<CompleteReply>(*reply));
    // The order matters: the engine is stopped before the next client's job begins.
    EXPECT_EQ(rig.shared->events_copy(),
              (std::vector<std::string>{"run:forever-a", "cancelled:forever-a", "stop", "run:b1"}));
}

TEST(InferenceWorker, EndsAJobPastItsTimeLimitAfterStoppingTheEngine) {
    // The idle time is far longer than the test, so only the job limit can act.
    WorkerRig rig({.idle = 300'000ms, .job = 200ms});
    // Taken before the job is sent, so the measured time cannot fall short of the limit.
    const auto start = std::chrono::steady_clock::now();
    auto slow = rig.submit("a", "forever-a");
    const auto reply = final_reply(slow);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(failure_of(reply), AiError::timed_out());
    // Read straight after the reply, so the stop must already have happened when the client gets
    // its answer.
    EXPECT_EQ(rig.shared->events_copy(),
              (std::vector<std::string>{"run:forever-a", "cancelled:forever-a", "stop"}));
}

TEST(InferenceWorker, AnswersPendingJobsWithTheErrorOfAFailedLoad) {
    WorkerRig rig;
    const AiError load_error =
        AiError::backend_unavailable("The local inference engine stopped while loading the model.");
    rig.shared->answer = [&](const std::string& label) -> std::expected<Reply, AiError> {
        if (label.starts_with("hold")) {
            // This flag separates a failed load, which concerns the jobs waiting behind it, from
            // the failure of a single job.
            rig.shared->load_failed = true;
            return std::unexpected(load_error);
        }
        return CompleteReply{label};
    };
    auto first = rig.submit("a", "hold-a1");
    ASSERT_TRUE(rig.started(1));
    auto a2 = rig.submit("a", "a2");
    auto b1 = rig.submit("b", "b1");
    // Both are pending before the load fails.
    ASSERT_TRUE(eventually([&] { return rig.sender->waiting() == 0; }));
    rig.shared->release = true;
    EXPECT_EQ(failure_of(final_reply(first)), load_error);
    EXPECT_EQ(failure_of(final_reply(a2)), load_error);
    EXPECT_EQ(failure_of(final_reply(b1)), load_error);
    // The other jobs would have completed if run, so their errors came from the worker without
    // another attempt to load.
    EXPECT_EQ(rig.shared->started_copy(), (std::vector<std::string>{"hold-a1"}));
}

TEST(InferenceWorker, PassesStreamedPiecesOnInOrder) {
    WorkerRig rig;
    // The empty piece must arrive as well; the worker neither drops nor joins pieces.
    rig.shared->set_deltas({"Hel", "", "lo"});
    auto job = rig.submit("a", "s");
    std::vector<std::string> deltas;
    const auto reply = final_reply(job, &deltas);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(std::holds_alternative<CompleteReply>(*reply));
    EXPECT_EQ(deltas, (std::vector<std::string>{"Hel", "", "lo"}));
}

TEST(InferenceWorker, EndsAfterItsIdleTimeWithTheEngineStopped) {
    WorkerRig rig({.idle = 1000ms, .job = 900'000ms});
    auto job = rig.submit("a", "a1");
    ASSERT_TRUE(final_reply(job));
    // Still there well within the idle time, gone after it.
    EXPECT_EQ(rig.worker.wait_for(300ms), std::future_status::timeout);
    ASSERT_EQ(rig.worker.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(rig.shared->events_copy(), (std::vector<std::string>{"run:a1", "stop"}));
}

TEST(InferenceWorker, EndsWhenTheQueueCloses) {
    WorkerRig rig;
    rig.sender.reset();
    ASSERT_EQ(rig.worker.wait_for(10s), std::future_status::ready);
    // The engine is told to stop even though it never ran a job.
    EXPECT_EQ(rig.shared->events_copy(), (std::vector<std::string>{"stop"}));
}

TEST(InferenceWorker, ReportsOnlySomeEngineErrorsAsTheyAre) {
    const AiError generic = generation_failed_error();
    struct Case {
        AiError error;
        bool load_failed;
        AiError reported;
    };
    // io("refused") appears twice: after a failed load it is reported as it is, otherwise it turns
    // into the generic error.
    const Case cases[] = {
        {AiError::empty_response(), false, AiError::empty_response()},
        {AiError::model_unavailable("m"), false, AiError::model_unavailable("m")},
        {AiError::timed_out(), false, AiError::timed_out()},
        {AiError::truncated(7), false, AiError::truncated(7)},
        {AiError::http(500, "boom"), false, generic},
        {AiError::io("refused"), false, generic},
        {AiError::parse(), false, generic},
        {AiError::io("refused"), true, AiError::io("refused")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reported_job_error(c.error, c.load_failed), c.reported) << c.error.message();
}

}  // namespace

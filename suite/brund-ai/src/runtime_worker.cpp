/*
 * Runs inference jobs one at a time on a single engine, choosing fairly between clients. The
 * worker moves jobs from the bounded queue into its own pending list, picks one and lets run_job
 * start the engine call as a separate task. While that call runs, run_job keeps collecting
 * arrivals and watches for the result, a client that has left and the deadline. All of these waits
 * use the queue's notifier, so the state is checked again after each wake. When no work comes for
 * the idle time, the worker stops the engine and returns.
 */
#include "brund-ai/runtime_worker.h"

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <memory>

namespace brund::ai {

namespace {

using Clock = std::chrono::steady_clock;

// The result slot of one engine call that runs as a task of its own, so the
// worker can keep taking jobs while it runs and abandon it.
struct Execution {
    std::mutex mutex;
    std::optional<std::expected<Reply, AiError>> result;
    bool done = false;
};

// Turns a thrown standard exception into an error result, so that done is still set. Without it
// run_job would go on waiting for a call that has already ended.
Task<void> run_execution(InferenceEngine* engine, std::string model, JobWork work,
                         InferenceEngine::OnDelta on_delta, std::shared_ptr<Execution> execution,
                         std::shared_ptr<Notifier> wake) {
    std::optional<std::expected<Reply, AiError>> result;
    try {
        result = co_await engine->execute(std::move(model), std::move(work), std::move(on_delta));
    } catch (const std::exception& e) {
        result = std::unexpected(AiError::io(e.what()));
    }
    {
        std::lock_guard lock(execution->mutex);
        execution->result = std::move(result);
        execution->done = true;
    }
    // Comes after the result is stored, so the woken worker finds done set.
    wake->notify();
}

bool finished(Execution& execution) {
    std::lock_guard lock(execution.mutex);
    return execution.done;
}

void refuse(InferenceJob& job, const AiError& error) {
    job.reply.send(FailedReply{error});
}

enum class Outcome { Done, ClientGone, TimedOut };

void take_arrivals(JobReceiver& jobs, std::deque<InferenceJob>& pending) {
    while (auto job = jobs.try_receive()) enqueue_job(pending, std::move(*job));
}

// Runs one job to its outcome and answers it.
Task<void> run_job(InferenceEngine& engine, JobReceiver& jobs, std::deque<InferenceJob>& pending,
                   InferenceJob job, const WorkerTimings& timings, std::shared_ptr<Notifier> wake) {
    const auto executor = co_await asio::this_coro::executor;
    auto execution = std::make_shared<Execution>();
    // The callback keeps a sender of its own, so pieces of text can go out while the job's sender
    // stays here for the final answer.
    ReplySender delta_sender = job.reply;
    InferenceEngine::OnDelta on_delta = [delta_sender](std::string_view text) {
        delta_sender.send(DeltaReply{std::string(text)});
    };
    // Lives in this frame while the task is bound to its slot, which is one reason why no path
    // below returns before the task has finished.
    asio::cancellation_signal cancel;
    asio::co_spawn(
        executor,
        run_execution(&engine, job.model, std::move(job.work), std::move(on_delta), execution, wake),
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    const auto deadline = Clock::now() + timings.job;
    Outcome outcome = Outcome::Done;
    for (;;) {
        // Tested before the client and the deadline, so a result that is already there wins over a
        // timeout at the same moment.
        if (finished(*execution)) break;
        if (job.reply.receiver_gone()) {
            outcome = Outcome::ClientGone;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            outcome = Outcome::TimedOut;
            break;
        }
        // Emptying the bounded queue during a long job makes room for new submissions, and a job
        // over the pending limits is refused now and not after this one.
        take_arrivals(jobs, pending);
        co_await wake->wait_for(deadline - now);
    }
    if (outcome != Outcome::Done) {
        cancel.emit(asio::cancellation_type::terminal);
        // The engine is the worker's again only once the call has ended.
        while (!finished(*execution)) {
            take_arrivals(jobs, pending);
            // The limit makes the loop look again after 100 ms even if no wake comes.
            co_await wake->wait_for(std::chrono::milliseconds(100));
        }
    }
    if (outcome == Outcome::ClientGone) {
        // Nobody is left to read an answer, so the engine is stopped and nothing is sent.
        co_await engine.stop();
        co_return;
    }
    // Stands for the timeout case and is replaced only if the call finished by itself. A result
    // that arrives after the deadline is not used.
    std::expected<Reply, AiError> result = std::unexpected(AiError::timed_out());
    // Read without the mutex: done was seen under it, and the task writes nothing to the slot
    // after that.
    if (outcome == Outcome::Done) result = std::move(*execution->result);
    if (result) {
        job.reply.send(std::move(*result));
        co_return;
    }
    co_await engine.stop();
    const bool load_failed = engine.load_failed();
    // Every job refused below gets this same reported error, not the engine's raw one.
    AiError error = reported_job_error(std::move(result.error()), load_failed);
    job.reply.send(FailedReply{error});
    if (load_failed) {
        // The same load would fail them too.
        while (!pending.empty()) {
            refuse(pending.front(), error);
            pending.pop_front();
        }
    }
}

}  // namespace

AiError queue_full_error() {
    return AiError::backend_unavailable(
        "The local AI queue is full. Try again after the current tasks finish.");
}

AiError generation_failed_error() {
    return AiError::backend_unavailable("Local generation failed. No data was sent to a cloud provider.");
}

AiError reported_job_error(AiError error, bool load_failed) {
    using K = AiError::Kind;
    switch (error.kind()) {
        case K::EmptyResponse:
        case K::ModelUnavailable:
        case K::TimedOut:
        case K::Truncated:
            return error;
        default:
            // An error from a failed load is passed on as it is, since it tells why no job can
            // run. Any other kind not listed above becomes the general message: an I/O error
            // during generation, for example, is reported as a failed generation.
            return load_failed ? std::move(error) : generation_failed_error();
    }
}

void enqueue_job(std::deque<InferenceJob>& pending, InferenceJob job) {
    // Jobs whose clients have left are removed first, so they do not count towards either limit.
    std::erase_if(pending, [](const InferenceJob& waiting) { return waiting.reply.receiver_gone(); });
    const auto same_client = std::count_if(pending.begin(), pending.end(), [&](const InferenceJob& waiting) {
        return waiting.client == job.client;
    });
    if (pending.size() >= pending_jobs_max ||
        static_cast<std::size_t>(same_client) >= pending_jobs_per_client_max) {
        // The refused job is answered here, so callers need not check whether it was added.
        refuse(job, queue_full_error());
        return;
    }
    pending.push_back(std::move(job));
}

// Takes the oldest job of a client other than the last one served, or the oldest of all if there
// is none. With A1, A2, B1 waiting and A served last, B1 goes first and then A1.
std::optional<InferenceJob> take_next_job(std::deque<InferenceJob>& pending, std::string_view last_client) {
    if (pending.empty()) return std::nullopt;
    auto chosen = std::find_if(pending.begin(), pending.end(),
                               [&](const InferenceJob& job) { return job.client != last_client; });
    if (chosen == pending.end()) chosen = pending.begin();
    InferenceJob job = std::move(*chosen);
    pending.erase(chosen);
    return job;
}

Task<void> inference_worker(InferenceEngine& engine, JobReceiver jobs, WorkerTimings timings) {
    std::deque<InferenceJob> pending;
    std::string last_client;
    const auto wake = jobs.wake_handle();
    for (;;) {
        if (pending.empty()) {
            // Fixed once for the whole idle period, so a wake that brings no job does not extend
            // it.
            const auto idle_end = Clock::now() + timings.idle;
            for (;;) {
                if (auto job = jobs.try_receive()) {
                    enqueue_job(pending, std::move(*job));
                    break;
                }
                if (jobs.closed()) {
                    co_await engine.stop();
                    co_return;
                }
                const auto now = Clock::now();
                if (now >= idle_end) {
                    co_await engine.stop();
                    // A job may have been queued while the engine was stopping. It is taken up
                    // here, and the worker goes on instead of returning.
                    auto late = jobs.try_receive();
                    if (!late) co_return;
                    enqueue_job(pending, std::move(*late));
                    break;
                }
                co_await jobs.wake().wait_for(idle_end - now);
            }
        }
        auto job = take_next_job(pending, last_client);
        if (!job) continue;
        // Skipped before last_client is set, so a job that never ran does not use up its client's
        // turn.
        if (job->reply.receiver_gone()) continue;
        last_client = job->client;
        co_await run_job(engine, jobs, pending, std::move(*job), timings, wake);
    }
}

}  // namespace brund::ai

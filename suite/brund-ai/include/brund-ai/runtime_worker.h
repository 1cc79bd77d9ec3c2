// The inference worker of brund-ai-runtime: the one task that talks to the
// engine. It runs queued jobs one at a time, lets clients take turns, bounds
// each job, stops the engine after a failure, after a client left and when
// idle, and ends after its idle time.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brund-ai/protocol.h"
#include "brund-ai/runtime_jobs.h"
#include "brund-support/runtime.h"

namespace brund::ai {

inline constexpr std::size_t pending_jobs_max = 8;
inline constexpr std::size_t pending_jobs_per_client_max = 2;

// What the worker needs of the engine supervision. Only the worker calls
// it, one call at a time.
class InferenceEngine {
public:
    using OnDelta = std::function<void(std::string_view text)>;
    virtual ~InferenceEngine() = default;
    // Starts, reuses or replaces the engine for `model` and runs the work:
    // "complete" or "embedded" on success. It may be abandoned at any
    // suspension point and must then leave the engine stoppable.
    virtual Task<std::expected<Reply, AiError>> execute(std::string model, JobWork work,
                                                        OnDelta on_delta) = 0;
    // Ends the running engine, if any; never fails.
    virtual Task<void> stop() = 0;
    // Whether the last engine start ended with the engine gone while loading.
    virtual bool load_failed() const = 0;
};

struct WorkerTimings {
    std::chrono::milliseconds idle{300'000};
    std::chrono::milliseconds job{900'000};
};

// BackendUnavailable "The local AI queue is full. Try again after the
// current tasks finish."
AiError queue_full_error();
// BackendUnavailable "Local generation failed. No data was sent to a cloud provider."
AiError generation_failed_error();

// Drops the jobs whose clients have gone, then appends `job` unless the
// list is full or holds two jobs of its client; a refused job is answered
// with the queue-full reply.
void enqueue_job(std::deque<InferenceJob>& pending, InferenceJob job);
// The first job of another client than `last_client`, else the front one.
std::optional<InferenceJob> take_next_job(std::deque<InferenceJob>& pending, std::string_view last_client);
// The error a failed job reports: the engine's own for EmptyResponse,
// ModelUnavailable, TimedOut and Truncated, or after a failed load; the
// generic generation failure otherwise.
AiError reported_job_error(AiError error, bool load_failed);

// Returns once the queue is closed, or after `timings.idle` without a job
// (the engine stopped first). Run it on a strand of its own.
Task<void> inference_worker(InferenceEngine& engine, JobReceiver jobs, WorkerTimings timings);

}  // namespace brund::ai

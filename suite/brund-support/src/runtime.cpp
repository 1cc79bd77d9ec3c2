/*
 * Runs work on two groups of threads: a pool that takes blocking jobs from one mutex-guarded
 * queue, and a Runtime whose threads drive an asio io_context. The Runtime owns its pool and
 * registers it as a service on the context, so that code holding just an executor can find it.
 * Thread-local pointers tell each thread which pool or context it serves, which is how a wait or a
 * destruction on the wrong thread is noticed. Shutdown stops the pool first, then the io threads.
 */
#include "brund-support/runtime.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "brund-support/text.h"

namespace brund {

namespace {

// Joins every thread but the calling one, which is let go: a pool or
// runtime shut down from one of its own jobs must not wait for itself.
void join_all(std::vector<std::thread>& threads) {
    for (auto& thread : threads) {
        if (!thread.joinable()) continue;
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    threads.clear();
}

// The queue of the pool, and the io_context of the runtime, whose thread
// this is; none off them.
thread_local const void* pool_of_this_thread = nullptr;
// Where the job this pool thread runs may leave one to run on it next.
thread_local std::move_only_function<void()>* next_job_of_this_thread = nullptr;
thread_local const asio::execution_context* context_of_this_thread = nullptr;

}  // namespace

std::string JoinError::description() const {
    if (kind == Kind::Cancelled) return fmt::format("task {} was cancelled", task_id);
    if (!message) return fmt::format("task {} panicked", task_id);
    return fmt::format("task {} panicked with message {}", task_id, debug_quoted(*message));
}

std::expected<std::unique_ptr<BlockingPool>, std::error_code> BlockingPool::start(const Env& env,
                                                                                  std::string_view name,
                                                                                  std::size_t threads) {
    std::unique_ptr<BlockingPool> pool(new BlockingPool());
    // A request for zero threads still starts one, or posted jobs would never run.
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        // The thread shares ownership of the queue and holds no pointer to the pool, so a worker
        // detached during shutdown can still finish its loop after the pool is gone.
        auto thread = env.start_thread(name, [queue = pool->queue_] { run_jobs(queue); });
        if (!thread) {
            pool->shutdown();
            return std::unexpected(thread.error());
        }
        pool->threads_.push_back(std::move(*thread));
    }
    return pool;
}

BlockingPool::~BlockingPool() {
    shutdown();
}

void BlockingPool::post(std::move_only_function<void()> job) {
    {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->stopping) {
            queue_->jobs.push_back(std::move(job));
            queue_->wake.notify_one();
            return;
        }
    }
    // Dropped outside the lock: a dropped job answers its awaiter.
    job = nullptr;
}

// Leaves a job to run on this same thread once the current job returns. There is one slot: a
// second call from the same job, or a call from a thread outside this pool, goes through the
// ordinary queue.
void BlockingPool::post_next(std::move_only_function<void()> job) {
    if (!runs_this_thread() || next_job_of_this_thread == nullptr || *next_job_of_this_thread) {
        post(std::move(job));
        return;
    }
    *next_job_of_this_thread = std::move(job);
}

bool BlockingPool::runs_this_thread() const {
    return pool_of_this_thread == queue_.get();
}

void BlockingPool::run_jobs(const std::shared_ptr<Queue>& queue) {
    pool_of_this_thread = queue.get();
    std::move_only_function<void()> next;
    next_job_of_this_thread = &next;
    for (;;) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(queue->mutex);
            // The job the last one left runs now, on this thread, unless
            // others wait already: then it queues behind them.
            if (next && !queue->stopping) {
                if (queue->jobs.empty()) {
                    job = std::move(next);
                } else {
                    // With B and C waiting and N left over, the queue becomes B, C, N and this
                    // thread takes B below. It needs no notify, since one job goes in and one
                    // comes out under the same lock.
                    queue->jobs.push_back(std::move(next));
                }
                next = nullptr;
            }
            if (!job) {
                queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
                // Stopping is checked before the queue is read, so waiting jobs are dropped and
                // not drained.
                if (queue->stopping) break;
                job = std::move(queue->jobs.front());
                queue->jobs.pop_front();
            }
        }
        job();
        job = nullptr;
    }
    next_job_of_this_thread = nullptr;
    // Dropped unrun, outside the lock, it answers its awaiter.
    next = nullptr;
}

void BlockingPool::shutdown() {
    // Waiting jobs are moved here and destroyed after the lock is released, because a dropped job
    // answers its awaiter, and code run by that may call post, which takes the same mutex. Jobs
    // already running are left to finish, and the join waits for them.
    std::deque<std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        dropped.swap(queue_->jobs);
    }
    queue_->wake.notify_all();
    dropped.clear();
    join_all(threads_);
}

std::expected<std::unique_ptr<Runtime>, std::error_code> Runtime::start(const Env& env,
                                                                        RuntimeOptions options) {
    std::unique_ptr<Runtime> runtime(new Runtime());
    auto pool = BlockingPool::start(env, "brund-blocking", options.blocking_threads);
    if (!pool) return std::unexpected(pool.error());
    runtime->pool_ = std::move(*pool);
    asio::make_service<BlockingPoolService>(runtime->io_, runtime->pool_.get());
    // Without this, run() would return as soon as the context had no work, and the io threads
    // would end early.
    runtime->keep_running_.emplace(runtime->io_.get_executor());
    for (std::size_t i = 0; i < std::max<std::size_t>(options.io_threads, 1); ++i) {
        auto thread = env.start_thread("brund-runtime", [raw = runtime.get()] {
            context_of_this_thread = &raw->io_;
            raw->io_.run();
        });
        if (!thread) {
            runtime->shutdown();
            return std::unexpected(thread.error());
        }
        runtime->threads_.push_back(std::move(*thread));
    }
    return runtime;
}

Runtime::~Runtime() {
    // join_all would detach the calling thread, which would then go on using io_ after it was
    // freed. Aborting is the only way out here.
    if (context_of_this_thread == static_cast<asio::execution_context*>(&io_) ||
        (pool_ && pool_->runs_this_thread())) {
        std::fputs("brund: a Runtime destroyed from one of its own threads\n", stderr);
        std::abort();
    }
    shutdown();
}

void Runtime::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    // Joining the pool comes first, while the io threads still run, so jobs that are finishing can
    // still hand work to the context. stop() then makes run() return without waiting for handlers
    // still queued.
    if (pool_) pool_->shutdown();
    keep_running_.reset();
    io_.stop();
    join_all(threads_);
}

namespace detail {

bool runs_on_context(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    if (context_of_this_thread == &context) return true;
    // Asked first because use_service would create the service on a context that lacks it.
    if (!asio::has_service<BlockingPoolService>(context)) return false;
    const BlockingPool* pool = asio::use_service<BlockingPoolService>(context).pool();
    return pool != nullptr && pool->runs_this_thread();
}

void block_on_refused() {
    std::fputs("brund: block_on called on a thread of the runtime it waits for\n", stderr);
    std::abort();
}

}  // namespace detail

}  // namespace brund

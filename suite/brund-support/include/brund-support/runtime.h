// The asynchronous runtime: an Asio io_context run by a few threads for
// awaiting (coroutines, sockets, timers), and beside it a pool of threads
// for blocking work (files, databases, models). A coroutine running on the
// runtime hands blocking work to the pool with spawn_blocking and awaits its
// result without holding a runtime thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "brund-support/env.h"

namespace brund {

template <typename T>
using Task = asio::awaitable<T>;

// Why a blocking job gave no result.
struct JoinError {
    enum class Kind {
        Cancelled,  // the pool shut down before the job started
        Panicked,   // the job ended by an exception
    };
    Kind kind = Kind::Cancelled;
    std::uint64_t task_id = 0;
    // The exception's what(); none for an exception that carries no text.
    std::optional<std::string> message;

    // "task 7 panicked with message \"disk full\"" (the message quoted, with
    // escapes), "task 7 panicked", or "task 7 was cancelled".
    std::string description() const;

    friend bool operator==(const JoinError&, const JoinError&) = default;
};

// A fixed set of named threads taking blocking jobs in order.
class BlockingPool {
public:
    // `threads` at least 1. Each thread names itself `name`.
    static std::expected<std::unique_ptr<BlockingPool>, std::error_code> start(const Env& env,
                                                                               std::string_view name,
                                                                               std::size_t threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Jobs not yet started are dropped (their awaiters get Cancelled); the
    // running ones finish; then the threads end. Idempotent.
    void shutdown();

    std::size_t thread_count() const { return threads_.size(); }

    // Queues a job; after shutdown it is dropped at once.
    void post(std::move_only_function<void()> job);
    // Called from a job on one of this pool's threads: the new job runs on
    // the same thread once the calling one returns, waking no other thread,
    // or queues behind the jobs that wait already. Elsewhere it is post.
    void post_next(std::move_only_function<void()> job);

    std::uint64_t next_task_id() { return next_id_.fetch_add(1, std::memory_order_relaxed) + 1; }

    // True on one of this pool's threads.
    bool runs_this_thread() const;

private:
    BlockingPool() = default;
    // The queue, shared with the threads: one let go by a shutdown from its
    // own job still finds it after the pool is gone.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::move_only_function<void()>> jobs;
        bool stopping = false;
    };
    static void run_jobs(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::vector<std::thread> threads_;
    std::atomic<std::uint64_t> next_id_{0};
};

// Makes a BlockingPool reachable from the execution context whose coroutines
// use it (see Runtime).
class BlockingPoolService : public asio::execution_context::service {
public:
    using key_type = BlockingPoolService;
    inline static asio::execution_context::id id;

    explicit BlockingPoolService(asio::execution_context& context, BlockingPool* pool = nullptr)
        : asio::execution_context::service(context), pool_(pool) {}
    BlockingPool* pool() const { return pool_; }

private:
    void shutdown() override {}
    BlockingPool* pool_;
};

namespace detail {

template <typename R>
using JobResult = std::expected<R, JoinError>;

// One job with the handler of its awaiter. Dropped unrun (pool shut down),
// it still answers, with Cancelled, so no awaiter waits forever. A job run
// `here` answers on the pool thread that ran it; every other answer goes
// through the awaiter's executor.
template <typename F, typename R, typename Handler>
class BlockingJob {
public:
    BlockingJob(F f, Handler handler, std::uint64_t id, bool here = false)
        : f_(std::move(f)),
          handler_(std::move(handler)),
          work_(asio::make_work_guard(asio::get_associated_executor(*handler_))),
          id_(id),
          here_(here) {}
    // A moved-from job must not answer: its parts move and are emptied.
    BlockingJob(BlockingJob&& other) noexcept
        : f_(std::move(other.f_)),
          handler_(std::move(other.handler_)),
          work_(std::move(other.work_)),
          id_(other.id_),
          here_(other.here_) {
        other.f_.reset();
        other.handler_.reset();
        other.work_.reset();
    }
    BlockingJob& operator=(BlockingJob&&) = delete;
    ~BlockingJob() {
        if (handler_) complete(std::unexpected(JoinError{JoinError::Kind::Cancelled, id_, std::nullopt}));
    }

    void operator()() {
        if (here_) {
            answer_here(invoke());
        } else {
            complete(invoke());
        }
    }

private:
    JobResult<R> invoke() {
        try {
            if constexpr (std::is_void_v<R>) {
                (*f_)();
                return {};
            } else {
                return JobResult<R>((*f_)());
            }
        } catch (const std::exception& e) {
            return std::unexpected(JoinError{JoinError::Kind::Panicked, id_, std::string(e.what())});
        } catch (...) {
            return std::unexpected(JoinError{JoinError::Kind::Panicked, id_, std::nullopt});
        }
    }

    void answer_here(JobResult<R> result) {
        f_.reset();
        auto handler = std::move(*handler_);
        handler_.reset();
        std::move(handler)(std::move(result));
        work_.reset();
    }

    void complete(JobResult<R> result) {
        f_.reset();  // what the job held goes before the awaiter resumes
        auto executor = work_->get_executor();
        asio::post(executor, [handler = std::move(*handler_), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        });
        handler_.reset();
        work_.reset();
    }

    std::optional<F> f_;
    std::optional<Handler> handler_;
    std::optional<asio::executor_work_guard<asio::associated_executor_t<Handler>>> work_;
    std::uint64_t id_;
    bool here_;
};

template <typename F, typename R>
Task<std::expected<R, JoinError>> start_blocking_job(F f, bool here) {
    using Result = std::expected<R, JoinError>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
        [](auto handler, F job, bool in_place) {
            using Handler = decltype(handler);
            auto executor = asio::get_associated_executor(handler);
            auto& context = asio::query(executor, asio::execution::context);
            BlockingPool* pool = asio::has_service<BlockingPoolService>(context)
                                     ? asio::use_service<BlockingPoolService>(context).pool()
                                     : nullptr;
            if (pool == nullptr) {
                asio::post(executor, [handler = std::move(handler)]() mutable {
                    std::move(handler)(
                        Result(std::unexpected(JoinError{JoinError::Kind::Panicked, 0, "no blocking pool"})));
                });
                return;
            }
            const std::uint64_t id = pool->next_task_id();
            detail::BlockingJob<F, R, Handler> blocking(std::move(job), std::move(handler), id, in_place);
            // A coroutine going on from a pool thread keeps to that thread,
            // with what it had in that core's caches.
            if (in_place) {
                pool->post_next(std::move(blocking));
            } else {
                pool->post(std::move(blocking));
            }
        },
        asio::use_awaitable, std::move(f), here);
}

}  // namespace detail

// Runs `f` on the blocking pool of the runtime the awaiting coroutine runs
// on and yields its result, or why there is none. The coroutine resumes on
// its own executor. Dropping the awaiting task does not stop a job that has
// started; its result is then discarded. Not a coroutine itself: GCC 12
// destroys a temporary argument of a coroutine twice when it is written in
// a co_await expression, and callers pass lambdas here exactly so.
template <typename F, typename R = std::invoke_result_t<F&>>
Task<std::expected<R, JoinError>> spawn_blocking(F f) {
    return detail::start_blocking_job<F, R>(std::move(f), false);
}

// As spawn_blocking, but the coroutine resumes on the pool thread that ran
// the job and carries on there until it next waits on its executor (a
// socket, a timer, a post): no runtime thread has to be woken for it. For a
// coroutine that goes from one short blocking step to the next, such as a
// file written piece by piece as the pieces come in, what it does between
// the steps must be short, since it holds a pool thread meanwhile. A job
// dropped unrun answers Cancelled through the executor all the same.
template <typename F, typename R = std::invoke_result_t<F&>>
Task<std::expected<R, JoinError>> spawn_blocking_here(F f) {
    return detail::start_blocking_job<F, R>(std::move(f), true);
}

namespace detail {
// co_spawn hands a default-constructed result on with an exception; an
// optional has one whatever the task's result is.
template <typename T>
Task<std::optional<T>> as_optional(Task<T> task) {
    T value = co_await std::move(task);
    co_return std::optional<T>(std::move(value));
}
}  // namespace detail

// Runs `task` to its end on a strand of its own, made from the awaiting
// coroutine's executor. Asio's awaitable operators (`||`, `&&`) start every
// side on the caller's executor; on the runtime's several threads one side
// can finish, and resume the caller, while the group is still being launched
// on another thread. A coroutine that races others runs through this.
template <typename T>
Task<T> on_own_strand(Task<T> task) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    if constexpr (std::is_void_v<T>) {
        co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    } else {
        std::optional<T> result =
            co_await asio::co_spawn(strand, detail::as_optional(std::move(task)), asio::use_awaitable);
        co_return std::move(*result);
    }
}

// What a task gives when it has no value of its own.
template <typename T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

// A side of a race, ended either way: by a value or by an exception. Asio's
// `||` waits for a side that succeeds and ignores one that throws, so every
// side is run through this and counts as finished however it ends. A struct
// and not a variant: `||` flattens a variant on its left into its own.
template <typename T>
struct Captured {
    std::exception_ptr failure;
    std::optional<ValueOf<T>> value;
};

template <typename T>
Task<Captured<T>> capture(Task<T> task) {
    Captured<T> out;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.value.emplace();
        } else {
            out.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

template <std::size_t I, typename Out, typename In>
bool take_winner(In& first, std::optional<Out>& out) {
    if (first.index() != I) return false;
    auto& side = std::get<I>(first);
    if (side.failure) std::rethrow_exception(side.failure);
    out.emplace(std::in_place_index<I>, std::move(*side.value));
    return true;
}

template <typename Out, typename In, std::size_t... I>
Out winner(In& first, std::index_sequence<I...>) {
    std::optional<Out> out;
    (take_winner<I>(first, out) || ...);
    return std::move(*out);
}

template <typename... T>
Task<std::variant<ValueOf<T>...>> race_here(Task<T>... tasks) {
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (... || capture(std::move(tasks)));
    co_return winner<std::variant<ValueOf<T>...>>(first, std::index_sequence_for<T...>());
}

}  // namespace detail

// Runs the tasks side by side; the first to end decides and the others are
// cancelled through their cancellation slots (the race waits for them to
// end). Whichever way the first ends counts: its value, at the index of its
// task, or its exception, rethrown here at once. A task without a value
// gives std::monostate. The race runs on a strand of its own.
template <typename... T>
requires(sizeof...(T) >= 2) Task<std::variant<ValueOf<T>...>> race(Task<T>... tasks) {
    return on_own_strand(detail::race_here<T...>(std::move(tasks)...));
}

namespace detail {
template <typename A, typename B>
Task<std::tuple<ValueOf<A>, ValueOf<B>>> both_here(Task<A> first, Task<B> second) {
    using namespace asio::experimental::awaitable_operators;
    auto [a, b] = co_await (capture(std::move(first)) && capture(std::move(second)));
    if (a.failure) std::rethrow_exception(a.failure);
    if (b.failure) std::rethrow_exception(b.failure);
    co_return std::tuple<ValueOf<A>, ValueOf<B>>(std::move(*a.value), std::move(*b.value));
}
}  // namespace detail

// Runs the two tasks side by side and gives both values once both have
// ended. A side that throws does not stop the other: its exception (the
// first task's when both throw) is rethrown once both have ended. A task
// without a value gives std::monostate. Runs on a strand of its own.
template <typename A, typename B>
Task<std::tuple<ValueOf<A>, ValueOf<B>>> both(Task<A> first, Task<B> second) {
    return on_own_strand(detail::both_here<A, B>(std::move(first), std::move(second)));
}

// Waits `pause`. A cancelled sleep throws asio::system_error
// (operation_aborted), as every cancelled wait here does, so a loop that
// sleeps between polls ends when its race is lost.
inline Task<void> sleep_for(std::chrono::steady_clock::duration pause) {
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {
template <typename T>
Task<std::optional<ValueOf<T>>> within_here(std::chrono::steady_clock::duration limit, Task<T> work) {
    Task<void> timer = sleep_for(limit);
    auto first = co_await race_here<T, void>(std::move(work), std::move(timer));
    if (first.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
}
}  // namespace detail

// `work`'s value, or none once `limit` has passed; the work is then
// cancelled (its pending operations end) and what it held is released. An
// exception from the work is rethrown at once, never turned into a time-out.
template <typename T>
Task<std::optional<ValueOf<T>>> within(std::chrono::steady_clock::duration limit, Task<T> work) {
    return on_own_strand(detail::within_here(limit, std::move(work)));
}

struct RuntimeOptions {
    std::size_t io_threads = 2;
    std::size_t blocking_threads = 4;
};

// The io_context with its threads and the blocking pool. Shut down (or
// destroyed) once; the pool goes first, so every pending job answers
// Cancelled to an awaiter that can still resume. A Runtime may be shut down
// from one of its own threads but never destroyed from one (the thread would
// run on in a destroyed io_context); ~Runtime aborts when it is.
class Runtime {
public:
    static std::expected<std::unique_ptr<Runtime>, std::error_code> start(const Env& env,
                                                                          RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    BlockingPool& blocking() { return *pool_; }

    // Starts `task` on the runtime; the future holds its result, or the
    // exception that escaped it.
    template <typename T>
    std::future<T> spawn(Task<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future);
    }

    // brund::block_on(*this, task).
    template <typename T>
    T block_on(Task<T> task);

    // Ends the pool, stops the io_context and joins its threads; tasks still
    // waiting are destroyed unfinished (a block_on caller then gets
    // std::future_error). Idempotent.
    void shutdown();

private:
    Runtime() = default;

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
    std::unique_ptr<BlockingPool> pool_;
    std::vector<std::thread> threads_;
    bool shut_down_ = false;
};

namespace detail {
// True on a thread that runs `executor`'s io_context or its blocking pool.
bool runs_on_context(const asio::any_io_executor& executor);
[[noreturn]] void block_on_refused();
}  // namespace detail

// Runs `task` on `executor` and waits for it on the calling thread; its
// value, or the exception that ended it, rethrown here (std::future_error
// when the runtime dropped it unfinished). Aborts when called on one of the
// runtime's io threads or its blocking pool's threads: that thread would
// wait for work that needs it, or needs its siblings.
template <typename T>
T block_on(const asio::any_io_executor& executor, Task<T> task) {
    if (detail::runs_on_context(executor)) detail::block_on_refused();
    return asio::co_spawn(executor, std::move(task), asio::use_future).get();
}

template <typename T>
T block_on(Runtime& runtime, Task<T> task) {
    return block_on(runtime.executor(), std::move(task));
}

template <typename T>
T Runtime::block_on(Task<T> task) {
    return brund::block_on(*this, std::move(task));
}

}  // namespace brund

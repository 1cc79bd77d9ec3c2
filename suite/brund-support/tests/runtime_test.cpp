#include "brund-support/runtime.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brund {
namespace {

std::unique_ptr<Runtime> start_runtime(std::size_t blocking_threads = 2) {
    auto runtime = Runtime::start(Env::for_test(), {.io_threads = 2, .blocking_threads = blocking_threads});
    EXPECT_TRUE(runtime.has_value());
    return std::move(*runtime);
}

TEST(RuntimeTest, BlockingWorkRunsOnThePoolAndTheAwaiterResumesOnTheRuntime) {
    auto runtime = start_runtime();
    struct Seen {
        std::thread::id job;
        std::thread::id before;
        std::thread::id after;
        int value = 0;
    };
    const Seen seen = runtime->block_on([]() -> Task<Seen> {
        Seen s;
        s.before = std::this_thread::get_id();
        auto job = [&s] {
            s.job = std::this_thread::get_id();
            return 42;
        };
        auto result = co_await spawn_blocking(std::move(job));
        s.after = std::this_thread::get_id();
        s.value = result.value_or(-1);
        co_return s;
    }());
    EXPECT_EQ(seen.value, 42);
    EXPECT_NE(seen.job, seen.before);
    EXPECT_NE(seen.job, seen.after);
    EXPECT_NE(seen.job, std::this_thread::get_id());
}

TEST(RuntimeTest, AnEscapingExceptionBecomesPanickedWithItsText) {
    auto runtime = start_runtime();
    auto failed = runtime->block_on([]() -> Task<std::expected<int, JoinError>> {
        auto job = []() -> int { throw std::runtime_error("disk \"full\"\nnow"); };
        co_return co_await spawn_blocking(std::move(job));
    }());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, JoinError::Kind::Panicked);
    EXPECT_EQ(
        failed.error().description(),
        fmt::format("task {} panicked with message \"disk \\\"full\\\"\\nnow\"", failed.error().task_id));

    auto silent = runtime->block_on([]() -> Task<std::expected<void, JoinError>> {
        auto job = [] { throw 7; };
        co_return co_await spawn_blocking(std::move(job));
    }());
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message, std::nullopt);
    EXPECT_EQ(silent.error().description(), fmt::format("task {} panicked", silent.error().task_id));
    EXPECT_NE(silent.error().task_id, failed.error().task_id);
}

// The coroutines below take what they use as parameters (a lambda's
// captures die with the closure, before a spawned coroutine ends) and name
// each job before awaiting it (GCC 12 destroys the members of a lambda or
// aggregate temporary of a co_await expression twice).
Task<std::expected<int, JoinError>> square_later(int i) {
    auto job = [i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return i * i;
    };
    co_return co_await spawn_blocking(std::move(job));
}

Task<std::expected<int, JoinError>> hold_pool_thread(std::promise<void>* started,
                                                     std::shared_future<void> release) {
    auto job = [started, release] {
        started->set_value();
        release.wait();
        return 1;
    };
    co_return co_await spawn_blocking(std::move(job));
}

// A runtime of one event loop thread and one pool thread, that thread busy
// with a job (answering 1) until `release` is set.
struct HeldPool {
    std::unique_ptr<Runtime> runtime;
    std::promise<void> release;
    std::future<std::expected<int, JoinError>> first;
};

std::optional<HeldPool> hold_the_pool() {
    auto started_runtime = Runtime::start(Env::for_test(), {.io_threads = 1, .blocking_threads = 1});
    if (!started_runtime) return std::nullopt;
    HeldPool held{std::move(*started_runtime), {}, {}};
    std::promise<void> started;
    held.first = held.runtime->spawn(hold_pool_thread(&started, held.release.get_future().share()));
    started.get_future().wait();
    return held;
}

Task<long> count_after_job(std::shared_ptr<int> shared) {
    auto job = [shared] { return *shared; };
    const auto result = co_await spawn_blocking(std::move(job));
    co_return result.value_or(0) == 5 ? shared.use_count() : -1;
}

TEST(RuntimeTest, WhatAJobHoldsIsReleasedOnceWhenItEnds) {
    auto runtime = start_runtime();
    auto shared = std::make_shared<int>(5);
    // The coroutine's own copy and ours: the job's copy is gone.
    EXPECT_EQ(runtime->block_on(count_after_job(shared)), 2);
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(RuntimeTest, JobsNotStartedAtShutdownAnswerCancelled) {
    // One event loop thread runs the coroutines in the order they were
    // spawned, each up to its first wait.
    auto held = hold_the_pool();
    ASSERT_TRUE(held.has_value());
    auto& [runtime, release, first] = *held;
    auto queued = runtime->spawn(square_later(2));
    // The one pool thread is busy, so the second job waits in the queue
    // until shutdown drops it; shutdown itself waits for the running job.
    // A coroutine spawned after it runs once the job has been queued.
    runtime->block_on([]() -> Task<void> { co_return; }());
    std::thread stopper([&] { runtime->blocking().shutdown(); });
    const auto result = queued.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, JoinError::Kind::Cancelled);
    release.set_value();
    stopper.join();
    EXPECT_EQ(first.get().value_or(0), 1);

    const auto after = runtime->block_on(square_later(3));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, JoinError::Kind::Cancelled);
}

TEST(RuntimeTest, ManyAwaitersShareTheFewPoolThreads) {
    auto runtime = start_runtime(3);
    std::vector<std::future<std::expected<int, JoinError>>> results;
    for (int i = 0; i < 16; ++i) results.push_back(runtime->spawn(square_later(i)));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(results[i].get().value_or(-1), i * i);
}

// Where a coroutine runs after each step of a job run here: the job's own
// thread, where its next job run here runs as well, then a runtime thread
// once it waited on its executor.
struct HereSeen {
    int value = 0;
    bool job_on_pool = false;
    bool resumed_on_job_thread = false;
    bool resumed_on_pool = false;
    bool next_job_on_same_thread = false;
    bool after_post_on_pool = true;
    std::optional<JoinError::Kind> failure;
};

Task<HereSeen> steps_here(BlockingPool* pool) {
    HereSeen seen;
    std::thread::id job_thread;
    auto job = [&] {
        job_thread = std::this_thread::get_id();
        seen.job_on_pool = pool->runs_this_thread();
        return 42;
    };
    const auto result = co_await spawn_blocking_here(std::move(job));
    seen.value = result.value_or(-1);
    seen.resumed_on_job_thread = std::this_thread::get_id() == job_thread;
    seen.resumed_on_pool = pool->runs_this_thread();
    seen.next_job_on_same_thread = true;
    for (int step = 0; step < 10; ++step) {
        auto next = [&] { return std::this_thread::get_id() == job_thread; };
        const auto same = co_await spawn_blocking_here(std::move(next));
        seen.next_job_on_same_thread = seen.next_job_on_same_thread && same.value_or(false);
    }
    auto failing = []() -> int { throw std::runtime_error("no room"); };
    const auto failed = co_await spawn_blocking_here(std::move(failing));
    if (!failed) seen.failure = failed.error().kind;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    seen.after_post_on_pool = pool->runs_this_thread();
    co_return seen;
}

TEST(RuntimeTest, AJobRunHereResumesItsAwaiterOnThePoolThreadUntilItsNextWait) {
    // Idle threads enough that the next job could go to another.
    auto runtime = start_runtime(4);
    const HereSeen seen = runtime->block_on(steps_here(&runtime->blocking()));
    EXPECT_EQ(seen.value, 42);
    EXPECT_TRUE(seen.job_on_pool);
    EXPECT_TRUE(seen.resumed_on_job_thread);
    EXPECT_TRUE(seen.resumed_on_pool);
    EXPECT_TRUE(seen.next_job_on_same_thread);
    EXPECT_EQ(seen.failure, JoinError::Kind::Panicked);
    EXPECT_FALSE(seen.after_post_on_pool);
}

// Whether the awaiter of a dropped job resumed where the pool was shut down.
Task<std::pair<std::optional<JoinError::Kind>, std::thread::id>> dropped_here() {
    auto job = [] { return 1; };
    const auto result = co_await spawn_blocking_here(std::move(job));
    co_return std::pair{result ? std::nullopt : std::optional(result.error().kind),
                        std::this_thread::get_id()};
}

TEST(RuntimeTest, AJobRunHereThatNeverStartsAnswersCancelledOnTheRuntime) {
    auto held = hold_the_pool();
    ASSERT_TRUE(held.has_value());
    auto& [runtime, release, first] = *held;
    auto queued = runtime->spawn(dropped_here());
    runtime->block_on([]() -> Task<void> { co_return; }());
    std::thread::id stopper_id;
    std::thread stopper([&] {
        stopper_id = std::this_thread::get_id();
        runtime->blocking().shutdown();
    });
    const auto [kind, resumed_on] = queued.get();
    release.set_value();
    stopper.join();
    EXPECT_EQ(kind, JoinError::Kind::Cancelled);
    EXPECT_NE(resumed_on, stopper_id);
    EXPECT_EQ(first.get().value_or(0), 1);
}

TEST(RuntimeTest, AContextWithoutAPoolRefusesBlockingWork) {
    asio::io_context io;
    auto result = asio::co_spawn(
        io,
        []() -> Task<std::expected<int, JoinError>> {
            auto job = [] { return 1; };
            co_return co_await spawn_blocking(std::move(job));
        },
        asio::use_future);
    io.run();
    const auto value = result.get();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind, JoinError::Kind::Panicked);
}

}  // namespace
}  // namespace brund

namespace brund {
namespace {

TEST(RuntimeTest, APoolShutDownFromItsOwnJobDoesNotWaitForItself) {
    auto started = BlockingPool::start(Env::for_test(), "test-pool", 2);
    ASSERT_TRUE(started);
    BlockingPool* pool = started->get();
    std::promise<void> done;
    pool->post([pool, &done] {
        pool->shutdown();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    started->reset();
}

}  // namespace
}  // namespace brund

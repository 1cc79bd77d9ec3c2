/*
 * Runs coroutines on a real runtime to pin down what happens when several waits are open at once.
 * A race or a time limit cancels the side that loses, while running both sides lets each one
 * finish, even if the other throws. Tests spawn a task and wait on its future with a bound before
 * reading it, so a wait that should have ended shows up as a failure. Shared counters record how
 * the losing sides ended, and latches force two sides to overlap. The death tests cover calls that
 * a runtime must refuse from its own threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <variant>

#include "brund-support/async_mutex.h"
#include "brund-support/runtime.h"

namespace brund {
namespace {

using namespace std::chrono_literals;

// Far longer than any bound below: a race that waits for it has failed.
constexpr auto forever = std::chrono::hours(1);
// How long a test waits for what must happen at once before it fails.
constexpr auto bound = 20s;

// Throws on failure because the fatal gtest assertions work only in functions that return void.
// One blocking thread is enough for its users; the tests with a latch start their own runtime with
// two.
std::unique_ptr<Runtime> started_runtime() {
    auto runtime = Runtime::start(Env::for_test(), {.io_threads = 3, .blocking_threads = 1});
    if (!runtime) throw std::runtime_error("no runtime");
    return std::move(*runtime);
}

// The unreachable co_return makes this a coroutine. Without it, the exception would leave the
// plain call before the race had received a task.
Task<int> throws_now() {
    throw std::runtime_error("disk full");
    co_return 0;
}

Task<int> value_now(int value) {
    co_return value;
}

// Never ends unless cancelled; counts how it ended.
Task<std::string> waits_forever(std::shared_ptr<std::atomic<int>> cancelled) {
    try {
        co_await sleep_for(forever);
    } catch (const std::system_error&) {
        // Cancellation arrives as a system_error out of the sleep. It is counted and then thrown
        // on, so the task ends as cancelled and does not return "late".
        ++*cancelled;
        throw;
    }
    co_return "late";
}

Task<void> thrower_first(std::shared_ptr<std::atomic<int>> cancelled) {
    (void)co_await race(throws_now(), waits_forever(cancelled));
}
Task<void> thrower_second(std::shared_ptr<std::atomic<int>> cancelled) {
    (void)co_await race(waits_forever(cancelled), throws_now());
}
// No second task exists here that could count a cancellation, so the parameter serves only to
// match the function pointer type in the case table.
Task<void> thrower_within(std::shared_ptr<std::atomic<int>> cancelled) {
    (void)cancelled;
    (void)co_await within(forever, throws_now());
}

TEST(RaceTest, ASideThatThrowsEndsTheRaceAtOnceWithItsException) {
    struct Case {
        const char* name;
        Task<void> (*run)(std::shared_ptr<std::atomic<int>>);
        int cancelled;
    };
    const Case cases[] = {
        {"race, the thrower first", thrower_first, 1},
        {"race, the thrower second", thrower_second, 1},
        {"within: the exception, not a time-out", thrower_within, 0},
    };
    auto runtime = started_runtime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cancelled = std::make_shared<std::atomic<int>>(0);
        auto done = runtime->spawn(c.run(cancelled));
        ASSERT_EQ(done.wait_for(bound), std::future_status::ready) << "the race waited for the other side";
        // The exception has to travel from the throwing side through the race and the spawned task
        // into the future, keeping its type and text.
        try {
            done.get();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "disk full");
        }
        // The count is read as soon as the task is done, so the race must let the cancelled side
        // finish unwinding before it ends itself.
        EXPECT_EQ(cancelled->load(), c.cancelled) << "the other side was not cancelled";
    }
}

// The result holds one alternative for each task, in argument order. The immediate value is the
// second argument, so it must arrive at index 1.
Task<std::variant<std::string, int>> value_against_forever(std::shared_ptr<std::atomic<int>> cancelled) {
    co_return co_await race(waits_forever(cancelled), value_now(7));
}

// Two alternatives have the same type, so only the index tells them apart and the value must be
// read with std::get<2>, not by type.
Task<std::variant<std::string, std::string, int>> value_against_two(
    std::shared_ptr<std::atomic<int>> cancelled) {
    co_return co_await race(waits_forever(cancelled), waits_forever(cancelled), value_now(5));
}

Task<std::optional<std::string>> forever_within_a_moment(std::shared_ptr<std::atomic<int>> cancelled) {
    co_return co_await within(1ms, waits_forever(cancelled));
}

TEST(RaceTest, TheFirstValueWinsAtItsIndexAndALimitEndsTheWork) {
    auto runtime = started_runtime();
    auto cancelled = std::make_shared<std::atomic<int>>(0);
    auto won = runtime->spawn(value_against_forever(cancelled));
    ASSERT_EQ(won.wait_for(bound), std::future_status::ready);
    const auto first = won.get();
    ASSERT_EQ(first.index(), 1U);
    EXPECT_EQ(std::get<1>(first), 7);

    auto third = runtime->spawn(value_against_two(cancelled));
    ASSERT_EQ(third.wait_for(bound), std::future_status::ready);
    const auto of_three = third.get();
    ASSERT_EQ(of_three.index(), 2U);
    EXPECT_EQ(std::get<2>(of_three), 5);

    auto limited = runtime->spawn(forever_within_a_moment(cancelled));
    ASSERT_EQ(limited.wait_for(bound), std::future_status::ready);
    // An empty optional means that the time limit was reached, not that the work failed.
    EXPECT_EQ(limited.get(), std::nullopt);
    // The counter is shared by all three runs: one loser in the first race, two in the second and
    // one ended by the time limit make 4.
    EXPECT_EQ(cancelled->load(), 4);

    // The test's own thread does not belong to the runtime, so it may block here. The value
    // arrives before the limit and comes back inside the optional.
    EXPECT_EQ(runtime->block_on(within(forever, value_now(3))), std::optional<int>(3));
}

// Waits for the lock, or gives up when the moment has passed.
Task<bool> lock_or_give_up(AsyncMutex* mutex, std::chrono::milliseconds moment) {
    // Index 0 means that the lock came first. When the sleep wins, the race cancels the lock
    // request, which must then take itself out of the mutex's queue.
    auto first = co_await race(mutex->lock(), sleep_for(moment));
    co_return first.index() == 0;
}

Task<bool> lock_and_hold(AsyncMutex* mutex) {
    // The guard lasts until the coroutine ends, so the answer is taken while the lock is held and
    // the lock is free again afterwards.
    auto guard = co_await mutex->lock();
    co_return guard.owns();
}

TEST(AsyncMutexTest, AWaiterGivenUpOnLeavesTheQueueAndTheNextOneGetsTheLock) {
    auto runtime = started_runtime();
    AsyncMutex mutex;
    // The test holds the lock throughout the first wait, so that wait can end only by giving up.
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.owns());

    auto given_up = runtime->spawn(lock_or_give_up(&mutex, 1ms));
    ASSERT_EQ(given_up.wait_for(bound), std::future_status::ready)
        << "the wait for the lock was not cancelled";
    EXPECT_FALSE(given_up.get());
    // An entry left behind would be first in line at the next release, and the live waiter behind
    // it would not get the lock.
    EXPECT_EQ(mutex.waiter_count(), 0U);

    auto next = runtime->spawn(lock_and_hold(&mutex));
    while (mutex.waiter_count() < 1) std::this_thread::yield();
    // The release comes only after the new waiter is seen in the queue. Earlier, the waiter might
    // find the lock free and the hand-over would go untested.
    held.release();
    ASSERT_EQ(next.wait_for(bound), std::future_status::ready) << "the lock went to the waiter given up on";
    EXPECT_TRUE(next.get());
    EXPECT_TRUE(mutex.try_lock().owns());
}

Task<int> block_on_the_same_runtime(Runtime* runtime) {
    co_return runtime->block_on(value_now(1));
}

TEST(RuntimeDeathTest, BlockingOnTheRuntimeFromItsOwnThreadsAborts) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // bare fork, which matters when threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The outer block_on is allowed, as it comes from the child's main thread. The inner one runs
    // on the blocking thread, which also counts as a thread of the runtime.
    EXPECT_DEATH(
        {
            auto runtime = started_runtime();
            Runtime* raw = runtime.get();
            auto job = [raw] { return raw->block_on(value_now(1)); };
            (void)runtime->block_on(spawn_blocking(std::move(job)));
        },
        "block_on called on a thread of the runtime");
    // The same call made from inside a spawned coroutine, which runs on an I/O thread.
    EXPECT_DEATH(
        {
            auto runtime = started_runtime();
            (void)runtime->spawn(block_on_the_same_runtime(runtime.get())).get();
        },
        "block_on called on a thread of the runtime");
    // The posted handler destroys the runtime on one of its own threads. The promise is not
    // fulfilled, so the main thread stays parked and the process can end only through the abort.
    EXPECT_DEATH(
        {
            auto runtime = started_runtime();
            std::unique_ptr<Runtime>* owner = &runtime;
            std::promise<void> never;
            asio::post(runtime->executor(), [owner] { owner->reset(); });
            never.get_future().wait();
        },
        "Runtime destroyed from one of its own threads");
}

}  // namespace
}  // namespace brund

namespace brund {
namespace {

// Ends once `other` has been reached by the other side: the two can only
// both end when they run side by side.
Task<int> meets(std::shared_ptr<std::latch> meeting, int value) {
    // Waiting on the latch blocks a whole thread, so it is handed to the blocking pool and the I/O
    // threads stay free to run the other side.
    auto waited = spawn_blocking([meeting] {
        meeting->arrive_and_wait();
        return 0;
    });
    (void)co_await std::move(waited);
    co_return value;
}

Task<std::tuple<int, int>> two_meeting(std::shared_ptr<std::latch> meeting) {
    auto first = meets(meeting, 1);
    auto second = meets(meeting, 2);
    co_return co_await both(std::move(first), std::move(second));
}

TEST(BothTest, RunsTheTwoSideBySideAndGivesBothValues) {
    // Each side parks one blocking thread at the latch, so the pool needs two. With one, the first
    // side would occupy it and the second could not arrive.
    auto runtime = Runtime::start(Env::for_test(), {.io_threads = 2, .blocking_threads = 2});
    ASSERT_TRUE(runtime);
    auto meeting = std::make_shared<std::latch>(2);
    auto done = (*runtime)->spawn(two_meeting(meeting));
    ASSERT_EQ(done.wait_for(bound), std::future_status::ready) << "the second side waited for the first";
    EXPECT_EQ(done.get(), std::make_tuple(1, 2));
}

Task<int> counts_after(std::shared_ptr<std::latch> meeting, std::shared_ptr<std::atomic<int>> ended) {
    auto waited = spawn_blocking([meeting] {
        meeting->arrive_and_wait();
        return 0;
    });
    (void)co_await std::move(waited);
    // Reached only when the side was left to run past the latch to its end. A cancelled side would
    // leave the count at 0.
    ++*ended;
    co_return 3;
}

Task<int> throws_after(std::shared_ptr<std::latch> meeting) {
    auto waited = spawn_blocking([meeting] {
        meeting->arrive_and_wait();
        return 0;
    });
    (void)co_await std::move(waited);
    // The throw comes after the latch, so the other side is certain to have started by then and
    // cannot pass the test by being skipped.
    throw std::runtime_error("disk full");
}

Task<void> both_with_thrower(std::shared_ptr<std::latch> meeting, std::shared_ptr<std::atomic<int>> ended) {
    auto thrower = throws_after(meeting);
    auto counter = counts_after(meeting, ended);
    (void)co_await both(std::move(thrower), std::move(counter));
}

TEST(BothTest, AThrowingSideLetsTheOtherEndThenRethrows) {
    auto runtime = Runtime::start(Env::for_test(), {.io_threads = 2, .blocking_threads = 2});
    ASSERT_TRUE(runtime);
    auto meeting = std::make_shared<std::latch>(2);
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto done = (*runtime)->spawn(both_with_thrower(meeting, ended));
    ASSERT_EQ(done.wait_for(bound), std::future_status::ready);
    try {
        done.get();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk full");
    }
    // The exception comes out only after the other side has ended, so the count is already 1. This
    // is the difference from a race, which would cancel that side.
    EXPECT_EQ(ended->load(), 1);
}

}  // namespace
}  // namespace brund

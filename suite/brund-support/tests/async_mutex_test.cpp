/*
 * Checks that the mutex admits one coroutine at a time and serves waiters first come, first
 * served. The test holds the lock itself while sixteen coroutines queue up on a runtime with four
 * I/O threads, then releases it and compares the order in which they got in.
 */
#include "brund-support/async_mutex.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace brund {
namespace {

using namespace std::chrono_literals;

struct Counters {
    AsyncMutex mutex;
    std::atomic<int> inside = 0;
    std::atomic<int> most_inside = 0;
    // Has no protection but the mutex under test; the test reads it after all futures are done.
    std::vector<int> order;
};

// Holds the lock across a suspension, so overlapping holders would show.
Task<void> hold(Counters* counters, int id) {
    auto guard = co_await counters->mutex.lock();
    const int now = ++counters->inside;
    // A failed exchange reloads most, so the loop ends once the stored maximum is at least now.
    int most = counters->most_inside.load();
    while (now > most && !counters->most_inside.compare_exchange_weak(most, now)) {
    }
    counters->order.push_back(id);
    asio::steady_timer timer(co_await asio::this_coro::executor, 2ms);
    co_await timer.async_wait(asio::use_awaitable);
    --counters->inside;
}

TEST(AsyncMutexTest, OneHolderAtATimeInTheOrderAsked) {
    auto runtime = Runtime::start(Env::for_test(), {.io_threads = 4, .blocking_threads = 1});
    ASSERT_TRUE(runtime);
    Counters counters;
    auto first = counters.mutex.try_lock();
    ASSERT_TRUE(first.owns());
    EXPECT_FALSE(counters.mutex.try_lock().owns());
    std::vector<std::future<void>> done;
    for (int i = 0; i < 16; ++i) {
        done.push_back((*runtime)->spawn(hold(&counters, i)));
        // Each one is queued before the next one starts.
        while (counters.mutex.waiter_count() < static_cast<std::size_t>(i + 1))
            std::this_thread::sleep_for(100us);
    }
    // Until here no coroutine could enter, so the queue holds 0 to 15 in order.
    first.release();
    for (auto& d : done) d.get();
    EXPECT_EQ(counters.most_inside.load(), 1);
    std::vector<int> expected(16);
    for (int i = 0; i < 16; ++i) expected[i] = i;
    EXPECT_EQ(counters.order, expected);
    EXPECT_TRUE(counters.mutex.try_lock().owns());
}

}  // namespace
}  // namespace brund

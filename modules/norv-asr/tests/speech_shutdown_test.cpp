#include "norv-asr/speech_shutdown.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "brund-test/child_process.h"
#include "brund-test/wait.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

// Whether the thread `tid` of this process sleeps, as the kernel has it.
bool asleep(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state follows the name, which is in parentheses and may hold any byte.
    const auto name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

TEST(SpeechShutdown, WaitingForIdleEndsWhenTheLastCallEndsOrAtTheTimeout) {
    EXPECT_TRUE(wait_inference_idle(0s));

    auto first = begin_inference();
    auto second = begin_inference();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(inference_count(), 2U);
    EXPECT_FALSE(wait_inference_idle(0s));
    first->release();
    first->release();  // a second release counts nothing
    EXPECT_EQ(inference_count(), 1U);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_inference_idle(100ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);

    // The last call ends while a waiter sleeps: the waiter wakes then, long
    // before its own limit.
    std::atomic<pid_t> waiter{0};
    auto waited = std::async(std::launch::async, [&] {
        waiter = ::gettid();
        const auto began = std::chrono::steady_clock::now();
        const bool idle = wait_inference_idle(2 * brund::test::generous_deadline);
        return std::pair(idle, std::chrono::steady_clock::now() - began);
    });
    ASSERT_TRUE(brund::test::wait_until([&] { return waiter.load() != 0 && asleep(waiter.load()); }));
    second->release();
    const auto [idle, took] = waited.get();
    EXPECT_TRUE(idle);
    EXPECT_LT(took, brund::test::generous_deadline);
    EXPECT_EQ(inference_count(), 0U);
}

NORV_TEST_CHILD_MODE(shutdown_gate) {
    auto running = begin_inference();
    if (!running) {
        return 1;
    }
    begin_speech_shutdown();
    begin_speech_shutdown();
    auto refused = begin_inference();
    const bool ok = speech_shutdown_requested() && !refused && refused.error() == AsrError::cancelled() &&
                    inference_count() == 1 && !wait_inference_idle(0s);
    running->release();
    return ok && wait_inference_idle(0s) ? 0 : 1;
}

// The gate is process-wide and never reopens, so the shutdown runs in a child.
TEST(SpeechShutdown, OnceShutDownNoNewCallStartsAndRunningOnesEndNormally) {
    const auto ran = brund::test::run_child("shutdown_gate");
    EXPECT_TRUE(ran) << ran.error();
}

}  // namespace
}  // namespace norv

namespace norv {
namespace {

using namespace std::chrono_literals;

// True when the timer won, i.e. the shutdown wait was given up.
brund::Task<bool> wait_or_give_up(std::chrono::milliseconds after) {
    asio::steady_timer timer(co_await asio::this_coro::executor, after);
    const auto first = co_await brund::race(shutdown_notified(), timer.async_wait(asio::use_awaitable));
    co_return first.index() == 1;
}

NORV_TEST_CHILD_MODE(shutdown_notice) {
    auto runtime = brund::Runtime::start(brund::Env::for_test(), {.io_threads = 1, .blocking_threads = 1});
    if (!runtime) return 1;
    auto waiting = (*runtime)->spawn(shutdown_notified());
    // A wait given up through its cancellation slot answers and leaves.
    const bool gave_up = (*runtime)->block_on(wait_or_give_up(20ms));
    if (waiting.wait_for(50ms) != std::future_status::timeout) return 2;
    begin_speech_shutdown();
    if (waiting.wait_for(5s) != std::future_status::ready || !waiting.get()) return 3;
    // Registered after the shutdown began: answered at once.
    if (!(*runtime)->block_on(shutdown_notified())) return 4;
    return gave_up ? 0 : 5;
}

// `waiting`, when given, is set once the answer's wait has begun.
brund::Task<int> slow_answer(std::chrono::milliseconds after, int answer,
                             std::atomic<bool>* waiting = nullptr) {
    asio::steady_timer timer(co_await asio::this_coro::executor, after);
    if (waiting != nullptr) *waiting = true;
    co_await timer.async_wait(asio::use_awaitable);
    co_return answer;
}

NORV_TEST_CHILD_MODE(shutdown_race) {
    auto runtime = brund::Runtime::start(brund::Env::for_test(), {.io_threads = 1, .blocking_threads = 1});
    if (!runtime) return 1;
    // The work ends first: its result.
    const auto quick = (*runtime)->block_on(unless_shutdown(slow_answer(10ms, 7)));
    if (quick != std::optional<int>(7)) return 2;
    // The shutdown begins while the work waits: no result, and at once.
    std::atomic<bool> waiting{false};
    auto racing = (*runtime)->spawn(unless_shutdown(slow_answer(60s, 8, &waiting)));
    if (!brund::test::wait_until([&] { return waiting.load(); })) return 5;
    begin_speech_shutdown();
    if (racing.wait_for(5s) != std::future_status::ready || racing.get().has_value()) return 3;
    // Started after the shutdown: no result either.
    if ((*runtime)->block_on(unless_shutdown(slow_answer(60s, 9))).has_value()) return 4;
    return 0;
}

NORV_TEST_CHILD_MODE(shutdown_callers) {
    // 16 threads enter and leave the gate as fast as they can while the
    // shutdown begins; afterwards nobody gets in, and the count drains.
    std::atomic<bool> go{false};
    std::atomic<int> refused{0};
    std::atomic<int> inside{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 16; ++i) {
        callers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int round = 0; round < 2000; ++round) {
                auto guard = begin_inference();
                if (!guard) {
                    ++refused;
                    return;
                }
                if (round == 0) ++inside;
            }
        });
    }
    go = true;
    // Every caller has been through the gate once: they are all at it.
    if (!brund::test::wait_until([&] { return inside.load() == 16; })) return 2;
    begin_speech_shutdown();
    const bool idle = wait_inference_idle(10s);
    for (auto& caller : callers) caller.join();
    const bool closed = !begin_inference().has_value();
    return idle && closed && inference_count() == 0 ? 0 : 1;
}

TEST(SpeechShutdown, SixteenCallersDrainOnceTheShutdownBegins) {
    const auto ran = brund::test::run_child("shutdown_callers");
    EXPECT_TRUE(ran) << ran.error();
}

TEST(SpeechShutdown, WorkRacedAgainstTheShutdownIsGivenUpWhenItBegins) {
    const auto ran = brund::test::run_child("shutdown_race");
    EXPECT_TRUE(ran) << ran.error();
}

TEST(SpeechShutdown, WaitersHearOfTheShutdownOnceItBegins) {
    const auto ran = brund::test::run_child("shutdown_notice");
    EXPECT_TRUE(ran) << ran.error();
}

}  // namespace
}  // namespace norv

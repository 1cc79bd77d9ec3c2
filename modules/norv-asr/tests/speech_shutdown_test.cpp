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
    SpeechShutdown gate;
    EXPECT_TRUE(gate.wait_idle(0s));

    auto first = gate.begin_inference();
    auto second = gate.begin_inference();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(gate.count(), 2U);
    EXPECT_FALSE(gate.wait_idle(0s));
    first->release();
    first->release();  // a second release counts nothing
    EXPECT_EQ(gate.count(), 1U);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.wait_idle(100ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);

    // The last call ends while a waiter sleeps: the waiter wakes then, long
    // before its own limit.
    std::atomic<pid_t> waiter{0};
    auto waited = std::async(std::launch::async, [&] {
        waiter = ::gettid();
        const auto began = std::chrono::steady_clock::now();
        const bool idle = gate.wait_idle(2 * brund::test::generous_deadline);
        return std::pair(idle, std::chrono::steady_clock::now() - began);
    });
    ASSERT_TRUE(brund::test::wait_until([&] { return waiter.load() != 0 && asleep(waiter.load()); }));
    second->release();
    const auto [idle, took] = waited.get();
    EXPECT_TRUE(idle);
    EXPECT_LT(took, brund::test::generous_deadline);
    EXPECT_EQ(gate.count(), 0U);
}

TEST(SpeechShutdown, OnceShutDownNoNewCallStartsAndRunningOnesEndNormally) {
    SpeechShutdown gate;
    auto running = gate.begin_inference();
    ASSERT_TRUE(running);
    gate.begin();
    gate.begin();
    auto refused = gate.begin_inference();
    EXPECT_TRUE(gate.requested());
    EXPECT_EQ(refused, std::unexpected(AsrError::cancelled()));
    EXPECT_EQ(gate.count(), 1U);
    EXPECT_FALSE(gate.wait_idle(0s));
    // A guard moved away counts once, and only its last holder lets go.
    InferenceGuard moved = std::move(*running);
    running->release();
    EXPECT_EQ(gate.count(), 1U);
    moved.release();
    EXPECT_TRUE(gate.wait_idle(0s));
}

// A guard may outlive its gate (a native call ending after its owner is gone).
TEST(SpeechShutdown, AGuardOutlivingItsGateStillLetsGo) {
    auto gate = std::make_unique<SpeechShutdown>();
    auto guard = gate->begin_inference();
    ASSERT_TRUE(guard);
    gate.reset();
    guard->release();
}

}  // namespace
}  // namespace norv

namespace norv {
namespace {

using namespace std::chrono_literals;

// True when the timer won, i.e. the shutdown wait was given up.
brund::Task<bool> wait_or_give_up(SpeechShutdown& gate, std::chrono::milliseconds after) {
    asio::steady_timer timer(co_await asio::this_coro::executor, after);
    const auto first = co_await brund::race(gate.notified(), timer.async_wait(asio::use_awaitable));
    co_return first.index() == 1;
}

// `waiting`, when given, is set once the answer's wait has begun.
brund::Task<int> slow_answer(std::chrono::milliseconds after, int answer,
                             std::atomic<bool>* waiting = nullptr) {
    asio::steady_timer timer(co_await asio::this_coro::executor, after);
    if (waiting != nullptr) *waiting = true;
    co_await timer.async_wait(asio::use_awaitable);
    co_return answer;
}

class SpeechShutdownTasks : public ::testing::Test {
protected:
    void SetUp() override {
        auto started =
            brund::Runtime::start(brund::Env::for_test(), {.io_threads = 1, .blocking_threads = 1});
        ASSERT_TRUE(started);
        runtime = std::move(*started);
    }
    std::unique_ptr<brund::Runtime> runtime;
};

TEST_F(SpeechShutdownTasks, WaitersHearOfTheShutdownOnceItBegins) {
    SpeechShutdown gate;
    auto waiting = runtime->spawn(gate.notified());
    // A wait given up through its cancellation slot answers and leaves.
    EXPECT_TRUE(runtime->block_on(wait_or_give_up(gate, 20ms)));
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    gate.begin();
    ASSERT_EQ(waiting.wait_for(brund::test::generous_deadline), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    // Registered after the shutdown began: answered at once.
    EXPECT_TRUE(runtime->block_on(gate.notified()));
}

TEST_F(SpeechShutdownTasks, WorkRacedAgainstTheShutdownIsGivenUpWhenItBegins) {
    SpeechShutdown gate;
    // The work ends first: its result.
    EXPECT_EQ(runtime->block_on(gate.unless_shutdown(slow_answer(10ms, 7))), std::optional<int>(7));
    // The shutdown begins while the work waits: no result, and at once.
    std::atomic<bool> waiting{false};
    auto racing = runtime->spawn(gate.unless_shutdown(slow_answer(60s, 8, &waiting)));
    ASSERT_TRUE(brund::test::wait_until([&] { return waiting.load(); }));
    gate.begin();
    ASSERT_EQ(racing.wait_for(brund::test::generous_deadline), std::future_status::ready);
    EXPECT_FALSE(racing.get().has_value());
    // Started after the shutdown: no result either.
    EXPECT_FALSE(runtime->block_on(gate.unless_shutdown(slow_answer(60s, 9))).has_value());
}

TEST(SpeechShutdown, SixteenCallersDrainOnceTheShutdownBegins) {
    // 16 threads enter and leave the gate as fast as they can while the
    // shutdown begins; afterwards nobody gets in, and the count drains.
    SpeechShutdown gate;
    std::atomic<bool> go{false};
    std::atomic<int> inside{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 16; ++i) {
        callers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int round = 0; round < 2000; ++round) {
                auto guard = gate.begin_inference();
                if (!guard) return;
                if (round == 0) ++inside;
            }
        });
    }
    go = true;
    // Every caller has been through the gate once: they are all at it.
    EXPECT_TRUE(brund::test::wait_until([&] { return inside.load() == 16; }));
    gate.begin();
    EXPECT_TRUE(gate.wait_idle(brund::test::generous_deadline));
    for (auto& caller : callers) caller.join();
    EXPECT_FALSE(gate.begin_inference().has_value());
    EXPECT_EQ(gate.count(), 0U);
}

// Two states in one process: closing one gate stops only its own work, in
// each of the gate's ways of reaching it.
TEST_F(SpeechShutdownTasks, TwoStatesInOneProcessCloseTheirOwnGates) {
    SpeechShutdown closed;
    SpeechShutdown open;
    auto running_open = open.begin_inference();
    ASSERT_TRUE(running_open);
    std::atomic<bool> waiting{false};
    auto open_work = runtime->spawn(open.unless_shutdown(slow_answer(300ms, 5, &waiting)));
    auto open_notice = runtime->spawn(open.notified());
    auto closed_notice = runtime->spawn(closed.notified());
    ASSERT_TRUE(brund::test::wait_until([&] { return waiting.load(); }));

    closed.begin();

    EXPECT_TRUE(closed.requested());
    EXPECT_FALSE(closed.begin_inference().has_value());
    ASSERT_EQ(closed_notice.wait_for(brund::test::generous_deadline), std::future_status::ready);
    EXPECT_TRUE(closed_notice.get());

    EXPECT_FALSE(open.requested());
    EXPECT_TRUE(open.begin_inference().has_value());
    EXPECT_EQ(open.count(), 1U);
    EXPECT_EQ(open_work.get(), std::optional<int>(5)) << "the other gate's work runs to its end";
    EXPECT_EQ(open_notice.wait_for(0s), std::future_status::timeout);
    open.begin();
    ASSERT_EQ(open_notice.wait_for(brund::test::generous_deadline), std::future_status::ready);
}

}  // namespace
}  // namespace norv

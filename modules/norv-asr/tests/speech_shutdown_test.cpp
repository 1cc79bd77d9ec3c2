#include "norv-asr/speech_shutdown.h"

#include <gtest/gtest.h>

#include <thread>

#include "brund-test/child_process.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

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

    std::jthread ender([&] {
        std::this_thread::sleep_for(200ms);
        second->release();
    });
    EXPECT_TRUE(wait_inference_idle(10s));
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
    auto child = brund::test::start_child("shutdown_gate");
    ASSERT_TRUE(child.has_value());
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success()) << status->text();
}

}  // namespace
}  // namespace norv

/*
 * Closes a portal session through a fake bus that answers 50 ms late, and checks that the close
 * waits for that answer. The test hands the bus to a coroutine, which awaits the close and then
 * reads the fake's flag; the text it returns says whether the answer had come by then. Afterwards
 * the test compares the recorded call and uses a weak pointer to see that the bus has been
 * released. The same steps run for a good reply and for two D-Bus errors, so a failed close must
 * look no different to the caller.
 */
#include "norv-core/portal_session.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using Answer = std::expected<void, std::string>;

// Answers every call after a pause, as a bus round trip does.
class SlowBus final : public norv::SessionBus {
public:
    explicit SlowBus(Answer answer) : answer_(std::move(answer)) {}

    brund::Task<Answer> call(norv::BusMethodCall call) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        // The call is recorded and the flag set after this wait, so a close that returned without
        // awaiting the reply would leave the flag false and give "closed too early".
        co_await timer.async_wait(asio::use_awaitable);
        calls.push_back(std::move(call));
        answered = true;
        co_return answer_;
    }

    std::vector<norv::BusMethodCall> calls;
    std::atomic<bool> answered = false;

private:
    Answer answer_;
};

// What the typing set-up does when it gives up on a session it was handed:
// close it, then report its own failure.
brund::Task<std::string> give_up(std::shared_ptr<norv::SessionBus> bus, std::string handle,
                                 std::shared_ptr<SlowBus> watched) {
    co_await norv::close_portal_session(std::move(bus), std::move(handle));
    co_return watched->answered ? "keyboard access was not granted" : "closed too early";
}

class PortalSessionTest : public testing::TestWithParam<Answer> {
protected:
    void SetUp() override {
        auto started =
            brund::Runtime::start(brund::Env::for_test(), {.io_threads = 1, .blocking_threads = 1});
        // A fatal failure here makes gtest skip the test body, so the body can use the runtime
        // without checking it.
        ASSERT_TRUE(started);
        runtime = std::move(*started);
    }
    std::unique_ptr<brund::Runtime> runtime;
};

TEST_P(PortalSessionTest, ClosesTheSessionWaitsForTheAnswerAndDropsIt) {
    auto bus = std::make_shared<SlowBus>(GetParam());
    const std::weak_ptr<SlowBus> held = bus;
    const std::string handle = "/org/freedesktop/portal/desktop/session/1_42/norv7";

    // The bus goes in twice, once to be given away to the close and once to be watched after it.
    // The test keeps its own pointer to read the calls later.
    const std::string reported = runtime->block_on(give_up(bus, handle, bus));
    EXPECT_EQ(reported, "keyboard access was not granted");
    ASSERT_EQ(bus->calls.size(), 1U);
    EXPECT_EQ(bus->calls[0], (norv::BusMethodCall{"org.freedesktop.portal.Desktop", handle,
                                                  "org.freedesktop.portal.Session", "Close"}));
    // The connection is let go once the answer is in.
    bus.reset();
    // The test's pointer was the last one it held, so the weak pointer expires only if neither the
    // coroutine nor the runtime still keeps a copy.
    EXPECT_TRUE(held.expired());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PortalSessionTest,
    testing::Values(Answer{},
                    Answer{std::unexpected("org.freedesktop.DBus.Error.UnknownObject: no such session")},
                    Answer{std::unexpected("org.freedesktop.DBus.Error.ServiceUnknown")}),
    [](const testing::TestParamInfo<Answer>& info) {
        // A success is named "Reply" and a failure gets its position counted from 0, which gives
        // Reply, Error1 and Error2.
        return info.param ? std::string("Reply") : "Error" + std::to_string(info.index);
    });

}  // namespace

/*
 * Checks how a bounded channel ends: by the last sender going, by an explicit close, or by the
 * receiver going. A table of cases runs the same steps each time: send two values, act on the
 * ends, drain the receiver, send once more. A value type that counts its live copies shows whether
 * dropped or refused values are really destroyed. A second test covers a receiver blocked in
 * another thread.
 */
#include "brund-support/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brund {
namespace {

using namespace std::chrono_literals;

// A value that counts its live copies, to see what the channel drops.
struct Counted {
    explicit Counted(int v, std::shared_ptr<int> live) : value(v), live(std::move(live)) { ++*this->live; }
    Counted(const Counted& other) : value(other.value), live(other.live) { ++*live; }
    // Copies the shared pointer instead of moving it, because the moved-from object still counts
    // as alive and its destructor needs the counter.
    Counted(Counted&& other) noexcept : value(other.value), live(other.live) { ++*live; }
    Counted& operator=(const Counted&) = delete;
    ~Counted() { --*live; }
    int value;
    std::shared_ptr<int> live;
};

// What the receiver gets, one word per step: values, "closed" or "timed out".
std::string drain(Receiver<Counted>& receiver) {
    std::string out;
    for (;;) {
        // With no time to wait, queued values come out first, and then the reason why there are no
        // more.
        auto got = receiver.receive_for(0ms);
        if (got) {
            out += std::to_string(got->value) + " ";
            continue;
        }
        out += got.error() == ReceiveMissing::Closed ? "closed" : "timed out";
        return out;
    }
}

TEST(Channel, ClosesWhenTheLastSenderGoesOrOnCloseAndTellsSendersWhenTheReceiverGoes) {
    struct Case {
        std::string name;
        // Given two sender copies after 1 and 2 were sent (capacity 3).
        std::function<void(std::optional<Sender<Counted>>& a, std::optional<Sender<Counted>>& b,
                           std::optional<Receiver<Counted>>& r)>
            act;
        std::string received;   // "" when the receiver is gone
        SendResult send_after;  // a send of 9 by a sender still there
        // After draining, a 9 that was accepted is the one value left, so the count is 1; where
        // the send is refused or no sender remains it is 0.
        int live_after;         // values still alive
    };
    const std::vector<Case> cases = {
        {"both senders open", [](auto&, auto&, auto&) {}, "1 2 timed out", SendResult::Sent, 1},
        {"one copy gone", [](auto& a, auto&, auto&) { a.reset(); }, "1 2 timed out", SendResult::Sent, 1},
        {"last copy gone", [](auto& a, auto& b, auto&) { a.reset(), b.reset(); }, "1 2 closed",
         SendResult::ReceiverGone, 0},
        {"closed by one copy", [](auto&, auto& b, auto&) { b->close(); }, "1 2 closed", SendResult::Closed,
         0},
        {"full", [](auto& a, auto&, auto&) { (void)a->try_send(Counted(3, std::make_shared<int>())); },
         "1 2 3 timed out", SendResult::Sent, 1},
        {"receiver gone: queued values dropped", [](auto&, auto&, auto& r) { r.reset(); }, "",
         SendResult::ReceiverGone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto live = std::make_shared<int>(0);
        auto [sender, receiver] = make_channel<Counted>(3);
        std::optional<Sender<Counted>> a(std::move(sender));
        std::optional<Sender<Counted>> b(*a);
        std::optional<Receiver<Counted>> r(std::move(receiver));
        EXPECT_EQ(a->try_send(Counted(1, live)), SendResult::Sent);
        EXPECT_EQ(b->try_send(Counted(2, live)), SendResult::Sent);
        c.act(a, b, r);
        Sender<Counted>* still = a ? &*a : b ? &*b : nullptr;
        if (still) {
            // The act put in a third value, which fills the capacity of 3. That value has its own
            // counter, so it never shows in live.
            if (c.name == "full") {
                EXPECT_EQ(still->try_send(Counted(4, live)), SendResult::Full);
            }
            EXPECT_EQ(still->receiver_gone(), !r.has_value());
        }
        if (r) {
            EXPECT_EQ(drain(*r), c.received);
        }
        if (still) {
            // Draining has made room by now, so even the full case can send again.
            EXPECT_EQ(still->try_send(Counted(9, live)), c.send_after);
        }
        EXPECT_EQ(*live, c.live_after);
    }
}

TEST(Channel, AWaitingReceiverWakesWhenTheLastSenderGoes) {
    auto [sender, receiver] = make_channel<int>(unbounded);
    // Starts with a value, so the nullopt below must come from receive.
    std::optional<int> got = 0;
    std::thread waiter([&receiver, &got] { got = receiver.receive(); });
    { Sender<int> gone = std::move(sender); }
    waiter.join();
    EXPECT_EQ(got, std::nullopt);
    // A default-made receiver has no channel and must answer at once, not after the hour.
    EXPECT_EQ(Receiver<int>().receive_for(1h), std::unexpected(ReceiveMissing::Closed));
}

}  // namespace
}  // namespace brund

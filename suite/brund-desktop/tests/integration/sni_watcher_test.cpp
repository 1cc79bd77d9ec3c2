// Registration with a StatusNotifierWatcher of the test's own, and the keeper
// that registers the item again when the watcher goes and a new one comes.
#include "brund-desktop/sni_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "brund-test/log_capture.h"
#include "bus_fixture.h"

namespace brund::desktop::test {
namespace {

using namespace std::chrono_literals;
using Reply = FakeWatcher::Reply;

// Sent as the argument of the registration call; the tests compare it with what the fake watcher
// recorded.
constexpr const char* item_name = "org.kde.StatusNotifierItem-1-1";

// Turns both outcomes into text, so one table can hold them and a mismatch prints the actual
// message.
std::string outcome_text(const RegistrationResult& result) {
    return result ? "ok" : result.error().message();
}

// Gives a private bus and a connection to it, but no watcher: each test decides when one appears.
// service_ is declared after bus_ so that it is destroyed before the bus.
class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = start_private_bus();
        service_ = std::make_unique<BusThread>(bus_->address());
    }

    std::unique_ptr<brund::test::PrivateBus> bus_;
    std::unique_ptr<BusThread> service_;
};

TEST_F(WatcherTest, RegistrationOutcomes) {
    // An empty Reply means acceptance. ServiceUnknown and UnknownMethod both read as no watcher,
    // and their own message ("not yet") is dropped. Other errors are refusals that keep the error
    // name, with the message after a colon if there is one.
    const std::vector<std::pair<Reply, std::string>> cases{
        {{}, "ok"},
        {{"org.freedesktop.DBus.Error.ServiceUnknown", "not yet"},
         "no StatusNotifierWatcher on the session bus"},
        {{"org.freedesktop.DBus.Error.UnknownMethod", ""}, "no StatusNotifierWatcher on the session bus"},
        {{"org.example.Error.Full", "no room"},
         "StatusNotifierWatcher refused the item: org.example.Error.Full: no room"},
        {{"org.example.Error.Full", ""}, "StatusNotifierWatcher refused the item: org.example.Error.Full"},
    };
    // One scripted answer per call, in the order of the cases, so the loop below must make exactly
    // one call for each.
    std::deque<Reply> script;
    for (const auto& c : cases) script.push_back(c.first);
    FakeWatcher watcher(bus_->address(), script);
    for (const auto& [reply, expected] : cases) {
        EXPECT_EQ(outcome_text(register_item_at_watcher(service_->connection(), item_name)), expected)
            << reply.error_name;
    }
    EXPECT_EQ(watcher.calls(), std::vector<std::string>(cases.size(), item_name));
}

// With nobody owning the watcher's name, the error comes from the bus itself and must read the
// same as the scripted ones above. Once a watcher is there, the owner found is its unique name,
// which tells one watcher from its successor.
TEST_F(WatcherTest, WithoutWatcherTheBusAnswersAndNoOwnerIsFound) {
    EXPECT_EQ(outcome_text(register_item_at_watcher(service_->connection(), "/StatusNotifierItem")),
              "no StatusNotifierWatcher on the session bus");
    EXPECT_EQ(find_watcher_owner(service_->connection()), std::nullopt);
    FakeWatcher watcher(bus_->address());
    EXPECT_EQ(find_watcher_owner(service_->connection()), watcher.unique_name());
}

TEST_F(WatcherTest, ClosedConnectionIsADBusFailure) {
    // The call now fails locally, without an error reply from a peer, so it must not be taken for
    // a missing watcher or a refusal. The text after the prefix is left unchecked.
    service_->close();
    EXPECT_TRUE(
        outcome_text(register_item_at_watcher(service_->connection(), item_name)).starts_with("D-Bus: "));
}

// Tells when each keeper thread has ended, and can hold a thread back
// before it begins.
struct KeeperThreads {
    brund::test::EnvLog log;
    // Atomic because the keeper thread raises it while the test thread polls it.
    std::atomic<int> ended{0};
    // Must be filled before the keeper starts, since the new thread reads it without a lock.
    // Optional, because most tests let the thread run at once.
    std::optional<std::latch> hold;
    bool refuse = false;

    // Wraps the log's environment so that started threads pass through this struct. The base is
    // copied into the lambda, so the wrapper calls the original starter and not itself. The
    // lambdas keep a pointer to this object, which must therefore outlive the threads.
    brund::Env env() {
        const brund::Env base = log.env;
        return base.with_thread_starter(
            [this, base](std::string_view name,
                         std::function<void()> body) -> std::expected<std::thread, std::error_code> {
                if (refuse)
                    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
                return base.start_thread(name, [this, body = std::move(body)] {
                    if (hold) hold->wait();
                    body();
                    // Counted after the body has returned, so wait_ended() cannot succeed while
                    // the keeper is still working.
                    ++ended;
                });
            });
    }
    bool wait_following() {
        return brund::test::wait_until(
            [&] { return log.count("sni: keeper follows the StatusNotifierWatcher") > 0; });
    }
    bool wait_ended(int count = 1) {
        return brund::test::wait_until([&] { return ended >= count; }, 5s);
    }
};

class KeeperTest : public WatcherTest {
protected:
    // Waits for the log line that says the keeper is following. A watcher started or stopped
    // before that point could go unnoticed, and the test would then wait for an event that never
    // comes.
    void start_keeper() {
        stop_ = sni_keeper_thread(threads_.env(), service_->connection(), item_name, events_.sink());
        ASSERT_TRUE(stop_.has_value());
        ASSERT_TRUE(threads_.wait_following());
    }
    // Also runs after tests that have already aborted or whose keeper has ended by itself, so a
    // second abort() must do no harm. It expects one ended thread, so every test on this fixture
    // has to start a keeper.
    void TearDown() override {
        if (stop_) stop_->abort();
        // The thread lets go of the connection before the bus goes.
        EXPECT_TRUE(threads_.wait_ended());
    }

    KeeperThreads threads_;
    EventLog events_;
    std::optional<SniKeeperStop> stop_;
};

TEST_F(KeeperTest, WatcherThatRestartsGetsTheItemAgain) {
    auto first = std::make_unique<FakeWatcher>(bus_->address());
    start_keeper();
    first.reset();
    // The loss has to be seen before the second watcher starts, which fixes the order of the two
    // events checked below.
    ASSERT_TRUE(events_.wait_for(1));
    FakeWatcher second(bus_->address());
    ASSERT_TRUE(events_.wait_for(2));
    // Exactly two events: the watcher that was already there when the keeper started gives none.
    EXPECT_EQ(events_.events(),
              (std::vector<TrayEvent>{TrayEvent{TrayEvent::WatcherLost{}},
                                      TrayEvent{TrayEvent::RegisteredAtWatcher{second.unique_name()}}}));
    EXPECT_EQ(second.calls(), std::vector<std::string>{item_name});
    EXPECT_EQ(threads_.log.count("sni: the StatusNotifierWatcher went away"), 1);
    EXPECT_EQ(threads_.log.count("sni: registered at the new watcher " + second.unique_name()), 1);
    // Attempts are logged when they fail; here the first call is accepted, so there is no such
    // line.
    EXPECT_EQ(threads_.log.count("sni: re-registration attempt"), 0);
}

TEST_F(KeeperTest, NewWatcherNotReadyYetIsCalledAgainAfterGrowingWaits) {
    start_keeper();
    // Two scripted failures; the third call finds the script used up and is accepted. That makes
    // three calls but two logged attempts.
    FakeWatcher watcher(bus_->address(), {{"org.freedesktop.DBus.Error.UnknownMethod", ""},
                                          {"org.freedesktop.DBus.Error.UnknownMethod", ""}});
    ASSERT_TRUE(events_.wait_for(1));
    EXPECT_EQ(events_.events(),
              (std::vector<TrayEvent>{TrayEvent{TrayEvent::RegisteredAtWatcher{watcher.unique_name()}}}));
    const auto times = watcher.call_times();
    ASSERT_EQ(times.size(), 3u);
    // Lower bounds only, since a loaded machine may stretch the waits but must not shorten them.
    EXPECT_GE(times[1] - times[0], 100ms);
    EXPECT_GE(times[2] - times[1], 200ms);
    EXPECT_EQ(
        threads_.log.count("sni: re-registration attempt 1: no StatusNotifierWatcher on the session bus"), 1);
    EXPECT_EQ(threads_.log.count("sni: re-registration attempt 2: "), 1);
    EXPECT_EQ(threads_.log.count("sni: re-registration attempt 3: "), 0);
}

TEST_F(KeeperTest, WatcherThatNeverGetsReadyIsGivenUpAfterFiveCalls) {
    start_keeper();
    FakeWatcher watcher(bus_->address(),
                        std::deque<Reply>(6, Reply{"org.freedesktop.DBus.Error.ServiceUnknown", ""}));
    ASSERT_TRUE(events_.wait_for(1));
    const auto given_up = std::chrono::steady_clock::now();
    EXPECT_EQ(events_.events(), (std::vector<TrayEvent>{TrayEvent{TrayEvent::NewWatcherRefused{
                                    "no StatusNotifierWatcher on the session bus"}}}));
    const auto times = watcher.call_times();
    ASSERT_EQ(times.size(), 5u);
    // Waits of 100 to 400 ms between the calls, and 500 ms after the last.
    EXPECT_GE(times[4] - times[0], 1000ms);
    // 100 + 200 + 300 + 400 = 1000 ms between the first and fifth calls, plus the final 500 ms
    // before the event, makes 1500 ms.
    EXPECT_GE(given_up - times[0], 1500ms);
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(threads_.log.count("sni: re-registration attempt " + std::to_string(n) + ": "), 1) << n;
    }
    EXPECT_EQ(threads_.log.count("sni: the new watcher " + watcher.unique_name() +
                                 " did not accept the item: no StatusNotifierWatcher on the session bus"),
              1);
}

// An error other than the two that mean no watcher is an answer, not a sign of starting up, so one
// call is made and its full text goes into the event.
TEST_F(KeeperTest, RefusalIsFinalAtOnce) {
    start_keeper();
    FakeWatcher watcher(bus_->address(), {{"org.example.Error.Full", "no room"}});
    ASSERT_TRUE(events_.wait_for(1));
    EXPECT_EQ(events_.events(),
              (std::vector<TrayEvent>{TrayEvent{TrayEvent::NewWatcherRefused{
                  "StatusNotifierWatcher refused the item: org.example.Error.Full: no room"}}}));
    EXPECT_EQ(watcher.call_count(), 1u);
}

TEST_F(KeeperTest, StopDuringTheWaitsEndsTheThreadWithoutAnEvent) {
    start_keeper();
    FakeWatcher watcher(bus_->address(),
                        std::deque<Reply>(6, Reply{"org.freedesktop.DBus.Error.ServiceUnknown", ""}));
    // After the first failed call the keeper is heading into its waits, which is where the stop
    // has to reach it.
    ASSERT_TRUE(brund::test::wait_until([&] { return watcher.call_count() >= 1; }));
    const auto stopped = std::chrono::steady_clock::now();
    stop_->abort();
    ASSERT_TRUE(threads_.wait_ended());
    // Well before the waits would have run out.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1000ms);
    EXPECT_EQ(events_.size(), 0u);
    // The first wait is only 100 ms, so a second call may already be under way when the stop
    // comes.
    EXPECT_LE(watcher.call_count(), 2u);
}

TEST_F(KeeperTest, StopBeforeTheThreadBeginsIsNotLost) {
    // The latch holds the thread ahead of the keeper's body, so abort() surely comes first. The
    // body must then find the stop already set and end before it follows anything.
    threads_.hold.emplace(1);
    stop_ = sni_keeper_thread(threads_.env(), service_->connection(), item_name, events_.sink());
    ASSERT_TRUE(stop_.has_value());
    stop_->abort();
    threads_.hold->count_down();
    ASSERT_TRUE(threads_.wait_ended());
    EXPECT_EQ(threads_.log.count("sni: keeper follows"), 0);
}

// No abort() comes before the wait here: the lost connection alone must end the thread, and it is
// not reported as a lost watcher.
TEST_F(KeeperTest, BusThatDiesEndsTheKeeper) {
    start_keeper();
    bus_.reset();
    ASSERT_TRUE(threads_.wait_ended());
    EXPECT_EQ(events_.size(), 0u);
}

// Stands outside KeeperTest because no thread ever runs here, and that fixture's TearDown would
// wait in vain for one to end.
TEST(KeeperStart, ThreadThatCannotStartIsLoggedOnce) {
    auto bus = start_private_bus();
    BusThread service(bus->address());
    KeeperThreads threads;
    threads.refuse = true;
    EventLog events;
    EXPECT_FALSE(
        sni_keeper_thread(threads.env(), service.connection(), item_name, events.sink()).has_value());
    EXPECT_EQ(threads.log.count("sni: keeper thread failed: "), 1);
}

}  // namespace
}  // namespace brund::desktop::test

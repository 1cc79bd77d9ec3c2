// Signal streams of the portal connection: a wait given up by a race loses
// no signal, and a closed connection ends the stream.
#include "brund-desktop/portal_bus.h"

#include <gtest/gtest.h>

#include "bus_fixture.h"

namespace brund::desktop::test {
namespace {

using namespace std::chrono_literals;

Task<int> at_once() {
    co_return 1;
}

Task<std::vector<std::string>> race_then_receive(std::function<void()> emit) {
    auto bus = co_await PortalBus::connect_session();
    if (!bus) throw std::runtime_error(bus.error().text());
    MatchRule rule{"", "org.example.Test", "Ping", std::nullopt, std::nullopt, 8};
    auto stream = co_await (*bus)->subscribe(rule);
    if (!stream) throw std::runtime_error(stream.error().text());
    // The wait loses the race and is cancelled; it must not keep a place in the stream.
    auto first = co_await brund::race((*stream)->next(), at_once());
    std::vector<std::string> got;
    if (first.index() == 0) got.push_back("early");
    emit();
    auto next = co_await brund::within(10s, (*stream)->next());
    if (next && *next) got.push_back((*next)->member);
    co_return got;
}

TEST(PortalBusTest, AWaitThatLostARaceLosesNoSignal) {
    auto bus = start_private_bus();
    BusThread sender(bus->address());
    auto runtime = std::move(brund::Runtime::start(brund::Env::for_test()).value());
    auto emit = [&] {
        sender.run([&] {
            g_dbus_connection_emit_signal(sender.connection(), nullptr, "/t", "org.example.Test", "Ping",
                                          nullptr, nullptr);
        });
    };
    EXPECT_EQ(runtime->block_on(race_then_receive(emit)), std::vector<std::string>{"Ping"});
    runtime->shutdown();
}

}  // namespace
}  // namespace brund::desktop::test

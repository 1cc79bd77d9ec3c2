// The activation filter on a connection that also serves the library's
// item: a click is answered by the filter and never reaches the item.
#include "brund-desktop/appindicator_activation.h"

#include <gtest/gtest.h>

#include "bus_fixture.h"

namespace brund::desktop::test {
namespace {

TEST(AppIndicatorFilter, TakesTheClickAndLetsEverythingElsePass) {
    auto bus = start_private_bus();
    BusThread shared(bus->address());
    EventLog library;  // what the library's own item receives
    auto item = SniItem::create(library.sink(), {});
    const std::string path = appindicator_item_path("norv-tray");
    ASSERT_TRUE(shared.run([&] { return item->serve(shared.connection(), path.c_str()); }).has_value());

    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::int32_t>> clicks;
    auto filter = std::make_unique<AppIndicatorActivationFilter>(
        brund::Env::for_test(), shared.connection(), "norv-tray", [&](std::int32_t x, std::int32_t y) {
            std::lock_guard lock(mutex);
            clicks.emplace_back(x, y);
        });

    auto call = [&](const char* method, GVariant* arguments) {
        CallReply reply;
        reply.value = bus->call(shared.unique_name().c_str(), path.c_str(), sni_item_interface, method,
                                arguments, &reply.error);
        return reply.value ? std::string(g_variant_get_type_string(reply.value)) : "error: " + reply.error;
    };
    EXPECT_EQ(call("Activate", g_variant_new("(ii)", 120, 30)), "()");
    EXPECT_EQ(call("SecondaryActivate", g_variant_new("(ii)", 5, 6)), "()");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(clicks, (std::vector<std::pair<std::int32_t, std::int32_t>>{{120, 30}}));
    }
    EXPECT_EQ(library.events(), (std::vector<TrayEvent>{TrayEvent{TrayEvent::SecondaryActivate{5, 6}}}));

    // Without the filter the click goes to the library again.
    filter.reset();
    EXPECT_EQ(call("Activate", g_variant_new("(ii)", 1, 2)), "()");
    EXPECT_EQ(library.size(), 2u);
}

}  // namespace
}  // namespace brund::desktop::test

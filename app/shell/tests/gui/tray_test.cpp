// The tray of the running program on a private bus with a tray host of the
// test's own: the own item is registered when a host is there, falls back
// when it goes and comes back with it, and its clicks open and close the
// tray panel by the icon.
#include "norv-shell/tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brund-test/log_capture.h"
#include "bus_fixture.h"
#include "norv-shell/windows.h"

namespace norv::shell {
namespace {
// Named before Xlib's macros arrive.
constexpr TrayBackend no_tray = TrayBackend::None;
}  // namespace
}  // namespace norv::shell

// Last: Xlib's macros.
#include "window_test_desktop.h"

namespace norv::shell {
namespace {

using brund::desktop::test::BusThread;

// A StatusNotifierWatcher that reports a host and keeps the names of the
// items registered with it.
class TrayHost {
public:
    explicit TrayHost(const std::string& address, bool host_registered = true)
        : bus_(std::make_unique<BusThread>(address)), host_registered_(host_registered) {
        constexpr const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
</interface></node>)";
        bus_->run([this] {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vtable{&TrayHost::on_call, &TrayHost::on_get, nullptr, {}};
            g_dbus_connection_register_object(bus_->connection(), "/StatusNotifierWatcher",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                bus_->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
        });
    }

    std::vector<std::string> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<TrayHost*>(data);
        {
            std::lock_guard lock(self->mutex_);
            self->items_.emplace_back(sender);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GError**, gpointer data) {
        return g_variant_new_boolean(static_cast<TrayHost*>(data)->host_registered_);
    }

    std::unique_ptr<BusThread> bus_;
    bool host_registered_;
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
};

struct TrayTest : ::testing::Test {
    window_test::Desktop& desktop = window_test::desktop();
    std::shared_ptr<WindowRegistry> windows = std::make_shared<WindowRegistry>(
        [](std::string_view label, const std::string&) { return gtk_label_new(std::string(label).c_str()); },
        WindowHooks{});
    brund::test::EnvLog log{{{"DBUS_SESSION_BUS_ADDRESS", desktop.bus.address()}}};
    std::vector<std::string> chosen;
    std::vector<bool> clicks;

    std::unique_ptr<ShellTray> make_tray(const brund::Env& env) {
        TrayHooks hooks;
        hooks.menu_item = [this](std::string_view id) { chosen.emplace_back(id); };
        hooks.click_supported = [this](bool supported) { clicks.push_back(supported); };
        hooks.dictation_flags = [] { return std::uint8_t{0}; };
        return std::make_unique<ShellTray>(env, windows, std::move(hooks));
    }

    template <class Done>
    bool pump(Done done) {
        return window_test::pump_until(done);
    }

    GtkWindow* panel() const { return windows->find("tray"); }
    bool panel_shown() const { return panel() && gtk_widget_get_visible(GTK_WIDGET(panel())); }
};

TEST_F(TrayTest, TheOwnItemFollowsTheHostAwayAndBack) {
    auto host = std::make_unique<TrayHost>(desktop.bus.address());
    auto tray = make_tray(log.env);
    tray->setup();
    ASSERT_TRUE(pump([&] { return tray->backend() == TrayBackend::Sni; }));
    EXPECT_FALSE(tray->pending());
    EXPECT_EQ(host->items().size(), 1u);
    EXPECT_EQ(clicks, std::vector<bool>{true});

    // The host goes: norv falls back (here to no icon at all).
    host.reset();
    ASSERT_TRUE(pump([&] { return tray->backend() == no_tray; }));
    EXPECT_EQ(log.count("tray host gone → Fallback"), 1);
    EXPECT_EQ(clicks, (std::vector<bool>{true, false}));

    // A new host: a new attempt, registered with it.
    host = std::make_unique<TrayHost>(desktop.bus.address());
    ASSERT_TRUE(pump([&] { return tray->backend() == TrayBackend::Sni; }));
    EXPECT_EQ(log.count("tray host present → StartSni"), 1);
    EXPECT_EQ(log.count("StatusNotifierItem registering (attempt 2)"), 1);
    EXPECT_GE(host->items().size(), 1u);
    tray.reset();
}

TEST_F(TrayTest, WithoutAHostOrWithTheOwnItemSwitchedOffNothingRegisters) {
    struct Case {
        bool host_registered;
        std::string backend_setting;
    };
    for (const Case& c : {Case{false, ""}, Case{true, " AppIndicator\n"}}) {
        TrayHost host(desktop.bus.address(), c.host_registered);
        brund::test::EnvLog local{
            {{"DBUS_SESSION_BUS_ADDRESS", desktop.bus.address()}, {"NORV_TRAY_BACKEND", c.backend_setting}}};
        auto tray = make_tray(local.env);
        tray->setup();
        EXPECT_EQ(tray->backend(), no_tray) << c.backend_setting;
        EXPECT_FALSE(tray->pending());
        EXPECT_EQ(local.count("tray: no AppIndicator library — running without a tray icon"), 1);
        EXPECT_TRUE(host.items().empty());
    }
}

TEST_F(TrayTest, AClickOpensThePanelByTheIconAndTheNextClosesIt) {
    TrayHost host(desktop.bus.address());
    auto tray = make_tray(log.env);
    tray->setup();
    ASSERT_TRUE(pump([&] { return tray->backend() == TrayBackend::Sni; }));
    const std::string item = host.items().front();

    // As the host sends it, over the bus.
    auto activate = [&](int x, int y) {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
            g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        g_object_unref(bus);
    };
    activate(1800, 1060);
    ASSERT_TRUE(pump([&] { return panel_shown(); }));
    ASSERT_TRUE(pump([&] {
        gint x = 0;
        gint y = 0;
        gtk_window_get_position(panel(), &x, &y);
        return x == 1512 && y == 742;
    }));
    activate(1800, 1060);
    ASSERT_TRUE(pump([&] { return !panel_shown(); }));
    // At once again: the click that closed it is not undone.
    tray->on_panel_request(1800, 1060);
    EXPECT_FALSE(panel_shown());
    EXPECT_EQ(log.count("tray click right after the panel hid — it stays closed"), 1);

    // A menu line of the program's own goes to the program; "Open norv" opens
    // the panel where the last click put it.
    tray->on_event(1, {brund::desktop::TrayEvent::Menu{brund::desktop::MenuClicked{"dashboard", 0}}});
    ASSERT_TRUE(pump([&] { return chosen == std::vector<std::string>{"dashboard"}; }));
    tray->on_event(1, {brund::desktop::TrayEvent::Menu{brund::desktop::MenuClicked{"panel", 0}}});
    ASSERT_TRUE(pump([&] { return panel_shown(); }));
    EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(TrayTest, AnOutcomeOfAnotherAttemptChangesNothing) {
    TrayHost host(desktop.bus.address());
    auto tray = make_tray(log.env);
    tray->setup();
    ASSERT_TRUE(pump([&] { return tray->backend() == TrayBackend::Sni; }));
    tray->schedule_outcome(7, {SniAttemptOutcome::Kind::Lost, "gone"});
    ASSERT_TRUE(
        pump([&] { return log.count("sni: stale outcome Lost(\"gone\") of attempt 7 dropped") == 1; }));
    EXPECT_EQ(tray->backend(), TrayBackend::Sni);
    // Of the running attempt it counts: the item is lost, norv falls back.
    tray->schedule_outcome(1, {SniAttemptOutcome::Kind::Lost, "gone"});
    ASSERT_TRUE(pump([&] { return tray->backend() == no_tray; }));
    EXPECT_EQ(log.count("sni: Lost(\"gone\") → Fallback"), 1);
}

}  // namespace
}  // namespace norv::shell

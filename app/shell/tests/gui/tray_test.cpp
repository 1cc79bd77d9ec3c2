// The tray of the running program on a private bus with a tray host of the
// test's own: the own item is registered when a host is there, falls back
// when it goes and comes back with it, and its clicks open and close the
// tray panel by the icon.
#include "norv-shell/tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brund-desktop/appindicator_activation.h"
#include "brund-test/log_capture.h"
#include "bus_fixture.h"
#include "norv-shell/appindicator_icon.h"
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
    // The body runs once the members are built, so a call that arrives early finds the mutex and
    // the list ready. With `host_registered` false the watcher is on the bus but says that no host
    // is there.
    explicit TrayHost(const std::string& address, bool host_registered = true)
        : bus_(std::make_unique<BusThread>(address)), host_registered_(host_registered) {
        constexpr const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
</interface></node>)";
        // The setup runs on the bus thread, which then serves the watcher's calls, so they are
        // answered even while a test blocks the main thread.
        bus_->run([this] {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            // The setter stays null because the only property is declared read-only.
            static const GDBusInterfaceVTable vtable{&TrayHost::on_call, &TrayHost::on_get, nullptr, {}};
            // The object is registered before the name is requested, so whoever sees the name
            // appear can call it at once. `this` is passed without a reference or a free function,
            // so the host must outlive the registration.
            g_dbus_connection_register_object(bus_->connection(), "/StatusNotifierWatcher",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            // The registration holds its own reference to the interface description, so the node
            // can go here.
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                bus_->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
        });
    }
    // The bus thread ends first, so no call reaches members already gone.
    ~TrayHost() { bus_.reset(); }

    // Returns a copy made under the lock, since the bus thread may add a name while the main
    // thread reads.
    std::vector<std::string> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    // The interface has a single method, so its name isn't checked. What is kept is the sender's
    // unique bus name, not the argument: tests can use it as a call's destination or compare it
    // with own_bus_name(). An item that registers twice is listed twice.
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<TrayHost*>(data);
        {
            std::lock_guard lock(self->mutex_);
            self->items_.emplace_back(sender);
        }
        // The method declares no results, and null stands for that empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GError**, gpointer data) {
        // Needs no lock: the value is set in the constructor and not changed afterwards.
        return g_variant_new_boolean(static_cast<TrayHost*>(data)->host_registered_);
    }

    // Declared first, so it would be destroyed last if left to the member order; that is why the
    // destructor resets it by hand.
    std::unique_ptr<BusThread> bus_;
    bool host_registered_;
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
};

// A call from a connection of the test's own, answered while the main loop
// runs (the fallback icon's objects are served on the main thread).
struct Answer {
    std::string value;  // the reply, printed
    // Empty when the call succeeded. A method without results still gives the value "()", so an
    // empty value means that no reply came.
    std::string error;
};

// Plays the part of a foreign client of the bus. Its calls are asynchronous and turn the main loop
// while they wait, because a blocking call to an object served on the main thread would keep that
// object from answering.
class Caller {
public:
    // Opens a private connection instead of the process's shared one. The first flag makes it the
    // client side of the authentication, the second has it greet the bus and so receive a unique
    // name, without which it could not call other clients.
    explicit Caller(const std::string& address) {
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~Caller() {
        if (!connection_) return;
        // Closing first takes the connection off the bus even if something else still holds a
        // reference to it.
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Sends the call and pumps until the callback has filled `pending`, which lives on this stack
    // frame. A floating `arguments` is consumed by the call, so callers pass a fresh
    // g_variant_new() and don't free it.
    Answer call(const std::string& to, const std::string& path, const char* interface, const char* method,
                GVariant* arguments) {
        struct Pending {
            bool done = false;
            Answer answer;
        } pending;
        g_dbus_connection_call(
            connection_, to.c_str(), path.c_str(), interface, method, arguments, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* waiting = static_cast<Pending*>(data);
                GError* error = nullptr;
                // Gives either a reply or an error, so exactly one of the two branches has
                // something to free.
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply) {
                    // The text form is what the tests compare: a property holding the string
                    // Active prints as (<'Active'>,), and a reply without values as ().
                    gchar* printed = g_variant_print(reply, FALSE);
                    waiting->answer.value = printed;
                    g_free(printed);
                    g_variant_unref(reply);
                } else {
                    waiting->answer.error = error->message;
                    g_error_free(error);
                }
                waiting->done = true;
            },
            &pending);
        window_test::pump_until([&] { return pending.done; });
        return pending.answer;
    }

    // A property of the item at `path` of `to`, printed without its variant.
    std::string item_property(const std::string& to, const std::string& path, const char* name) {
        const Answer got = call(to, path, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        // The error is returned as text, so a test that pumps for "'Active'" just tries again
        // while the icon isn't served yet. On success two characters go in front and three at the
        // end: (<'Active'>,) has 13, and substr(2, 8) leaves 'Active' with its quotes.
        if (!got.error.empty()) return "error: " + got.error;
        // "(<'value'>,)"
        return got.value.substr(2, got.value.size() - 5);
    }

    // The menu's top entries as the menu's exporter lays them out: each
    // label, or "-" for a separator, with the entry ids.
    std::vector<std::pair<std::string, std::int32_t>> menu(const std::string& to, const std::string& path) {
        std::vector<std::pair<std::string, std::int32_t>> entries;
        GVariant* reply = nullptr;
        bool done = false;
        // The callback is a plain C function and can't capture, so it reaches the two locals
        // through these pointers.
        struct Pending {
            bool* done;
            GVariant** reply;
        } pending{&done, &reply};
        // Asks for the tree below the root entry 0, with -1 for no limit of depth and an empty
        // list for no filter on the properties. The reply type is given, so a reply of another
        // shape arrives as an error and not as a value that the code below would misread.
        g_dbus_connection_call(
            connection_, to.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* waiting = static_cast<Pending*>(data);
                *waiting->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                *waiting->done = true;
            },
            &pending);
        window_test::pump_until([&] { return done; });
        // A failed call gives an empty list, which lets callers pump until the number of lines
        // fits.
        if (!reply) return entries;
        // The reply is (revision, layout) and a layout is (id, properties, children), hence child
        // 1 here and child 2 next.
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            // The children are an array of variants, so each has to be unwrapped before its id and
            // properties can be read.
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            std::int32_t id = 0;
            GVariant* properties = nullptr;
            g_variant_get_child(child, 0, "i", &id);
            properties = g_variant_get_child_value(child, 1);
            const gchar* label = nullptr;
            const gchar* type = nullptr;
            std::string text;
            // The type is looked at first, so a separator becomes "-" whatever label it may carry.
            // An entry that has neither keeps an empty text.
            if (g_variant_lookup(properties, "type", "&s", &type) && std::string_view(type) == "separator") {
                text = "-";
            } else if (g_variant_lookup(properties, "label", "&s", &label)) {
                // "&s" lends a pointer into `properties`, so the text is copied before that is
                // released below.
                text = label;
            }
            entries.emplace_back(text, id);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return entries;
    }

private:
    GDBusConnection* connection_ = nullptr;
};

// The unique name of the process's shared connection, where the
// AppIndicator library serves the fallback icon.
std::string own_bus_name() {
    // GLib keeps one shared connection per bus type, so while it is in use this is the same one
    // that the library got, with the same unique name. The unref gives back only the reference
    // taken here.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string name = g_dbus_connection_get_unique_name(bus);
    g_object_unref(bus);
    return name;
}

// Gives each test a tray with plain labels in place of web pages, and records what the tray
// reports through its hooks. `desktop` comes first because the members after it need the address
// of its bus.
struct TrayTest : ::testing::Test {
    window_test::Desktop& desktop = window_test::desktop();
    std::shared_ptr<WindowRegistry> windows = std::make_shared<WindowRegistry>(
        [](std::string_view label, const std::string&) { return gtk_label_new(std::string(label).c_str()); },
        WindowHooks{});
    // Without the AppIndicator fallback unless a test asks for it.
    brund::test::EnvLog log{
        {{"DBUS_SESSION_BUS_ADDRESS", desktop.bus.address()}, {"NORV_NO_APPINDICATOR", ""}}};
    std::vector<std::string> chosen;
    // The published values in order. Tests compare the whole list, so publishing the same value
    // twice would fail them too.
    std::vector<bool> clicks;

    // The hooks hold `this`, so a tray must not outlive its fixture; the tests keep it in a local
    // variable. The dictation flags are fixed at 0, the value that the tests also give to
    // build_tray_menu_items().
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
    // A panel that hasn't been made yet counts as hidden.
    bool panel_shown() const { return panel() && gtk_widget_get_visible(GTK_WIDGET(panel())); }
};

// Follows one tray through two hosts: registered, then without an icon, then registered again by a
// second attempt.
TEST_F(TrayTest, TheOwnItemFollowsTheHostAwayAndBack) {
    auto host = std::make_unique<TrayHost>(desktop.bus.address());
    auto tray = make_tray(log.env);
    tray->setup();
    // The registration ends some time after setup() returns, so the backend is waited for and not
    // read at once.
    ASSERT_TRUE(pump([&] { return tray->backend() == TrayBackend::Sni; }));
    EXPECT_FALSE(tray->pending());
    EXPECT_EQ(host->items().size(), 1u);
    EXPECT_EQ(clicks, std::vector<bool>{true});

    // The host goes: norv falls back (here to no icon at all).
    host.reset();
    ASSERT_TRUE(pump([&] { return tray->backend() == no_tray; }));
    EXPECT_EQ(log.count("tray host gone → Fallback"), 1);
    // Without an icon no click can arrive, so the loss is published as a second value.
    EXPECT_EQ(clicks, (std::vector<bool>{true, false}));

    // A new host: a new attempt, registered with it.
    host = std::make_unique<TrayHost>(desktop.bus.address());
    ASSERT_TRUE(pump([&] { return tray->backend() == TrayBackend::Sni; }));
    EXPECT_EQ(log.count("tray host present → StartSni"), 1);
    EXPECT_EQ(log.count("StatusNotifierItem registering (attempt 2)"), 1);
    // The new host began with an empty list, so a name in it can only come from the second
    // attempt.
    EXPECT_GE(host->items().size(), 1u);
    // The tray goes first, while its host is still on the bus.
    tray.reset();
}

TEST_F(TrayTest, WithoutAHostOrWithTheOwnItemSwitchedOffNothingRegisters) {
    struct Case {
        bool host_registered;
        std::string backend_setting;
    };
    // The first case has a watcher without a host. The second has a host but a setting with
    // capitals, a leading space and a line break, which must still be read as "appindicator".
    for (const Case& c : {Case{false, ""}, Case{true, " AppIndicator\n"}}) {
        TrayHost host(desktop.bus.address(), c.host_registered);
        brund::test::EnvLog local{{{"DBUS_SESSION_BUS_ADDRESS", desktop.bus.address()},
                                   {"NORV_TRAY_BACKEND", c.backend_setting},
                                   {"NORV_NO_APPINDICATOR", ""}}};
        auto tray = make_tray(local.env);
        tray->setup();
        // Read without pumping: setup() itself has to settle this, and no attempt may be left
        // pending.
        EXPECT_EQ(tray->backend(), no_tray) << c.backend_setting;
        EXPECT_FALSE(tray->pending());
        EXPECT_EQ(local.count("tray: no AppIndicator library — running without a tray icon"), 1);
        EXPECT_TRUE(host.items().empty());
    }
}

// Takes the panel through open, closed, a refused reopening, and opened from the menu.
TEST_F(TrayTest, AClickOpensThePanelByTheIconAndTheNextClosesIt) {
    TrayHost host(desktop.bus.address());
    auto tray = make_tray(log.env);
    tray->setup();
    ASSERT_TRUE(pump([&] { return tray->backend() == TrayBackend::Sni; }));
    // The sender's unique name serves as the address for the clicks below. The list can't be
    // empty, since the backend becomes Sni only after the registration.
    const std::string item = host.items().front();

    // As the host sends it, over the bus.
    auto activate = [&](int x, int y) {
        // A blocking call, unlike Caller::call(): it doesn't turn the main loop, so the panel
        // changes only in the pump that follows.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
            g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        g_object_unref(bus);
    };
    activate(1800, 1060);
    ASSERT_TRUE(pump([&] { return panel_shown(); }));
    // The window may be moved after it is shown, so the position gets a wait of its own. The click
    // at (1800, 1060) must put the corner at (1512, 742), which is 288 to the left and 318 above.
    ASSERT_TRUE(pump([&] {
        gint x = 0;
        gint y = 0;
        gtk_window_get_position(panel(), &x, &y);
        return x == 1512 && y == 742;
    }));
    // The same click again, now with the panel open, has to close it.
    activate(1800, 1060);
    ASSERT_TRUE(pump([&] { return !panel_shown(); }));
    // At once again: the click that closed it is not undone.
    tray->on_panel_request(1800, 1060);
    // The request was made directly and not over the bus, to follow the hiding as closely as
    // possible. The log line checked next shows that it was refused, and not merely still waiting.
    EXPECT_FALSE(panel_shown());
    EXPECT_EQ(log.count("tray click right after the panel hid — it stays closed"), 1);

    // A menu line of the program's own goes to the program; "Open norv" opens
    // the panel where the last click put it.
    tray->on_event(1, {brund::desktop::TrayEvent::Menu{brund::desktop::MenuClicked{"dashboard", 0}}});
    // The event carries attempt number 1, the one running since setup().
    ASSERT_TRUE(pump([&] { return chosen == std::vector<std::string>{"dashboard"}; }));
    tray->on_event(1, {brund::desktop::TrayEvent::Menu{brund::desktop::MenuClicked{"panel", 0}}});
    ASSERT_TRUE(pump([&] { return panel_shown(); }));
    // Still only "dashboard": the tray handles "panel" itself and doesn't pass it to the program.
    EXPECT_EQ(chosen.size(), 1u);
}

// Outcomes are reported with the number of their attempt, so a late one can't take down the item
// of a newer attempt.
TEST_F(TrayTest, AnOutcomeOfAnotherAttemptChangesNothing) {
    TrayHost host(desktop.bus.address());
    auto tray = make_tray(log.env);
    tray->setup();
    ASSERT_TRUE(pump([&] { return tray->backend() == TrayBackend::Sni; }));
    // Attempt 7 was never started, as the running one is 1. The wait is for the log line, because
    // an unchanged backend alone wouldn't show that the outcome had been handled.
    tray->schedule_outcome(7, {SniAttemptOutcome::Kind::Lost, "gone"});
    ASSERT_TRUE(
        pump([&] { return log.count("sni: stale outcome Lost(\"gone\") of attempt 7 dropped") == 1; }));
    EXPECT_EQ(tray->backend(), TrayBackend::Sni);
    // Of the running attempt it counts: the item is lost, norv falls back.
    tray->schedule_outcome(1, {SniAttemptOutcome::Kind::Lost, "gone"});
    ASSERT_TRUE(pump([&] { return tray->backend() == no_tray; }));
    EXPECT_EQ(log.count("sni: Lost(\"gone\") → Fallback"), 1);
}

// Same fixture, but `with_fallback` leaves out NORV_NO_APPINDICATOR, so the tray may load the
// library. `caller` reads the icon from outside, as a desktop would.
struct FallbackTrayTest : TrayTest {
    brund::test::EnvLog with_fallback{{{"DBUS_SESSION_BUS_ADDRESS", desktop.bus.address()}}};
    Caller caller{desktop.bus.address()};
    // Computed by the same function that names the path for the activation filter, so the tests
    // look where the filter does.
    const std::string item_path = brund::desktop::appindicator_item_path(fallback_tray_id);

    // A fatal failure here keeps the test body from running, so a missing library shows as one
    // plain failure instead of a row of timeouts.
    void SetUp() override {
        // scripts/install-deps brings libayatana-appindicator3-1.
        ASSERT_EQ(find_appindicator_library(with_fallback.env), "libayatana-appindicator3.so.1");
    }

    // The value comes with its quotes, as in "'Active'", or as "error: …" as long as nothing is
    // served at the path.
    std::string status() { return caller.item_property(own_bus_name(), item_path, "Status"); }
};

// Covers the fallback alone on a bus without a watcher: its properties, its menu, its clicks and
// its change to the recording state.
TEST_F(FallbackTrayTest, WithoutAHostTheIndicatorShowsTheMenuAndItsClickOpensThePanel) {
    auto tray = make_tray(with_fallback.env);
    tray->setup();
    // The fallback is chosen within setup(), so this needs no wait; the library's objects on the
    // bus do.
    EXPECT_EQ(tray->backend(), TrayBackend::AppIndicator);
    EXPECT_EQ(with_fallback.count("tray: host=false own item allowed=true AppIndicator "
                                  "library=Some(\"libayatana-appindicator3.so.1\")"),
              1);
    // With the activation filter in place a click reaches norv.
    EXPECT_EQ(clicks, std::vector<bool>{true});
    const std::string owner = own_bus_name();

    // The library serves the icon at the path the filter watches.
    ASSERT_TRUE(pump([&] { return status() == "'Active'"; }));
    EXPECT_EQ(caller.item_property(owner, item_path, "Id"), "'tray-icon tray app norv-tray'");
    EXPECT_EQ(caller.item_property(owner, item_path, "Title"), "'norv'");
    EXPECT_TRUE(caller.item_property(owner, item_path, "IconName").ends_with("/norv-tray-default.png'"));

    // The menu, line for line, and a chosen line reaches the program.
    const std::string menu_path = caller.item_property(owner, item_path, "Menu");
    // The prefix has 12 characters and a quote ends the text, 13 in all. From objectpath '/a/b'
    // with its 17 characters, substr(12, 4) leaves /a/b.
    ASSERT_TRUE(menu_path.starts_with("objectpath '")) << menu_path;
    const std::string path = menu_path.substr(12, menu_path.size() - 13);
    std::vector<std::pair<std::string, std::int32_t>> lines;
    // The expected lines are built for the same state the tray is in: not recording, and flags 0.
    const auto items = build_tray_menu_items(false, 0);
    // The menu may reach the bus later than the icon. Equal sizes also make the index in the loop
    // below valid for both lists.
    ASSERT_TRUE(pump([&] {
        lines = caller.menu(owner, path);
        return lines.size() == items.size();
    }));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Separators have no label in the built list, which matches the "-" that menu() gives for
        // them.
        EXPECT_EQ(lines[i].first, items[i].label.value_or("-")) << i;
    }
    const auto dashboard = std::find_if(items.begin(), items.end(),
                                        [](const TrayMenuItem& item) { return item.id == "dashboard"; });
    // Must hold before the next line, which turns the iterator into an index.
    ASSERT_NE(dashboard, items.end());
    // The event needs the id that the exporter gave the line, which need not be its position in
    // the list.
    const std::int32_t dashboard_line = lines[static_cast<std::size_t>(dashboard - items.begin())].second;
    const Answer event =
        caller.call(owner, path, "com.canonical.dbusmenu", "Event",
                    g_variant_new("(isvu)", dashboard_line, "clicked", g_variant_new_int32(0), 0u));
    EXPECT_EQ(event.error, "");
    // The reply to the event doesn't prove that the hook has run, so the choice is waited for.
    ASSERT_TRUE(pump([&] { return chosen == std::vector<std::string>{"dashboard"}; }));

    // A primary click is answered by norv, empty, and opens the panel; the
    // next one closes it.
    const Answer first = caller.call(owner, item_path, "org.kde.StatusNotifierItem", "Activate",
                                     g_variant_new("(ii)", 120, 30));
    EXPECT_EQ(first.error, "");
    // "()" shows that the call was answered; after an error the value would be empty.
    EXPECT_EQ(first.value, "()");
    ASSERT_TRUE(pump([&] { return panel_shown(); }));
    const Answer second = caller.call(owner, item_path, "org.kde.StatusNotifierItem", "Activate",
                                      g_variant_new("(ii)", 120, 30));
    EXPECT_EQ(second.value, "()");
    ASSERT_TRUE(pump([&] { return !panel_shown(); }));

    // Recording shows in the glyph and the menu.
    tray->update_for_state(true);
    // The icon's name is polled, since the change may reach the bus after update_for_state()
    // returns.
    ASSERT_TRUE(pump([&] {
        return caller.item_property(owner, item_path, "IconName").ends_with("/norv-tray-recording.png'");
    }));
    const auto recording_items = build_tray_menu_items(true, 0);
    ASSERT_TRUE(pump([&] {
        lines = caller.menu(owner, path);
        // Compared before the loop, so the index stays within both lists while the old menu is
        // still being served.
        if (lines.size() != recording_items.size()) return false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].first != recording_items[i].label.value_or("-")) return false;
        }
        return true;
    }));
}

// Here a host appears while the fallback is showing, takes over, and leaves again.
TEST_F(FallbackTrayTest, TheOwnItemHidesTheIndicatorAndItComesBackWhenTheHostGoes) {
    auto tray = make_tray(with_fallback.env);
    tray->setup();
    ASSERT_EQ(tray->backend(), TrayBackend::AppIndicator);
    ASSERT_TRUE(pump([&] { return status() == "'Active'"; }));

    auto host = std::make_unique<TrayHost>(desktop.bus.address());
    // The tray has to notice the new host by itself; setup() isn't called again.
    ASSERT_TRUE(pump([&] { return tray->backend() == TrayBackend::Sni; }));
    EXPECT_EQ(with_fallback.count("sni: Registered → Adopt { remove_fallback: true }"), 1);
    EXPECT_EQ(with_fallback.count("StatusNotifierItem registered — it replaces the AppIndicator fallback"),
              1);
    // The fallback is only hidden: its object stays at the same path and still answers with a
    // status.
    ASSERT_TRUE(pump([&] { return status() == "'Passive'"; }));

    // With the host gone the hidden indicator has to become active again, and the status is polled
    // because the backend may change before the bus shows it.
    host.reset();
    ASSERT_TRUE(pump([&] { return tray->backend() == TrayBackend::AppIndicator; }));
    ASSERT_TRUE(pump([&] { return status() == "'Active'"; }));
    // A click reached norv all along: no change was published.
    EXPECT_EQ(clicks, std::vector<bool>{true});
    // The same icon again, and a click on it opens the panel.
    const Answer click = caller.call(own_bus_name(), item_path, "org.kde.StatusNotifierItem", "Activate",
                                     g_variant_new("(ii)", 1800, 1060));
    EXPECT_EQ(click.value, "()");
    ASSERT_TRUE(pump([&] { return panel_shown(); }));
}

// A host is there, but the setting rules out the own item, so the host must be given the library's
// indicator.
TEST_F(FallbackTrayTest, WithTheOwnItemSwitchedOffTheHostGetsTheIndicatorInstead) {
    TrayHost host(desktop.bus.address());
    brund::test::EnvLog off{
        {{"DBUS_SESSION_BUS_ADDRESS", desktop.bus.address()}, {"NORV_TRAY_BACKEND", "appindicator"}}};
    auto tray = make_tray(off.env);
    tray->setup();
    EXPECT_EQ(tray->backend(), TrayBackend::AppIndicator);
    EXPECT_FALSE(tray->pending());
    // No attempt was even begun, which the backend alone wouldn't show.
    EXPECT_EQ(off.count("StatusNotifierItem registering"), 0);
    // The library registers the indicator from the process's shared connection.
    const std::string owner = own_bus_name();
    ASSERT_TRUE(pump([&] {
        // One copy is kept, because items() returns a new vector each time and begin() and end()
        // must belong to the same one.
        const auto items = host.items();
        return std::find(items.begin(), items.end(), owner) != items.end();
    }));
    // The click goes to the indicator's path on the shared connection, so it also shows that the
    // activation filter works when a host is present.
    const Answer click = caller.call(owner, item_path, "org.kde.StatusNotifierItem", "Activate",
                                     g_variant_new("(ii)", 1800, 1060));
    EXPECT_EQ(click.value, "()");
    ASSERT_TRUE(pump([&] { return panel_shown(); }));
}

}  // namespace
}  // namespace norv::shell

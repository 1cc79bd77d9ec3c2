// One tray service instance on a private bus, as the desktop's tray host
// and watcher see it: the start, the signals that follow each command, the
// menu's answers and events, the name it holds, and its stop.
#include "brund-desktop/tray_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "brund-desktop/introspection.h"
#include "bus_fixture.h"

namespace brund::desktop::test {
namespace {

using namespace std::chrono_literals;

std::string own_name(int instance) {
    return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(instance);
}

MenuEntry menu_entry(std::string id, std::string label) {
    MenuEntry e;
    e.id = std::move(id);
    e.label = std::move(label);
    return e;
}

std::vector<MenuEntry> tray_menu(const char* record_label) {
    return {menu_entry("panel", "Open norv"), menu_entry("record", record_label), menu_entry("quit", "Quit")};
}

SniItemState tray_state(std::string title) {
    SniItemState state;
    state.id = "norv";
    state.title = std::move(title);
    state.status = SniStatus::Active;
    state.icon_name = "norv";
    return state;
}

std::string printed(GVariant* value) {
    if (!value) return "none";
    gchar* text = g_variant_print(value, FALSE);
    std::string out = text;
    g_free(text);
    return out;
}

// A tray host of the test's own: every signal the instance sends, as
// "Member(arguments)", in the order they arrived.
class SignalRecorder {
public:
    SignalRecorder(const std::string& address, const std::string& sender)
        : bus_(std::make_unique<BusThread>(address)) {
        bus_->run([&] {
            g_dbus_connection_signal_subscribe(bus_->connection(), sender.c_str(), nullptr, nullptr, nullptr,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SignalRecorder::on_signal,
                                               this, nullptr);
            // Subscribed at the bus once a call after it is answered.
            GVariant* reply = g_dbus_connection_call_sync(
                bus_->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
        });
    }
    // The bus thread ends first: a signal arriving now must not reach a list
    // that is already gone.
    ~SignalRecorder() { bus_.reset(); }

    std::vector<std::string> signals_seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits for a signal that contains `marker`; what came before it was sent before it.
    bool wait_for(const std::string& marker) const {
        return brund::test::wait_until([&] {
            for (const auto& s : signals_seen()) {
                if (s.find(marker) != std::string::npos) return true;
            }
            return false;
        });
    }

private:
    static void on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                          const gchar* member, GVariant* parameters, gpointer data) {
        auto* self = static_cast<SignalRecorder*>(data);
        std::string line = std::string(path) + " " + member + printed(parameters);
        std::lock_guard lock(self->mutex_);
        self->seen_.push_back(std::move(line));
    }

    std::unique_ptr<BusThread> bus_;
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

class TrayServiceTest : public ::testing::Test {
protected:
    void SetUp() override { bus_ = start_private_bus(); }

    // Starts an instance and waits for the outcome of its start.
    SniOutcome start(std::vector<MenuEntry> menu = tray_menu("Start recording")) {
        auto outcome = std::make_shared<std::promise<SniOutcome>>();
        auto environment = brund::Env::Variables{{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
        SniServiceOptions options{
            .env =
                brund::Env::for_test(environment).with_log_sink([log = log_](const brund::LogEvent& event) {
                    std::lock_guard lock(log->mutex);
                    log->lines.push_back(event.message);
                }),
            .initial_state = tray_state("norv"),
            .initial_menu = std::move(menu),
            .sink = events_.sink(),
            .attempt = 7,
            .on_outcome =
                [outcome](std::uint64_t attempt, SniOutcome result) {
                    EXPECT_EQ(attempt, 7u);
                    outcome->set_value(std::move(result));
                },
            .instance_counter = &instances_,
        };
        auto future = outcome->get_future();
        auto sender = start_sni_service(std::move(options));
        EXPECT_TRUE(sender.has_value());
        sender_.emplace(*sender);
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    std::unique_ptr<CallReply> call(const char* path, const char* interface, const char* method,
                                    GVariant* arguments) {
        auto reply = std::make_unique<CallReply>();
        reply->value = bus_->call(own_name(1).c_str(), path, interface, method, arguments, &reply->error);
        return reply;
    }

    int log_count(const std::string& part) {
        std::lock_guard lock(log_->mutex);
        return static_cast<int>(std::count_if(log_->lines.begin(), log_->lines.end(), [&](const auto& line) {
            return line.find(part) != std::string::npos;
        }));
    }

    std::unique_ptr<brund::test::PrivateBus> bus_;
    // Shared with the sink: the detached keeper thread may still log after
    // the test has ended.
    struct LogLines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
    EventLog events_;
    std::atomic<std::uint32_t> instances_{0};
    std::optional<TraySender> sender_;
};

TEST_F(TrayServiceTest, StartServesNamesAndRegistersTheItemAndStopTakesItAllBack) {
    FakeWatcher watcher(bus_->address());
    ASSERT_EQ(start(), SniOutcome{SniOutcome::Registered{}});
    EXPECT_EQ(watcher.calls(), std::vector<std::string>{own_name(1)});
    ASSERT_TRUE(events_.wait_for(1));
    EXPECT_EQ(events_.events()[0], TrayEvent{TrayEvent::RegisteredAtWatcher{watcher.unique_name()}});

    auto menu = call(sni_item_path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", sni_item_interface, "Menu"));
    EXPECT_EQ(printed(menu->value), "(<objectpath '/MenuBar'>,)");
    auto layout = call(dbus_menu_path, dbus_menu_interface, "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_EQ(printed(layout->value),
              "(1, (0, {'children-display': <'submenu'>}, [<(1, {'label': <'Open norv'>}, @av [])>, "
              "<(2, {'label': <'Start recording'>}, @av [])>, <(3, {'label': <'Quit'>}, @av [])>]))");

    // Introspection gives our own elements, and hosts can read the whole document.
    for (const auto& [path, own] : std::vector<std::pair<const char*, std::string>>{
             {sni_item_path, sni_interface_element(2)}, {dbus_menu_path, dbus_menu_interface_element(2)}}) {
        auto reply = call(path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
        ASSERT_NE(reply->value, nullptr) << reply->error;
        const gchar* xml = nullptr;
        g_variant_get(reply->value, "(&s)", &xml);
        EXPECT_NE(std::string(xml).find(own), std::string::npos) << xml;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        ASSERT_NE(node, nullptr) << xml;
        EXPECT_NE(g_dbus_node_info_lookup_interface(node, "org.freedesktop.DBus.Properties"), nullptr);
        g_dbus_node_info_unref(node);
    }

    // Unknown names and every write get the standard error; known names still read.
    for (const auto& [method, arguments] : std::vector<std::pair<const char*, GVariant*>>{
             {"Get", g_variant_new("(ss)", sni_item_interface, "id")},
             {"Set", g_variant_new("(ssv)", sni_item_interface, "Title", g_variant_new_string("x"))}}) {
        auto refused = call(sni_item_path, "org.freedesktop.DBus.Properties", method, arguments);
        EXPECT_EQ(refused->value, nullptr) << method;
        EXPECT_NE(refused->error.find("org.freedesktop.DBus.Error.UnknownProperty"), std::string::npos)
            << refused->error;
    }
    auto title = call(sni_item_path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", sni_item_interface, "Title"));
    EXPECT_EQ(printed(title->value), "(<'norv'>,)");

    ASSERT_TRUE(sender_->stop(1s));
    EXPECT_FALSE(bus_->has_owner(own_name(1).c_str()));
    EXPECT_FALSE(sender_->send(TrayUpdate{TrayUpdate::State{tray_state("late")}}));
}

TEST_F(TrayServiceTest, EachChangeSendsItsSignalsOnceAndNothingChangedSendsNothing) {
    FakeWatcher watcher(bus_->address());
    ASSERT_EQ(start(), SniOutcome{SniOutcome::Registered{}});
    SignalRecorder host(bus_->address(), own_name(1));

    auto attention = tray_state("norv");
    attention.status = SniStatus::NeedsAttention;
    sender_->send(TrayUpdate{TrayUpdate::State{attention}});
    sender_->send(TrayUpdate{TrayUpdate::State{attention}});
    sender_->send(TrayUpdate{TrayUpdate::Menu{tray_menu("Start recording")}});
    sender_->send(TrayUpdate{TrayUpdate::Menu{tray_menu("Stop recording")}});
    auto longer = tray_menu("Stop recording");
    longer.push_back(menu_entry("copy-dictation", "Copy last dictation"));
    sender_->send(TrayUpdate{TrayUpdate::Menu{longer}});
    sender_->send(TrayUpdate{TrayUpdate::Menu{longer}});
    auto marked = attention;
    marked.title = "marker";
    sender_->send(TrayUpdate{TrayUpdate::State{marked}});
    ASSERT_TRUE(host.wait_for("'Title'"));

    EXPECT_EQ(host.signals_seen(),
              (std::vector<std::string>{
                  "/StatusNotifierItem NewStatus('NeedsAttention',)",
                  "/StatusNotifierItem PropertiesChanged('org.kde.StatusNotifierItem', {}, ['Status'])",
                  "/MenuBar ItemsPropertiesUpdated([(2, {'label': <'Stop recording'>})], [])",
                  "/MenuBar LayoutUpdated(2, 0)",
                  "/StatusNotifierItem NewTitle()",
                  "/StatusNotifierItem PropertiesChanged('org.kde.StatusNotifierItem', {}, ['Title'])",
              }));
    auto revision = call(dbus_menu_path, dbus_menu_interface, "GetLayout",
                         g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0)));
    EXPECT_EQ(printed(revision->value), "(2, (0, {'children-display': <'submenu'>}, []))");
    EXPECT_EQ(log_count("sni: menu layout updated"), 1);
    ASSERT_TRUE(sender_->stop(1s));
}

TEST_F(TrayServiceTest, EveryNewStateOfABurstIsSignalledOnItsOwnInOrderAndRepeatsSendNothing) {
    FakeWatcher watcher(bus_->address());
    ASSERT_EQ(start(), SniOutcome{SniOutcome::Registered{}});
    SignalRecorder host(bus_->address(), own_name(1));
    auto labelled = [](int n) {
        auto state = tray_state("norv");
        state.x_ayatana_label = "s" + std::to_string(n);
        return TrayUpdate{TrayUpdate::State{std::move(state)}};
    };
    std::vector<std::string> expected;
    auto expect_state = [&](int n) {
        expected.push_back("/StatusNotifierItem XAyatanaNewLabel('s" + std::to_string(n) + "', '')");
        expected.push_back(
            "/StatusNotifierItem PropertiesChanged('org.kde.StatusNotifierItem', {}, "
            "['XAyatanaLabel', 'XAyatanaLabelGuide'])");
    };
    // Sent without a pause, each state twice: the repeat equals the state
    // it follows and sends nothing.
    for (int n = 1; n <= 30; ++n) {
        sender_->send(labelled(n));
        sender_->send(labelled(n));
        expect_state(n);
    }
    sender_->send(TrayUpdate{TrayUpdate::Menu{tray_menu("Stop recording")}});
    expected.push_back("/MenuBar ItemsPropertiesUpdated([(2, {'label': <'Stop recording'>})], [])");
    for (int n = 31; n <= 40; ++n) {
        sender_->send(labelled(n));
        sender_->send(labelled(n));
        expect_state(n);
    }
    // The one sent just before the stop goes out before the item leaves.
    sender_->send(labelled(41));
    expect_state(41);
    ASSERT_TRUE(sender_->stop(1s));

    EXPECT_TRUE(brund::test::wait_until([&] { return host.signals_seen().size() >= expected.size(); }));
    EXPECT_EQ(host.signals_seen(), expected);
}

// Every kind of signal with its body, each status text, and lists of names
// that come again after others: what the host receives for a change is
// what that change calls for, whatever was sent before it.
TEST_F(TrayServiceTest, EverySignalCarriesTheBodyOfItsOwnChange) {
    FakeWatcher watcher(bus_->address());
    ASSERT_EQ(start(), SniOutcome{SniOutcome::Registered{}});
    SignalRecorder host(bus_->address(), own_name(1));
    const std::string item = "/StatusNotifierItem ";
    const std::string changed = item + "PropertiesChanged('org.kde.StatusNotifierItem', {}, ";
    struct Step {
        std::function<void(SniItemState&)> change;
        std::vector<std::string> seen;
    };
    const std::vector<Step> steps{
        {[](SniItemState& s) {
             s.title = "a";
             s.status = SniStatus::NeedsAttention;
         },
         {item + "NewTitle()", item + "NewStatus('NeedsAttention',)", changed + "['Title', 'Status'])"}},
        {[](SniItemState& s) { s.status = SniStatus::Passive; },
         {item + "NewStatus('Passive',)", changed + "['Status'])"}},
        {[](SniItemState& s) {
             s.title = "b";
             s.status = SniStatus::Active;
         },
         {item + "NewTitle()", item + "NewStatus('Active',)", changed + "['Title', 'Status'])"}},
        {[](SniItemState& s) { s.icon_theme_path = "/themes/one"; },
         {item + "NewIconThemePath('/themes/one',)", item + "NewIcon()", changed + "['IconThemePath'])"}},
        {[](SniItemState& s) {
             s.icon_theme_path = "/themes/two";
             s.icon_name = "rec";
         },
         {item + "NewIconThemePath('/themes/two',)", item + "NewIcon()",
          changed + "['IconThemePath', 'IconName'])"}},
        {[](SniItemState& s) { s.overlay_icon_name = "dot"; },
         {item + "NewOverlayIcon()", changed + "['OverlayIconName', 'OverlayIconPixmap'])"}},
        {[](SniItemState& s) { s.attention_movie_name = "blink"; },
         {item + "NewAttentionIcon()",
          changed + "['AttentionIconName', 'AttentionIconPixmap', 'AttentionMovieName'])"}},
        {[](SniItemState& s) { s.tool_tip.title = "Recording"; },
         {item + "NewToolTip()", changed + "['ToolTip'])"}},
        {[](SniItemState& s) {
             s.x_ayatana_label = "0:01";
             s.x_ayatana_label_guide = "00:00";
         },
         {item + "XAyatanaNewLabel('0:01', '00:00')", changed + "['XAyatanaLabel', 'XAyatanaLabelGuide'])"}},
        {[](SniItemState& s) { s.x_ayatana_label = "0:02"; },
         {item + "XAyatanaNewLabel('0:02', '00:00')", changed + "['XAyatanaLabel', 'XAyatanaLabelGuide'])"}},
        {[](SniItemState& s) { s.id = "norv-2"; }, {changed + "['Id'])"}},
        {[](SniItemState& s) { s.status = SniStatus::Passive; },
         {item + "NewStatus('Passive',)", changed + "['Status'])"}},
        {[](SniItemState& s) { s.title = "c"; }, {item + "NewTitle()", changed + "['Title'])"}},
    };
    auto state = tray_state("norv");
    std::vector<std::string> expected;
    for (const auto& step : steps) {
        step.change(state);
        sender_->send(TrayUpdate{TrayUpdate::State{state}});
        expected.insert(expected.end(), step.seen.begin(), step.seen.end());
    }
    ASSERT_TRUE(sender_->stop(1s));

    EXPECT_TRUE(brund::test::wait_until([&] { return host.signals_seen().size() >= expected.size(); }));
    EXPECT_EQ(host.signals_seen(), expected);
}

TEST_F(TrayServiceTest, HostCallsOnItemAndMenuReachTheSink) {
    FakeWatcher watcher(bus_->address());
    ASSERT_EQ(start(), SniOutcome{SniOutcome::Registered{}});
    ASSERT_TRUE(events_.wait_for(1));
    const std::vector<std::tuple<const char*, const char*, GVariant*>> calls{
        {sni_item_path, "Activate", g_variant_new("(ii)", 100, 200)},
        {dbus_menu_path, "Event", g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 42u)},
        {dbus_menu_path, "Event", g_variant_new("(isvu)", 2, "Clicked", g_variant_new_int32(0), 43u)},
        {dbus_menu_path, "Event", g_variant_new("(isvu)", 0, "opened", g_variant_new_int32(0), 0u)},
        {dbus_menu_path, "AboutToShow", g_variant_new("(i)", 3)},
    };
    for (const auto& [path, method, arguments] : calls) {
        auto reply = call(path, path == std::string(sni_item_path) ? sni_item_interface : dbus_menu_interface,
                          method, arguments);
        EXPECT_NE(reply->value, nullptr) << method << ": " << reply->error;
    }
    auto events = events_.events();
    events.erase(events.begin());
    EXPECT_EQ(events, (std::vector<TrayEvent>{
                          TrayEvent{TrayEvent::Activate{100, 200}},
                          TrayEvent{TrayEvent::Menu{MenuClicked{"record", 42}}},
                          TrayEvent{TrayEvent::Menu{MenuOpened{std::nullopt}}},
                          TrayEvent{TrayEvent::Menu{MenuShowRequested{std::string("quit")}}},
                      }));
    ASSERT_TRUE(sender_->stop(1s));
}

TEST_F(TrayServiceTest, MenuRefusesWhatItDoesNotHave) {
    FakeWatcher watcher(bus_->address());
    ASSERT_EQ(start(), SniOutcome{SniOutcome::Registered{}});
    const std::vector<std::tuple<const char*, GVariant*, std::string>> cases{
        {"GetLayout", g_variant_new("(ii@as)", 9, -1, g_variant_new_strv(nullptr, 0)), "unknown menu item 9"},
        {"GetProperty", g_variant_new("(is)", 1, "enabled"), "no property enabled on 1"},
        {"Event", g_variant_new("(isvu)", 9, "clicked", g_variant_new_int32(0), 0u), "unknown menu item 9"},
        {"EventGroup", g_variant_new_parsed("([(9, 'clicked', <0>, uint32 0)],)"),
         "no known menu item in the event group"},
        {"AboutToShow", g_variant_new("(i)", 9), "unknown menu item 9"},
    };
    for (const auto& [method, arguments, message] : cases) {
        auto reply = call(dbus_menu_path, dbus_menu_interface, method, arguments);
        EXPECT_EQ(reply->value, nullptr) << method;
        EXPECT_NE(reply->error.find("org.freedesktop.DBus.Error.InvalidArgs"), std::string::npos)
            << reply->error;
        EXPECT_NE(reply->error.find(message), std::string::npos) << reply->error;
    }
    auto group =
        call(dbus_menu_path, dbus_menu_interface, "AboutToShowGroup", g_variant_new_parsed("([1, 77],)"));
    EXPECT_EQ(printed(group->value), "([], [77])");
    auto version = call(dbus_menu_path, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", dbus_menu_interface, "Version"));
    EXPECT_EQ(printed(version->value), "(<uint32 3>,)");
    ASSERT_TRUE(sender_->stop(1s));
}

TEST_F(TrayServiceTest, WithoutWatcherTheStartFailsAndLeavesNothingBehind) {
    ASSERT_EQ(start(), SniOutcome{SniOutcome::Failed{"no StatusNotifierWatcher on the session bus"}});
    EXPECT_FALSE(bus_->has_owner(own_name(1).c_str()));
    EXPECT_FALSE(sender_->stop(1s));
}

TEST_F(TrayServiceTest, NameHeldByAnotherIsNeverTakenAndOursIsNeverGivenAway) {
    FakeWatcher watcher(bus_->address());
    BusThread other(bus_->address());
    auto request = [&](const std::string& name, guint32 flags) {
        GVariant* reply = g_dbus_connection_call_sync(
            other.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name.c_str(), flags), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        return answer;
    };
    ASSERT_EQ(request(own_name(1), 4), 1u);
    EXPECT_EQ(start(), (SniOutcome{SniOutcome::Failed{"bus name " + own_name(1) + " is taken"}}));

    // The next instance takes the next number; a replacing request cannot have it.
    ASSERT_EQ(start(), SniOutcome{SniOutcome::Registered{}});
    EXPECT_EQ(watcher.calls(), std::vector<std::string>{own_name(2)});
    EXPECT_EQ(request(own_name(2), 2 | 4), 3u);  // EXISTS
    ASSERT_TRUE(sender_->stop(1s));
}

TEST_F(TrayServiceTest, BusThatDiesDoesNotEndTheProcessAndTheServiceStillStops) {
    auto watcher = std::make_unique<FakeWatcher>(bus_->address());
    ASSERT_EQ(start(), SniOutcome{SniOutcome::Registered{}});
    watcher.reset();
    bus_.reset();
    // Only a connection known to be closed refuses the update.
    ASSERT_TRUE(brund::test::wait_until([&] { return log_count("sni: the bus connection closed") == 1; }));
    auto changed = tray_state("norv");
    changed.title = "after the bus";
    EXPECT_TRUE(sender_->send(TrayUpdate{TrayUpdate::State{changed}}));
    EXPECT_TRUE(sender_->stop(1s));
    EXPECT_EQ(log_count("sni: update: "), 1);
}

TEST_F(TrayServiceTest, LastSenderGoneStopsTheService) {
    FakeWatcher watcher(bus_->address());
    ASSERT_EQ(start(), SniOutcome{SniOutcome::Registered{}});
    sender_.reset();
    EXPECT_TRUE(brund::test::wait_until([&] { return !bus_->has_owner(own_name(1).c_str()); }, 5s));
}

TEST_F(TrayServiceTest, WatcherThatRestartsGetsTheRunningItemAgain) {
    auto first = std::make_unique<FakeWatcher>(bus_->address());
    ASSERT_EQ(start(), SniOutcome{SniOutcome::Registered{}});
    ASSERT_TRUE(brund::test::wait_until([&] { return log_count("sni: keeper follows") == 1; }));
    first.reset();
    FakeWatcher second(bus_->address());
    ASSERT_TRUE(events_.wait_for(3));
    EXPECT_EQ(second.calls(), std::vector<std::string>{own_name(1)});
    EXPECT_EQ(events_.events().back(), TrayEvent{TrayEvent::RegisteredAtWatcher{second.unique_name()}});
    ASSERT_TRUE(sender_->stop(1s));
}

// serve_status_notifier on a connection of the test's, as the service thread runs it.
class ServeTest : public TrayServiceTest {
protected:
    std::expected<ServedItem, SniError> serve(std::optional<std::vector<MenuEntry>> menu) {
        return service_bus_->run([&] {
            return serve_status_notifier(brund::Env::for_test(), service_bus_->connection(),
                                         tray_state("norv"), events_.sink(), std::move(menu), instances_);
        });
    }
    std::string get_on_service(const char* path, const char* interface, const char* method,
                               GVariant* arguments) {
        CallReply reply;
        reply.value =
            bus_->call(service_bus_->unique_name().c_str(), path, interface, method, arguments, &reply.error);
        return reply.value ? printed(reply.value) : "error";
    }

    void SetUp() override {
        TrayServiceTest::SetUp();
        service_bus_ = std::make_unique<BusThread>(bus_->address());
    }

    std::unique_ptr<BusThread> service_bus_;
};

TEST_F(ServeTest, WithoutMenuListOnlyTheItemIsServed) {
    FakeWatcher watcher(bus_->address());
    auto served = serve(std::nullopt);
    ASSERT_TRUE(served.has_value()) << served.error().message();
    EXPECT_EQ(get_on_service(sni_item_path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", sni_item_interface, "Menu")),
              "(<objectpath '/NO_DBUSMENU'>,)");
    EXPECT_EQ(get_on_service(dbus_menu_path, dbus_menu_interface, "AboutToShow", g_variant_new("(i)", 0)),
              "error");
    EXPECT_FALSE(apply_tray_update(*served, tray_menu("Stop recording")).value());
    service_bus_->run([&] { release_sni_service(std::move(*served)); });
    EXPECT_EQ(get_on_service(sni_item_path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", sni_item_interface, "Id")),
              "error");
}

TEST_F(ServeTest, RefusedRegistrationTakesEverythingOffTheBus) {
    FakeWatcher watcher(bus_->address(), {{"org.example.Error.Full", "no room"}});
    auto served = serve(tray_menu("Start recording"));
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error().message(),
              "StatusNotifierWatcher refused the item: org.example.Error.Full: no room");
    EXPECT_FALSE(bus_->has_owner(own_name(1).c_str()));
    EXPECT_EQ(get_on_service(sni_item_path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", sni_item_interface, "Id")),
              "error");
    EXPECT_EQ(get_on_service(dbus_menu_path, dbus_menu_interface, "AboutToShow", g_variant_new("(i)", 0)),
              "error");
}

TEST_F(ServeTest, FailedSignalEndsTheUpdateButTheNewStateStays) {
    ServedItem served;
    served.connection = static_cast<GDBusConnection*>(g_object_ref(service_bus_->connection()));
    served.item = SniItem::create({}, tray_state("norv"));
    service_bus_->close();
    auto next = tray_state("recording");
    next.status = SniStatus::NeedsAttention;
    const auto sent = emit_sni_change_signals(served, next);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(served.item->state(), next);
    // Equal again: nothing to send, so nothing fails.
    EXPECT_TRUE(emit_sni_change_signals(served, next).has_value());
}

}  // namespace
}  // namespace brund::desktop::test

// The item as a tray host sees it over a private bus: its properties, its
// methods turned into events, and its introspection data.
#include "brund-desktop/sni_item.h"

#include <gtest/gtest.h>

#include "bus_fixture.h"

namespace brund::desktop::test {
namespace {

// Holds one SniItem served on service_'s connection to a private bus. The tests reach it by that
// connection's unique name, so no well-known name has to be owned. Requests go through call(),
// while what the item reports lands in events_, the sink handed over at creation.
class ServedItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = start_private_bus();
        service_ = std::make_unique<BusThread>(bus_->address());
        SniItemState state;
        state.id = "norv";
        state.title = "norv";
        state.status = SniStatus::NeedsAttention;
        state.category = SniCategory::Hardware;
        // Two pixels wide and one high at four bytes a pixel, so 2 * 1 * 4 = 8 bytes. The
        // differing values show any change of byte order in what is served.
        state.icon_pixmap = {IconPixmap{2, 1, {0xff, 1, 2, 3, 0xff, 4, 5, 6}}};
        state.tool_tip = SniToolTip{"tip-icon", {}, "Tip", "Recording"};
        state.x_ayatana_ordering_index = 7;
        item_ = SniItem::create(events_.sink(), state);
        // Serving runs on the service's own thread. A failure here is fatal to SetUp, so the test
        // body is skipped rather than run against an item that is not on the bus.
        ASSERT_TRUE(service_->run([&] { return item_->serve(service_->connection()); }).has_value());
    }

    // A failed call comes back with a null value and the reason in error, so tests check value
    // before they unpack it.
    std::unique_ptr<CallReply> call(const char* interface, const char* method, GVariant* parameters) {
        auto reply = std::make_unique<CallReply>();
        reply->value = bus_->call(service_->unique_name().c_str(), sni_item_path, interface, method,
                                  parameters, &reply->error);
        return reply;
    }
    std::unique_ptr<CallReply> get(const char* property) {
        return call("org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", sni_item_interface, property));
    }
    // Get answers with a variant inside a tuple, so one layer is peeled off before printing.
    // Printing with type annotations keeps types apart: a uint32 7 reads "uint32 7" and not "7".
    // An error becomes text too, so a failed read shows its reason in the comparison.
    std::string get_text(const char* property) {
        auto reply = get(property);
        if (!reply->value) return "error: " + reply->error;
        GVariant* inner = nullptr;
        g_variant_get(reply->value, "(v)", &inner);
        gchar* printed = g_variant_print(inner, TRUE);
        // Copied because the printed buffer is freed on the next line.
        std::string text = printed;
        g_free(printed);
        g_variant_unref(inner);
        return text;
    }

    // Members are destroyed in reverse order: the service thread goes first, while the item, the
    // event log and the bus it works with still exist. Keep service_ last.
    std::unique_ptr<brund::test::PrivateBus> bus_;
    EventLog events_;
    std::shared_ptr<SniItem> item_;
    std::unique_ptr<BusThread> service_;
};

TEST_F(ServedItemTest, PropertiesReadTheStateByTheirExactNames) {
    // GVariant text leaves int32 unmarked, so WindowId is a bare 0, while an empty array must
    // spell out its type, as in @a(iiay) []. The Menu path is the fallback, since SetUp sets no
    // menu.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"Id", "'norv'"},
        {"Status", "'NeedsAttention'"},
        {"Category", "'Hardware'"},
        {"Menu", "objectpath '/NO_DBUSMENU'"},
        {"IconPixmap", "[(2, 1, [byte 0xff, 0x01, 0x02, 0x03, 0xff, 0x04, 0x05, 0x06])]"},
        {"ToolTip", "('tip-icon', @a(iiay) [], 'Tip', 'Recording')"},
        {"XAyatanaOrderingIndex", "uint32 7"},
        {"WindowId", "0"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(get_text(name), expected) << name;
    // D-Bus member names are case-sensitive, so near misses of "Id" must give an error and not the
    // value.
    for (const char* wrong_case : {"id", "ID"}) {
        EXPECT_EQ(get(wrong_case)->value, nullptr) << wrong_case;
    }
}

TEST_F(ServedItemTest, GetAllGivesTheNineteenProperties) {
    auto reply = call("org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", sni_item_interface));
    ASSERT_NE(reply->value, nullptr) << reply->error;
    // The reply is a tuple whose one child is the dictionary of properties; counting the tuple's
    // own children would give 1. The child is a new reference and is released below.
    GVariant* all = g_variant_get_child_value(reply->value, 0);
    EXPECT_EQ(g_variant_n_children(all), 19u);
    g_variant_unref(all);
}

TEST_F(ServedItemTest, NoPropertyCanBeSet) {
    auto reply = call("org.freedesktop.DBus.Properties", "Set",
                      g_variant_new("(ssv)", sni_item_interface, "Title", g_variant_new_string("changed")));
    EXPECT_EQ(reply->value, nullptr);
    // Reading the title back shows that the refused Set also left the state alone.
    EXPECT_EQ(get_text("Title"), "'norv'");
}

TEST_F(ServedItemTest, MenuPathIsServedOnlyWhenItIsAnObjectPath) {
    // "MenuBar" lacks the leading slash an object path needs, so it is served like no path at all.
    // The valid path comes first, so the later cases also show that the fallback replaces a path
    // set before.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"/MenuBar", "objectpath '/MenuBar'"},
        {"MenuBar", "objectpath '/NO_DBUSMENU'"},
        {std::nullopt, "objectpath '/NO_DBUSMENU'"},
    };
    for (const auto& [path, expected] : cases) {
        item_->set_menu_path(path);
        EXPECT_EQ(get_text("Menu"), expected) << path.value_or("none");
    }
}

TEST_F(ServedItemTest, MethodsBecomeEvents) {
    struct Case {
        const char* method;
        // A function and not a ready variant, so the arguments are built when the case is run. The
        // lambdas capture nothing, which lets them convert to a plain function pointer.
        GVariant* (*arguments)();
        TrayEvent expected;
    };
    // The second Scroll field is true for vertical. Just the whole word "horizontal", in whatever
    // case, gives false; an empty string and "horizontally" both count as vertical. The -1 shows
    // that the sign of the delta survives.
    const std::vector<Case> cases{
        {"Activate", [] { return g_variant_new("(ii)", 10, -20); }, {TrayEvent::Activate{10, -20}}},
        {"SecondaryActivate",
         [] { return g_variant_new("(ii)", 1, 2); },
         {TrayEvent::SecondaryActivate{1, 2}}},
        {"ContextMenu", [] { return g_variant_new("(ii)", 3, 4); }, {TrayEvent::ContextMenu{3, 4}}},
        {"Scroll", [] { return g_variant_new("(is)", 3, "Horizontal"); }, {TrayEvent::Scroll{3, false}}},
        {"Scroll", [] { return g_variant_new("(is)", 3, "HORIZONTAL"); }, {TrayEvent::Scroll{3, false}}},
        {"Scroll", [] { return g_variant_new("(is)", 3, "vertical"); }, {TrayEvent::Scroll{3, true}}},
        {"Scroll", [] { return g_variant_new("(is)", -1, ""); }, {TrayEvent::Scroll{-1, true}}},
        {"Scroll", [] { return g_variant_new("(is)", 3, "horizontally"); }, {TrayEvent::Scroll{3, true}}},
        {"ProvideXdgActivationToken",
         [] { return g_variant_new("(s)", "token-1"); },
         {TrayEvent::ActivationToken{"token-1"}}},
    };
    std::vector<TrayEvent> expected;
    for (const auto& c : cases) {
        auto reply = call(sni_item_interface, c.method, c.arguments());
        EXPECT_NE(reply->value, nullptr) << c.method << ": " << reply->error;
        expected.push_back(c.expected);
    }
    // Each call was answered after its event, so all are there.
    EXPECT_EQ(events_.events(), expected);
}

TEST_F(ServedItemTest, ArgumentsThatDoNotDecodeGetAnErrorAndNoEvent) {
    // The first has the right number of arguments but unsigned types, the second has one argument
    // too few.
    for (GVariant* arguments : {g_variant_new("(uu)", 1u, 2u), g_variant_new("(i)", 1)}) {
        auto reply = call(sni_item_interface, "Activate", arguments);
        EXPECT_EQ(reply->value, nullptr);
        EXPECT_FALSE(reply->error.empty());
    }
    // A call that decodes, so the earlier ones have surely been handled.
    auto reply = call(sni_item_interface, "Activate", g_variant_new("(ii)", 5, 6));
    // The log holds the valid call's event alone, so neither bad call left one with default or
    // partial coordinates.
    EXPECT_EQ(events_.events(), (std::vector<TrayEvent>{TrayEvent{TrayEvent::Activate{5, 6}}}));
}

TEST_F(ServedItemTest, CallThatExpectsNoReplyStillSendsItsEvent) {
    // This uses the process's session bus, which must be the private one for the service's unique
    // name to be found there.
    GDBusConnection* host = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusMessage* message = g_dbus_message_new_method_call(service_->unique_name().c_str(), sni_item_path,
                                                           sni_item_interface, "Activate");
    g_dbus_message_set_body(message, g_variant_new("(ii)", 7, 8));
    g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    // Success here means the message was queued, not that the item has handled it.
    ASSERT_TRUE(
        g_dbus_connection_send_message(host, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr));
    g_object_unref(message);
    g_object_unref(host);
    // With no reply to wait for, the event itself is the sign that the call arrived.
    ASSERT_TRUE(events_.wait_for(1));
    EXPECT_EQ(events_.events(), (std::vector<TrayEvent>{TrayEvent{TrayEvent::Activate{7, 8}}}));
}

TEST_F(ServedItemTest, IntrospectionListsMembersInTheirOrder) {
    auto reply = call("org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    ASSERT_NE(reply->value, nullptr) << reply->error;
    const gchar* xml = nullptr;
    // The & in the format borrows the string from the reply instead of copying it, so it is not
    // freed here and is valid only while reply lives.
    g_variant_get(reply->value, "(&s)", &xml);
    const std::string text = xml;
    std::size_t at = 0;
    // The quotes are part of each search, so "Activate" cannot match inside "SecondaryActivate",
    // nor "NewIcon" inside "NewIconThemePath".
    for (const char* member :
         {"\"org.kde.StatusNotifierItem\"", "\"Activate\"", "\"SecondaryActivate\"", "\"ContextMenu\"",
          "\"Scroll\"", "\"ProvideXdgActivationToken\"", "\"NewTitle\"", "\"NewIcon\"",
          "\"NewAttentionIcon\"", "\"NewOverlayIcon\"", "\"NewMenu\"", "\"NewToolTip\"", "\"NewStatus\"",
          "\"NewIconThemePath\"", "\"XAyatanaNewLabel\"", "\"AttentionIconName\"", "\"Category\"", "\"Menu\"",
          "\"XAyatanaOrderingIndex\""}) {
        // Searching from the previous hit makes this a check of order: a member that stands too
        // early in the XML is not found.
        const auto found = text.find(member, at);
        ASSERT_NE(found, std::string::npos) << member << " in order in\n" << text;
        at = found;
    }
}

}  // namespace
}  // namespace brund::desktop::test

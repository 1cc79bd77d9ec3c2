// Which change signals and property names follow from a new item state, and
// the tray service's error texts.
#include <gtest/gtest.h>

#include <functional>

#include "brund-desktop/sni_error.h"
#include "brund-desktop/sni_item.h"

namespace brund::desktop {
namespace {

// "Signal(arguments) ... | Name ..." for one comparison.
std::string rendered(const SniChangeSet& changes) {
    static const char* const names[] = {"NewTitle",       "NewIconThemePath", "NewIcon",
                                        "NewOverlayIcon", "NewAttentionIcon", "NewToolTip",
                                        "NewStatus",      "XAyatanaNewLabel"};
    std::string text;
    for (const auto& signal : changes.signals_to_send) {
        text += names[static_cast<int>(signal.kind)];
        if (!signal.arguments.empty()) {
            text += "(";
            for (std::size_t i = 0; i < signal.arguments.size(); ++i)
                text += (i ? "," : "") + signal.arguments[i];
            text += ")";
        }
        text += " ";
    }
    text += "|";
    for (const auto name : changes.changed_properties) (text += " ") += name;
    return text;
}

SniItemState base_state() {
    SniItemState state;
    state.id = "norv";
    state.title = "norv";
    state.status = SniStatus::Active;
    state.icon_name = "norv";
    state.icon_pixmap = {IconPixmap{1, 1, {0xff, 0, 0, 0}}};
    state.overlay_icon_pixmap = {IconPixmap{1, 1, {0xff, 9, 9, 9}}};
    state.tool_tip = SniToolTip{"", {}, "norv", ""};
    return state;
}

TEST(SniStateChanges, FollowTheFieldsThatDiffer) {
    struct Case {
        const char* what;
        std::function<void(SniItemState&)> change;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"nothing", [](SniItemState&) {}, "|"},
        {"theme path alone", [](SniItemState& s) { s.icon_theme_path = "/icons"; },
         "NewIconThemePath(/icons) NewIcon | IconThemePath"},
        {"icon name", [](SniItemState& s) { s.icon_name = "norv-recording"; }, "NewIcon | IconName"},
        {"pixmaps", [](SniItemState& s) { s.icon_pixmap[0].data[3] = 1; }, "NewIcon | IconPixmap"},
        {"one overlay byte", [](SniItemState& s) { s.overlay_icon_pixmap[0].data[1] = 8; },
         "NewOverlayIcon | OverlayIconName OverlayIconPixmap"},
        {"attention movie", [](SniItemState& s) { s.attention_movie_name = "blink"; },
         "NewAttentionIcon | AttentionIconName AttentionIconPixmap AttentionMovieName"},
        {"tool tip description", [](SniItemState& s) { s.tool_tip.description = "Recording"; },
         "NewToolTip | ToolTip"},
        {"status", [](SniItemState& s) { s.status = SniStatus::NeedsAttention; },
         "NewStatus(NeedsAttention) | Status"},
        {"label guide", [](SniItemState& s) { s.x_ayatana_label_guide = "00:00"; },
         "XAyatanaNewLabel(,00:00) | XAyatanaLabel XAyatanaLabelGuide"},
        {"id", [](SniItemState& s) { s.id = "other"; }, "| Id"},
        {"category", [](SniItemState& s) { s.category = SniCategory::Hardware; }, "| Category"},
        {"window id", [](SniItemState& s) { s.window_id = 3; }, "| WindowId"},
        {"item is menu", [](SniItemState& s) { s.item_is_menu = true; }, "| ItemIsMenu"},
        {"ordering index", [](SniItemState& s) { s.x_ayatana_ordering_index = 2; },
         "| XAyatanaOrderingIndex"},
        {"title, status and label",
         [](SniItemState& s) {
             s.x_ayatana_label = "REC";
             s.status = SniStatus::Passive;
             s.title = "norv recording";
         },
         "NewTitle NewStatus(Passive) XAyatanaNewLabel(REC,) | Title Status XAyatanaLabel "
         "XAyatanaLabelGuide"},
        {"everything",
         [](SniItemState& s) {
             s = SniItemState{};
             s.id = "x";
             s.title = "t";
             s.icon_theme_path = "/p";
             s.attention_icon_name = "a";
             s.tool_tip.title = "other";
             s.status = SniStatus::NeedsAttention;
             s.x_ayatana_label = "l";
             s.window_id = 1;
         },
         "NewTitle NewIconThemePath(/p) NewIcon NewOverlayIcon NewAttentionIcon NewToolTip "
         "NewStatus(NeedsAttention) "
         "XAyatanaNewLabel(l,) | Title IconThemePath IconName IconPixmap OverlayIconName OverlayIconPixmap "
         "AttentionIconName AttentionIconPixmap AttentionMovieName ToolTip Status XAyatanaLabel "
         "XAyatanaLabelGuide Id "
         "WindowId"},
    };
    for (const auto& c : cases) {
        const SniItemState previous = base_state();
        SniItemState next = previous;
        c.change(next);
        EXPECT_EQ(rendered(sni_state_changes(previous, next)), c.expected) << c.what;
    }
}

TEST(SniError, DisplayTexts) {
    const std::vector<std::pair<SniError, std::string>> cases{
        {SniError{SniError::NoWatcher{}}, "no StatusNotifierWatcher on the session bus"},
        {SniError{SniError::WatcherRefused{"org.example.Error.Full: no room"}},
         "StatusNotifierWatcher refused the item: org.example.Error.Full: no room"},
        {SniError{SniError::DBus{"The connection is closed"}}, "D-Bus: The connection is closed"},
        {SniError{SniError::NameTaken{"org.kde.StatusNotifierItem-4242-1"}},
         "bus name org.kde.StatusNotifierItem-4242-1 is taken"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(SniItemProperties, StatusAndCategoryAsTheirNames) {
    SniItemState state;
    state.status = SniStatus::NeedsAttention;
    state.category = SniCategory::Communications;
    const auto item = SniItem::create({}, state);
    for (const auto& [name, expected] :
         std::vector<std::pair<const char*, const char*>>{{"Status", "'NeedsAttention'"},
                                                          {"Category", "'Communications'"},
                                                          {"Menu", "objectpath '/NO_DBUSMENU'"}}) {
        GVariant* value = sni_property_value(*item, name);
        ASSERT_NE(value, nullptr) << name;
        gchar* printed = g_variant_print(g_variant_ref_sink(value), TRUE);
        EXPECT_STREQ(printed, expected) << name;
        g_free(printed);
        g_variant_unref(value);
    }
    EXPECT_EQ(sni_property_value(*item, "status"), nullptr);
}

}  // namespace
}  // namespace brund::desktop

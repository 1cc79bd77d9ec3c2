// The menu model: stable item numbers, published properties, the layout
// tree, the differences between two builds and the revision they move.
#include "brund-desktop/menu_model.h"

#include <gtest/gtest.h>

#include "brund-desktop/dbus_menu.h"

namespace brund::desktop {
namespace {

MenuEntry entry(std::string id, std::string label) {
    MenuEntry e;
    e.id = std::move(id);
    e.label = std::move(label);
    return e;
}
MenuEntry separator() {
    MenuEntry e;
    e.is_separator = true;
    e.label = "ignored";
    e.icon_name = "ignored";
    e.toggle = MenuToggle::Checkmark;
    return e;
}

std::string printed(GVariant* value) {
    g_variant_ref_sink(value);
    gchar* text = g_variant_print(value, FALSE);
    std::string out = text;
    g_free(text);
    g_variant_unref(value);
    return out;
}

std::string properties_of(const MenuItem& item) {
    std::string out;
    for (const auto& [name, value] : item.properties) {
        out += name + "=" + printed(menu_property_variant(value)) + " ";
    }
    return out;
}

TEST(MenuModel, NumbersEntriesDepthFirstAndKeepsNumbersAcrossBuilds) {
    MenuIdRegistry registry;
    MenuEntry settings = entry("settings", "Settings");
    settings.submenu_entries = std::vector<MenuEntry>{entry("lang", "Language")};
    const auto first = build_menu_model(
        {entry("open", "Open norv"), separator(), settings, entry("quit", "Quit")}, registry);
    EXPECT_EQ(first.at(0).children, (std::vector<std::int32_t>{1, 2, 3, 5}));
    EXPECT_EQ(first.at(3).children, std::vector<std::int32_t>{4});
    EXPECT_EQ(properties_of(first.at(0)), "children-display='submenu' ");
    EXPECT_EQ(properties_of(first.at(2)), "type='separator' ");
    EXPECT_FALSE(first.at(3).activatable);
    EXPECT_EQ(registry.ids.at(std::string("\0\0#1", 4)), 2);

    // "quit" keeps its number when an entry before it goes; a new entry gets a new one.
    const auto second =
        build_menu_model({entry("open", "Open norv"), entry("quit", "Quit"), entry("new", "New")}, registry);
    EXPECT_EQ(second.at(0).children, (std::vector<std::int32_t>{1, 5, 6}));
}

TEST(MenuModel, DuplicateIdsGetTheirOwnItems) {
    MenuIdRegistry registry;
    const auto both = build_menu_model({entry("x", "A"), entry("x", "B")}, registry);
    EXPECT_EQ(both.at(0).children, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(registry.ids.at(std::string("x\0dup2", 6)), 2);
    // The second, alone, is the first occurrence now and takes the plain key.
    const auto one = build_menu_model({entry("x", "B")}, registry);
    EXPECT_EQ(one.at(0).children, std::vector<std::int32_t>{1});
}

TEST(MenuModel, PublishesOnlyPropertiesAwayFromTheirDefaults) {
    struct Case {
        MenuEntry entry;
        std::string expected;
    };
    MenuEntry check = entry("c", "Check");
    check.toggle = MenuToggle::Checkmark;
    check.toggle_on = true;
    MenuEntry radio = entry("r", "Radio");
    radio.toggle = MenuToggle::Radio;
    MenuEntry none_on = entry("n", "");
    none_on.toggle_on = true;
    MenuEntry hidden = entry("h", "a_b");
    hidden.enabled = false;
    hidden.visible = false;
    hidden.icon_name = "norv";
    MenuEntry empty_submenu = entry("s", "Sub");
    empty_submenu.submenu_entries = std::vector<MenuEntry>{};
    MenuEntry hidden_separator = separator();
    hidden_separator.visible = false;
    const std::vector<Case> cases{
        {check, "label='Check' toggle-state=1 toggle-type='checkmark' "},
        {radio, "label='Radio' toggle-state=0 toggle-type='radio' "},
        {none_on, "label='' "},
        {hidden, "enabled=false icon-name='norv' label='a__b' visible=false "},
        {empty_submenu, "children-display='submenu' label='Sub' "},
        {hidden_separator, "type='separator' visible=false "},
    };
    for (const auto& c : cases) {
        MenuIdRegistry registry;
        EXPECT_EQ(properties_of(build_menu_model({c.entry}, registry).at(1)), c.expected) << c.entry.label;
    }
}

TEST(MenuModel, LayoutFollowsDepthAndNames) {
    MenuIdRegistry registry;
    MenuEntry sub = entry("sub", "Sub");
    sub.submenu_entries = std::vector<MenuEntry>{entry("leaf", "Leaf")};
    const auto model = build_menu_model({sub}, registry);
    const std::vector<std::tuple<std::int32_t, std::vector<std::string>, std::string>> cases{
        {0, {"label"}, "(0, {}, [])"},
        {1, {"label"}, "(0, {}, [<(1, {'label': <'Sub'>}, @av [])>])"},
        {-1, {"label"}, "(0, {}, [<(1, {'label': <'Sub'>}, [<(2, {'label': <'Leaf'>}, @av [])>])>])"},
        {-5, {"nothing"}, "(0, {}, [<(1, @a{sv} {}, [<(2, @a{sv} {}, @av [])>])>])"},
    };
    for (const auto& [depth, names, expected] : cases) {
        EXPECT_EQ(printed(collect_menu_layout(model, 0, depth, names)), expected) << depth;
    }
    EXPECT_EQ(collect_menu_layout(model, 9, -1, {}), nullptr);
}

TEST(MenuModel, DiffsNameChangedAndRemovedPropertiesOrReportANewStructure) {
    MenuEntry record = entry("record", "Start recording");
    MenuEntry icon = entry("icon", "Icon");
    icon.icon_name = "norv";
    const std::vector<MenuEntry> base{record, icon};
    auto with = [&](auto change) {
        auto entries = base;
        change(entries);
        return entries;
    };
    struct Case {
        const char* what;
        std::vector<MenuEntry> next;
        std::optional<MenuPropertiesDiff> expected;
    };
    const std::vector<Case> cases{
        {"equal", base, MenuPropertiesDiff{}},
        {"label", with([](auto& e) { e[0].label = "Stop recording"; }),
         MenuPropertiesDiff{{{1, {{"label", std::string("Stop recording")}}}}, {}}},
        {"icon gone", with([](auto& e) { e[1].icon_name.clear(); }),
         MenuPropertiesDiff{{}, {{2, {"icon-name"}}}}},
        {"disabled", with([](auto& e) { e[0].enabled = false; }),
         MenuPropertiesDiff{{{1, {{"enabled", false}}}}, {}}},
        {"swapped", with([](auto& e) { std::swap(e[0], e[1]); }), std::nullopt},
        {"added", with([](auto& e) { e.push_back(entry("copy", "Copy last dictation")); }), std::nullopt},
        {"removed", with([](auto& e) { e.pop_back(); }), std::nullopt},
    };
    for (const auto& c : cases) {
        MenuIdRegistry registry;
        const auto old_model = build_menu_model(base, registry);
        EXPECT_EQ(diff_menu_models(old_model, build_menu_model(c.next, registry)), c.expected) << c.what;
    }
}

TEST(MenuState, RevisionMovesOnlyWithTheStructureAndNeverBecomesZero) {
    const std::vector<MenuEntry> base{entry("record", "Start recording")};
    MenuState state(base, {});
    EXPECT_EQ(update_menu_state(state, base).kind, MenuChange::Kind::Nothing);
    const auto label = update_menu_state(state, {entry("record", "Stop recording")});
    EXPECT_EQ(label.kind, MenuChange::Kind::Properties);
    {
        brund::MutexLock lock(state.mutex);
        EXPECT_EQ(state.revision, 1u);
        state.revision = UINT32_MAX;
    }
    const auto added = update_menu_state(state, {entry("record", "Stop recording"), entry("copy", "Copy")});
    EXPECT_EQ(added.kind, MenuChange::Kind::Layout);
    EXPECT_EQ(added.revision, 1u);
    // An entry that comes back has its earlier number.
    update_menu_state(state, {entry("copy", "Copy")});
    update_menu_state(state, {entry("record", "Stop recording"), entry("copy", "Copy")});
    brund::MutexLock lock(state.mutex);
    EXPECT_EQ(state.model.at(0).children, (std::vector<std::int32_t>{1, 2}));
}

}  // namespace
}  // namespace brund::desktop

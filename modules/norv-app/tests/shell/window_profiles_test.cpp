/*
 * Pins down the fixed facts about the program's windows: their labels, creation properties and
 * placement, the strings that open the settings sheet, and the arithmetic that positions overlays
 * and the task panel. The functions tested compute values from their arguments, so no window or
 * display is needed. Profiles are compared as one line of text, and the requests and positions as
 * tables of inputs and results.
 */
#include "norv-app/shell/window_profiles.h"

#include <gtest/gtest.h>

#include <set>

#include "norv-app/state/app_state.h"

namespace norv {
namespace {

TEST(WindowProfile, the_ten_labels_are_distinct_and_hold_the_overlays) {
    // The set drops duplicates, so two equal labels in the list would bring the size below ten.
    const std::set<std::string_view> labels(window_labels.begin(), window_labels.end());
    EXPECT_EQ(labels.size(), 10u);
    for (auto overlay : overlay_labels) EXPECT_TRUE(is_window_label(overlay)) << overlay;
    // Matching is by exact case. The main window and the task panel have labels of their own but
    // do not count as overlays, even though the panel is also kept above other windows.
    EXPECT_FALSE(is_window_label("Main"));
    EXPECT_FALSE(is_overlay_label("main"));
    EXPECT_FALSE(is_overlay_label("taskpanel"));
}

TEST(WindowProfile, each_run_variant_has_an_identifier_of_its_own) {
    EXPECT_EQ(app_identifier_for(RunVariant::Normal), "app.norv.desktop");
    EXPECT_EQ(app_identifier_for(RunVariant::Ci), "app.norv.desktop.ci");
    EXPECT_EQ(app_identifier_for(RunVariant::Probe), "app.norv.desktop.probe");
}

// The properties that differ between the kinds, as one line each.
std::string describe(const WindowProfile& profile) {
    // The space belongs to the word, so a property that is off leaves no gap in the line.
    auto flag = [](bool on, const char* name) { return on ? std::string(" ") + name : std::string(); };
    std::string text = profile.label + " \"" + profile.title + "\" " + profile.url + " " +
                       std::to_string(profile.size.width) + "x" + std::to_string(profile.size.height);
    if (profile.min_size)
        text += " min " + std::to_string(profile.min_size->width) + "x" +
                std::to_string(profile.min_size->height);
    text += flag(profile.resizable, "resizable") + flag(profile.minimizable, "minimizable") +
            flag(profile.maximizable, "maximizable") + flag(profile.closable, "closable") +
            flag(profile.decorated, "decorated") + flag(profile.transparent, "transparent") +
            flag(profile.keep_above, "above") + flag(profile.on_all_workspaces, "sticky") +
            flag(profile.skip_taskbar, "no-taskbar") + flag(profile.takes_focus, "focus");
    for (const auto& script : profile.document_start_scripts) text += " [" + script + "]";
    return text;
}

// A word missing from a line is checked as much as one that is there: none of these windows is
// decorated, only the main one is resizable or has a minimum size, and the overlay does not take
// focus.
TEST(WindowProfile, each_kind_of_window_is_made_with_its_properties) {
    EXPECT_EQ(
        describe(main_window_profile()),
        "main \"norv\" index.html 940x600 min 940x520 resizable minimizable maximizable closable transparent "
        "focus [window.__NORV_ROUNDED_WINDOW__ = true;]");
    EXPECT_EQ(describe(onboarding_window_profile()),
              "onboarding \"Welcome to norv\" index.html 760x620 minimizable maximizable closable "
              "transparent focus "
              "[window.__NORV_ROUNDED_WINDOW__ = true;]");
    EXPECT_EQ(
        describe(overlay_window_profile("dictation", 320, 64)),
        "dictation \"norv\" index.html 320x64 minimizable maximizable closable transparent above sticky "
        "no-taskbar");
    // The panel's width is fixed at 300; only the height comes from the argument.
    EXPECT_EQ(describe(task_panel_window_profile(700)),
              "taskpanel \"norv\" index.html 300x700 closable transparent above sticky no-taskbar focus");
    EXPECT_EQ(main_window_profile("index.html?settings=audio").url, "index.html?settings=audio");
    // The one-line form leaves placement out, so it is compared separately. The sizes passed here
    // have no bearing on it.
    EXPECT_EQ(overlay_window_profile("recorder", 1, 1).placement, WindowPlacement::OverlayTopRight);
    EXPECT_EQ(task_panel_window_profile(1).placement, WindowPlacement::TaskPanel);
    EXPECT_EQ(main_window_profile().placement, WindowPlacement::Centered);
}

// A section or action is used whole or dropped whole, never cleaned up. Dropping the section drops
// its action too, so "my audio" with "x" opens plain settings, whereas a bad action leaves a good
// section standing.
TEST(WindowProfile, a_settings_request_keeps_only_plain_words_and_no_action_without_a_section) {
    struct Case {
        std::optional<std::string_view> section;
        std::optional<std::string_view> action;
        std::string_view url;
        std::string_view sheet;
    };
    // Letters, hyphens and underscores pass; spaces, slashes, dots, '&', '=' and non-ASCII bytes
    // do not. Were "a&b=c" let through, it would add a second parameter to the page's URL.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "index.html?settings=", "settings"},
        {"audio", std::nullopt, "index.html?settings=audio", "settings:audio"},
        {"ai-models", "add_key", "index.html?settings=ai-models&action=add_key",
         "settings:ai-models:add_key"},
        {"my audio", "x", "index.html?settings=", "settings"},
        {std::nullopt, "add", "index.html?settings=", "settings"},
        {"", "add", "index.html?settings=", "settings"},
        {"audio", "a&b=c", "index.html?settings=audio", "settings:audio"},
        {"audio", "", "index.html?settings=audio", "settings:audio"},
        {"\xc3\xa4udio", std::nullopt, "index.html?settings=", "settings"},
        {"a/../b", std::nullopt, "index.html?settings=", "settings"},
    };
    for (const auto& c : cases) {
        const auto request = settings_sheet_request(c.section, c.action);
        EXPECT_EQ(settings_page_url(request), c.url)
            << c.section.value_or("-") << " " << c.action.value_or("-");
        EXPECT_EQ(settings_sheet_text(request), c.sheet)
            << c.section.value_or("-") << " " << c.action.value_or("-");
    }
    EXPECT_EQ(open_sheet_payload(settings_sheet_request("audio", "test")),
              R"({"sheet":"settings:audio:test"})");
}

TEST(WindowProfile, an_overlay_sits_24_from_the_top_right_and_never_past_the_left_margin) {
    struct Case {
        LogicalRect work;
        int width;
        LogicalPoint at;
    };
    // The left edge is the work area's right edge minus the width and 24: 1920 + 1280 - 400 - 24 =
    // 2776, and 30 + 24 = 54 from the top. In the last row the sum is 100 + 300 - 600 - 24 = -224,
    // so the overlay stops at the left margin, 100 + 24 = 124, and runs over on the right.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, 320, {1920 - 320 - 24, 24}},
        {{1920, 30, 1280, 770}, 400, {1920 + 1280 - 400 - 24, 54}},
        {{100, 0, 300, 400}, 600, {124, 24}},  // wider than the work area
    };
    for (const auto& c : cases) EXPECT_EQ(overlay_top_right_position(c.work, c.width), c.at) << c.width;
}

TEST(WindowProfile, the_task_panel_fills_the_work_area_height_centred_at_the_right) {
    struct Case {
        LogicalRect work;
        bool compact;
        LogicalRect frame;
    };
    // The full panel is 300 wide and 16 from the right, with the work area's height less 32. That
    // height does not go below 240 unless the work area itself is lower: 250 gives 218, raised to
    // 240 and centred at (250 - 240) / 2 = 5, while 200 gives 200 at 0. The compact form is 26x40,
    // flush with the right edge and centred: (1080 - 40) / 2 = 520. On a work area 30 high that
    // would be -5, so it is held at the top.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, false, {1920 - 316, 16, 300, 1048}},
        {{0, 0, 1920, 200}, false, {1920 - 316, 0, 300, 200}},
        {{0, 0, 1920, 250}, false, {1920 - 316, 5, 300, 240}},
        {{1280, 27, 1024, 741}, false, {1280 + 1024 - 316, 27 + 16, 300, 709}},
        {{0, 0, 200, 600}, false, {0, 16, 300, 568}},  // narrower than the panel: kept at the left edge
        {{0, 0, 1920, 1080}, true, {1920 - 26, 520, 26, 40}},
        {{0, 0, 1920, 30}, true, {1920 - 26, 0, 26, 40}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(task_panel_geometry(c.work, c.compact), c.frame)
            << c.work.height << (c.compact ? " compact" : "");
    }
    // Without a value to work from, the height falls back to 560.
    EXPECT_EQ(task_panel_height(std::nullopt), 560);
}

}  // namespace
}  // namespace norv

/*
 * Checks the tray's decisions, menu lines, glyphs and panel placement as tables of plain inputs
 * and expected results. The decisions choose between the application's own item and the
 * appindicator fallback as the host comes and goes and as an attempt to register ends. The menu is
 * built as items and then turned into entries, and glyphs go from PNG bytes to ARGB pixmaps.
 * Placement starts with a click, which becomes an anchor square, and ends with a panel position
 * inside the work area.
 */
#include "norv-app/shell/tray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-test/log_capture.h"

namespace norv {
namespace {

using Kind = SniAttemptOutcome::Kind;
using Action = OutcomeAction::Kind;
constexpr TrayBackend none = TrayBackend::None;
constexpr TrayBackend indicator = TrayBackend::AppIndicator;
constexpr TrayBackend sni = TrayBackend::Sni;

// With a host present, the own item is started when it is allowed, no attempt is pending and it is
// not already the backend; one missing condition means Keep. With the host gone, a pending attempt
// or an own item leads to Fallback, while an indicator or no tray at all stays as it is.
TEST(TrayDecisions, TheHostComingOrGoingStartsTheOwnItemFallsBackOrKeeps) {
    struct Case {
        bool present, pending;
        TrayBackend backend;
        bool allowed;
        HostAction expected;
    };
    const Case cases[] = {
        {true, false, sni, true, HostAction::Keep},
        {true, true, none, true, HostAction::Keep},
        {true, false, indicator, false, HostAction::Keep},
        {true, false, indicator, true, HostAction::StartSni},
        {true, false, none, true, HostAction::StartSni},
        {false, true, indicator, true, HostAction::Fallback},
        {false, false, sni, true, HostAction::Fallback},
        {false, false, indicator, true, HostAction::Keep},
        {false, false, none, false, HostAction::Keep},
    };
    for (const Case& c : cases) {
        // Streams the row's inputs, so a failure names the case that broke.
        EXPECT_EQ(decide_host_action(c.present, c.pending, c.backend, c.allowed), c.expected)
            << c.present << c.pending << tray_backend_text(c.backend) << c.allowed;
    }
}

// Registered adopts the own item, and the flag asks for the fallback's removal just when an
// indicator is up. Failed or Slow during an attempt keeps an indicator that is there and falls
// back when there is none. Lost goes by the backend: it matters while the own item is in use and
// is ignored in effect once an indicator has taken over.
TEST(TrayDecisions, AnAttemptsOutcomeAdoptsFallsBackKeepsOrIsIgnored) {
    struct Case {
        Kind outcome;
        bool pending;
        TrayBackend backend;
        std::optional<OutcomeAction> expected;
    };
    const Case cases[] = {
        {Kind::Registered, true, indicator, OutcomeAction{Action::Adopt, true}},
        {Kind::Registered, true, none, OutcomeAction{Action::Adopt, false}},
        {Kind::Failed, true, indicator, OutcomeAction{Action::Keep}},
        {Kind::Failed, true, none, OutcomeAction{Action::Fallback}},
        // A Slow after the attempt settled does nothing at all.
        {Kind::Slow, false, sni, std::nullopt},
        {Kind::Slow, true, indicator, OutcomeAction{Action::Keep}},
        {Kind::Slow, true, none, OutcomeAction{Action::Fallback}},
        {Kind::Lost, false, sni, OutcomeAction{Action::Fallback}},
        {Kind::Lost, false, indicator, OutcomeAction{Action::Keep}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_outcome_action(c.outcome, c.pending, c.backend), c.expected)
            << sni_outcome_text({c.outcome, ""}) << c.pending << tray_backend_text(c.backend);
    }
    EXPECT_EQ(outcome_action_text({Action::Adopt, true}), "Adopt { remove_fallback: true }");
    EXPECT_EQ(sni_outcome_text({Kind::Lost, "gone"}), "Lost(\"gone\")");
}

// The value is compared without regard to case and with surrounding whitespace trimmed, so "
// APPINDICATOR\n" switches the own item off. Unset, empty or a longer word such as "appindicator2"
// leaves it allowed.
TEST(TrayDecisions, OnlyTheWordAppindicatorSwitchesTheOwnItemOff) {
    struct Case {
        std::optional<std::string> value;
        bool allowed;
    };
    // Two literals are split after a hex escape because the next letter, "a", is itself a hex
    // digit and would be read as part of the escape. The whitespace trimmed there is multi-byte
    // UTF-8; a stray 0xff byte is not valid UTF-8, is not trimmed and so spoils the match.
    const Case cases[] = {
        {std::nullopt, true},
        {"", true},
        {" APPINDICATOR\n", false},
        {"AppIndicator", false},
        {"\xc2\xa0"
         "appindicator\xe2\x80\x83",
         false},
        {"appindicator2", true},
        {"app indicator", true},
        {"\xff"
         "appindicator",
         true},
    };
    for (const Case& c : cases) {
        // The view points into `c.value`, which lives through the call; an unset value must arrive
        // as nullopt, not as an empty string.
        EXPECT_EQ(backend_allows_own_item(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt),
                  c.allowed)
            << (c.value ? *c.value : "unset");
    }
}

TEST(TrayFallback, TheAyatanaLibraryComesFirstAndNoAppindicatorMeansNone) {
    const std::string ayatana = "libayatana-appindicator3.so.1";
    const std::string legacy = "libappindicator3.so.1";
    struct Case {
        std::vector<std::string> installed;
        bool switched_off;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {{ayatana, legacy}, false, ayatana},
        {{legacy}, false, legacy},
        {{ayatana}, false, ayatana},
        {{}, false, std::nullopt},
        // Set at all, even empty, the variable rules out every library.
        {{ayatana, legacy}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const brund::Env env =
            c.switched_off ? brund::Env::for_test({{"NORV_NO_APPINDICATOR", ""}}) : brund::Env::for_test();
        std::vector<std::string> tried;
        // Takes the place of loading a library: it notes the name asked for and answers from the
        // case's `installed` list, so the result does not depend on the computer running the test.
        const auto found = pick_appindicator_library(env, [&](std::string_view name) {
            tried.emplace_back(name);
            return std::find(c.installed.begin(), c.installed.end(), name) != c.installed.end();
        });
        EXPECT_EQ(found, c.found) << c.installed.size() << c.switched_off;
        if (c.switched_off) {
            EXPECT_TRUE(tried.empty());
        }
        if (!c.switched_off && !c.installed.empty() && c.installed.front() == ayatana) {
            // Found first, the other is not even tried.
            EXPECT_EQ(tried, std::vector<std::string>{ayatana});
        }
    }
    EXPECT_EQ(appindicator_library_text(ayatana), "Some(\"libayatana-appindicator3.so.1\")");
    EXPECT_EQ(appindicator_library_text(std::nullopt), "None");
}

// Bit 0 of the flags shows the dictation line and bit 1 enables it. So 1 gives a greyed line, 3 a
// usable one, and 2 gives no line at all, the same menu as 0.
TEST(TrayMenu, TheRecordLineFollowsRecordingAndTheDictationLineItsTwoBits) {
    // Joins the ids in order, with "-" for an item without a label, which is how a separator
    // appears.
    auto ids = [](const std::vector<TrayMenuItem>& items) {
        std::string out;
        for (const auto& item : items) out += (item.label ? item.id : std::string("-")) + " ";
        return out;
    };
    const auto idle = build_tray_menu_items(false, 0);
    EXPECT_EQ(ids(idle), "panel - record dashboard task-panel settings - quit ");
    EXPECT_EQ(idle[2].label, "Start recording");
    EXPECT_EQ(build_tray_menu_items(true, 0)[2].label, "Stop recording");
    EXPECT_EQ(ids(build_tray_menu_items(false, 2)), ids(idle));
    for (const auto& [flags, enabled] : {std::pair{1, false}, std::pair{3, true}}) {
        const auto items = build_tray_menu_items(false, static_cast<std::uint8_t>(flags));
        // With bit 0 set the line is inserted right after the record line, at index 3, where
        // "dashboard" stands in the idle menu.
        ASSERT_EQ(items[3].id, "copy-dictation");
        EXPECT_EQ(items[3].label, "Copy last dictation");
        EXPECT_EQ(items[3].enabled, enabled);
    }

    // The conversion keeps one entry per item, so indexes still agree. A separator comes out with
    // empty id and label but enabled.
    const auto entries = tray_menu_entries(idle);
    ASSERT_EQ(entries.size(), idle.size());
    EXPECT_TRUE(entries[1].is_separator);
    EXPECT_TRUE(entries[1].id.empty() && entries[1].label.empty() && entries[1].enabled);
    EXPECT_EQ(entries[0].label, "Open norv");
    EXPECT_EQ(entries[0].id, "panel");
}

// The opaque pixels of a pixmap, and the first one's ARGB bytes.
std::pair<int, std::vector<std::uint8_t>> opaque(const brund::desktop::IconPixmap& pixmap) {
    int count = 0;
    std::vector<std::uint8_t> first;
    // A pixel is four bytes with alpha first, so the step of 4 lands on alpha. Partly transparent
    // pixels, such as smoothed edges, are not counted.
    for (std::size_t at = 0; at < pixmap.data.size(); at += 4) {
        if (pixmap.data[at] != 0xff) continue;
        // Counts the pixel in any case and copies its four bytes just for the first one found.
        if (count++ == 0)
            first.assign(pixmap.data.begin() + static_cast<long>(at),
                         pixmap.data.begin() + static_cast<long>(at) + 4);
    }
    return {count, first};
}

// The three glyphs must have the same 429 fully opaque pixels out of 36 * 36 = 1296, so a redrawn
// shape fails here even if its colour is right.
TEST(TrayGlyphs, EachGlyphIsOneShapeInItsColourAsArgbPixels) {
    brund::test::EnvLog log;
    struct Case {
        TrayGlyph glyph;
        std::vector<std::uint8_t> argb;
    };
    const Case cases[] = {{TrayGlyph::Default, {0xff, 241, 238, 230}},
                          {TrayGlyph::Light, {0xff, 26, 25, 23}},
                          {TrayGlyph::Recording, {0xff, 255, 77, 46}}};
    for (const Case& c : cases) {
        const auto pixmaps = decode_tray_glyph(tray_glyph_png(c.glyph), log.env);
        ASSERT_EQ(pixmaps.size(), 1u);
        EXPECT_EQ(pixmaps[0].width, 36);
        EXPECT_EQ(pixmaps[0].height, 36);
        const auto [count, first] = opaque(pixmaps[0]);
        EXPECT_EQ(count, 429);
        EXPECT_EQ(first, c.argb);
    }
    // Checked before the broken input below, which adds a log line of its own.
    EXPECT_EQ(log.size(), 0u);

    // Begins like a PNG and then breaks off, so decoding fails: the result is an empty list and
    // one log line, not an exception.
    const std::vector<std::uint8_t> garbage = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_TRUE(decode_tray_glyph(garbage, log.env).empty());
    EXPECT_EQ(log.count("sni: tray glyph not decodable: "), 1);
    // Three pixels' worth of bytes, 12, where 2 by 2 needs 16.
    const std::vector<std::uint8_t> rgba(4 * 3, 0xff);
    EXPECT_TRUE(tray_pixmap_from_rgba(2, 2, rgba).empty());
    // The product hides the signs: -1 * -3 * 4 = 12 equals the number of bytes given, so negative
    // sides must be refused by themselves and not through the size check.
    EXPECT_TRUE(tray_pixmap_from_rgba(-1, -3, std::vector<std::uint8_t>(12)).empty());
}

// Recording is looked at before the variable, so "1" does not lighten the recording glyph.
// Otherwise the value must be exactly "1": a trailing space or "true" leaves the default.
TEST(TrayGlyphs, RecordingWinsAndOnlyExactlyOneAsksForTheLightGlyph) {
    struct Case {
        std::optional<std::string> light;
        bool recording;
        TrayGlyph expected;
    };
    const Case cases[] = {{"1", false, TrayGlyph::Light},      {"1 ", false, TrayGlyph::Default},
                          {"true", false, TrayGlyph::Default}, {std::nullopt, false, TrayGlyph::Default},
                          {"1", true, TrayGlyph::Recording},   {std::nullopt, true, TrayGlyph::Recording}};
    for (const Case& c : cases) {
        brund::Env::Variables variables;
        // An unset case leaves the variable out of the map, which is not the same as setting it to
        // an empty value.
        if (c.light) variables["NORV_TRAY_LIGHT"] = *c.light;
        EXPECT_EQ(tray_glyph_for(c.recording, brund::Env::for_test(variables)), c.expected)
            << c.light.value_or("unset") << c.recording;
    }
    const auto state = build_sni_item_state(true, brund::Env::for_test());
    EXPECT_EQ(state.id, "norv");
    EXPECT_EQ(state.tool_tip.title, "norv");
    EXPECT_EQ(state.status, brund::desktop::SniStatus::Active);
    ASSERT_EQ(state.icon_pixmap.size(), 1u);
    EXPECT_EQ(opaque(state.icon_pixmap[0]).second, (std::vector<std::uint8_t>{0xff, 255, 77, 46}));
}

// The square's side is 24 times the scale, with the click at its centre: at scale 1, 100 - 12 = 88
// and 20 - 12 = 8; at scale 2, 100 - 24 = 76 and 20 - 24 = -4. A click at 0, 0 counts as no
// position and gives no anchor.
TEST(TrayPanelPlacement, AClickBecomesASquareAnchorScaledAroundIt) {
    EXPECT_EQ(tray_click_anchor(0, 0, 1), std::nullopt);
    EXPECT_EQ(tray_click_anchor(100, 20, 1), (PanelAnchor{88, 8, 24, 24}));
    EXPECT_EQ(tray_click_anchor(100, 20, 2), (PanelAnchor{76, -4, 48, 48}));
    // Halves away from zero.
    EXPECT_EQ(tray_click_anchor(100.5, 0.5, 1), (PanelAnchor{89, -12, 24, 24}));
    EXPECT_EQ(round_to_i32(-2.5), -3);
    // Too large a value stops at the largest 32-bit integer and NaN becomes 0, since converting
    // either directly would be undefined.
    EXPECT_EQ(round_to_i32(1e12), 2147483647);
    EXPECT_EQ(round_to_i32(std::nan("")), 0);
}

// Across, 1800 - 300 = 1500. Above the icon, 1050 - 300 - 6 = 744; below it, 4 + 24 + 6 = 34. At
// the right edge, 1920 - 300 - 6 = 1614, and at scale 2 the margin is 12, so 3840 - 600 - 12 =
// 3228. When the panel cannot fit, the near edge wins over the far one: 200 - 300 - 6 is negative,
// so both coordinates end at the margin, 6.
TEST(TrayPanelPlacement, ThePanelSitsAboveABottomIconBelowATopOneAndInsideTheWorkArea) {
    const ScreenArea screen{0, 0, 1920, 1080};
    // A bottom panel: right-aligned with the icon, 6 pixels above it.
    EXPECT_EQ(place_tray_panel(1800, 1050, 24, screen, 1, 300, 300), (PanelPosition{1500, 744}));
    // A top bar: below the icon.
    EXPECT_EQ(place_tray_panel(1800, 4, 24, screen, 1, 300, 300), (PanelPosition{1500, 34}));
    // An anchor right of the work area: the right edge one margin inside it.
    EXPECT_EQ(place_tray_panel(2500, 4, 24, screen, 1, 300, 300), (PanelPosition{1614, 34}));
    // Scale 2: twice the margin.
    EXPECT_EQ(place_tray_panel(3840, 8, 48, {0, 0, 3840, 2160}, 2, 600, 600), (PanelPosition{3228, 68}));
    // A work area smaller than the panel: its top left stays on the screen.
    EXPECT_EQ(place_tray_panel(100, 10, 24, {0, 0, 200, 200}, 1, 300, 300), (PanelPosition{6, 6}));
}

}  // namespace
}  // namespace norv

/*
 * Drives WindowRegistry on a real X display with a window manager and checks the result from both
 * sides. The fixture's hooks and page factory write into Seen what the registry asks of the
 * program, while the window_test helpers read back what the X server holds. Placement, focus,
 * closing and destruction finish in the main loop or in the window manager, so the tests pump or
 * settle before they look. The last tests add desktop bars that shrink the work area, and each
 * removes its bars so the next starts on the full 1920 x 1080.
 */
#include "norv-shell/windows.h"

#include <gtest/gtest.h>

#include <vector>

#include "norv-shell/monitor.h"
#include "window_test_desktop.h"

namespace norv::shell {
namespace {

using window_test::desktop;
using window_test::settle;

// What the registry asked of the program, in order.
struct Seen {
    std::vector<std::string> pages;   // "label url"
    std::vector<std::string> events;  // "label event payload"
    // Kept for comparison by address only.
    std::vector<GtkWindow*> saved;
    int notices = 0;
    int editor_gone = 0;
    int placements = 0;
};

// Gives each test a new registry and an empty record, while the desktop underneath is shared by
// the whole process. The hooks capture the fixture, so the registry must go before the fixture
// does.
class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        desktop();
        WindowHooks hooks;
        hooks.save_window_size = [this](GtkWindow* window) { seen.saved.push_back(window); };
        hooks.keep_running_notice = [this] { ++seen.notices; };
        hooks.screenshot_editor_destroyed = [this] { ++seen.editor_gone; };
        hooks.emit_to = [this](std::string_view label, std::string_view event, const std::string& payload) {
            seen.events.push_back(std::string(label) + " " + std::string(event) + " " + payload);
        };
        hooks.queue_default_placement = [this](GtkWindow*) { ++seen.placements; };
        registry = std::make_unique<WindowRegistry>(
            [this](std::string_view label, const std::string& url) -> GtkWidget* {
                // Noted before the refusal below, so pages counts the requests for a page and not
                // the pages made.
                seen.pages.push_back(std::string(label) + " " + url);
                if (refuse_pages) return nullptr;
                // Like a web view, it asks for no size of its own.
                return gtk_drawing_area_new();
            },
            std::move(hooks));
    }
    void TearDown() override {
        registry.reset();
        // Lets pending destruction reach the X server, so that no window of this test is left on
        // the display for the next one.
        settle();
    }

    Seen seen;
    bool refuse_pages = false;
    std::unique_ptr<WindowRegistry> registry;
};

TEST_F(Windows, an_overlay_is_made_once_hidden_then_shown_top_right_above_all_without_focus) {
    ASSERT_TRUE(registry->create_overlay_window("recorder", 320, 80));
    GtkWindow* overlay = registry->find("recorder");
    ASSERT_NE(overlay, nullptr);
    // The corner is 24 pixels in from the right and the top: x is 1920 - 320 - 24 = 1576.
    auto frame = window_test::frame_at(overlay, 1920 - 320 - 24, 24, 320, 80);
    EXPECT_TRUE(frame.viewable);
    EXPECT_EQ(frame.x, 1920 - 320 - 24);
    EXPECT_EQ(frame.y, 24);
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 80);
    EXPECT_EQ(frame.depth, 32) << "a transparent window needs a visual with alpha";
    const auto state = window_test::net_wm_state(overlay);
    EXPECT_TRUE(state.contains("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(window_test::on_all_desktops(overlay));
    EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_FALSE(window_test::accepts_input(overlay));
    EXPECT_FALSE(gtk_window_get_focus_on_map(overlay));
    EXPECT_EQ(window_test::motif_decorations(overlay), 0);

    // Moved away, asked again: the same window comes back to its corner.
    gtk_window_move(overlay, 100, 300);
    // The move has to be seen to happen first. Otherwise the later check of the corner could pass
    // on the old position.
    ASSERT_EQ(window_test::frame_at(overlay, 100, 300, 320, 80).x, 100);
    ASSERT_TRUE(registry->create_overlay_window("recorder", 320, 80));
    EXPECT_EQ(registry->find("recorder"), overlay);
    // A single entry shows that the second call made no new page.
    EXPECT_EQ(seen.pages, (std::vector<std::string>{"recorder index.html"}));
    frame = window_test::frame_at(overlay, 1920 - 320 - 24, 24, 320, 80);
    EXPECT_EQ(frame.x, 1920 - 320 - 24);
    EXPECT_EQ(frame.y, 24);
}

TEST_F(Windows, a_window_is_created_hidden_and_a_page_that_cannot_be_made_makes_no_window) {
    auto made = registry->create(main_window_profile());
    ASSERT_TRUE(made);
    // Gives a wrongly requested map time to take effect before the window is checked as hidden.
    settle();
    EXPECT_FALSE(registry->is_window_visible("main"));
    // Reading the frame needs an X window, so this also relies on create() having realized the
    // window without showing it.
    EXPECT_FALSE(window_test::x_frame(*made).viewable);

    refuse_pages = true;
    auto refused = registry->create_overlay_window("dictation", 200, 50);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the page of the window \"dictation\" could not be made");
    EXPECT_EQ(registry->find("dictation"), nullptr);
    EXPECT_FALSE(registry->is_window_visible("dictation"));
}

TEST_F(Windows, the_main_window_is_undecorated_with_its_minimum_size_and_takes_focus) {
    auto main = registry->show_main_window(PlacementHint::Default);
    ASSERT_TRUE(main);
    const auto frame = window_test::frame_when(*main, [](const auto& shown) { return shown.viewable; });
    EXPECT_TRUE(frame.viewable);
    EXPECT_EQ(frame.width, 940);
    EXPECT_EQ(frame.height, 600);
    EXPECT_EQ(frame.depth, 32);
    // The minimum height of 520 is below the opening height of 600, so the window can be made
    // lower than it opens but not narrower.
    EXPECT_EQ(window_test::minimum_size(*main), (std::pair{940, 520}));
    EXPECT_EQ(window_test::motif_decorations(*main), 0);
    EXPECT_TRUE(window_test::accepts_input(*main));
    EXPECT_FALSE(window_test::net_wm_state(*main).contains("_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(window_test::net_wm_state(*main).contains("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_STREQ(gtk_window_get_title(*main), "norv");
    // Showing the window once with the default hint runs the placement hook once.
    EXPECT_EQ(seen.placements, 1);
}

TEST_F(Windows, the_main_and_onboarding_windows_open_centred_at_their_own_sizes) {
    struct Case {
        const char* label;
        const char* title;
        int width;
        int height;
    };
    for (const Case& want :
         {Case{"main", "norv", 940, 600}, Case{"onboarding", "Welcome to norv", 760, 620}}) {
        SCOPED_TRACE(want.label);
        auto window = std::string_view(want.label) == "main"
                          ? registry->show_main_window(PlacementHint::Default)
                          : registry->show_onboarding_window();
        ASSERT_TRUE(window);
        // Half of what the window leaves free on each axis: 940 x 600 goes to (490, 240) and 760 x
        // 620 to (580, 230).
        const int x = (1920 - want.width) / 2;
        const int y = (1080 - want.height) / 2;
        const auto frame = window_test::frame_at(*window, x, y, want.width, want.height);
        EXPECT_EQ(frame.x, x);
        EXPECT_EQ(frame.y, y);
        EXPECT_EQ(frame.width, want.width);
        EXPECT_EQ(frame.height, want.height);
        EXPECT_STREQ(gtk_window_get_title(*window), want.title);
        EXPECT_EQ(window_test::motif_decorations(*window), 0);
    }
    EXPECT_EQ(seen.placements, 2) << "both asked for their default place";
}

TEST_F(Windows, closing_main_or_settings_hides_them_and_only_main_saves_its_size_and_tells_it_keeps_running) {
    auto main = registry->show_main_window();
    ASSERT_TRUE(main);
    // The same profile under another label, so any difference in how the two windows close comes
    // from the label and not from their shape.
    WindowProfile settings_profile = main_window_profile();
    settings_profile.label = "settings";
    auto settings = registry->create(settings_profile);
    ASSERT_TRUE(settings);
    ASSERT_TRUE(registry->bring_window_to_front(*settings, PlacementHint::Unchanged));
    auto onboarding = registry->show_onboarding_window();
    ASSERT_TRUE(onboarding);
    settle();

    // As the window manager's close button does.
    gtk_window_close(*main);
    // gtk_window_close only queues the delete event, so the loop must run before its effects can
    // be seen.
    settle();
    // Still registered under the same pointer: the close request was turned into a hide.
    EXPECT_EQ(registry->find("main"), *main);
    EXPECT_FALSE(registry->is_window_visible("main"));
    EXPECT_EQ(seen.saved, (std::vector<GtkWindow*>{*main}));
    EXPECT_EQ(seen.notices, 1);

    gtk_window_close(*settings);
    settle();
    EXPECT_EQ(registry->find("settings"), *settings);
    EXPECT_FALSE(registry->is_window_visible("settings"));
    // Both counts stay where closing main left them, so hiding the settings window ran neither
    // hook.
    EXPECT_EQ(seen.saved.size(), 1u);
    EXPECT_EQ(seen.notices, 1);

    // Any other window really closes.
    gtk_window_close(*onboarding);
    settle();
    EXPECT_EQ(registry->find("onboarding"), nullptr);

    // Shown again: the same window, not a second one.
    auto again = registry->show_main_window();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *main);
    EXPECT_TRUE(registry->is_window_visible("main"));
    // Main, settings and onboarding asked for one page each. Showing main again added none.
    EXPECT_EQ(seen.pages.size(), 3u);
}

TEST_F(Windows, close_window_destroys_later_from_the_loop_without_a_close_request) {
    auto main = registry->show_main_window();
    ASSERT_TRUE(main);
    // Never shown, which lets the test see that the destroyed hook does not depend on the window
    // having been visible.
    auto editor = registry->create(overlay_window_profile("screenshot-editor", 800, 600));
    ASSERT_TRUE(editor);
    settle();

    registry->close_window("main");
    registry->close_window("screenshot-editor");
    registry->close_window("quicknote");  // none: nothing happens
    // The loop has not run since close_window, so the window must still be there. A caller may
    // thus close a window from inside one of its own handlers.
    EXPECT_EQ(registry->find("main"), *main) << "destroyed inline";
    settle();
    EXPECT_EQ(registry->find("main"), nullptr);
    EXPECT_EQ(registry->find("screenshot-editor"), nullptr);
    // Closing main through its delete event would have saved its size and hidden it. Destroying it
    // goes past that handler, so both records stay empty.
    EXPECT_TRUE(seen.saved.empty()) << "the close request of main ran";
    EXPECT_EQ(seen.notices, 0);
    EXPECT_EQ(seen.editor_gone, 1);
}

TEST_F(Windows, the_settings_sheet_opens_in_a_new_main_window_by_its_query_or_in_the_open_one_by_an_event) {
    auto opened = registry->open_settings_sheet("audio", "test_mic");
    ASSERT_TRUE(opened);
    // With no main window open, the section and the action travel in the address of the new page.
    EXPECT_EQ(seen.pages, (std::vector<std::string>{"main index.html?settings=audio&action=test_mic"}));
    EXPECT_TRUE(seen.events.empty());
    EXPECT_TRUE(registry->is_window_visible("main"));

    // Hidden first, so that the check for visibility at the end proves the second call shows the
    // window again.
    gtk_widget_hide(GTK_WIDGET(*opened));
    auto again = registry->open_settings_sheet("my audio", "x");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *opened);
    EXPECT_EQ(seen.pages.size(), 1u);
    // The page is already loaded, so an event reaches it instead of a new address. The payload
    // names the sheet alone: neither "my audio" nor "x" appears in it.
    EXPECT_EQ(seen.events, (std::vector<std::string>{R"(main norv://open-sheet {"sheet":"settings"})"}));
    EXPECT_TRUE(registry->is_window_visible("main"));
}

TEST_F(Windows, the_task_panel_spans_the_work_area_at_the_right_and_toggles_closed_and_open_anew) {
    auto panel = registry->create_task_panel_window();
    ASSERT_TRUE(panel);
    // A margin of 16 on each side gives a height of 1080 - 2 * 16 = 1048 and an x of 1920 - 300 -
    // 16 = 1604.
    auto frame = window_test::frame_at(*panel, 1920 - 300 - 16, 16, 300, 1048);
    EXPECT_TRUE(frame.viewable);
    EXPECT_EQ(frame.width, 300);
    EXPECT_EQ(frame.height, 1048);
    EXPECT_EQ(frame.x, 1920 - 300 - 16);
    EXPECT_EQ(frame.y, 16);
    EXPECT_TRUE(window_test::net_wm_state(*panel).contains("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(window_test::accepts_input(*panel));

    ASSERT_TRUE(registry->place_task_panel(*panel, true));
    // The collapsed tab has no margin at the right edge and is centred in height: y is (1080 - 40)
    // / 2 = 520.
    frame = window_test::frame_at(*panel, 1920 - 26, 520, 26, 40);
    EXPECT_EQ(frame.width, 26);
    EXPECT_EQ(frame.height, 40);
    EXPECT_EQ(frame.x, 1920 - 26);
    EXPECT_EQ(frame.y, 520);

    ASSERT_TRUE(registry->toggle_task_panel_window());
    settle();
    EXPECT_EQ(registry->find("taskpanel"), nullptr);
    ASSERT_TRUE(registry->toggle_task_panel_window());
    settle();
    EXPECT_TRUE(registry->is_window_visible("taskpanel"));
    // The second page shows that toggling destroys the panel and builds a new one, so page state
    // does not survive it.
    EXPECT_EQ(seen.pages.size(), 2u);
}

TEST_F(Windows, a_resize_places_the_window_again_in_its_corner) {
    ASSERT_TRUE(registry->create_overlay_window("quicknote", 300, 200));
    ASSERT_TRUE(registry->resize_and_place_window("quicknote", 500, 260));
    EXPECT_TRUE(registry->resize_and_place_window("dictation", 10, 10)) << "a missing window is no error";
    // The right edge stays put while the width grows, so x goes from 1920 - 300 - 24 = 1596 to
    // 1920 - 500 - 24 = 1396.
    const auto frame = window_test::frame_at(registry->find("quicknote"), 1920 - 500 - 24, 24, 500, 260);
    EXPECT_EQ(frame.width, 500);
    EXPECT_EQ(frame.height, 260);
    EXPECT_EQ(frame.x, 1920 - 500 - 24);
    EXPECT_EQ(frame.y, 24);
}

TEST_F(Windows, hiding_the_tray_panel_notes_the_instant_only_when_it_was_visible) {
    auto tray = registry->create(overlay_window_profile("tray", 300, 400));
    ASSERT_TRUE(tray);
    // The window was created hidden, so this call hides nothing and must leave the instant unset.
    registry->hide_window("tray");
    EXPECT_FALSE(registry->tray_panel_hidden_at());

    const auto before = std::chrono::steady_clock::now();
    gtk_widget_show(GTK_WIDGET(*tray));
    registry->hide_window("tray");
    const auto first = registry->tray_panel_hidden_at();
    ASSERT_TRUE(first);
    EXPECT_GE(*first, before);
    EXPECT_FALSE(registry->is_window_visible("tray"));
    registry->hide_window("tray");
    // Hiding a hidden panel must not move the instant forward, or the time since it really went
    // away would be lost.
    EXPECT_EQ(registry->tray_panel_hidden_at(), first);
}

TEST_F(Windows, the_target_monitor_is_the_windows_or_else_the_one_under_the_pointer) {
    EXPECT_EQ(target_monitor_rect(), (LogicalRect{0, 0, 1920, 1080}));
    auto main = registry->show_main_window();
    ASSERT_TRUE(main);
    settle();
    EXPECT_EQ(target_monitor_rect(*main), (LogicalRect{0, 0, 1920, 1080}));
    EXPECT_EQ(scale_of(monitor_of_window(*main)), 1);
}

// A bar of `thickness` along one edge, as a desktop's panel or dock: the
// window manager takes it off the work area.
enum class Edge { Top, Bottom, Left, Right };
// Returns the bar already shown. The caller owns it and must destroy it, because the work area
// stays reduced for as long as it exists.
GtkWidget* edge_bar(Edge edge, int thickness) {
    GtkWidget* bar = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(bar), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_decorated(GTK_WINDOW(bar), FALSE);
    // The first four values are the thickness at the left, right, top and bottom, followed by a
    // start and an end along each edge in the same order. Ends are inclusive, hence 1919 and 1079.
    // The elements are long because GDK expects that type for format 32, even where a long has 64
    // bits.
    long strut[12] = {};
    switch (edge) {
        case Edge::Top:
            gtk_window_set_default_size(GTK_WINDOW(bar), 1920, thickness);
            gtk_window_move(GTK_WINDOW(bar), 0, 0);
            strut[2] = thickness;
            strut[9] = 1919;  // across the whole top edge
            break;
        case Edge::Bottom:
            gtk_window_set_default_size(GTK_WINDOW(bar), 1920, thickness);
            gtk_window_move(GTK_WINDOW(bar), 0, 1080 - thickness);
            strut[3] = thickness;
            strut[11] = 1919;
            break;
        case Edge::Left:
            gtk_window_set_default_size(GTK_WINDOW(bar), thickness, 1080);
            gtk_window_move(GTK_WINDOW(bar), 0, 0);
            strut[0] = thickness;
            strut[5] = 1079;
            break;
        case Edge::Right:
            gtk_window_set_default_size(GTK_WINDOW(bar), thickness, 1080);
            gtk_window_move(GTK_WINDOW(bar), 1920 - thickness, 0);
            strut[1] = thickness;
            strut[7] = 1079;
            break;
    }
    // Realizing creates the X window without mapping it, so the struts are in place when the
    // window manager first sees the bar.
    gtk_widget_realize(bar);
    GdkWindow* window = gtk_widget_get_window(bar);
    gdk_property_change(window, gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(strut), 12);
    // The older property holds just the four thicknesses, which are the first four elements of the
    // same array.
    gdk_property_change(window, gdk_atom_intern_static_string("_NET_WM_STRUT"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(strut), 4);
    gtk_widget_show(bar);
    return bar;
}

TEST_F(Windows, overlays_and_the_task_panel_keep_to_the_work_area_below_a_desktop_bar) {
    GtkWidget* bar = edge_bar(Edge::Top, 40);
    // The window manager announces the smaller area in its own time. Windows placed before that
    // would be measured against the full screen.
    ASSERT_TRUE(window_test::pump_until([] {
        return target_monitor_rect() == LogicalRect{0, 40, 1920, 1040};
    })) << "the work area stayed "
        << target_monitor_rect()->y << "+" << target_monitor_rect()->height;

    ASSERT_TRUE(registry->create_overlay_window("detection", 400, 100));
    GtkWindow* overlay = registry->find("detection");
    EXPECT_TRUE(window_test::pump_until([&] {
        const auto frame = window_test::x_frame(overlay);
        return frame.viewable && frame.x == 1920 - 400 - 24 && frame.y == 40 + 24;
    })) << window_test::x_frame(overlay).x
        << "," << window_test::x_frame(overlay).y;

    auto panel = registry->create_task_panel_window();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(window_test::pump_until([&] {
        const auto frame = window_test::x_frame(*panel);
        // Both margins come off the reduced area: 1040 - 2 * 16 = 1008 high, starting at 40 + 16 =
        // 56.
        return frame.viewable && frame.height == 1008 && frame.y == 40 + 16 && frame.x == 1920 - 316;
    })) << window_test::x_frame(*panel).height
        << " at " << window_test::x_frame(*panel).y;
    gtk_widget_destroy(bar);
}

// Writes width x height + x + y for failure messages, such as 1920x1040+0+40, and "none" when
// there is no rectangle.
std::string text_of(const std::optional<LogicalRect>& rect) {
    if (!rect) return "none";
    return std::to_string(rect->width) + "x" + std::to_string(rect->height) + "+" + std::to_string(rect->x) +
           "+" + std::to_string(rect->y);
}

// The panel in work areas of every shape: the tab stands flush at the
// right edge at the middle; the panel 16 pixels in, never left of the work
// area, and never taller than a low work area.
TEST_F(Windows, the_task_panel_and_its_tab_follow_the_work_area_they_stand_in) {
    struct Bar {
        Edge edge;
        int thickness;
    };
    struct Case {
        const char* name;
        std::vector<Bar> bars;  // openbox gives a bar at most half the screen
        LogicalRect work_area;
        LogicalRect expanded;
        LogicalRect collapsed;
    };
    // In the low area the margins would leave 168 of 200 pixels, so the panel drops them and fills
    // the height from y 440. In the narrow one the right edge is 900 + 120 = 1020, and 1020 - 300
    // - 16 = 704 would lie left of the area. So x stops at 900, and the panel keeps its width of
    // 300 and reaches past the area. The tab still ends at the right edge: 1020 - 26 = 994.
    const Case cases[] = {
        {"below a top bar",
         {{Edge::Top, 40}},
         {0, 40, 1920, 1040},
         {1604, 56, 300, 1008},
         {1894, 540, 26, 40}},
        {"between bars that leave 200 high",
         {{Edge::Top, 440}, {Edge::Bottom, 440}},
         {0, 440, 1920, 200},
         {1604, 440, 300, 200},
         {1894, 520, 26, 40}},
        {"between docks that leave 120 wide",
         {{Edge::Left, 900}, {Edge::Right, 900}},
         {900, 0, 120, 1080},
         {900, 16, 300, 1048},
         {994, 520, 26, 40}},
    };
    auto frame_is = [](GtkWindow* window, const LogicalRect& rect) {
        // frame_at gives the last frame seen even when the wait runs out, so a failed comparison
        // prints where the window really stood.
        const auto frame = window_test::frame_at(window, rect.x, rect.y, rect.width, rect.height);
        return LogicalRect{frame.x, frame.y, frame.width, frame.height};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GtkWidget*> bars;
        for (const Bar& bar : c.bars) bars.push_back(edge_bar(bar.edge, bar.thickness));
        ASSERT_TRUE(window_test::pump_until([&] { return target_monitor_rect() == c.work_area; }))
            << "the work area stayed " << text_of(target_monitor_rect());

        ASSERT_TRUE(registry->toggle_task_panel_window());
        GtkWindow* panel = registry->find("taskpanel");
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(frame_is(panel, c.expanded), c.expanded);
        ASSERT_TRUE(registry->place_task_panel(panel, true));
        EXPECT_EQ(frame_is(panel, c.collapsed), c.collapsed);
        // Expanding again must give the first rectangle back, so nothing of the tab's size may
        // carry over.
        ASSERT_TRUE(registry->place_task_panel(panel, false));
        EXPECT_EQ(frame_is(panel, c.expanded), c.expanded);

        ASSERT_TRUE(registry->toggle_task_panel_window());
        for (GtkWidget* bar : bars) gtk_widget_destroy(bar);
        // Both have to be gone before the next case. A panel still registered would be closed by
        // the next toggle instead of opened, and a leftover bar would distort the next work area.
        ASSERT_TRUE(window_test::pump_until([&] {
            return registry->find("taskpanel") == nullptr &&
                   target_monitor_rect() == LogicalRect{0, 0, 1920, 1080};
        }));
    }
}

TEST_F(Windows, an_overlay_never_takes_the_focus_while_the_main_window_and_the_task_panel_do) {
    auto main = registry->show_main_window();
    ASSERT_TRUE(main);
    // Main must hold the focus first, so that there is a focus the overlay could take away.
    ASSERT_TRUE(window_test::pump_until([&] { return gtk_window_is_active(*main); }));

    ASSERT_TRUE(registry->create_overlay_window("quicknote", 300, 200));
    GtkWindow* overlay = registry->find("quicknote");
    int overlay_focused = 0;
    // Connected before the test pumps the loop again, to count even a brief focus that a later
    // look at the active window would miss. Returning FALSE leaves GTK's own handling in place.
    g_signal_connect(overlay, "focus-in-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                         ++*static_cast<int*>(count);
                         return FALSE;
                     }),
                     &overlay_focused);
    // An overlay that was never mapped could not take the focus either, and the test would then
    // prove nothing.
    ASSERT_TRUE(window_test::pump_until([&] { return window_test::x_frame(overlay).viewable; }));

    // The panel's focus comes after the overlay's map in the window
    // manager's queue: once the panel has it, the overlay had its chance.
    auto panel = registry->create_task_panel_window();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(window_test::pump_until([&] { return gtk_window_is_active(*panel); }));
    EXPECT_EQ(overlay_focused, 0);
    EXPECT_FALSE(gtk_window_is_active(overlay));
    EXPECT_TRUE(window_test::net_wm_state(overlay).contains("_NET_WM_STATE_ABOVE"));
}

}  // namespace
}  // namespace norv::shell

// The main window's size per monitor on the test display (1920 x 1080, no
// panels): the work area at first, then what the user left, within limits.
#include "norv-shell/window_geometry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brund-support/atomic_file.h"
#include "brund-test/temp_dir.h"
#include "norv-core/window_sizes.h"
#include "norv-shell/monitor.h"
#include "window_test_desktop.h"

namespace norv::shell {
namespace {

using window_test::desktop;
using window_test::frame_at;
using window_test::frame_when;
using window_test::settle;
using window_test::XFrame;

// Each test gets its own temporary directory and geometry object, so no stored size carries over.
// The windows made are collected and destroyed in TearDown, while the members they were used with
// still exist.
class WindowGeometryTest : public ::testing::Test {
protected:
    void SetUp() override { desktop(); }
    void TearDown() override {
        for (GtkWidget* window : windows_) gtk_widget_destroy(window);
        settle();
    }

    // A hidden, realized window as the registry makes them.
    GtkWindow* window() {
        // Without decorations the frame is the size that was asked for, and realizing gives the
        // window its surface before it is shown.
        GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(widget), FALSE);
        gtk_widget_realize(widget);
        windows_.push_back(widget);
        return GTK_WINDOW(widget);
    }
    GtkWindow* shown() {
        GtkWindow* made = window();
        // Restored before showing, so the window first appears with its size and place already
        // chosen.
        geometry.restore_window_size(made);
        gtk_widget_show(GTK_WIDGET(made));
        return made;
    }
    std::string key() { return gdk_monitor_geometry(primary_or_first()).key; }
    // A display may name no primary monitor, and the first one then stands in.
    static GdkMonitor* primary_or_first() {
        GdkMonitor* monitor = primary_monitor();
        return monitor ? monitor : gdk_display_get_monitor(gdk_display_get_default(), 0);
    }
    // "x,y wxh" once the window shows so, else as it last showed.
    static std::string placed(GtkWindow* made, int x, int y, int width, int height) {
        const XFrame frame = frame_at(made, x, y, width, height);
        return std::to_string(frame.x) + "," + std::to_string(frame.y) + " " + std::to_string(frame.width) +
               "x" + std::to_string(frame.height);
    }
    // A resize is only a request to the display. Waiting for the frame makes sure that a following
    // save sees the new size.
    void resize(GtkWindow* made, int width, int height) {
        gtk_window_resize(made, width, height);
        frame_when(made, [&](const XFrame& frame) { return frame.width == width && frame.height == height; });
    }

    // Declared before the file path, which is built from it: members are initialised in the order
    // of their declaration.
    brund::test::TempDir config;
    std::filesystem::path file = config / "window-sizes.json";
    // The directory is asked for through the callback, and 940 x 520 is the least size a restored
    // window gets.
    WindowGeometry geometry{WindowGeometryOptions{[this] { return std::optional(config.path()); }, 940, 520}};

private:
    std::vector<GtkWidget*> windows_;
};

TEST_F(WindowGeometryTest, TheWorkAreaFirstThenTheSizeTheUserLeftCentred) {
    EXPECT_TRUE(key().ends_with(":1920x1080@0,0")) << key();
    GtkWindow* first = shown();
    EXPECT_EQ(placed(first, 0, 0, 1920, 1080), "0,0 1920x1080");
    geometry.save_window_size(first);
    EXPECT_FALSE(std::filesystem::exists(file)) << "a window filling the work area makes no member";

    // Smaller than the work area, so this time there is a size to keep.
    resize(first, 1000, 600);
    geometry.save_window_size(first);
    EXPECT_EQ(load_window_sizes(file).value(), (WindowSizes{{key(), {1000, 600}}}));

    GtkWindow* again = shown();
    // Centred on the 1920 x 1080 area: (1920 - 1000) / 2 = 460 and (1080 - 600) / 2 = 240.
    EXPECT_EQ(placed(again, 460, 240, 1000, 600), "460,240 1000x600");
    // Two pixels are noise: the file is not written again.
    const auto written = std::filesystem::last_write_time(file);
    // Off by two in both directions, wider and lower, so neither sign counts as a change.
    resize(again, 1002, 598);
    geometry.save_window_size(again);
    EXPECT_EQ(std::filesystem::last_write_time(file), written);
    EXPECT_EQ(load_window_sizes(file).value(), (WindowSizes{{key(), {1000, 600}}}));
}

TEST_F(WindowGeometryTest, AKeptSizeIsHeldBetweenTheDefaultAndTheWorkArea) {
    // A stored 500 x 300 is raised to 940 x 520 and centred at 490,280, while 3000 x 2000 is cut
    // to the work area at 0,0.
    struct Case {
        Size stored;
        XFrame frame;
    };
    const Case cases[] = {
        {{500, 300}, {490, 280, 940, 520}},
        {{3000, 2000}, {0, 0, 1920, 1080}},
        {{0, 600}, {0, 0, 1920, 1080}},  // no usable size: the work area
    };
    for (const Case& c : cases) {
        // Written past the geometry object, which serves all the cases and so has to read the file
        // at each restore.
        ASSERT_TRUE(store_window_sizes({{key(), c.stored}}, file).has_value());
        GtkWindow* made = shown();
        EXPECT_EQ(placed(made, c.frame.x, c.frame.y, c.frame.width, c.frame.height),
                  std::to_string(c.frame.x) + "," + std::to_string(c.frame.y) + " " +
                      std::to_string(c.frame.width) + "x" + std::to_string(c.frame.height))
            << c.stored.width << " x " << c.stored.height;
        gtk_widget_hide(GTK_WIDGET(made));
    }
}

TEST_F(WindowGeometryTest, AWindowShownAgainKeepsItsSizeAndComesBackOnTheWorkArea) {
    GtkWindow* made = shown();
    resize(made, 1000, 600);
    gtk_window_move(made, 1200, 100);
    frame_when(made, [](const XFrame& frame) { return frame.x == 1200; });
    // At x 1200 a width of 1000 would reach 2200, so the window is moved left to 1920 - 1000 =
    // 920. Its y of 100 already fits and stays. The same call also writes the size the user left.
    geometry.restore_window_size(made);
    EXPECT_EQ(placed(made, 920, 100, 1000, 600), "920,100 1000x600");
    EXPECT_EQ(load_window_sizes(file).value(), (WindowSizes{{key(), {1000, 600}}})) << "saved before";
    // Inside the work area: left where it is.
    gtk_window_move(made, 100, 50);
    frame_when(made, [](const XFrame& frame) { return frame.x == 100; });
    geometry.restore_window_size(made);
    // No move is expected, so there is nothing to wait for: a wrong one gets time to happen before
    // the frame is compared.
    settle();
    EXPECT_EQ(placed(made, 100, 50, 1000, 600), "100,50 1000x600");
}

TEST_F(WindowGeometryTest, ADamagedFileIsNeverOverwritten) {
    // JSON cut off in the middle, which cannot be parsed.
    brund::test::write_file(file, "{\"main\":");
    GtkWindow* made = shown();
    EXPECT_EQ(placed(made, 0, 0, 1920, 1080), "0,0 1920x1080") << "the work area, as without a file";
    // A size that would be stored if the file were readable, so the unchanged text below is due to
    // the damage alone.
    resize(made, 1000, 600);
    geometry.save_window_size(made);
    EXPECT_EQ(brund::read_file(file).value(), "{\"main\":");
}

}  // namespace
}  // namespace norv::shell

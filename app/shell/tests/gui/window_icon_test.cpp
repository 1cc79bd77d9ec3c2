/*
 * Checks the default window icon from the bytes handed in to the _NET_WM_ICON property the X
 * server holds. Refused images come first, while no default is set, so a window made then must
 * still show no icon. The program's own image is set next, and a new window's pixels are compared
 * with it.
 */
#include "norv-shell/window_icon.h"

#include <gtest/gtest.h>

#include <vector>

#include "brund-json/json.h"
#include "norv-app/shell/app_context.h"
#include "norv-shell/gobject_ptr.h"
#include "norv-shell/windows.h"
#include "window_test_desktop.h"

namespace norv::shell {
namespace {

// A PNG of that size with alpha, as another icon file would be.
std::vector<std::uint8_t> png_of_size(int side) {
    auto image = adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side));
    gdk_pixbuf_fill(image.get(), 0xFF0000FF);
    gchar* buffer = nullptr;
    gsize size = 0;
    // A non-void function cannot use ASSERT_TRUE, so a failed save is recorded and the function
    // goes on.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image.get(), &buffer, &size, "png", nullptr, nullptr));
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    g_free(buffer);
    return bytes;
}

TEST(WindowIcon, every_window_without_an_icon_of_its_own_shows_the_program_mark) {
    window_test::desktop();
    WindowRegistry registry([](std::string_view, const std::string&) { return gtk_drawing_area_new(); }, {});

    const std::vector<std::uint8_t> not_an_image{0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(set_default_window_icon(not_an_image));
    EXPECT_FALSE(set_default_window_icon(png_of_size(16)));
    auto before = registry.create(overlay_window_profile("recorder", 200, 60));
    ASSERT_TRUE(before);
    EXPECT_TRUE(window_test::net_wm_icon(*before).empty()) << "a refused image became the icon";

    const auto set = set_default_window_icon(build_app_context().default_window_icon);
    ASSERT_TRUE(set) << set.error();
    auto main = registry.create(main_window_profile());
    ASSERT_TRUE(main);
    const std::vector<unsigned long> icon = window_test::net_wm_icon(*main);
    // Two values for width and height, then 1024 pixels. Stopping here on another size keeps the
    // fixed indexes below inside the vector.
    ASSERT_EQ(icon.size(), 2u + 32u * 32u) << "one 32 x 32 image";
    EXPECT_EQ(icon[0], 32u);
    EXPECT_EQ(icon[1], 32u);
    // Rows follow the two leading values, so pixel (16, 2) is icon[2 + 2 * 32 + 16], which is
    // icon[82]. The top byte of each value is its alpha.
    const auto pixel = [&](int x, int y) { return icon[2 + static_cast<std::size_t>(y) * 32 + x]; };
    int clear = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) clear += (pixel(x, y) >> 24) == 0;
    }
    EXPECT_EQ(clear, 220) << "the rounded corners";
    EXPECT_EQ(pixel(0, 0) >> 24, 0u);
    EXPECT_EQ(pixel(16, 16), 0xFFD7263DUL) << "the red dot in the centre";
    EXPECT_EQ(pixel(16, 2), 0xFFF4F1EAUL) << "the off-white square";
    // The ring is closed at the upper right and open at the lower left.
    EXPECT_EQ(pixel(21, 10), 0xFF111111UL);
    EXPECT_EQ(pixel(10, 21), 0xFFF4F1EAUL);
}

}  // namespace
}  // namespace norv::shell

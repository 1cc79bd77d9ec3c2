// Screenshots against a real X server (Xvfb with a picture the test draws)
// and against the test's own desktop portal on a private session bus.
#include "norv-audio/screenshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-test/desktop_session.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "bus_fixture.h"
#include "fake_portal.h"
#include "file_tree.h"
#include "png_image.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using brund::test::VirtualDisplay;
using Lines = std::vector<std::string>;

struct Colour {
    std::uint8_t r, g, b;
};

// The test's own connection to the display: it paints the root window and
// defines RANDR monitors, and the server keeps them while it stays.
class Painter {
public:
    // The size given must be that of the display's first screen: it sets the length and row width
    // of picture_ and is not checked against the server.
    Painter(const std::string& display, std::uint16_t width, std::uint16_t height)
        : connection_(xcb_connect(display.c_str(), nullptr)), width_(width), height_(height) {
        // xcb_connect returns an object even when it fails, so the error state has to be asked for
        // before the setup data is read.
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot reach " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, root_, 0, nullptr);
        picture_.assign(std::size_t{width} * height * 3, 0);
    }
    ~Painter() { xcb_disconnect(connection_); }
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Fills the rectangle on the screen (a 24-bit TrueColor one) and in the
    // picture the test expects.
    void fill(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, Colour c) {
        // Packed as 0xRRGGBB, so {0x20, 0x40, 0x60} becomes 0x204060. This layout needs the 24-bit
        // screen named above.
        const std::uint32_t pixel = std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t rectangle{x, y, w, h};
        xcb_poly_fill_rectangle(connection_, root_, gc_, 1, &rectangle);
        // The server clips to the screen.
        for (int row = y; row < std::min<int>(y + h, height_); ++row) {
            // Only the right and bottom edges are cut off here, so x and y must not be negative.
            // On a 3200-wide screen a stripe of three columns starting at 3199 keeps one.
            for (int column = x; column < std::min<int>(x + w, width_); ++column) {
                std::uint8_t* at = &picture_[(std::size_t(row) * width_ + column) * 3];
                at[0] = c.r;
                at[1] = c.g;
                at[2] = c.b;
            }
        }
    }

    // Adds a monitor of the test's own (SetMonitor, sent by hand: the
    // generated request of libxcb 1.15 computes a wrong length for it).
    void add_monitor(const char* name, bool primary, std::int16_t x, std::int16_t y, std::uint16_t w,
                     std::uint16_t h) {
        auto* atom = xcb_intern_atom_reply(connection_,
                                           xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        if (atom == nullptr) throw std::runtime_error("no atom");
        xcb_randr_monitor_info_t info{};
        info.name = atom->atom;
        info.primary = primary ? 1 : 0;
        info.x = x;
        info.y = y;
        info.width = w;
        info.height = h;
        std::free(atom);
        // The opcodes and the length stay zero because xcb_send_request fills them in. The 8 bytes
        // here and the 24 of info make a length of 8 four-byte units.
        struct {
            std::uint8_t major, minor;
            std::uint16_t length;
            xcb_window_t window;
        } head{0, 0, 0, root_};
        // xcb_send_request may use the two entries before the ones it is handed, so the message
        // starts at index 2 and parts + 2 is passed.
        iovec parts[4];
        parts[2] = {&head, sizeof head};
        parts[3] = {&info, sizeof info};
        static const xcb_protocol_request_t request = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 0};
        const xcb_void_cookie_t cookie{
            xcb_send_request(connection_, XCB_REQUEST_CHECKED, parts + 2, &request)};
        // The check waits for the server and returns null on success, so the monitor exists by the
        // time this method returns.
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            std::free(error);
            throw std::runtime_error("SetMonitor failed");
        }
    }

    // Waits until the server has done everything asked so far.
    void sync() {
        // The reply comes after the earlier requests of this connection have run; the focus itself
        // does not matter. Asking also flushes the fills, which xcb may still hold in its buffer.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    // The expected picture of a rectangle of the screen.
    std::vector<std::uint8_t> picture(int x, int y, int w, int h) const {
        std::vector<std::uint8_t> out;
        for (int row = y; row < y + h; ++row) {
            // Nothing is clipped, so the rectangle must lie inside the screen. Rows are joined
            // without padding, the layout the tests compare with the rgb bytes of the PNG.
            const auto* from = &picture_[(std::size_t(row) * width_ + x) * 3];
            out.insert(out.end(), from, from + std::size_t(w) * 3);
        }
        return out;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::uint16_t width_;
    std::uint16_t height_;
    // Rows from the top, three bytes a pixel: on a 97-wide screen pixel (5, 5) starts at (5 * 97 +
    // 5) * 3 = 1470.
    std::vector<std::uint8_t> picture_;
};

// Stripes, blocks and single pixels: a wrong offset, row length, colour
// order or crop shows.
void paint_test_picture(Painter& painter, int width, int height) {
    painter.fill(0, 0, width, height, {0x20, 0x40, 0x60});
    for (int x = 0; x < width; x += 7) {
        // Red and blue change from stripe to stripe, so neighbours differ. Both wrap after 256
        // columns: x = 7 gives red 7 and blue 248, x = 259 gives red 3 and blue 252.
        painter.fill(x, 0, 3, height,
                     {static_cast<std::uint8_t>(x), 0x80, static_cast<std::uint8_t>(255 - x % 256)});
    }
    painter.fill(5, 5, 11, 9, {0xFF, 0x00, 0x00});
    painter.fill(width - 12, height - 10, 12, 10, {0x00, 0xFF, 0x00});
    // The bottom-left and top-right pixels sit on the last row and the last column, so a capture
    // one row or column short shows.
    painter.fill(0, height - 1, 1, 1, {0x00, 0x00, 0xFF});
    painter.fill(width - 1, 0, 1, 1, {0xFE, 0xFD, 0xFC});
    painter.sync();
}

// No Wayland display is named and the session type is spelt with a capital; the tests expect the
// capture to go to the X server all the same.
brund::Env x11_env(const VirtualDisplay& display) {
    return brund::Env::for_test({{"DISPLAY", display.name()}, {"XDG_SESSION_TYPE", "Wayland"}});
}

TEST(X11Screenshot, WithoutRandrTheWholeScreenIsCapturedPixelForPixel) {
    // Without RANDR there is no monitor list to choose from. A row of 97 pixels is 291 bytes, not
    // a multiple of four, so row padding left in the image would show.
    VirtualDisplay display("97x61x24", {"-extension", "RANDR"});
    Painter painter(display.name(), 97, 61);
    paint_test_picture(painter, 97, 61);
    TempDir dir;

    const auto taken = take_screenshot(x11_env(display), dir / "shot.png");

    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    EXPECT_EQ(test::file_tree(dir.path()),
              Lines{"shot.png (" + std::to_string(fs::file_size(dir / "shot.png")) + " bytes)"});
    const test::PngImage image = test::read_png(dir / "shot.png");
    ASSERT_EQ(image.width, 97u);
    ASSERT_EQ(image.height, 61u);
    EXPECT_TRUE(image.rgb == painter.picture(0, 0, 97, 61)) << "the pixels differ";
    struct stat st {};
    ASSERT_EQ(::stat((dir / "shot.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(X11Screenshot, TheServersOwnMonitorCoversTheScreen) {
    VirtualDisplay display("80x50x24");
    Painter painter(display.name(), 80, 50);
    paint_test_picture(painter, 80, 50);
    TempDir dir;
    ASSERT_TRUE(take_screenshot(x11_env(display), dir / "shot.png"));
    EXPECT_TRUE(test::read_png(dir / "shot.png").rgb == painter.picture(0, 0, 80, 50));
}

TEST(X11Screenshot, ThePrimaryMonitorIsCapturedElseTheFirst) {
    struct Monitor {
        const char* name;
        bool primary;
        int x, y, w, h;
    };
    struct Case {
        std::vector<Monitor> monitors;
        int x, y, w, h;  // the capture
    };
    // In the first case the monitor added first lies to the right, so taking the leftmost one
    // fails; in the second the primary is added last, so taking the first fails. The third has odd
    // offsets and sizes, which test the crop in both directions.
    const std::vector<Case> cases = {
        // None primary: the first in the server's list.
        {{{"NORV-RIGHT", false, 1920, 0, 1280, 1024}, {"NORV-LEFT", false, 0, 0, 1920, 1024}},
         1920,
         0,
         1280,
         1024},
        {{{"NORV-A", false, 0, 0, 1920, 1024}, {"NORV-B", true, 2000, 100, 640, 480}}, 2000, 100, 640, 480},
        {{{"NORV-C", true, 33, 17, 101, 77}}, 33, 17, 101, 77},
    };
    for (const Case& c : cases) {
        // A fresh server for each case keeps the monitor lists apart. The screen is just wide
        // enough for the first case: 1920 + 1280 = 3200.
        VirtualDisplay display("3200x1024x24");
        Painter painter(display.name(), 3200, 1024);
        paint_test_picture(painter, 3200, 1024);
        for (const Monitor& m : c.monitors) painter.add_monitor(m.name, m.primary, m.x, m.y, m.w, m.h);
        TempDir dir;

        const auto taken = take_screenshot(x11_env(display), dir / "shot.png");

        ASSERT_TRUE(taken.has_value()) << taken.error().message();
        const test::PngImage image = test::read_png(dir / "shot.png");
        EXPECT_EQ(image.width, unsigned(c.w));
        EXPECT_EQ(image.height, unsigned(c.h));
        EXPECT_TRUE(image.rgb == painter.picture(c.x, c.y, c.w, c.h)) << c.x << "," << c.y;
    }
}

TEST(X11Screenshot, ASixteenBitScreenIsRefusedAndLeavesNoFile) {
    VirtualDisplay display("64x48x16");
    TempDir dir;
    const auto taken = take_screenshot(x11_env(display), dir / "shot.png");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().kind(), AudioError::Kind::Screenshot);
    EXPECT_EQ(taken.error().detail(), "X11: unsupported pixel format (depth 16, 16 bpp)");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(X11Screenshot, AScreenNumberTheServerLacksIsAnX11Error) {
    VirtualDisplay display("64x48x24");
    TempDir dir;
    const auto taken =
        take_screenshot(brund::Env::for_test({{"DISPLAY", display.name() + ".3"}}), dir / "shot.png");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().detail(), "X11: no screen");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- the portal ----------------------------------------------------------------

using brund::desktop::VariantRef;
using brund::desktop::test::answer;
using brund::desktop::test::FakePortal;
using brund::desktop::test::parse_value;

// Gives each test a private bus of its own. No portal answers on it until the test creates a
// FakePortal at the bus address.
class PortalScreenshot : public ::testing::Test {
protected:
    void SetUp() override { bus_ = brund::desktop::test::start_private_bus(); }

    brund::Env env() const {
        return brund::Env::for_test({{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}, {"WAYLAND_DISPLAY", ""}});
    }

    static std::string file_uri(const fs::path& path) {
        // Escapes spaces alone, enough for the file name used below, which ends the URI as
        // Screenshot%20from%202024.png. A path with a percent sign would need escaping too.
        std::string uri = "file://";
        for (char c : path.string()) {
            if (c == ' ') {
                uri += "%20";
            } else {
                uri.push_back(c);
            }
        }
        return uri;
    }

    std::unique_ptr<brund::test::PrivateBus> bus_;
};

TEST_F(PortalScreenshot, ThePortalsFileBecomesTheTarget) {
    FakePortal portal(bus_->address());
    TempDir dir;
    fs::create_directories(dir / "Pictures");
    const fs::path portal_file = dir / "Pictures" / "Screenshot from 2024.png";
    brund::test::write_file(portal_file, "the portal's image");
    // Code 0 is the portal's success. The escaped spaces of the URI must be decoded to find the
    // file.
    portal.script("Screenshot",
                  answer(0, {{"uri", VariantRef(g_variant_new_string(file_uri(portal_file).c_str()))}}));
    fs::create_directories(dir / "meeting" / "screenshots");

    const auto taken = take_screenshot(env(), dir / "meeting" / "screenshots" / "a.png");

    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    // Pictures/ is listed empty: the portal's file is moved away, not copied. Its 18 characters
    // arrive unchanged, though they are no PNG.
    EXPECT_EQ(test::file_tree(dir.path()), (Lines{"Pictures/", "meeting/", "meeting/screenshots/",
                                                  "meeting/screenshots/a.png (18 bytes)"}));
    const auto calls = portal.calls("Screenshot");
    ASSERT_EQ(calls.size(), 1u);
    const gchar* parent = nullptr;
    g_variant_get_child(calls[0].parameters.get(), 0, "&s", &parent);
    EXPECT_STREQ(parent, "");
    EXPECT_EQ(calls[0].option_keys(), (std::set<std::string>{"handle_token", "interactive"}));
    const auto token = calls[0].option_text("handle_token");
    ASSERT_TRUE(token.has_value());
    EXPECT_TRUE(token->starts_with("norv") && token->size() == 36) << *token;
    const VariantRef interactive = calls[0].option("interactive");
    // The type is checked first because g_variant_get_boolean returns false for another type,
    // which would pass the check below by mistake.
    ASSERT_TRUE(interactive && g_variant_is_of_type(interactive.get(), G_VARIANT_TYPE_BOOLEAN));
    EXPECT_FALSE(g_variant_get_boolean(interactive.get()));
}

TEST_F(PortalScreenshot, EachRequestHasATokenOfItsOwn) {
    FakePortal portal(bus_->address());
    // One answer is used up per request, so two are queued. Being cancelled is enough here, as the
    // requests are what the test looks at.
    portal.script("Screenshot", answer(1));
    portal.script("Screenshot", answer(1));
    TempDir dir;
    EXPECT_FALSE(take_screenshot(env(), dir / "a.png"));
    EXPECT_FALSE(take_screenshot(env(), dir / "b.png"));
    const auto calls = portal.calls("Screenshot");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].option_text("handle_token"), calls[1].option_text("handle_token"));
    EXPECT_NE(calls[0].sender, calls[1].sender) << "a connection of its own each time";
}

TEST_F(PortalScreenshot, AnswersWithoutAnImageAreReportedAndCreateNothing) {
    struct Case {
        brund::desktop::test::PortalAnswer answer;
        std::string detail;
    };
    std::vector<Case> cases;
    cases.push_back({answer(1), "the screenshot was cancelled"});
    cases.push_back({answer(2), "the screenshot portal refused the request"});
    cases.push_back({answer(0), "the screenshot portal returned no image"});
    // An object path and, in the next case, a string wrapped in a further variant are not of type
    // string, so both count as no image.
    cases.push_back({answer(0, {{"uri", parse_value("objectpath '/tmp/a'")}}),
                     "the screenshot portal returned no image"});
    cases.push_back({answer(0, {{"uri", parse_value("<'file:///tmp/a.png'>")}}),
                     "the screenshot portal returned no image"});
    // A string that cannot be used is quoted in the message. The scheme is matched with its case,
    // and in the next case %zz is no hexadecimal escape.
    cases.push_back({answer(0, {{"uri", parse_value("'File:///tmp/a.png'")}}),
                     "unexpected screenshot location File:///tmp/a.png"});
    cases.push_back({answer(0, {{"uri", parse_value("'file:///tmp/a%zz.png'")}}),
                     "unexpected screenshot location file:///tmp/a%zz.png"});
    FakePortal portal(bus_->address());
    // The seven answers are queued up front and given out in order, so this loop and the next must
    // walk the cases alike.
    for (auto& c : cases) portal.script("Screenshot", c.answer);
    for (const Case& c : cases) {
        TempDir dir;
        const auto taken = take_screenshot(env(), dir / "a.png");
        ASSERT_FALSE(taken.has_value()) << c.detail;
        EXPECT_EQ(taken.error().kind(), AudioError::Kind::Screenshot);
        EXPECT_EQ(taken.error().detail(), c.detail);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST_F(PortalScreenshot, AnErrorReplyOrNoPortalMeansThePortalIsUnavailable) {
    TempDir dir;
    // Asked before a FakePortal exists, so nobody on the bus owns the portal's name.
    const auto absent = take_screenshot(env(), dir / "a.png");
    ASSERT_FALSE(absent.has_value());
    EXPECT_TRUE(absent.error().detail().starts_with("screenshot portal unavailable: "))
        << absent.error().detail();
    EXPECT_GT(absent.error().detail().size(), std::string_view("screenshot portal unavailable: ").size());

    FakePortal portal(bus_->address());
    // error_name makes the call itself fail with a D-Bus error, unlike a refusal by response code
    // as in the test above.
    brund::desktop::test::PortalAnswer refused;
    refused.error_name = "org.freedesktop.portal.Error.NotAllowed";
    portal.script("Screenshot", refused);
    const auto failed = take_screenshot(env(), dir / "a.png");
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().detail().starts_with("screenshot portal unavailable: "))
        << failed.error().detail();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PortalScreenshotWithoutBus, NoSessionBusMeansThePortalIsUnavailable) {
    TempDir dir;
    // The socket path lies in the test's empty folder, so connecting is bound to fail.
    const auto env =
        brund::Env::for_test({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
                              {"WAYLAND_DISPLAY", "wayland-0"}});
    const auto taken = take_screenshot(env, dir / "a.png");
    ASSERT_FALSE(taken.has_value());
    EXPECT_TRUE(taken.error().detail().starts_with("screenshot portal unavailable: "))
        << taken.error().detail();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(PortalScreenshot, APortalThatGoesAwayWithoutAnsweringRunsOutOfTime) {
    auto portal = std::make_unique<FakePortal>(bus_->address());
    brund::desktop::test::PortalAnswer silent;
    silent.withhold = true;
    portal->script("Screenshot", silent);
    TempDir dir;
    // The capture blocks, so it runs on a thread of its own. Its future is declared after dir: an
    // early return waits for the thread before the folder goes.
    auto taken = std::async(std::launch::async, [&] {
        return capture_via_portal(env(), dir / "a.png", std::chrono::milliseconds(1500));
    });
    // The request must have arrived first: a portal gone before the call would give the
    // "unavailable" error instead.
    ASSERT_TRUE(brund::test::wait_until([&] { return portal->requests_withheld() == 1; }));
    // The bus stays up, so the request ends by the 1500 ms limit, not by a closed connection.
    portal.reset();

    const auto result = taken.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().detail(), "the screenshot portal did not answer");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(PortalScreenshot, ABusThatClosesBeforeTheAnswerEndsTheRequest) {
    FakePortal portal(bus_->address());
    brund::desktop::test::PortalAnswer silent;
    silent.withhold = true;
    portal.script("Screenshot", silent);
    // env() is evaluated here, on the test's thread, because it reads bus_, which is reset below
    // while the request is pending.
    auto asked = std::async(std::launch::async, [env = env()] { return portal_screenshot(env); });
    ASSERT_TRUE(brund::test::wait_until([&] { return portal.requests_withheld() == 1; }));
    // Now the connection itself is lost, which has a message of its own, distinct from the time
    // running out above.
    bus_.reset();

    const auto result = asked.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().detail(), "screenshot portal closed");
}

}  // namespace
}  // namespace norv

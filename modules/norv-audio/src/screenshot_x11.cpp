// The X11 screen capture: the primary monitor's pixels read with GetImage,
// converted to RGB and written as PNG.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fmt/format.h"
#include "norv-audio/screenshot.h"
#include "screenshot_internal.h"

namespace norv::screenshot_detail {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

AudioError x11_error(std::string_view text) {
    return AudioError::screenshot(fmt::format("X11: {}", text));
}

std::string connection_failure(int code) {
    switch (code) {
        case XCB_CONN_ERROR:
            return "the connection to the X server failed or broke";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "the X server lacks a required extension";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "a request is longer than the X server accepts";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "the display name cannot be read";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            // The screen check below, made by the client library already.
            return "no screen";
        case XCB_CONN_CLOSED_FDPASSING_FAILED:
            return "passing a file descriptor to the X server failed";
        default:
            return fmt::format("connection error {}", code);
    }
}

struct Rectangle {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// The primary monitor, else the first; nothing when RANDR has none to give.
std::optional<Rectangle> randr_monitor(xcb_connection_t* connection, xcb_window_t root) {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr == nullptr || !randr->present) return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), &error));
    std::free(error);
    if (!reply) return std::nullopt;
    std::optional<Rectangle> first;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const Rectangle monitor{it.data->x, it.data->y, it.data->width, it.data->height};
        if (it.data->primary) return monitor;
        if (!first) first = monitor;
    }
    return first;
}

std::uint8_t bits_per_pixel_of(const xcb_setup_t* setup, std::uint8_t depth) {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    }
    return 32;
}

}  // namespace

std::optional<std::string> pixel_format_problem(std::uint8_t depth, std::uint8_t bits_per_pixel) {
    if (depth >= 24 && bits_per_pixel == 32) return std::nullopt;
    return fmt::format("unsupported pixel format (depth {}, {} bpp)", depth, bits_per_pixel);
}

void append_rgb(std::span<const std::uint8_t> data, std::size_t pixels, bool msb_first,
                std::vector<std::uint8_t>& rgb) {
    const std::size_t count = std::min(pixels, data.size() / 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* pixel = data.data() + i * 4;
        if (msb_first) {
            rgb.insert(rgb.end(), {pixel[1], pixel[2], pixel[3]});
        } else {
            rgb.insert(rgb.end(), {pixel[2], pixel[1], pixel[0]});
        }
    }
}

AudioResult<void> capture_x11(std::string_view display, const std::filesystem::path& target) {
    const std::string name(display);
    int screen_number = 0;
    Connection connection(xcb_connect(name.c_str(), &screen_number));
    if (const int failed = xcb_connection_has_error(connection.get()); failed != 0) {
        return std::unexpected(x11_error(connection_failure(failed)));
    }
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screen_number < 0 || screens.rem <= 0) return std::unexpected(x11_error("no screen"));
    const xcb_screen_t* screen = screens.data;

    const Rectangle area = randr_monitor(connection.get(), screen->root)
                               .value_or(Rectangle{0, 0, screen->width_in_pixels, screen->height_in_pixels});

    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(connection.get(),
                            xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, area.x,
                                          area.y, area.width, area.height, ~std::uint32_t{0}),
                            &error));
    if (error != nullptr) {
        const auto text = fmt::format("GetImage failed with X error {}", error->error_code);
        std::free(error);
        return std::unexpected(x11_error(text));
    }
    if (!image)
        return std::unexpected(x11_error(connection_failure(xcb_connection_has_error(connection.get()))));

    const std::uint8_t depth = image->depth;
    if (auto problem = pixel_format_problem(depth, bits_per_pixel_of(setup, depth))) {
        return std::unexpected(x11_error(*problem));
    }
    const std::size_t pixels = std::size_t{area.width} * area.height;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(pixels * 3);
    append_rgb(std::span(xcb_get_image_data(image.get()),
                         static_cast<std::size_t>(xcb_get_image_data_length(image.get()))),
               pixels, setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST, rgb);
    image.reset();
    connection.reset();
    return png_write_atomic(target, area.width, area.height, rgb);
}

}  // namespace norv::screenshot_detail

// The parts of the screen capture that need no X server, portal or file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"
#include "norv-audio/error.h"

namespace norv::screenshot_detail {

enum class CaptureRoute { Portal, X11, NoSession };

// WAYLAND_DISPLAY set (even empty), else XDG_SESSION_TYPE exactly "wayland":
// the portal; else DISPLAY set (even empty): X11; there is no fallback
// between them.
CaptureRoute capture_route(const brund::Env& env);

// The sibling that the PNG is written to before it is renamed: the target's
// extension replaced by "png.tmp" ("shot.png" and "shot" both give
// "shot.png.tmp").
std::filesystem::path png_temporary_path(const std::filesystem::path& target);

// Why a ZPixmap of `depth` at `bits_per_pixel` cannot be read, or nothing
// for the 32-bit pixels of depth 24 and more.
std::optional<std::string> pixel_format_problem(std::uint8_t depth, std::uint8_t bits_per_pixel);

// The X11 capture into a PNG at `target`, through the server `display`
// names.
AudioResult<void> capture_x11(std::string_view display, const std::filesystem::path& target);

// Appends red, green and blue of each 4-byte pixel of `data`, at most
// `pixels` of them and only whole ones, to `rgb`.
void append_rgb(std::span<const std::uint8_t> data, std::size_t pixels, bool msb_first,
                std::vector<std::uint8_t>& rgb);

// "norv" and the 32 hex digits of a new random UUID.
std::string portal_request_token();
// The object path on which the portal answers the request `token` of the
// connection named `unique_name`.
std::string portal_request_path(std::string_view unique_name, std::string_view token);

// The file path of a "file://" URI, percent escapes decoded; the screenshot
// error "unexpected screenshot location {}" for another scheme or a bad
// escape.
AudioResult<std::string> portal_uri_path(std::string_view uri);

// Brings the portal's file to `target`: a rename, else a copy (through a
// temporary sibling) that leaves the portal's file in place.
AudioResult<void> take_portal_file(const std::filesystem::path& from, const std::filesystem::path& target);

}  // namespace norv::screenshot_detail

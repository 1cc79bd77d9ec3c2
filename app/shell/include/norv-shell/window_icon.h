// The icon of every window that sets none of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace norv::shell {

// Decodes `png` (the application context's default window icon, a 32 x 32
// image with alpha) and makes it GTK's default window icon. An image that
// does not decode, or has another size or no alpha, changes nothing.
std::expected<void, std::string> set_default_window_icon(std::span<const std::uint8_t> png);

}  // namespace norv::shell

// The bundle's 32-pixel icon file, embedded by the build.
#pragma once

#include <cstdint>
#include <span>

namespace norv {

extern const std::span<const std::uint8_t> window_icon_png;

}  // namespace norv

// The keycode of a keysym in the X server's keyboard mapping, as the X11
// shortcut grab probe looks it up before it grabs the key.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace norv {

// The reply of GetKeyboardMapping for the keycodes from the server's lowest
// to its highest: row i, the keysyms of keycode lowest + i, is the
// `keysyms_per_keycode` entries from i × keysyms_per_keycode on.
struct KeyboardMapping {
    std::uint8_t keysyms_per_keycode = 0;
    std::vector<std::uint32_t> keysyms;
};

// True when row `row` holds `keysym`. A row that reaches past the keysyms
// (a short reply, or a row number whose end does not fit 64 bits) holds
// nothing.
bool keymap_row_contains(const KeyboardMapping& mapping, std::uint64_t row, std::uint32_t keysym);

// The lowest keycode from `lowest` to `highest` whose row holds `keysym`;
// none when no row does (the probe then grabs nothing and the key counts as
// free).
std::optional<std::uint8_t> keymap_keycode(const KeyboardMapping& mapping, std::uint8_t lowest,
                                           std::uint8_t highest, std::uint32_t keysym);

}  // namespace norv

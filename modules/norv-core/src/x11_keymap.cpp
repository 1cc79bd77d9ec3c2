/*
 * Finds the keycode whose row in a flat keysym table holds a given keysym. Rows have equal length,
 * and row 0 belongs to the lowest keycode.
 */
#include "norv-core/x11_keymap.h"

#include <algorithm>
#include <span>

namespace norv {

bool keymap_row_contains(const KeyboardMapping& mapping, std::uint64_t row, std::uint32_t keysym) {
    const std::uint64_t n = mapping.keysyms_per_keycode;
    std::uint64_t rows = 0;
    std::uint64_t end = 0;
    // Overflow or a table too short for the whole row counts as "not found", before any pointer is
    // formed.
    if (__builtin_add_overflow(row, 1, &rows) || __builtin_mul_overflow(rows, n, &end)) return false;
    if (mapping.keysyms.size() < end) return false;
    const std::span<const std::uint32_t> entries(mapping.keysyms.data() + (end - n), n);
    return std::ranges::find(entries, keysym) != entries.end();
}

std::optional<std::uint8_t> keymap_keycode(const KeyboardMapping& mapping, std::uint8_t lowest,
                                           std::uint8_t highest, std::uint32_t keysym) {
    // The counter is wider than the bounds: an 8-bit one would wrap from 255 to 0 and never end
    // when highest is 255.
    for (unsigned code = lowest; code <= highest; ++code) {
        if (keymap_row_contains(mapping, code - lowest, keysym)) return static_cast<std::uint8_t>(code);
    }
    return std::nullopt;
}

}  // namespace norv

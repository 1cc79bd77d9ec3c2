// Character tests of the readers of fixed formats (times, URLs): ASCII only,
// whatever the locale.
#pragma once

namespace brund {

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace brund

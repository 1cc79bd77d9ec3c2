// Little-endian fields of the WAV headers.
#pragma once

#include <cstdint>

namespace norv {

inline std::uint32_t get_u32(const char* in) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(in[i]);
    }
    return value;
}

}  // namespace norv

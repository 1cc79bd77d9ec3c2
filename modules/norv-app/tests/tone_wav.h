// A small WAV file the import and retry tests decode.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace norv::test {

// A mono 16-bit PCM WAV of a tone.
inline std::string tone_wav(std::uint32_t rate, std::size_t frames) {
    std::string data;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<std::int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
        data.append(reinterpret_cast<const char*>(&value), 2);
    }
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    return "RIFF" + u32(static_cast<std::uint32_t>(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) +
           u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" +
           u32(static_cast<std::uint32_t>(data.size())) + data;
}

}  // namespace norv::test

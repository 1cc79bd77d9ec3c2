/*
 * Decodes Base64 text into bytes and refuses whatever a canonical encoder would not write. A
 * lookup table built at compile time turns each symbol into six bits, which are gathered in an
 * integer and taken off as whole bytes. The length and padding are settled first, so the loop sees
 * only data symbols.
 */
#include "lifecycle/base64.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace norv::updater {

namespace {

constexpr std::array<std::int8_t, 256> decoding_table() {
    std::array<std::int8_t, 256> table{};
    // -1 marks bytes outside the alphabet, since 0 is the value of 'A'.
    table.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto table = decoding_table();

std::string invalid_symbol(std::string_view text, std::size_t offset) {
    return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[offset]), offset);
}

}  // namespace

std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected(fmt::format("Invalid input length {}.", text.size()));
    std::size_t padding = 0;
    // The length is at least 4 here, so size() - 2 is a valid index.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data_end = text.size() - padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_end; ++i) {
        const std::int8_t value = table[static_cast<unsigned char>(text[i])];
        if (value < 0) {
            // A '=' left inside the data is misplaced: "====" counts two as padding and fails at
            // offset 0.
            if (text[i] == '=') return std::unexpected(fmt::format("Invalid padding, offset {}.", i));
            return std::unexpected(invalid_symbol(text, i));
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // "TWE=" gives 19, 22 and 4: bits goes 6, 12, 10, with a byte taken at 12 and at 10. The
        // result is "Ma" with 2 bits left over.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    // A last group of two or three symbols carries 4 or 2 bits that no byte
    // takes: a canonical encoder writes them as zero.
    if (bits > 0 && (group & ((1u << bits) - 1)) != 0)
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                           static_cast<unsigned char>(text[data_end - 1]), data_end - 1));
    return out;
}

}  // namespace norv::updater

// Tar archives built byte by byte, for headers no tar tool writes: sizes in
// base-256, pax records holding any bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace norv::test {

// The 12 bytes of a size field: 11 octal digits and a NUL.
inline std::string tar_octal_size(std::uint64_t size) {
    char text[13];
    std::snprintf(text, sizeof text, "%011llo", static_cast<unsigned long long>(size));
    return std::string(text, 11) + '\0';
}

// The 12 bytes of a size field in base-256: `lead` (0x80 positive, 0xff
// negative) and the value's low 64 bits, big-endian, in the last eight.
inline std::string tar_base256_size(std::uint64_t value, unsigned char lead = 0x80) {
    std::string field(12, lead == 0xff ? '\xff' : '\0');
    field[0] = static_cast<char>(lead);
    for (int i = 0; i < 8; ++i) field[11 - i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return field;
}

// One ustar header block with a correct checksum.
inline std::string tar_header(std::string_view name, char type, std::string_view size_field) {
    std::string header(512, '\0');
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 100), header.begin());
    std::string_view("0000644").copy(header.data() + 100, 7);
    std::string_view("0000000").copy(header.data() + 108, 7);
    std::string_view("0000000").copy(header.data() + 116, 7);
    size_field.copy(header.data() + 124, 12);
    std::string_view("00000000000").copy(header.data() + 136, 11);
    header[156] = type;
    std::string_view(
        "ustar\0"
        "00",
        8)
        .copy(header.data() + 257, 8);
    std::fill_n(header.begin() + 148, 8, ' ');
    unsigned sum = 0;
    for (char c : header) sum += static_cast<unsigned char>(c);
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    header[155] = ' ';
    return header;
}

// `data` padded with NULs to whole blocks.
inline std::string tar_blocks(std::string_view data) {
    std::string blocks(data);
    blocks.resize((data.size() + 511) / 512 * 512, '\0');
    return blocks;
}

// A whole entry: header and padded data.
inline std::string tar_entry(std::string_view name, std::string_view data, char type = '0') {
    return tar_header(name, type, tar_octal_size(data.size())) + tar_blocks(data);
}

// A pax extended header of one record `key=value`.
inline std::string tar_pax(std::string_view key, std::string_view value) {
    // Appended rather than joined with +: GCC 12 at -O3 sees a false overlap
    // (-Wrestrict) in the insert that "literal" + string makes.
    std::string body = " ";
    body.append(key).append("=").append(value).append("\n");
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return tar_entry("PaxHeader", std::to_string(length) + body, 'x');
}

// The two zero blocks that end an archive.
inline std::string tar_end() {
    return std::string(1024, '\0');
}

}  // namespace norv::test

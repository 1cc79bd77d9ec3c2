/*
 * Reads the parts of a TrueType or OpenType font needed to measure and pick glyphs. parse() walks
 * the table directory, takes the metrics and collects the Unicode character maps; glyph_of() and
 * advance_units() later answer from what it kept. Reads go through bounds-checked helpers that
 * return nothing past the end, so a truncated font shows up as an absent value. In parse() an
 * absent required value fails the whole font, while in the lookups it means no glyph or no width.
 */
#include "norv-export/font_face.h"

#include <map>

namespace norv {

namespace {

// Big-endian reads that answer nothing past the end.
std::optional<std::uint16_t> u16(std::string_view b, std::size_t at) {
    // Testing `at` against the size first keeps the subtraction from wrapping around when `at`
    // lies past the end.
    if (at > b.size() || b.size() - at < 2) return std::nullopt;
    return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) |
                                      static_cast<unsigned char>(b[at + 1]));
}

std::optional<std::int16_t> i16(std::string_view b, std::size_t at) {
    auto v = u16(b, at);
    if (!v) return std::nullopt;
    // The same 16 bits read as two's complement: 0xFF38 becomes -200, as descenders need.
    return static_cast<std::int16_t>(*v);
}

std::optional<std::uint32_t> u32(std::string_view b, std::size_t at) {
    auto hi = u16(b, at);
    auto lo = u16(b, at + 2);
    if (!hi || !lo) return std::nullopt;
    return (std::uint32_t{*hi} << 16) | *lo;
}

// An empty view means either out of bounds or a length of zero; a caller that must tell them apart
// checks the length itself. The 64-bit parameters and the subtraction avoid an overflowing offset
// + length.
std::string_view slice(std::string_view b, std::uint64_t offset, std::uint64_t length) {
    if (offset > b.size() || b.size() - offset < length) return {};
    return b.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Looks `c` up in a segment map, which covers 16-bit characters. Nothing is returned for a
// character outside the segments, for glyph 0 and for a truncated map, so the caller can try
// another map.
std::optional<std::uint16_t> format4_glyph(std::string_view t, char32_t c) {
    if (c > 0xFFFF) return std::nullopt;
    const auto seg_x2 = u16(t, 6);
    if (!seg_x2) return std::nullopt;
    const std::size_t segs = *seg_x2 / 2;
    // Four parallel arrays of two-byte entries follow the 14-byte header, with two bytes of
    // padding after the first. Two segments put them at 14, 20, 24 and 28.
    const std::size_t ends = 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs,
                      ranges = deltas + 2 * segs;
    // Segments are sorted by their last character: the first one that ends
    // at or after `c` is the only one that can hold it.
    std::size_t low = 0, high = segs;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const auto end = u16(t, ends + 2 * mid);
        if (!end) return std::nullopt;
        if (*end < c) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low == segs) return std::nullopt;
    const std::size_t i = low;
    const auto start = u16(t, starts + 2 * i);
    const auto delta = u16(t, deltas + 2 * i);
    const auto range = u16(t, ranges + 2 * i);
    if (!start || !delta || !range || c < *start) return std::nullopt;
    std::uint32_t glyph = 0;
    if (*range == 0) {
        glyph = c;
    } else {
        // The stored offset counts from its own position in the array, not from the start of the
        // map. With the array at 28, segment 0, an offset of 4 and `c` three past the start, the
        // glyph is at 28 + 4 + 6 = 38.
        const auto g = u16(t, ranges + 2 * i + *range + 2 * (c - *start));
        if (!g || *g == 0) return std::nullopt;
        glyph = *g;
    }
    // The delta is added modulo 65536, which lets it act as a negative number: 0x41 + 0xFFE0 is
    // 0x10021, and the mask leaves glyph 0x21.
    glyph = (glyph + *delta) & 0xFFFF;
    if (glyph == 0) return std::nullopt;
    return static_cast<std::uint16_t>(glyph);
}

std::optional<std::uint16_t> format12_glyph(std::string_view t, char32_t c) {
    const auto groups = u32(t, 12);
    if (!groups) return std::nullopt;
    // A count larger than the data does no harm: the first group that cannot be read in full ends
    // the search.
    for (std::uint64_t i = 0; i < *groups; ++i) {
        const std::size_t at = 16 + static_cast<std::size_t>(i) * 12;
        const auto first = u32(t, at), last = u32(t, at + 4), glyph = u32(t, at + 8);
        if (!first || !last || !glyph) return std::nullopt;
        if (c < *first || c > *last) continue;
        // Summed in 64 bits so that a large start glyph cannot wrap into the valid range before
        // the check against 0xFFFF.
        const std::uint64_t g = std::uint64_t{*glyph} + (c - *first);
        if (g == 0 || g > 0xFFFF) return std::nullopt;
        return static_cast<std::uint16_t>(g);
    }
    return std::nullopt;
}

bool is_unicode_map(std::uint16_t platform, std::uint16_t encoding) {
    return platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
}

}  // namespace

std::string pdf_error_message(PdfError) {
    return "the PDF font could not be read";
}

std::expected<FontFace, PdfError> FontFace::parse(std::string_view bytes) {
    const auto fail = std::unexpected(PdfError::FontUnreadable);
    std::size_t directory = 0;
    const auto tag = u32(bytes, 0);
    if (!tag) return fail;
    if (*tag == 0x74746366) {  // "ttcf": a collection, of which face 0
        const auto first = u32(bytes, 12);
        if (!first) return fail;
        directory = *first;
    }
    const auto version = u32(bytes, directory);
    if (!version || (*version != 0x00010000 && *version != 0x74727565 && *version != 0x4F54544F)) return fail;
    const auto count = u16(bytes, directory + 4);
    if (!count) return fail;
    std::map<std::uint32_t, std::string_view> tables;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t record = directory + 12 + 16 * i;
        const auto name = u32(bytes, record), offset = u32(bytes, record + 8),
                   length = u32(bytes, record + 12);
        if (!name || !offset || !length) return fail;
        // Table offsets count from the start of the whole data, also for a face within a
        // collection, so the slice is not taken relative to `directory`.
        const std::string_view table = slice(bytes, *offset, *length);
        if (table.empty() && *length != 0) return fail;
        // emplace keeps the first table when a tag occurs twice.
        tables.emplace(*name, table);
    }
    // A missing table comes back as an empty view, from which the readers get nothing. That fails
    // the font for head, hhea, maxp and cmap, while OS/2 and hmtx may be absent.
    const auto table = [&](const char(&name)[5]) {
        const std::uint32_t key = (std::uint32_t(name[0]) << 24) | (std::uint32_t(name[1]) << 16) |
                                  (std::uint32_t(name[2]) << 8) | std::uint32_t(name[3]);
        const auto found = tables.find(key);
        return found == tables.end() ? std::string_view() : found->second;
    };

    FontFace face;
    const std::string_view head = table("head"), hhea = table("hhea"), maxp = table("maxp"),
                           os2 = table("OS/2"), cmap = table("cmap");
    const auto upem = u16(head, 18);
    const auto glyphs = u16(maxp, 4);
    const auto ascender = i16(hhea, 4), descender = i16(hhea, 6);
    if (!upem || *upem == 0 || !glyphs || !ascender || !descender) return fail;
    face.units_per_em_ = *upem;
    face.glyph_count_ = *glyphs;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto v = i16(head, 36 + 2 * i);
        if (!v) return fail;
        face.bounding_box_[i] = *v;
    }
    face.ascender_ = *ascender;
    face.descender_ = *descender;
    // When this flag is set, the typographic ascender and descender replace those from hhea, but
    // as a pair: if either is unreadable, both hhea values stay.
    if (const auto selection = u16(os2, 62); selection && (*selection & 0x80)) {
        const auto typo_ascender = i16(os2, 68), typo_descender = i16(os2, 70);
        if (typo_ascender && typo_descender) {
            face.ascender_ = *typo_ascender;
            face.descender_ = *typo_descender;
        }
    }
    // The cap height exists from version 2 of the table on; before that the field is left unset.
    if (const auto os2_version = u16(os2, 0); os2_version && *os2_version >= 2)
        face.cap_height_ = i16(os2, 88);

    face.hmtx_ = table("hmtx");
    face.long_metrics_ = u16(hhea, 34).value_or(0);

    const auto maps = u16(cmap, 2);
    if (!maps) return fail;
    for (std::size_t i = 0; i < *maps; ++i) {
        const auto platform = u16(cmap, 4 + 8 * i), encoding = u16(cmap, 6 + 8 * i);
        const auto offset = u32(cmap, 8 + 8 * i);
        if (!platform || !encoding || !offset) return fail;
        if (!is_unicode_map(*platform, *encoding)) continue;
        const auto format = u16(cmap, *offset);
        if (!format) return fail;
        std::optional<std::uint32_t> length;
        if (*format == 4) length = u16(cmap, *offset + 2);
        if (*format == 12) length = u32(cmap, *offset + 4);
        // A map in another format is skipped without failing the font, so a font may parse with no
        // usable map, and glyph_of() then finds nothing.
        if (!length) continue;  // a format this reader does not use
        const std::string_view bytes_of_map = slice(cmap, *offset, *length);
        if (bytes_of_map.empty()) return fail;
        face.unicode_maps_.push_back({*format, bytes_of_map});
    }
    return face;
}

// Maps are asked in the order of the font's cmap table and the first glyph found wins. parse()
// stores formats 4 and 12 alone, so whatever is not 4 is 12.
std::optional<std::uint16_t> FontFace::glyph_of(char32_t c) const {
    for (const Subtable& map : unicode_maps_) {
        const auto glyph = map.format == 4 ? format4_glyph(map.bytes, c) : format12_glyph(map.bytes, c);
        if (glyph) return glyph;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> FontFace::advance_units(std::uint16_t glyph) const {
    if (glyph >= glyph_count_ || long_metrics_ == 0) return std::nullopt;
    // Glyphs past the long metrics share the last advance. With 3 long metrics, glyph 7 uses entry
    // 2, at byte 8, since each entry holds a two-byte advance and a two-byte side bearing.
    const std::size_t entry = glyph < long_metrics_ ? glyph : long_metrics_ - 1u;
    return u16(hmtx_, 4 * entry);
}

}  // namespace norv

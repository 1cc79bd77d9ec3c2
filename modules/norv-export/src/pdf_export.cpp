/*
 * Renders blocks as a complete PDF file held in one string. The layout gives positioned runs of
 * text; ContentWriter turns each page of them into drawing commands and records in a shared map
 * which glyphs were used. Glyph widths and the glyph-to-character map are built from that record,
 * so the pages have to be written first. pdf_render_meeting then numbers the objects, writes them
 * out and notes their byte offsets for the cross-reference table.
 */
#include "norv-export/pdf_export.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <map>

#include "brund-support/text.h"
#include "norv-export/pdf_layout.h"
#include "norv-export/pdf_text.h"

namespace norv {

namespace {

// Up to four decimals, no trailing zeros, never an exponent.
std::string number(double value) {
    // PDF has no way to write infinity or NaN, so they become 0. Below, 12.5 goes from "12.5000"
    // to "12.5", 100 loses zeros only as far as "100." and then the point, and -0.00001 ends as
    // "-0", which the last test turns into "0".
    if (!std::isfinite(value)) return "0";
    std::string text = fmt::format("{:.4f}", value);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

// Converts font units to thousandths of an em, the scale PDF uses for font metrics: 1900 units at
// 2048 per em give 928.
int scaled(double units, double per_em) {
    return static_cast<int>(std::lround(units * 1000.0 / per_em));
}

void append_utf16_hex(std::string& out, char32_t c) {
    // Characters above U+FFFF need a surrogate pair: for U+1F600, v is 0xF600, which gives D83D
    // and DE00.
    if (c > 0xFFFF) {
        const char32_t v = c - 0x10000;
        out += fmt::format("{:04X}{:04X}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    } else {
        out += fmt::format("{:04X}", static_cast<std::uint32_t>(c));
    }
}

// A text string in UTF-16BE with its byte-order mark: any title, whatever
// its characters, stays one string.
std::string text_string(std::string_view text) {
    // "Hi" becomes FEFF00480069 between the angle brackets. In hexadecimal form, parentheses and
    // backslashes need no escaping.
    std::string out = "<FEFF";
    for (std::size_t at = 0; at < text.size();) {
        const brund::Utf8Char c = brund::decode_utf8(text, at);
        at += c.size;
        append_utf16_hex(out, c.value);
    }
    return out + ">";
}

struct ContentWriter {
    const FontFace& face;
    std::uint16_t fallback;
    std::map<std::uint16_t, char32_t>& used;

    void box(std::string& out, const PdfTextRun& run, bool checked) const {
        // Drawn as lines, so the font needs no glyph for it. At size 10 the side is 7.2, starting
        // half a point below the baseline; the corners of the tick are fractions of that side.
        const float s = run.size * 0.72f;
        const float bottom = run.y - 0.5f;
        out += fmt::format("{} G\n0.7 w\n{} {} {} {} re\nS\n", number(run.gray), number(run.x),
                           number(bottom), number(s), number(s));
        if (checked) {
            out +=
                fmt::format("{} {} m\n{} {} l\n{} {} l\nS\n", number(run.x + 0.2f * s),
                            number(bottom + 0.5f * s), number(run.x + 0.42f * s), number(bottom + 0.22f * s),
                            number(run.x + 0.82f * s), number(bottom + 0.8f * s));
        }
    }

    void text(std::string& out, const PdfTextRun& run) const {
        out += fmt::format("{} g\nBT\n", number(run.gray));
        // There is one font, so bold is made by stroking the outlines as well as filling them: at
        // size 20 the line is 0.7 wide.
        if (run.bold) {
            out += fmt::format("{} G\n{} w\n2 Tr\n", number(run.gray), number(run.size * 0.035f));
        } else {
            // The text mode outlasts ET, so without this reset normal text after a bold run would
            // be stroked too.
            out += "0 Tr\n";
        }
        out += fmt::format("/F1 {} Tf\n{} {} Td\n<", number(run.size), number(run.x), number(run.y));
        for (std::size_t at = 0; at < run.text.size();) {
            const brund::Utf8Char c = brund::decode_utf8(run.text, at);
            at += c.size;
            const std::uint16_t glyph = pdf_glyph(face, c.value, fallback);
            // emplace keeps the first character seen for a glyph, so a glyph shared by several
            // characters has a single entry.
            used.emplace(glyph, c.value);
            static constexpr char hex[] = "0123456789ABCDEF";
            // Four hex digits per glyph, highest first, because Identity-H reads two-byte codes.
            out += hex[glyph >> 12];
            out += hex[(glyph >> 8) & 0xF];
            out += hex[(glyph >> 4) & 0xF];
            out += hex[glyph & 0xF];
        }
        out += "> Tj\nET\n";
    }

    std::string page(const PdfPage& runs) const {
        std::string out;
        for (const PdfTextRun& run : runs) {
            if (run.text == "\u2610" || run.text == "\u2611") {
                box(out, run, run.text == "\u2611");
            } else {
                text(out, run);
            }
        }
        if (!out.empty()) out.pop_back();
        return out;
    }
};

std::string to_unicode_cmap(const std::map<std::uint16_t, char32_t>& used) {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
        "/CMapName /norv-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto it = used.begin();
    while (it != used.end()) {
        std::string group;
        std::size_t count = 0;
        // A bfchar section may hold at most 100 entries, so 250 glyphs make sections of 100, 100
        // and 50. The count stands before the entries, which is why the group is collected first.
        for (; it != used.end() && count < 100; ++it, ++count) {
            group += fmt::format("<{:04X}> <", it->first);
            append_utf16_hex(group, it->second);
            group += ">\n";
        }
        out += fmt::format("{} beginbfchar\n{}endbfchar\n", count, group);
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
    return out;
}

std::string stream(std::string_view extra, std::string_view data) {
    // /Length covers the data alone, not the line break before endstream. extra has to bring its
    // own leading space.
    return fmt::format("<< /Length {}{} >>\nstream\n{}\nendstream", data.size(), extra, data);
}

}  // namespace

std::expected<std::string, PdfError> pdf_render_meeting(std::span<const PdfBlock> blocks,
                                                        std::string_view title, std::string_view font) {
    auto parsed = FontFace::parse(font);
    if (!parsed) return std::unexpected(parsed.error());
    const FontFace& face = *parsed;
    const std::vector<PdfPage> pages = layout_pdf_blocks(face, blocks);

    std::map<std::uint16_t, char32_t> used;
    const ContentWriter writer{face, fallback_glyph(face), used};
    std::vector<std::string> contents;
    for (const PdfPage& page : pages) contents.push_back(writer.page(page));

    const double per_em = face.units_per_em();
    const auto& box = face.bounding_box();
    std::string widths;
    for (const auto& [glyph, c] : used)
        widths += fmt::format("{} [{}] ", glyph, number(glyph_advance(face, glyph)));
    if (!widths.empty()) widths.pop_back();

    // Objects 1 to 8 are fixed, then each page takes two: page i is 9 + 2i and its content 10 +
    // 2i. Three pages make 14 objects, the last being 10 + 2 * 2. Slot 0 stays empty, as object
    // numbers start at 1.
    const std::size_t count = 8 + 2 * pages.size();
    std::vector<std::string> objects(count + 1);
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{}{} 0 R", i ? " " : "", 9 + 2 * i);
    objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
    objects[3] = fmt::format("<< /Title {} /Producer (norv) >>", text_string(title));
    objects[4] =
        "<< /Type /Font /Subtype /Type0 /BaseFont /HankenGrotesk /Encoding /Identity-H /DescendantFonts [5 0 "
        "R] "
        "/ToUnicode 8 0 R >>";
    objects[5] = fmt::format(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /HankenGrotesk /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R /CIDToGIDMap /Identity /W [{}] >>",
        widths);
    objects[6] = fmt::format(
        "<< /Type /FontDescriptor /FontName /HankenGrotesk /Flags 32 /FontBBox [{} {} {} {}] /ItalicAngle 0 "
        "/Ascent {} /Descent {} /CapHeight {} /StemV 80 /FontFile2 7 0 R >>",
        scaled(box[0], per_em), scaled(box[1], per_em), scaled(box[2], per_em), scaled(box[3], per_em),
        scaled(face.ascender(), per_em), scaled(face.descender(), per_em),
        face.cap_height() ? scaled(*face.cap_height(), per_em) : 700);
    objects[7] = stream(fmt::format(" /Length1 {}", font.size()), font);
    objects[8] = stream("", to_unicode_cmap(used));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        objects[9 + 2 * i] = fmt::format(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
            "/Contents {} 0 R >>",
            10 + 2 * i);
        objects[10 + 2 * i] = stream("", contents[i]);
    }

    // Written in the order the objects refer to one another, each page
    // before its content.
    std::vector<std::size_t> order{1, 3, 2};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        order.push_back(9 + 2 * i);
        order.push_back(10 + 2 * i);
    }
    for (std::size_t n = 4; n <= 8; ++n) order.push_back(n);

    // The four bytes above 127 mark the file as binary for tools that might otherwise treat it as
    // text.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets(count + 1);
    for (const std::size_t n : order) {
        // Taken before the object is appended and stored under its number, so the table can run
        // from 1 upwards although the file order differs.
        offsets[n] = out.size();
        out += fmt::format("{} 0 obj\n{}\nendobj\n", n, objects[n]);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", count + 1);
    // Table entries must be exactly 20 bytes, hence the ten digits and the space before the line
    // break: 10 + 1 + 5 + 1 + 1 + 2.
    for (std::size_t n = 1; n <= count; ++n) out += fmt::format("{:010} 00000 n \n", offsets[n]);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 3 0 R >>\nstartxref\n{}\n%%EOF\n", count + 1,
                       xref);
    return out;
}

std::expected<std::string, PdfError> pdf_export_meeting(const MeetingExport& meeting,
                                                        const ExportDateStyle& style, const PdfLabels& labels,
                                                        bool with_transcript, std::string_view font) {
    const auto blocks = pdf_meeting_blocks(meeting, style, labels, with_transcript);
    // The title is used twice: as the first block on the page and as the document's /Title.
    return pdf_render_meeting(blocks, meeting.meeting.title, font);
}

}  // namespace norv

/*
 * Turns a sequence of document blocks into pages of positioned text runs. layout_pdf_blocks walks
 * the blocks once and gives each to a helper, which wraps the text, builds lines whose runs have x
 * set and y still 0, and passes them to place_lines. Only place_lines sets y and opens further
 * pages. The pages and the cursor y are shared by reference through all the helpers, so blocks
 * must be placed in reading order.
 */
#include "norv-export/pdf_layout.h"

#include "brund-support/text.h"
#include "norv-export/pdf_text.h"

namespace norv {

namespace {

using namespace pdf_block;

// The cursor falls from page_top towards bottom_limit, so y grows upwards and a smaller y is
// further down the page.
constexpr float page_top = 786.0f;
constexpr float bottom_limit = 56.0f;
constexpr float left = 56.0f;
constexpr float column = 483.0f;

// gap is taken off once above a block, line_height once for every line in it.
struct Style {
    float size;
    float line_height;
    float gap;
    float gray;
    bool bold;
};

constexpr Style title_style{20.0f, 25.0f, 0.0f, 0.0f, true};
constexpr Style meta_style{9.5f, 13.775f, 4.0f, 0.4f, false};
constexpr Style heading_style{14.0f, 14.0f * 1.35f, 18.0f, 0.0f, true};
constexpr Style subheading_style{11.5f, 11.5f * 1.35f, 10.0f, 0.0f, true};
constexpr Style paragraph_style{10.5f, 15.225f, 5.0f, 0.1f, false};
constexpr Style list_style{10.5f, 15.225f, 2.5f, 0.1f, false};
constexpr Style transcript_style{9.5f, 13.775f, 3.0f, 0.1f, false};

void place_plain(const FontFace& face, std::vector<PdfPage>& pages, float& y, std::string_view text,
                 const Style& style) {
    std::vector<PdfLine> lines;
    for (std::string& line : wrap_text(face, text, style.size, column))
        lines.push_back({PdfTextRun{std::move(line), left, 0, style.size, style.gray, style.bold}});
    place_lines(pages, y, std::move(lines), style.gap, style.line_height);
}

void place_list_item(const FontFace& face, std::vector<PdfPage>& pages, float& y, const ListItem& item) {
    // Level 2 puts the marker at 56 + 28 = 84 and the text at 98 with a width of 469 - 28 = 441.
    // The right edge is 539 at every level, the same as left + column.
    const float indent = left + 14.0f * static_cast<float>(item.level);
    const Style& s = list_style;
    std::vector<PdfLine> lines;
    for (std::string& line :
         wrap_text(face, item.text, s.size, 469.0f - 14.0f * static_cast<float>(item.level))) {
        PdfLine runs;
        // lines is empty only during the first pass, so the marker is printed once and
        // continuation lines align with the text.
        if (lines.empty()) runs.push_back({item.marker, indent, 0, s.size, s.gray, false});
        runs.push_back({std::move(line), indent + 14.0f, 0, s.size, s.gray, false});
        lines.push_back(std::move(runs));
    }
    place_lines(pages, y, std::move(lines), s.gap, s.line_height);
}

void place_transcript_line(const FontFace& face, std::vector<PdfPage>& pages, float& y,
                           const TranscriptLine& entry) {
    const Style& s = transcript_style;
    constexpr float text_x = 96.0f;
    const std::string label = entry.speaker + ": ";
    const float label_width = text_width(face, label, s.size);
    std::vector<PdfLine> lines;
    // The label is wrapped together with the text so that the first line leaves room for it. 96 +
    // 443 ends at the same right edge of 539.
    for (std::string& line : wrap_text(face, label + entry.text, s.size, 443.0f)) {
        PdfLine runs;
        if (lines.empty()) {
            runs.push_back({entry.time, left, 0, s.size, 0.45f, false});
            // Wrapping joins words with single spaces and drops the blank at the end, so the label
            // may not survive unchanged. An entry with empty text wraps to "Ana:", which does not
            // start with "Ana: ", and is printed as one regular run below.
            if (line.starts_with(label)) {
                runs.push_back({std::string(brund::trim_end(label)), text_x, 0, s.size, s.gray, true});
                // label_width was measured with the trailing blank that the bold run drops, so the
                // rest starts after that space.
                runs.push_back({line.substr(label.size()), text_x + label_width, 0, s.size, s.gray, false});
                lines.push_back(std::move(runs));
                continue;
            }
        }
        runs.push_back({std::move(line), text_x, 0, s.size, s.gray, false});
        lines.push_back(std::move(runs));
    }
    place_lines(pages, y, std::move(lines), s.gap, s.line_height);
}

}  // namespace

void place_lines(std::vector<PdfPage>& pages, float& y, std::vector<PdfLine> lines, float gap,
                 float line_height) {
    if (pages.empty()) pages.emplace_back();
    y -= gap;
    for (PdfLine& line : lines) {
        // The test runs for each line, so a block may continue on the next page. With y at 70 and
        // a height of 15.225 the line would land at 54.775, below 56, and goes to 770.775 on a new
        // page instead. The reset also discards the gap of a block that starts there.
        if (y - line_height < bottom_limit) {
            pages.emplace_back();
            y = page_top;
        }
        y -= line_height;
        for (PdfTextRun& run : line) {
            run.y = y;
            pages.back().push_back(std::move(run));
        }
    }
}

std::vector<PdfPage> layout_pdf_blocks(const FontFace& face, std::span<const PdfBlock> blocks) {
    // Starting with one page means that no blocks at all still give one blank page.
    std::vector<PdfPage> pages(1);
    float y = page_top;
    for (const PdfBlock& block : blocks) {
        if (const auto* b = std::get_if<Title>(&block)) {
            place_plain(face, pages, y, b->text, title_style);
        } else if (const auto* b = std::get_if<Meta>(&block)) {
            place_plain(face, pages, y, b->text, meta_style);
        } else if (const auto* b = std::get_if<Heading>(&block)) {
            place_plain(face, pages, y, b->text, b->level < 3 ? heading_style : subheading_style);
        } else if (const auto* b = std::get_if<Paragraph>(&block)) {
            place_plain(face, pages, y, b->text, paragraph_style);
        } else if (const auto* b = std::get_if<ListItem>(&block)) {
            place_list_item(face, pages, y, *b);
        } else {
            // The last alternative is taken without a test, so a new block type needs its own
            // branch above; std::get throws std::bad_variant_access for it here.
            place_transcript_line(face, pages, y, std::get<TranscriptLine>(block));
        }
    }
    return pages;
}

}  // namespace norv

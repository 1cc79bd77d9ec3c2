// The PDF's blocks measured, wrapped and placed on A4 pages (595 x 842
// points, margins of 56, the first baseline of a page at 786 less the
// line's height). Pure; the face must outlive nothing beyond the call.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "norv-export/font_face.h"
#include "norv-export/pdf_blocks.h"

namespace norv {

struct PdfTextRun {
    std::string text;
    float x = 0;
    float y = 0;  // the baseline, set when the line is placed
    float size = 0;
    float gray = 0;  // 0 black .. 1 white
    bool bold = false;

    friend bool operator==(const PdfTextRun&, const PdfTextRun&) = default;
};

// The runs of one page in drawing order.
using PdfPage = std::vector<PdfTextRun>;
// The runs of one line, sharing its baseline.
using PdfLine = std::vector<PdfTextRun>;

// Lowers `y` by `gap` once, then by `line_height` per line, opening a new
// page (y back at 786) whenever a baseline would fall below 56.
void place_lines(std::vector<PdfPage>& pages, float& y, std::vector<PdfLine> lines, float gap,
                 float line_height);

// All blocks in order on at least one page.
std::vector<PdfPage> layout_pdf_blocks(const FontFace& face, std::span<const PdfBlock> blocks);

}  // namespace norv

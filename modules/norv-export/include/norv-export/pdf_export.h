// A meeting as an A4 PDF 1.7 file: the one font embedded whole as a
// composite font addressed by glyph ids, with the widths of the glyphs used
// and a map back to Unicode so the text can be searched and copied. Built
// in memory; nothing is written here. May be called from any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "norv-export/font_face.h"
#include "norv-export/markdown.h"
#include "norv-export/pdf_blocks.h"

namespace norv {

// The file's bytes; PdfError only when `font` cannot be read.
std::expected<std::string, PdfError> pdf_render_meeting(std::span<const PdfBlock> blocks,
                                                        std::string_view title, std::string_view font);

// pdf_meeting_blocks, then pdf_render_meeting with the meeting's title.
std::expected<std::string, PdfError> pdf_export_meeting(const MeetingExport& meeting,
                                                        const ExportDateStyle& style, const PdfLabels& labels,
                                                        bool with_transcript, std::string_view font);

}  // namespace norv

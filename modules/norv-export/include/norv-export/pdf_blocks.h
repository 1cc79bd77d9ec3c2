// What a meeting's PDF says and in which order: a flat list of blocks that
// the page layout measures and places. Nothing here measures text or fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norv-export/markdown.h"
#include "norv-export/meeting_export.h"

namespace norv {

// The section texts, already in the user's language; printed as given.
struct PdfLabels {
    std::string summary;
    std::string tasks;
    std::string decisions;
    std::string transcript;
    std::string no_summary;

    friend bool operator==(const PdfLabels&, const PdfLabels&) = default;
};

namespace pdf_block {

struct Title {
    std::string text;
    friend bool operator==(const Title&, const Title&) = default;
};
struct Meta {
    std::string text;
    friend bool operator==(const Meta&, const Meta&) = default;
};
// Level 2 for the fixed sections, 3 inside the summary.
struct Heading {
    std::string text;
    std::uint8_t level = 2;
    friend bool operator==(const Heading&, const Heading&) = default;
};
struct Paragraph {
    std::string text;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};
// `marker` is "•", "☐", "☑" or digits and "."; `level` the indentation, 0..3.
struct ListItem {
    std::string marker;
    std::string text;
    std::uint8_t level = 0;
    friend bool operator==(const ListItem&, const ListItem&) = default;
};
struct TranscriptLine {
    std::string time;  // "MM:SS", minutes not wrapped
    std::string speaker;
    std::string text;
    friend bool operator==(const TranscriptLine&, const TranscriptLine&) = default;
};

}  // namespace pdf_block

using PdfBlock = std::variant<pdf_block::Title, pdf_block::Meta, pdf_block::Heading, pdf_block::Paragraph,
                              pdf_block::ListItem, pdf_block::TranscriptLine>;

// Title, meta line (date · minutes · attendees), summary, tasks, decisions
// and, when `with_transcript`, the spoken lines of the transcript.
std::vector<PdfBlock> pdf_meeting_blocks(const MeetingExport& meeting, const ExportDateStyle& style,
                                         const PdfLabels& labels, bool with_transcript);

// The small subset of Markdown a summary is printed with: "#" headings,
// bullets with optional check boxes, numbered items and paragraphs of
// consecutive plain lines.
std::vector<PdfBlock> summary_markdown_blocks(std::string_view markdown);

// `text` without "*" and "`", without "_" unless it stands between two
// letters or digits, and with "[label](target)" links reduced to the label.
std::string strip_inline_markdown(std::string_view text);

}  // namespace norv

/*
 * Flattens a meeting into the list of blocks a PDF is laid out from, in reading order: title, a
 * line of facts, summary, tasks, decisions and, on request, the transcript. pdf_meeting_blocks
 * sets that order and hands the summary to summary_markdown_blocks, which sorts its Markdown line
 * by line into headings, list items and paragraphs. strip_inline_markdown then takes out the
 * inline marks, so the summary's blocks carry plain text.
 */
#include "norv-export/pdf_blocks.h"

#include <fmt/format.h>

#include <algorithm>

#include "brund-support/text.h"
#include "norv-core/time_text.h"
#include "norv-core/transcript_order.h"
#include "speaker_name.h"

namespace norv {

namespace {

using namespace pdf_block;

std::string item_text(const ActionItem& item) {
    return item.assignee ? fmt::format("{} ({})", item.text, *item.assignee) : item.text;
}

std::string meta_line(const MeetingExport& meeting, const ExportDateStyle& style) {
    std::string line = format_meeting_date(meeting.meeting.started_at, style);
    // An absent, zero or negative duration is left out. Otherwise 89 seconds give 119 / 60 = 1 min
    // and 90 seconds give 2.
    if (meeting.meeting.duration_seconds && *meeting.meeting.duration_seconds > 0) {
        // Rounded to the nearest minute; a duration near the limit must not
        // overflow.
        const std::int64_t seconds = std::min(*meeting.meeting.duration_seconds, INT64_MAX - 30);
        line += fmt::format(" \u00b7 {} min", (seconds + 30) / 60);
    }
    if (!meeting.meeting.attendees.empty()) {
        line += " \u00b7 ";
        for (std::size_t i = 0; i < meeting.meeting.attendees.size(); ++i) {
            if (i > 0) line += ", ";
            line += meeting.meeting.attendees[i];
        }
    }
    return line;
}

// Two columns make a level and a tab counts as two: a tab and three spaces are 5 columns, so level
// 2. Counting stops at 6, as deeper lines share level 3.
std::uint8_t indentation_level(std::string_view line) {
    unsigned width = 0;
    for (const char c : line) {
        if (c == ' ') {
            width += 1;
        } else if (c == '\t') {
            width += 2;
        } else {
            break;
        }
        if (width >= 6) break;
    }
    return static_cast<std::uint8_t>(std::min(width / 2, 3u));
}

// Expects a trimmed line. In "## Plan" the first other character is the space at 2, so rest
// becomes "Plan"; "#Plan", a lone "#" and seven hashes are no headings. On false, rest is left
// untouched.
bool is_heading(std::string_view line, std::string_view& rest) {
    const std::size_t hashes = line.find_first_not_of('#');
    if (hashes == 0 || hashes > 6 || hashes == std::string_view::npos || line[hashes] != ' ') return false;
    rest = brund::trim(line.substr(hashes + 1));
    return true;
}

}  // namespace

std::string strip_inline_markdown(std::string_view text) {
    // Decoded first, so the underscore rule below can look at whole neighbouring characters rather
    // than bytes.
    std::vector<char32_t> chars;
    for (std::size_t at = 0; at < text.size();) {
        const brund::Utf8Char c = brund::decode_utf8(text, at);
        chars.push_back(c.value);
        at += c.size;
    }
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == U'*' || c == U'`') continue;
        if (c == U'_') {
            // Kept inside a word, as in snake_case, and dropped at its edges, as in _word_.
            if (i > 0 && i + 1 < chars.size() && brund::is_letter_or_digit(chars[i - 1]) &&
                brund::is_letter_or_digit(chars[i + 1]))
                brund::append_utf8(out, c);
            continue;
        }
        if (c == U'[') {
            const auto close =
                std::find(chars.begin() + static_cast<std::ptrdiff_t>(i) + 1, chars.end(), U']');
            // Turns [label](target) into label. If a later bracket of the pattern is missing, the
            // opening one is printed as ordinary text.
            if (close != chars.end() && close + 1 != chars.end() && *(close + 1) == U'(') {
                const auto end = std::find(close + 2, chars.end(), U')');
                if (end != chars.end()) {
                    for (auto it = chars.begin() + static_cast<std::ptrdiff_t>(i) + 1; it != close; ++it)
                        brund::append_utf8(out, *it);
                    i = static_cast<std::size_t>(end - chars.begin());
                    continue;
                }
            }
        }
        brund::append_utf8(out, c);
    }
    return out;
}

std::vector<PdfBlock> summary_markdown_blocks(std::string_view markdown) {
    std::vector<PdfBlock> blocks;
    std::vector<std::string_view> pending;
    // Joins the plain lines gathered so far into one paragraph. It has to run before another block
    // is added, or the paragraph would land after that block.
    const auto flush = [&] {
        if (pending.empty()) return;
        std::string joined;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (i > 0) joined += ' ';
            joined += pending[i];
        }
        blocks.emplace_back(Paragraph{strip_inline_markdown(joined)});
        pending.clear();
    };
    for (std::string_view rest = markdown; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        std::string_view raw = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (raw.ends_with('\r')) raw.remove_suffix(1);

        // Taken from the untrimmed line, because trimming removes the indentation.
        const std::uint8_t level = indentation_level(raw);
        const std::string_view line = brund::trim(raw);
        if (line.empty()) {
            flush();
            continue;
        }
        std::string_view heading;
        if (is_heading(line, heading)) {
            flush();
            // Level 3 whatever the number of hashes, which keeps it below the level 2 section
            // headings of pdf_meeting_blocks.
            blocks.emplace_back(Heading{strip_inline_markdown(heading), 3});
            continue;
        }
        // Each marker is skipped whole: "• " is four bytes, the others two.
        std::string_view bullet_rest;
        bool bullet = false;
        // The space is part of the marker, so neither "**Note**" nor "-5" is taken for a list
        // item.
        for (const std::string_view marker : {"- ", "* ", "\u2022 ", "+ "}) {
            if (line.size() >= 2 && line.starts_with(marker)) {
                bullet_rest = line.substr(marker.size());
                bullet = true;
                break;
            }
        }
        if (bullet) {
            flush();
            std::string marker = "\u2022";
            // A task box replaces the bullet: "- [x] Call" yields the ticked box with the text
            // "Call".
            if (bullet_rest.size() >= 4 && bullet_rest.starts_with("[ ] ")) {
                marker = "\u2610";
                bullet_rest.remove_prefix(4);
            } else if (bullet_rest.size() >= 4 &&
                       (bullet_rest.starts_with("[x] ") || bullet_rest.starts_with("[X] "))) {
                marker = "\u2611";
                bullet_rest.remove_prefix(4);
            }
            blocks.emplace_back(ListItem{marker, strip_inline_markdown(brund::trim(bullet_rest)), level});
            continue;
        }
        // For "12. Plan" digits is 2: the marker is the first three characters, "12.", and the
        // text starts at 4. Numbers are kept as written, and "3.5" stays paragraph text for want
        // of the space.
        const std::size_t digits = line.find_first_not_of("0123456789");
        if (digits > 0 && digits != std::string_view::npos && line.substr(digits).starts_with(". ")) {
            flush();
            blocks.emplace_back(ListItem{std::string(line.substr(0, digits + 1)),
                                         strip_inline_markdown(brund::trim(line.substr(digits + 2))), level});
            continue;
        }
        pending.push_back(line);
    }
    // A paragraph that runs to the end of the text has no later line to flush it.
    flush();
    return blocks;
}

std::vector<PdfBlock> pdf_meeting_blocks(const MeetingExport& meeting, const ExportDateStyle& style,
                                         const PdfLabels& labels, bool with_transcript) {
    std::vector<PdfBlock> blocks;
    blocks.emplace_back(Title{meeting.meeting.title});
    blocks.emplace_back(Meta{meta_line(meeting, style)});
    blocks.emplace_back(Heading{labels.summary, 2});
    const std::string_view summary =
        meeting.summary ? brund::trim(meeting.summary->markdown) : std::string_view();
    if (summary.empty()) {
        blocks.emplace_back(Paragraph{labels.no_summary});
    } else {
        std::ranges::move(summary_markdown_blocks(summary), std::back_inserter(blocks));
    }
    // One pass per kind, so tasks and decisions mixed in the input come out as two groups, each in
    // input order. The heading waits for the first match, so an empty group gets none.
    for (const ActionItemKind kind : {ActionItemKind::Task, ActionItemKind::Decision}) {
        bool heading = false;
        for (const ActionItem& item : meeting.action_items) {
            if (item.kind != kind) continue;
            if (!heading) {
                blocks.emplace_back(
                    Heading{kind == ActionItemKind::Task ? labels.tasks : labels.decisions, 2});
                heading = true;
            }
            const char* marker = kind == ActionItemKind::Decision ? "\u2022"
                                 : item.done                      ? "\u2611"
                                                                  : "\u2610";
            blocks.emplace_back(ListItem{marker, item_text(item), 0});
        }
    }
    if (with_transcript && !meeting.segments.empty()) {
        blocks.emplace_back(Heading{labels.transcript, 2});
        for (const TranscriptEntry& entry : display_transcript(meeting.segments, {}, {})) {
            const auto* segment = std::get_if<TranscriptSegment>(&entry);
            // Entries of other kinds are left out of the PDF.
            if (segment == nullptr) continue;
            blocks.emplace_back(TranscriptLine{format_entry_time(segment->start_ms),
                                               export_speaker_name(meeting, segment->speaker_label),
                                               segment->text});
        }
    }
    return blocks;
}

}  // namespace norv

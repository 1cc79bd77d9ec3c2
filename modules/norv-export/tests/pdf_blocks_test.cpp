/*
 * Checks how a meeting is turned into the flat list of blocks for a PDF, and how summary markdown
 * becomes headings, list items and paragraphs. Most tests build a meeting, pass it to
 * pdf_meeting_blocks or its text to summary_markdown_blocks, and compare the list as one string
 * made by dump, so order and content are checked together. The inline mark rules are tested on
 * their own through strip_inline_markdown.
 */
#include "norv-export/pdf_blocks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace norv {
namespace {

using namespace pdf_block;

// One readable line per block, so a whole document compares at once.
std::string dump(const std::vector<PdfBlock>& blocks) {
    std::string out;
    // A variant holds one alternative at a time, so at most one branch matches. A block type
    // without a branch here would leave no line and go unnoticed.
    for (const PdfBlock& block : blocks) {
        if (const auto* b = std::get_if<Title>(&block)) out += fmt::format("Title|{}\n", b->text);
        if (const auto* b = std::get_if<Meta>(&block)) out += fmt::format("Meta|{}\n", b->text);
        if (const auto* b = std::get_if<Heading>(&block)) out += fmt::format("H{}|{}\n", b->level, b->text);
        if (const auto* b = std::get_if<Paragraph>(&block)) out += fmt::format("P|{}\n", b->text);
        if (const auto* b = std::get_if<ListItem>(&block))
            out += fmt::format("L{}|{}|{}\n", b->level, b->marker, b->text);
        if (const auto* b = std::get_if<TranscriptLine>(&block))
            out += fmt::format("T|{}|{}|{}\n", b->time, b->speaker, b->text);
    }
    return out;
}

const PdfLabels english{"Summary", "Tasks", "Decisions", "Transcript", "No summary yet."};
// The first value is the offset from UTC in seconds, turning 13:07 into 2:07 PM. The second
// selects the day-first form with a 24-hour clock, as in 05.03.2025, 14:07.
constexpr ExportDateStyle berlin{3600, false};

MeetingExport meeting_of(std::optional<std::int64_t> duration) {
    MeetingExport m;
    m.meeting.title = "  Größe: Plan ";
    m.meeting.started_at = {1741180020, 0};  // 2025-03-05 13:07 UTC
    m.meeting.duration_seconds = duration;
    return m;
}

TEST(PdfBlocks, AnEmptyMeetingHasTitleMetaAndNoSummary) {
    MeetingExport m = meeting_of(std::nullopt);
    m.summary = Summary{};
    m.summary->markdown = " \n\t ";
    // A segment is present, but the last argument of the call is false, so no transcript heading
    // may appear. A summary of nothing but whitespace counts as none.
    m.segments = {TranscriptSegment{}};
    EXPECT_EQ(dump(pdf_meeting_blocks(m, berlin, english, false)),
              "Title|  Größe: Plan \n"
              "Meta|Mar 5, 2025 at 2:07 PM\n"
              "H2|Summary\n"
              "P|No summary yet.\n");
}

TEST(PdfBlocks, TheMetaLineRoundsMinutesAndListsAttendees) {
    // Zero and negative durations are dropped, while 29 seconds still shows as 0 min and 30 rounds
    // up to 1. The largest int64 guards the rounding: adding 30 before dividing by 60 would
    // overflow.
    const std::pair<std::optional<std::int64_t>, std::string_view> cases[] = {
        {std::nullopt, "Mar 5, 2025 at 2:07 PM"},
        {0, "Mar 5, 2025 at 2:07 PM"},
        {-5, "Mar 5, 2025 at 2:07 PM"},
        {29, "Mar 5, 2025 at 2:07 PM · 0 min"},
        {30, "Mar 5, 2025 at 2:07 PM · 1 min"},
        {90, "Mar 5, 2025 at 2:07 PM · 2 min"},
        {INT64_MAX, "Mar 5, 2025 at 2:07 PM · 153722867280912930 min"},
    };
    for (const auto& [duration, line] : cases) {
        const auto blocks = pdf_meeting_blocks(meeting_of(duration), berlin, english, false);
        EXPECT_EQ(std::get<Meta>(blocks.at(1)).text, line);
    }
    MeetingExport m = meeting_of(45 * 60);
    m.meeting.attendees = {"Anna", "Ben"};
    EXPECT_EQ(std::get<Meta>(pdf_meeting_blocks(m, berlin, english, false).at(1)).text,
              "Mar 5, 2025 at 2:07 PM · 45 min · Anna, Ben");
    EXPECT_EQ(std::get<Meta>(pdf_meeting_blocks(m, {3600, true}, english, false).at(1)).text,
              "05.03.2025, 14:07 · 45 min · Anna, Ben");
}

TEST(PdfBlocks, TasksDecisionsAndTranscriptInStoredOrder) {
    MeetingExport m = meeting_of(std::nullopt);
    m.summary = Summary{};
    m.summary->markdown = "Alles **gut**.";
    const auto item = [](ActionItemKind kind, std::string text, std::optional<std::string> who, bool done) {
        ActionItem i;
        i.kind = kind;
        i.text = std::move(text);
        i.assignee = std::move(who);
        i.done = done;
        return i;
    };
    // Tasks and decisions are mixed here but must come out in separate sections, each keeping its
    // stored order. The done flag changes a task's box and not a decision's bullet. An assignee
    // that is set but empty still yields the brackets.
    m.action_items = {item(ActionItemKind::Decision, "Ship Friday", std::nullopt, true),
                      item(ActionItemKind::Task, "Send slides", "Kim", false),
                      item(ActionItemKind::Task, "Done one", std::nullopt, true),
                      item(ActionItemKind::Task, "", "", false),
                      item(ActionItemKind::Decision, "Keep ü", std::nullopt, false)};
    Speaker named;
    named.label = "others";
    // A display name that is set but empty is used as it is, so the speaker column stays blank
    // instead of falling back to the label.
    named.display_name = "";
    m.speakers = {named};
    const auto segment = [](std::string label, std::int64_t start, std::string text) {
        TranscriptSegment s;
        s.speaker_label = std::move(label);
        s.start_ms = start;
        s.text = std::move(text);
        return s;
    };
    // Stored out of order and expected by start time. 3,725,000 ms is 3725 s, or 62:05, as minutes
    // run on past the hour; a negative start shows as 00:00.
    m.segments = {segment("others_2", 3'725'000, "später"), segment("me", -10, "first"),
                  segment("others", 6'000'000, "long")};
    // A screenshot must add no block.
    m.screenshots = {MeetingScreenshot{}};
    EXPECT_EQ(dump(pdf_meeting_blocks(m, berlin, english, true)),
              "Title|  Größe: Plan \n"
              "Meta|Mar 5, 2025 at 2:07 PM\n"
              "H2|Summary\n"
              "P|Alles gut.\n"
              "H2|Tasks\n"
              "L0|☐|Send slides (Kim)\n"
              "L0|☑|Done one\n"
              "L0|☐| ()\n"
              "H2|Decisions\n"
              "L0|•|Ship Friday\n"
              "L0|•|Keep ü\n"
              "H2|Transcript\n"
              "T|00:00|Me|first\n"
              "T|62:05|Speaker 2|später\n"
              "T|100:00||long\n");
}

TEST(PdfBlocks, SummaryMarkdownBecomesHeadingsListsAndParagraphs) {
    EXPECT_EQ(dump(summary_markdown_blocks("# Plan\r\nWe\nagreed.\n\n- [x] Done\n  - [ ] Open\n1. First")),
              "H3|Plan\nP|We agreed.\nL0|☑|Done\nL1|☐|Open\nL0|1.|First\n");
    // One tab counts as one level, like two blanks above, yet four tabs give level 3. A box with
    // no text after it is an ordinary bullet. A lone dash, #hashtag, 1.5 and seven hash signs are
    // no markers, so these lines join into one paragraph.
    EXPECT_EQ(dump(summary_markdown_blocks("text\n###### six *deep*\n\t\t\t\t* [X] far\n\t+ plus\n"
                                           "• Punkt `eins`\n007. x\n- [ ]\n-\n#hashtag\n1.5 litres\n"
                                           "####### seven\n> quote | table")),
              "P|text\nH3|six deep\nL3|☑|far\nL1|•|plus\nL0|•|Punkt eins\nL0|007.|x\nL0|•|[ ]\n"
              "P|- #hashtag 1.5 litres ####### seven > quote | table\n");
}

TEST(PdfBlocks, InlineMarksAreRemoved) {
    // An underscore between letters is kept, also next to non-ASCII ones, so _ä_ö_ loses only its
    // outer pair. A link's label is taken over unchanged, which keeps the asterisks in *kept*.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"**Bold** and `code` with [a link](notes.md)", "Bold and code with a link"},
        {"snake_case and _word_ and Straße_1", "snake_case and word and Straße_1"},
        {"_ä_ö_", "ä_ö"},
        {"[not a link] (x)", "[not a link] (x)"},
        {"[a](b", "[a](b"},
        {"[*kept*](x) [b]", "*kept* [b]"},
        {"[outer [in](x)", "outer [in"},
        {"", ""},
    };
    for (const auto& [text, stripped] : cases) EXPECT_EQ(strip_inline_markdown(text), stripped) << text;
}

}  // namespace
}  // namespace norv

/*
 * Checks how segments, screenshots and context items are merged into one transcript for display.
 * Small builders fill in the fields that matter, and a dump turns the mixed entries into tagged
 * strings, so that a table can state the expected order readably. The order is by time, then by
 * kind, then by position in the input list. A last test checks that the merged entries are copies
 * that don't depend on the input lists.
 */
#include "norv-core/transcript_order.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "brund-test/case_name.h"

namespace {

using norv::MeetingContextItem;
using norv::MeetingScreenshot;
using norv::TranscriptSegment;

// Every segment gets the same end, even one that starts at 100'000 and so after it; an order that
// looked at ends would show in the table.
TranscriptSegment segment(std::int64_t start_ms, std::string text) {
    TranscriptSegment s;
    s.meeting_id = 1;
    s.speaker_label = "me";
    s.start_ms = start_ms;
    s.end_ms = 90'000;  // ends play no part
    s.text = std::move(text);
    return s;
}

MeetingScreenshot screenshot(std::int64_t timestamp_ms, std::string path) {
    MeetingScreenshot s;
    s.meeting_id = 1;
    s.timestamp_ms = timestamp_ms;
    s.relative_path = std::move(path);
    return s;
}

MeetingContextItem item(std::int64_t timestamp_ms, std::string external_id) {
    MeetingContextItem c;
    c.meeting_id = 1;
    c.kind = norv::ContextItemKind::Chat;
    c.timestamp_ms = timestamp_ms;
    c.source = "chat";
    c.external_id = std::move(external_id);
    return c;
}

// "seg:<text>", "shot:<path>", "item:<external id>", one per entry.
std::vector<std::string> dump(const std::vector<norv::TranscriptEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        if (const auto* s = std::get_if<TranscriptSegment>(&entry)) {
            out.push_back("seg:" + s->text);
        } else if (const auto* shot = std::get_if<MeetingScreenshot>(&entry)) {
            out.push_back("shot:" + shot->relative_path);
        } else {
            // The last branch takes what is neither segment nor screenshot. std::get throws if the
            // entry holds another type, so a new kind of entry fails here instead of being dumped
            // under a wrong tag.
            out.push_back("item:" + std::get<MeetingContextItem>(entry).external_id);
        }
    }
    return out;
}

struct OrderCase {
    std::string name;
    std::vector<TranscriptSegment> segments;
    std::vector<MeetingScreenshot> screenshots;
    std::vector<MeetingContextItem> items;
    std::vector<std::string> order;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OrderCase. It makes a failure show the case's name in place of its raw contents.
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayTranscript : public testing::TestWithParam<OrderCase> {};

TEST_P(DisplayTranscript, OrdersEntries) {
    const auto& c = GetParam();
    EXPECT_EQ(dump(norv::display_transcript(c.segments, c.screenshots, c.items)), c.order);
}

// Start time decides first; at equal times a segment precedes a screenshot, which precedes a
// context item; within one kind the input order stays. In the case with negative times, -500 holds
// a segment and an item, which come out in that order, then the screenshot at -1, then the segment
// and the screenshot at 0. The extreme times guard against comparing by subtraction, since
// INT64_MIN minus INT64_MAX overflows.
const OrderCase order_cases[] = {
    {"all empty", {}, {}, {}, {}},
    {"one entry", {}, {screenshot(5, "a.png")}, {}, {"shot:a.png"}},
    {"segments only, by start, equal starts in input order",
     {segment(3000, "c"), segment(1000, "a"), segment(2000, "b1"), segment(2000, "b2"), segment(2000, "")},
     {},
     {},
     {"seg:a", "seg:b1", "seg:b2", "seg:", "seg:c"}},
    {"equal times: segment, screenshot, context item",
     {segment(60'000, "line")},
     {screenshot(60'000, "s.png")},
     {item(60'000, "i")},
     {"seg:line", "shot:s.png", "item:i"}},
    {"screenshots at one time keep their list order",
     {},
     {screenshot(10, "second-listed.png"), screenshot(5, "early.png"), screenshot(10, "third-listed.png")},
     {},
     {"shot:early.png", "shot:second-listed.png", "shot:third-listed.png"}},
    {"negative times sort first; a screenshot at 0 follows the segment at 0",
     {segment(0, "zero"), segment(-500, "before")},
     {screenshot(0, "z.png"), screenshot(-1, "n.png")},
     {item(-500, "neg")},
     {"seg:before", "item:neg", "shot:n.png", "seg:zero", "shot:z.png"}},
    {"a screenshot inside a long segment follows it",
     {segment(0, "long"), segment(100'000, "next")},
     {screenshot(45'000, "mid.png")},
     {item(99'999, "late"), item(45'000, "mid")},
     {"seg:long", "shot:mid.png", "item:mid", "item:late", "seg:next"}},
    {"extreme times",
     {segment(INT64_MAX, "max"), segment(INT64_MIN, "min")},
     {},
     {item(0, "zero")},
     {"seg:min", "item:zero", "seg:max"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DisplayTranscript, testing::ValuesIn(order_cases), brund::test::CaseName());

TEST(DisplayTranscriptCopies, EntriesOutliveAndIgnoreTheirInputs) {
    std::vector<TranscriptSegment> segments{segment(0, "hello")};
    // Sets fields that the builders leave alone, so that the comparisons below also cover words,
    // id and text being carried over.
    segments[0].words = std::vector<norv::Word>{{"hello", 0, 400, 0.9f}};
    segments[0].id = 7;
    std::vector<MeetingScreenshot> screenshots{screenshot(1, "s.png")};
    std::vector<MeetingContextItem> items{item(2, "i")};
    items[0].text = "a note";
    // These copies must be taken before the inputs are changed below, as they are the expected
    // values.
    const TranscriptSegment kept_segment = segments[0];
    const MeetingContextItem kept_item = items[0];

    const auto entries = norv::display_transcript(segments, screenshots, items);
    // The text is changed while the element still exists, so an entry that shared it would read
    // "changed"; clearing then destroys the originals.
    segments[0].text = "changed";
    segments.clear();
    screenshots.clear();
    items.clear();

    // Stops the test on a wrong count, because the lines below index three entries.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(std::get<TranscriptSegment>(entries[0]), kept_segment);
    EXPECT_EQ(std::get<MeetingScreenshot>(entries[1]), screenshot(1, "s.png"));
    EXPECT_EQ(std::get<MeetingContextItem>(entries[2]), kept_item);
}

}  // namespace

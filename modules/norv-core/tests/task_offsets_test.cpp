/*
 * Tests how a task is traced back to the transcript segment it came from, given as that segment's
 * start time. The quote is used if it is not blank, otherwise the task text, and its significant
 * words are looked up in the segments. The table tests single calls over a list of segments, and
 * the last test checks that a prebuilt index gives the same answers for many items. The cases fix
 * the thresholds, the order of the segments and the rules for ties.
 */
#include "norv-core/task_offsets.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "brund-test/case_name.h"

namespace {

using norv::TranscriptSegment;

// Length is counted in characters after splitting, so "Q3" and "to" drop out while "½½½" stays.
// Repeats are kept here. Unlike normalize_task_text, which gives "οδοσ", lowering works on the
// whole string and yields a final sigma. The \xff literal is split because the "a" after it would
// be read as a hex digit.
TEST(SignificantWords, KeepsLowerCasedWordsOfThreeCharactersOrMore) {
    struct Case {
        std::string_view text;
        std::vector<std::string> words;
    } cases[] = {
        {"Send the Q3-report to Anna, ASAP!", {"send", "the", "report", "anna", "asap"}},
        {"we do it so", {}},
        {"Report report REPORT", {"report", "report", "report"}},
        {"Zoë", {"zoë"}},    // three characters though four bytes
        {"ΟΔΟΣ", {"οδος"}},  // the final sigma rule of whole strings
        {"123 45 ½½½", {"123", "½½½"}},
        // Characters that are no letter, and bytes that are no character, split words.
        {"ok—done…fine\xff"
         "abc",
         {"done", "fine", "abc"}},
        {"ÜBER-café", {"über", "café"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(norv::significant_words(c.text), c.words) << c.text;
}

struct Seg {
    std::int64_t start_ms;
    // Orders segments that have the same start time, with a missing id before any number.
    std::optional<std::int64_t> id;
    std::string text;
};

struct OffsetCase {
    std::string name;
    std::optional<std::string> quote;
    std::string text;
    std::vector<Seg> segments;
    // The start of the chosen segment, or none when no place matches well enough.
    std::optional<std::int64_t> offset;
};

void PrintTo(const OffsetCase& c, std::ostream* os) {
    *os << c.name;
}

class TaskTranscriptOffsets : public testing::TestWithParam<OffsetCase> {};

TEST_P(TaskTranscriptOffsets, FindsTheExpectedSegment) {
    const auto& c = GetParam();
    std::vector<TranscriptSegment> segments;
    for (const auto& s : c.segments) {
        TranscriptSegment segment;
        segment.start_ms = s.start_ms;
        // The expected offsets are start times, so any plausible end will do here.
        segment.end_ms = s.start_ms + 1000;
        segment.id = s.id;
        segment.text = s.text;
        segments.push_back(segment);
    }
    std::optional<std::string_view> quote;
    // The view points into the case's own string, which outlives the call.
    if (c.quote) quote = *c.quote;
    EXPECT_EQ(norv::task_transcript_offsets(quote, c.text, segments), c.offset);
}

// Five different words make the thresholds easy to hit: 3 of 5 is 0.6 and 4 of 5 is 0.8. It has to
// be defined before the table, which copies it while being initialized.
const std::string five_words = "review quarterly budget numbers tomorrow";

// At least two different words are needed, and 0.6 of them must be found for a quote but 0.8 for
// the task text. A segment is judged together with the next one, and is skipped if it holds less
// than half of the words found. With "alpha" at 1000 and "bravo charlie delta" at 2000 the pair
// has all 4, but the first only 1, so 2000 is chosen. A higher score wins, then more own words,
// then the earlier segment. The text "x" has no significant word, so where a quote is given only
// the quote can match.
const OffsetCase offset_cases[] = {
    {"no segments", "review the budget", "x", {}, std::nullopt},
    {"quote of short words", "we do it so", "x", {{0, 1, "we do it so"}}, std::nullopt},
    {"one significant word is too few", "budget", "x", {{0, 1, "budget"}}, std::nullopt},
    {"repeated word counts once", "budget budget", "x", {{0, 1, "budget budget"}}, std::nullopt},
    {"quote reaches 3 of 5",
     five_words,
     "x",
     {{0, 1, "noise"}, {500, 2, "review the quarterly budget"}},
     500},
    {"blank quote uses the text at 0.8",
     " \t\n",
     five_words,
     {{500, 2, "review the quarterly budget"}},
     std::nullopt},
    {"absent quote uses the text: 4 of 5 reach 0.8",
     std::nullopt,
     five_words,
     {{500, 2, "review the quarterly budget numbers"}},
     500},
    {"quote is trimmed", "  send the report  ", "x", {{700, 1, "send the report"}}, 700},
    {"equal matches: the earlier segment wins",
     "send the report",
     "x",
     {{100, 1, "send the report"}, {900, 2, "Send the report!"}},
     100},
    {"quote spread over two segments chooses the first",
     "alpha bravo charlie delta",
     "x",
     {{1000, 1, "alpha bravo"}, {2000, 2, "charlie delta"}},
     1000},
    {"first segment with less than half of the found words is skipped",
     "alpha bravo charlie delta",
     "x",
     {{1000, 1, "alpha"}, {2000, 2, "bravo charlie delta"}},
     2000},
    {"later segment with equal score and more own words replaces",
     "alpha bravo charlie delta echo",
     "x",
     {{0, 1, "alpha bravo charlie"}, {10, 2, "delta"}, {20, 3, "alpha bravo charlie delta"}},
     20},
    {"a later higher score wins though it holds fewer words itself",
     "alpha bravo charlie delta echo",
     "x",
     {{0, 1, "alpha bravo charlie"}, {10, 2, "zulu"}, {20, 3, "delta echo"}, {30, 4, "alpha bravo"}},
     20},
    {"matching ignores case", "Send REPORT Today", "x", {{300, 1, "send report today"}}, 300},
    {"whole words only", "send report today", "x", {{300, 1, "sends reports today"}}, std::nullopt},
    {"two-word quote needs both words", "budget review", "x", {{300, 1, "the budget"}}, std::nullopt},
    {"two-word quote with both words", "budget review", "x", {{300, 1, "review the budget"}}, 300},
    {"segments are ordered by start before the window",
     "alpha bravo charlie delta",
     "x",
     {{2000, 1, "charlie delta"}, {1000, 2, "alpha bravo"}},
     1000},
    {"equal starts order a missing id first",
     std::nullopt,
     "alpha bravo charlie",
     {{0, 7, "alpha bravo"}, {0, std::nullopt, "zulu"}, {5, 8, "charlie"}},
     0},
    {"equal starts order by id",
     std::nullopt,
     "alpha bravo charlie",
     {{0, 9, "alpha bravo"}, {0, 3, "zulu"}, {5, 8, "charlie"}},
     0},
    {"equal keys keep their input order",
     std::nullopt,
     "alpha bravo charlie",
     {{0, std::nullopt, "alpha bravo"}, {0, std::nullopt, "zulu"}, {5, 8, "charlie"}},
     std::nullopt},
    {"negative start times are returned as they are",
     "send the report",
     "x",
     {{-250, 1, "send the report"}},
     -250},
};

INSTANTIATE_TEST_SUITE_P(Cases, TaskTranscriptOffsets, testing::ValuesIn(offset_cases),
                         brund::test::CaseName());

// One index placing many items must answer each as if built for it alone:
// no counts carried from one item to the next.
TEST(TranscriptWordIndex, OneIndexAnswersEveryItemAsASingleCallDoes) {
    // The segments are out of order and two share the start 2000, so the index has to sort them
    // itself. Several hold the same words, which gives the items competing places.
    const Seg fixture[] = {
        {4000, 4, "charlie delta and the budget"},
        {1000, 1, "alpha bravo"},
        {2000, 2, "charlie delta"},
        {2000, std::nullopt, "send the report today"},
        {3000, 3, "Review the QUARTERLY budget numbers"},
        {5000, 5, "alpha bravo charlie delta echo"},
        {6000, 6, "Bitte ÜBERPRÜFEN…die Größe"},
        {7000, 7, "test TEXT"},
    };
    std::vector<TranscriptSegment> segments;
    for (const auto& s : fixture) {
        TranscriptSegment segment;
        segment.start_ms = s.start_ms;
        segment.end_ms = s.start_ms + 500;
        segment.id = s.id;
        segment.text = s.text;
        segments.push_back(segment);
    }
    // "today charlie delta" shows the half rule. The pair starting with the segment without an id
    // has all 3 words, but that segment holds only 1, so the next one wins with 2 of 3. Both start
    // at 2000.
    struct Item {
        std::optional<std::string_view> quote;
        std::string_view text;
        std::optional<std::int64_t> offset;
    } items[] = {
        {"alpha bravo charlie delta", "x", 5000},
        {"today charlie delta", "x", 2000},
        {"send the report", "x", 2000},
        {"alpha bravo charlie delta", "x", 5000},  // asked twice, answered the same
        {std::nullopt, "review quarterly budget numbers tomorrow", 3000},
        {"alpha bravo charlie delta echo", "x", 5000},
        {"budget", "x", std::nullopt},
        {"zulu yankee xray", "x", std::nullopt},
        {" ", "delta budget", 4000},
        {"überprüfen die größe", "x", 6000},
        {"Test text", "x", 7000},
        {"teat tent", "x", std::nullopt},  // the same lengths, first and last letters
    };
    const norv::TranscriptWordIndex index(segments);
    // The size counts segments, not different words.
    EXPECT_EQ(index.size(), segments.size());
    // The index of only the items' words answers as the whole one does.
    std::unordered_set<std::string> wanted;
    for (const auto& item : items) {
        // Collects the words of all items together, so that one reduced index can serve every one
        // of them.
        for (auto& word : norv::task_query_words(item.quote, item.text)) wanted.insert(std::move(word));
    }
    const norv::TranscriptWordIndex only(segments, &wanted);
    // Each item is asked of the full index, the reduced index and the plain segment list. All
    // three must agree with the expected offset, so a difference shows which way of asking is
    // wrong.
    for (const auto& item : items) {
        const auto label = std::string(item.quote.value_or("-")) + " / " + std::string(item.text);
        EXPECT_EQ(norv::task_transcript_offsets(item.quote, item.text, index), item.offset) << label;
        EXPECT_EQ(norv::task_transcript_offsets(item.quote, item.text, only), item.offset) << label;
        EXPECT_EQ(norv::task_transcript_offsets(item.quote, item.text, segments), item.offset) << label;
    }
}

}  // namespace

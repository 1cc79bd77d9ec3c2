/*
 * Checks the text helpers that cut a transcript into sentences, share out a time span among them,
 * and tidy words and key terms. The steps fit together: sentences are cut first, their word counts
 * become weights, and the weights divide the span. Tables of cases cover empty text, white space
 * and letters beyond ASCII, and numbers at the limits of 64 bits.
 */
#include "engine_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace norv {
namespace {

// Writes the segments as one string, so a case is compared in one go and a mismatch is easy to
// read. It also checks that no confidence, words or speaker were made up.
std::string shown_timed(const std::vector<EngineSegment>& timed) {
    std::string out;
    for (auto const& s : timed) {
        // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        out += "[" + std::to_string(s.start_ms) + "-" + std::to_string(s.end_ms) + " " + s.text + "]";
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        EXPECT_FALSE(s.confidence);
        EXPECT_FALSE(s.words);
        EXPECT_FALSE(s.speaker);
    }
    return out;
}

TEST(SentencePieces, CutsAtSentenceBoundariesAndTrims) {
    struct Case {
        std::string text;
        std::vector<std::string> sentences;
    };
    // White space around a cut is dropped, and text of nothing else gives no sentence. An opening
    // "..." stands alone, but after "Wait." it stays with the sentence before. The ideographic
    // full stop U+3002 ends a sentence even with no space after it.
    std::vector<Case> const cases = {
        {"Hello there.  How are you?\tFine!", {"Hello there.", "How are you?", "Fine!"}},
        {"no full stop at all", {"no full stop at all"}},
        {" \n\u3000 ", {}},
        {"", {}},
        {"... Go on.", {"...", "Go on."}},
        {"Wait. ... Go on.", {"Wait. ...", "Go on."}},
        {"\u4F60\u597D\u3002\u518D\u89C1\u3002", {"\u4F60\u597D\u3002", "\u518D\u89C1\u3002"}},
    };
    for (auto const& c : cases) EXPECT_EQ(sentence_pieces(c.text), c.sentences) << c.text;
}

TEST(WordWeights, CountsWhiteSpaceRunsAtLeastOne) {
    // "..." is one run of text, and the empty string still weighs 1, so no sentence is left
    // without a share of the time. The no-break space U+00A0 parts words too.
    std::vector<std::string> const sentences{"a  b\tc", "...", "", "one\u00A0two"};
    EXPECT_EQ(word_weights(sentences), (std::vector<std::uint64_t>{3, 1, 1, 2}));
}

TEST(SentencesTimed, SpreadsTheSpanByWeight) {
    constexpr std::int64_t max_ms = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        std::vector<std::string> sentences;
        std::vector<std::uint64_t> weights;
        std::int64_t start;
        std::int64_t duration;
        std::uint64_t total;
        std::string timed;
    };
    // An end is the start plus the duration times the weights so far, divided by the total and
    // rounded down: 10000 * 2 / 6 gives 3333, and 500 + 1001 * 1 / 2 gives 1000. A negative
    // duration counts as zero. In the last case the product does not fit in 64 bits, yet the first
    // sentence must get the whole span.
    std::vector<Case> const cases = {
        {"two sentences of 2 and 4 words",
         {"a b.", "c d e f."},
         {2, 4},
         0,
         10000,
         6,
         "[0-3333 a b.][3333-10000 c d e f.]"},
        {"offset span", {"x", "y"}, {1, 1}, 500, 1001, 2, "[500-1000 x][1000-1501 y]"},
        {"negative duration", {"x", "y"}, {1, 3}, 700, -50, 4, "[700-700 x][700-700 y]"},
        {"total of zero counts as one", {"x"}, {0}, 0, 100, 0, "[0-0 x]"},
        {"end saturates",
         {"x", "y"},
         {1, 1},
         max_ms - 10,
         max_ms,
         2,
         "[" + std::to_string(max_ms - 10) + "-" + std::to_string(max_ms) + " x][" + std::to_string(max_ms) +
             "-" + std::to_string(max_ms) + " y]"},
        {"huge weights",
         {"x", "y"},
         {std::numeric_limits<std::uint64_t>::max(), 1},
         0,
         max_ms,
         std::numeric_limits<std::uint64_t>::max(),
         "[0-" + std::to_string(max_ms) + " x][" + std::to_string(max_ms) + "-" + std::to_string(max_ms) +
             " y]"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(shown_timed(sentences_timed(c.sentences, c.weights, c.start, c.duration, c.total)), c.timed)
            << c.what;
    }
}

TEST(SeamWordsNormalized, LowerCasesAndStripsNonWordCharactersAtTheEnds) {
    // Accented capitals are lowered too, and the apostrophe inside "don't" stays. "---" becomes
    // empty but keeps its place, so results line up with the input by index.
    std::vector<std::string_view> const words{"Hello,",       "HELLO", "(42)",           "---",
                                              "\u00C9clair!", "don't", "\u00BFqu\u00E9?"};
    EXPECT_EQ(seam_words_normalized(words),
              (std::vector<std::string>{"hello", "hello", "42", "", "\u00E9clair", "don't", "qu\u00E9"}));
}

TEST(TextsTrimmedNonempty, KeepsTrimmedSlicesInOrder) {
    std::string const source = " a \u2003";
    std::vector<std::string_view> const texts{source, "", "\t\n", "b"};
    auto const kept = texts_trimmed_nonempty(texts);
    EXPECT_EQ(kept, (std::vector<std::string_view>{"a", "b"}));
    // The result points into the source text, one byte in after the leading space, so the source
    // must outlive it.
    EXPECT_EQ(kept[0].data(), source.data() + 1);
}

TEST(ElevenlabsKeyTerms, ChoosesCollapsedShortUniqueTerms) {
    std::string const e_acute = "\u00E9";
    std::string forty_nine;
    // This letter takes two bytes in UTF-8. The 49 letters fill 98 bytes and must pass, while one
    // more character is too long, so a limit of 50 counted in bytes would not do.
    for (int i = 0; i < 49; ++i) forty_nine += e_acute;
    std::vector<std::string> const terms{
        "  New \t  York  ", "new york",       "a b c d e f", "a b c d e", "x<y", "x\\y", "{x}", "[x]", "x",
        forty_nine,         forty_nine + "e", "   ",         "X",
    };
    // Inner white space shrinks to one space. Repeats are found without regard to case and the
    // first spelling wins, so "new york" and "X" drop out. Five words pass and six do not, and the
    // terms with a backslash, brace, bracket or less-than sign are left out.
    EXPECT_EQ(elevenlabs_key_terms(terms),
              (std::vector<std::string>{"New York", "a b c d e", "x", forty_nine}));

    std::vector<std::string> many;
    for (int i = 0; i < 1005; ++i) many.push_back("term" + std::to_string(i));
    auto const chosen = elevenlabs_key_terms(many);
    // The list is cut after the first 1000 of 1005 different terms, so numbering from 0 ends at
    // term999.
    ASSERT_EQ(chosen.size(), 1000U);
    EXPECT_EQ(chosen.back(), "term999");
}

}  // namespace
}  // namespace norv

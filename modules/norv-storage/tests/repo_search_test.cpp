/*
 * Checks the way from a typed question to ranked transcript hits. fts_query_terms splits text into
 * terms, fts_or_query drops repeats and joins the terms with OR, and search_segments runs the
 * resulting FTS5 query. The database tests also check that the full-text index keeps in step with
 * the transcript table when transcripts are replaced or single rows change. Embeddings, which are
 * stored by segment, are covered at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "brund-test/case_name.h"
#include "repo_fixture.h"

namespace norv {
namespace {

using test::must;
using test::segment;

struct TermsCase {
    const char* text;
    std::vector<std::string> terms;
};
void PrintTo(const TermsCase& c, std::ostream* os) {
    *os << c.text;
}

class QueryTerms : public ::testing::TestWithParam<TermsCase> {};

// Only ASCII letters are lowered and only ASCII characters split, the underscore among them.
// Repeats stay in this list; fts_or_query is the one that removes them.
TEST_P(QueryTerms, SplitsAtAsciiNonWordCharacters) {
    EXPECT_EQ(fts_query_terms(GetParam().text), GetParam().terms);
}

// The no-break space (C2 A0) and the ideographic space (E3 80 80) are not ASCII and stay inside a
// term, while the lone byte FF, which is not valid UTF-8, splits. Those literals are broken up
// because a hex escape swallows any hex digits after it: \xA0b would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryTerms,
    ::testing::Values(TermsCase{"?! ... --", {}}, TermsCase{"Budget Q3", {"budget", "q3"}},
                      TermsCase{"\xC3\x84pfel \xC3\xA4pfel", {"\xC3\x84pfel", "\xC3\xA4pfel"}},
                      TermsCase{"snake_case re-use", {"snake", "case", "re", "use"}},
                      TermsCase{"AND OR NOT NEAR", {"and", "or", "not", "near"}},
                      TermsCase{"a\xC2\xA0"
                                "b c\xE3\x80\x80"
                                "d",
                                {"a\xC2\xA0"
                                 "b",
                                 "c\xE3\x80\x80"
                                 "d"}},
                      TermsCase{"col:value \"quoted\" pre* ^start",
                                {"col", "value", "quoted", "pre", "start"}},
                      TermsCase{"x\xFFy", {"x", "y"}}, TermsCase{"go go", {"go", "go"}}),
    brund::test::CaseName());

// FTS5 takes only upper-case words as operators, so the lowered "not" is an ordinary term between
// the real ORs. Text without any term gives nullopt, and there is nothing to search for.
TEST(OrQuery, JoinsTermsOrGivesNone) {
    EXPECT_EQ(fts_or_query("Who said NOT?"), "who OR said OR not");
    EXPECT_EQ(fts_or_query(" ;-) "), std::nullopt);
}

struct OrQueryCase {
    std::string text;
    std::string query;
};
// Cuts the text to 40 bytes because some cases are huge: 200,000 numbered words of "w0 " size make
// 600,000 bytes.
void PrintTo(const OrQueryCase& c, std::ostream* os) {
    *os << c.text.substr(0, 40);
}

class OrQueryTerms : public ::testing::TestWithParam<OrQueryCase> {};

TEST_P(OrQueryTerms, KeepEachTermOnceInOrderOfFirstAppearance) {
    EXPECT_EQ(fts_or_query(GetParam().text), GetParam().query);
}

// The space after each word, the last one included, lets another text be appended without joining
// two words.
std::string repeated(std::string_view word, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) (text += word) += ' ';
    return text;
}

// Counts around in a circle: 5 words with 3 distinct give "w0 w1 w2 w0 w1 ".
std::string numbered_words(int count, int distinct) {
    std::string text;
    for (int i = 0; i < count; ++i) text += fmt::format("w{} ", i % distinct);
    return text;
}

std::string numbered_query(int count) {
    std::vector<std::string> terms;
    for (int i = 0; i < count; ++i) terms.push_back(fmt::format("w{}", i));
    return fmt::format("{}", fmt::join(terms, " OR "));
}

// A query holds at most 64 different terms. Of 100 distinct words, w0 to w63 remain; 1000 times
// "x" uses one place and leaves 63 for the numbered words. The limit therefore counts distinct
// terms, not words read.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrQueryTerms,
    ::testing::Values(OrQueryCase{"go go", "go"},
                      OrQueryCase{"Budget budget, review BUDGET?", "budget OR review"},
                      OrQueryCase{"b a b c a", "b OR a OR c"},
                      // The index folds these to one word too; they are kept apart here.
                      OrQueryCase{"\xC3\x84pfel \xC3\xA4pfel \xC3\x84pfel", "\xC3\x84pfel OR \xC3\xA4pfel"},
                      OrQueryCase{numbered_words(100, 100), numbered_query(64)},
                      OrQueryCase{repeated("x", 1000) + numbered_words(70, 70), "x OR " + numbered_query(63)},
                      OrQueryCase{numbered_words(200'000, 3), numbered_query(3)}));

class SearchTest : public test::RepoTest {
protected:
    // Every indexed word with its segment and position, as the index holds them.
    std::string index_entries() {
        // The instance form of fts5vocab has a row for each occurrence of a term. Temp tables
        // belong to one connection, so exec must run on the connection that peek_ reads from. One
        // test calls this twice, hence IF NOT EXISTS.
        exec(
            "CREATE VIRTUAL TABLE IF NOT EXISTS temp.segment_terms USING fts5vocab(main, segments_fts, "
            "instance)");
        // Sorting by all three columns gives the same index content the same text. "the budget" in
        // segment 1 reads "the@1:0 budget@1:1".
        auto rows = peek_.query_all(
            "SELECT term, doc, offset FROM temp.segment_terms ORDER BY doc, offset, term",
            [](const brund::sqlite::Row& row) -> brund::sqlite::Result<std::string> {
                return fmt::format("{}@{}:{}", row.raw_bytes(0), row.raw_int64(1), row.raw_int64(2));
            });
        // Throws because the fatal ASSERT macros work only in functions that return void.
        if (!rows) throw std::runtime_error(rows.error().text());
        return fmt::format("{}", fmt::join(*rows, " "));
    }
};

TEST_F(SearchTest, NoQuestionBreaksTheQuery) {
    const auto m = add("m");
    must(replace_transcript(db(), m, std::vector{segment("me", 0, 1, "and or not near the budget")}));
    // The fixed seed gives the same 300 questions on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    // Mixes letters and digits with FTS5 syntax characters, the letters of its operators and a
    // control character. Characters are drawn byte by byte, so multi-byte characters get torn and
    // questions may hold invalid UTF-8.
    const std::string alphabet = "aZ09 \"'*:^()-+.,{}[]_\\\tNEARORANDNOT\xC3\xA4\xE2\x80\xA6\x01";
    for (int i = 0; i < 300; ++i) {
        std::string question;
        // Gives 0 to 23 bytes; questions left without a term are skipped below.
        for (int k = rng() % 24; k > 0; --k) question += alphabet[rng() % alphabet.size()];
        const auto q = fts_or_query(question);
        if (!q) continue;
        const auto hits = search_segments(db(), *q, 5);
        ASSERT_TRUE(hits.has_value()) << question << " -> " << *q << ": " << hits.error().message();
    }
    // This becomes "and OR or", which finds the one segment because it holds those words as plain
    // text.
    const auto operators = must(search_segments(db(), *fts_or_query("AND OR"), 5));
    EXPECT_EQ(operators.size(), 1u);
}

TEST_F(SearchTest, APastedTextSearchesLikeAShortQuestion) {
    const auto m = add("m");
    must(replace_transcript(db(), m, std::vector{segment("me", 0, 1, "the budget for w3")}));
    // The first text shrinks to the single term "budget". The second has 1000 distinct words, of
    // which w0 to w63 are kept, so it finds the segment through "w3".
    for (const auto& pasted : {repeated("budget", 20'000), numbered_words(200'000, 1000)}) {
        const auto started = std::chrono::steady_clock::now();
        const auto q = fts_or_query(pasted);
        ASSERT_TRUE(q.has_value());
        const auto hits = must(search_segments(db(), *q, 5));
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].meeting_id, m);
        // Sanitized and under load this still takes milliseconds; every
        // word as a term took seconds, or all memory.
        EXPECT_LT(took, std::chrono::seconds(2));
    }
}

// Three of the four segments hold the word, and the limit of 2 cuts the weakest. A lower score is
// a better match, so the hits come in rising order of score.
TEST_F(SearchTest, RanksLimitsAndMarksMatches) {
    const auto m = add("m");
    must(replace_transcript(
        db(), m,
        std::vector{
            segment("me", 0, 1, "the budget"), segment("me", 1, 2, "budget budget budget review"),
            segment("me", 2, 3, "nothing here"),
            segment("me", 3, 4,
                    "one two three four five six seven eight nine ten eleven twelve thirteen budget")}));
    const auto hits = must(search_segments(db(), *fts_or_query("Budget?"), 2));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].text, "budget budget budget review");
    EXPECT_LE(hits[0].score, hits[1].score);
    EXPECT_EQ(hits[0].meeting_id, m);
    EXPECT_EQ(hits[0].snippet, "[budget] [budget] [budget] review");
    const auto all = must(search_segments(db(), "budget", 10));
    ASSERT_EQ(all.size(), 3u);
    // The segment has 14 words and the snippet keeps 12, from "three" to the match; the ellipsis
    // stands for the two cut at the front.
    EXPECT_EQ(all.back().snippet,
              std::string("\xE2\x80\xA6") +
                  "three four five six seven eight nine ten eleven twelve thirteen [budget]");
    // search_segments takes FTS5 syntax as it is, so a malformed query comes back as an error.
    // Typed text has to go through fts_or_query first.
    const auto bad = search_segments(db(), "\"unbalanced", 5);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), StorageError::Kind::Sqlite);
}

TEST_F(SearchTest, ReplacedTranscriptsLeaveTheIndexAsARebuildWould) {
    const auto m = add("m");
    const auto other = add("other");
    std::mt19937 rng(5);
    const std::vector<std::string> words{"budget", "Budget", "\xC3\xA4pfel", "apfel",
                                         "review", "q3",     "plan",         "x"};
    // Each call draws further from the shared generator, so successive transcripts differ.
    // Segments have 1 to 6 words and start at 0, 10, 20 and so on, which the single-row statements
    // below use to pick rows.
    const auto transcript = [&](int n) {
        std::vector<TranscriptSegment> out;
        for (int i = 0; i < n; ++i) {
            std::string text;
            for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k)
                text += words[rng() % words.size()] + " ";
            out.push_back(segment(i % 2 ? "me" : "others_1", i * 10, i * 10 + 9, text));
        }
        return out;
    };
    must(replace_transcript(db(), m, transcript(40)));
    must(replace_transcript(db(), other, transcript(30)));
    // Other writers change single rows through the triggers in between.
    exec(fmt::format(
        "INSERT INTO transcript_segments (meeting_id, speaker_label, start_ms, end_ms, text) "
        "VALUES ({}, 'me', 5, 6, 'plan review');"
        "UPDATE transcript_segments SET text = 'budget only' WHERE meeting_id = {} AND start_ms = 0;"
        "DELETE FROM transcript_segments WHERE meeting_id = {} AND start_ms = 10",
        m, other, other));
    must(replace_transcript(db(), m, transcript(25)));
    must(replace_transcript(db(), m, {}));
    must(replace_transcript(db(), m, transcript(60)));

    // With rank 1, FTS5 also compares the index with the table its text comes from, and the
    // statement fails on a mismatch.
    exec("INSERT INTO segments_fts(segments_fts, rank) VALUES('integrity-check', 1)");
    const auto entries = index_entries();
    // The last transcript of m has 60 segments, and the other meeting has 29 of its 30 left after
    // the delete. Each has at least one word, so none is missing from the index.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT doc) FROM temp.segment_terms"), 60 + 29);
    // LIKE ignores ASCII case, so it counts "Budget" just as the index does. At most 89 segments
    // exist, so the limit of 100 cuts nothing.
    EXPECT_EQ(must(search_segments(db(), "budget", 100)).size(),
              static_cast<std::size_t>(
                  count("SELECT COUNT(*) FROM transcript_segments WHERE text LIKE '%budget%'")));
    // The entries were read before this point because a rebuild would wipe out any leftovers they
    // are meant to reveal.
    exec("INSERT INTO segments_fts(segments_fts) VALUES('rebuild')");
    EXPECT_EQ(index_entries(), entries);
}

TEST_F(SearchTest, EmbeddingsAreStoredPerSegmentAndModel) {
    const auto m = add("m");
    must(replace_transcript(db(), m, std::vector{segment("me", 0, 1, "a"), segment("me", 1, 2, "b")}));
    const auto segs = must(fetch_segments(db(), m));
    const auto a = *segs[0].id, b = *segs[1].id;
    must(
        store_segment_embeddings(db(), "small", IdMap<std::vector<float>>{{a, {1.0f, 2.0f, 3.0f}}, {b, {}}}));
    // Id b has an empty vector and 999 has no row: the first comes back as an empty entry, the
    // second not at all.
    const std::vector<std::int64_t> ids{a, b, 999};
    auto got = must(fetch_segment_embeddings(db(), "small", ids));
    EXPECT_EQ(got.at(a), (std::vector{1.0f, 2.0f, 3.0f}));
    EXPECT_TRUE(got.at(b).empty());
    EXPECT_FALSE(got.contains(999));

    // A segment keeps one embedding: storing a under "large" displaces its "small" one, while b
    // still has its own.
    must(store_segment_embeddings(db(), "large", IdMap<std::vector<float>>{{a, {4.0f}}}));
    EXPECT_FALSE(must(fetch_segment_embeddings(db(), "small", ids)).contains(a));
    // The blob has 13 bytes, three floats of 4 bytes and one left over. The reader takes the whole
    // floats and drops the rest.
    exec(fmt::format(
        "UPDATE segment_embeddings SET embedding = x'0000803f0000004000004040ff' WHERE segment_id = {}", a));
    EXPECT_EQ(must(fetch_segment_embeddings(db(), "large", ids)).at(a), (std::vector{1.0f, 2.0f, 3.0f}));

    // New text makes the old vector meaningless, so changing the text also removes the embedding.
    must(set_segment_text(db(), m, a, "changed"));
    EXPECT_FALSE(must(fetch_segment_embeddings(db(), "large", ids)).contains(a));

    // Segment 4242 does not exist, so the whole call fails and b keeps its empty vector instead of
    // getting 9.0.
    const auto orphan =
        store_segment_embeddings(db(), "small", IdMap<std::vector<float>>{{b, {9.0f}}, {4242, {1.0f}}});
    ASSERT_FALSE(orphan.has_value());
    EXPECT_TRUE(must(fetch_segment_embeddings(db(), "small", ids)).at(b).empty());
}

}  // namespace
}  // namespace norv

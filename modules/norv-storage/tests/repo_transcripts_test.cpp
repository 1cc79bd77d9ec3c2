/*
 * Exercises the storage calls that write and edit a meeting's transcript, checking the segment
 * rows and the speaker rows that go with them. A test usually stores segments with
 * replace_transcript, reads the ids the database gave them, makes an edit, then compares the whole
 * transcript and speaker list as short strings. Comparing whole strings also catches rows that
 * were changed, left behind or added by mistake. Several tests keep a second meeting in the same
 * database to show that an edit given a foreign segment id is refused and alters neither meeting.
 * Merging and splitting run as parameterized tables whose expected strings carry the exact times
 * and texts.
 */
#include <gtest/gtest.h>

#include "brund-test/case_name.h"
#include "repo_fixture.h"

namespace norv {
namespace {

using test::must;
using test::segment;

// Turns the stored state of one meeting into values that a single EXPECT_EQ can compare. The
// helpers read through the same fetch functions the repository offers and keep the order those
// return, so the expected strings also pin the sort order.
class TranscriptTest : public test::RepoTest {
protected:
    // Person and clip links show up only as "+person" and "+clip" when set, so an expected string
    // without these marks also asserts that the links are absent.
    std::string speakers_of(std::int64_t m) {
        std::string out;
        for (const auto& s : must(fetch_speakers(db(), m))) {
            out += s.label + "=" + s.display_name + (s.person_id ? "+person" : "") +
                   (s.clip_path ? "+clip" : "") + ";";
        }
        return out;
    }
    std::string transcript_of(std::int64_t m) {
        std::string out;
        for (const auto& s : must(fetch_segments(db(), m))) {
            out += fmt::format("{}[{}-{}]{}|", s.speaker_label, s.start_ms, s.end_ms, s.text);
        }
        return out;
    }
    // Ids come back in transcript order, which follows the start time and not the order of
    // insertion. Tests that index into the result depend on this.
    std::vector<std::int64_t> ids_of(std::int64_t m) {
        std::vector<std::int64_t> ids;
        for (const auto& s : must(fetch_segments(db(), m))) ids.push_back(*s.id);
        return ids;
    }
};

TEST_F(TranscriptTest, ReplaceStoresSegmentsAndOneSpeakerPerLabelInByteOrder) {
    const auto m = add("m");
    const std::vector<TranscriptSegment> segs{segment("others_2", 0, 10, "a"), segment("me", 10, 20, "b"),
                                              segment("others_10", 20, 30, "c"), segment("me", 30, 40, "d")};
    must(replace_transcript(db(), m, segs));
    // Labels sort as bytes, not as numbers: "others_10" precedes "others_2" because '1' is less
    // than '2'. The two "me" segments share one speaker row.
    EXPECT_EQ(speakers_of(m), "me=Me;others_10=Speaker 10;others_2=Speaker 2;");
    EXPECT_EQ(transcript_of(m), "others_2[0-10]a|me[10-20]b|others_10[20-30]c|me[30-40]d|");
    // quote() turns SQL NULL into the text NULL. Without it the concatenation would itself be NULL
    // and could not show that both columns are unset.
    EXPECT_EQ(text("SELECT quote(confidence) || quote(words) FROM transcript_segments LIMIT 1"), "NULLNULL");

    // Give the speaker rows a person, a custom name and a clip, so that the next replace has
    // something to lose. The people row goes in first because speakers.person_id refers to it.
    exec(
        fmt::format("INSERT INTO people (id, name, created_at, updated_at) VALUES (5, 'Ann', 'x', 'x');"
                    "UPDATE speakers SET person_id = 5, display_name = 'Ann', clip_path = 'clips/me.wav' "
                    "WHERE meeting_id = {}",
                    m));
    // A replace rebuilds speakers from the new labels alone: "me" is back to its default name with
    // no person or clip, although the same label existed before, and the "others" rows are gone.
    must(replace_transcript(db(), m, std::vector{segment("me", 0, 5, "again")}));
    EXPECT_EQ(speakers_of(m), "me=Me;");

    // An empty list is a valid replacement that clears both the segments and their speakers.
    must(replace_transcript(db(), m, {}));
    EXPECT_EQ(transcript_of(m), "");
    EXPECT_EQ(speakers_of(m), "");
}

TEST_F(TranscriptTest, AFailedReplaceKeepsTheEarlierTranscript) {
    const auto m = add("m");
    must(replace_transcript(db(), m, std::vector{segment("me", 0, 10, "kept")}));
    fail_inserts_of("transcript_segments", "text");
    // The first new segment is harmless and the second is the one meant to fail, so the error
    // comes after work has been done. The old segment and its speaker must still be there, and no
    // "others" speaker may remain, which takes a rollback of the whole replace.
    const auto r = replace_transcript(
        db(), m, std::vector{segment("others", 0, 5, "fine"), segment("me", 5, 9, "boom")});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Sqlite);
    EXPECT_EQ(transcript_of(m), "me[0-10]kept|");
    EXPECT_EQ(speakers_of(m), "me=Me;");
}

TEST_F(TranscriptTest, ReplaceStoresEveryValueAsBound) {
    const auto m = add("m");
    // 9'007'199'254'740'993 is 2^53 + 1, which a double cannot hold. If the times passed through
    // floating point they would come back as neighbouring even numbers, and the equality check
    // below would fail.
    auto s = segment("others_1", 9'007'199'254'740'993, 9'007'199'254'740'995, "\xC3\xA4pfel 0.1");
    s.confidence = 0.1f;
    s.words = std::vector<Word>{{"\xC3\xA4pfel", 1, 2, 0.25f}};
    must(replace_transcript(db(), m, std::vector{s, segment("me", 0, 1, "")}));
    // Absent confidence and words must be stored as NULL, while the empty text of the second
    // segment must still be stored as text.
    EXPECT_EQ(
        text(
            "SELECT group_concat(typeof(start_ms) || typeof(end_ms) || typeof(text) || typeof(confidence) || "
            "typeof(words), ',') FROM transcript_segments ORDER BY id"),
        "integerintegertextrealtext,integerintegertextnullnull");
    // The comparison runs inside SQLite on bound values, so no formatting or parsing can hide a
    // difference. The confidence is the float 0.1f widened to double, which is not equal to the
    // double 0.1.
    const auto same = peek_.query_row(
        "SELECT start_ms = ?1 AND end_ms = ?2 AND confidence = ?3 FROM transcript_segments WHERE text = ?4",
        brund::sqlite::int64_column0, s.start_ms, s.end_ms, static_cast<double>(0.1f), s.text);
    EXPECT_EQ(same.value_or(0), 1);
    // The words column holds compact JSON with its keys in alphabetical order and non-ASCII
    // letters left unescaped. A change of key names or order breaks this exact match.
    EXPECT_EQ(text("SELECT words FROM transcript_segments WHERE confidence IS NOT NULL"),
              "[{\"confidence\":0.25,\"endMs\":2,\"startMs\":1,\"text\":\"\xC3\xA4pfel\"}]");
}

TEST_F(TranscriptTest, RenameOnlyWhileTheDefaultNameStands) {
    const auto m = add("m");
    must(replace_transcript(db(), m, std::vector{segment("me", 0, 10, "x")}));
    // The first rename finds the default "Me" and reports true. The second finds the name already
    // changed, reports false and leaves it alone; neither outcome is an error.
    EXPECT_TRUE(must(rename_speaker_if_unchanged(db(), m, "me", "Ann")));
    EXPECT_FALSE(must(rename_speaker_if_unchanged(db(), m, "me", "Bob")));
    // Naming a label that has no speaker row succeeds but must not create one.
    must(set_speaker_name(db(), m, "nobody", "Zed"));
    EXPECT_EQ(speakers_of(m), "me=Ann;");
}

TEST_F(TranscriptTest, EnsureSpeakerRowAddsOnce) {
    const auto m = add("m");
    // Both calls run in one transaction, so the second must notice the row the first has just
    // added. It succeeds without a duplicate, and the default name is built from the number in the
    // label.
    ASSERT_TRUE(db().write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(ensure_speaker_row(c, m, "others_3"));
        return ensure_speaker_row(c, m, "others_3");
    }));
    EXPECT_EQ(speakers_of(m), "others_3=Speaker 3;");
}

// One merge: which segments to join, and the resulting transcript followed by the words column of
// the surviving row.
struct MergeCase {
    const char* name;
    std::vector<int> picks;  // positions among the stored segments
    const char* expected;
};
void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

class MergeSegments : public TranscriptTest, public ::testing::WithParamInterface<MergeCase> {};

// The four segments overlap and differ in their words: a and d have some, b has an empty list and
// c has none. Segment d is inserted last but starts second, so insertion order and start order
// differ.
TEST_P(MergeSegments, MergesIntoTheEarliestSegment) {
    const auto m = add("m");
    auto a = segment("me", 0, 1000, "a");
    a.words = std::vector<Word>{{"a", 0, 900, std::nullopt}};
    auto b = segment("others", 1000, 1500, "");
    b.words = std::vector<Word>{};
    auto c = segment("me", 2000, 3000, "c");
    auto d = segment("others", 100, 400, "d");  // starts early, ends early
    d.words = std::vector<Word>{{"d", 100, 400, 0.5f}};
    must(replace_transcript(db(), m, std::vector{a, b, c, d}));
    // Stored ids in insertion order: a, b, c, d.
    const auto ids = ids_of(m);  // in start order: a, d, b, c
    // Maps insertion positions back to ids. Start order is a, d, b, c, so d, pick 3, is found at
    // ids[1]. Picks must stay within 0 to 3, since the lookup below has no bounds check.
    const std::vector<std::int64_t> by_insert{ids[0], ids[2], ids[3], ids[1]};
    std::vector<std::int64_t> chosen;
    for (int p : GetParam().picks) chosen.push_back(by_insert[p]);
    must(merge_transcript_segments(db(), m, chosen));
    auto out = transcript_of(m);
    // The merged row keeps the id of the earliest segment. The cases shown pick a, which starts at
    // 0, so ids[0] is the row to inspect.
    const auto words =
        text(fmt::format("SELECT quote(words) FROM transcript_segments WHERE id = {}", ids[0]));
    EXPECT_EQ(out + " words=" + words, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSegments,
    ::testing::Values(
        MergeCase{"TwoSpacesAroundAnEmptyText", {2, 1, 0}, "me[0-3000]a  c|others[100-400]d| words=NULL"},
        MergeCase{"LargerEndKeptAndWordsJoined",
                  {3, 0},
                  "me[0-1000]a d|others[1000-1500]|me[2000-3000]c| "
                  "words='[{\"endMs\":900,\"startMs\":0,\"text\":\"a\"},"
                  "{\"confidence\":0.5,\"endMs\":400,\"startMs\":100,\"text\":\"d\"}]'"},
        MergeCase{"SingleIdRewritesItself",
                  {0},
                  "me[0-1000]a|others[100-400]d|others[1000-1500]|me[2000-3000]c| "
                  "words='[{\"endMs\":900,\"startMs\":0,\"text\":\"a\"}]'"}),
    brund::test::CaseName());

TEST_F(TranscriptTest, MergeRefusesRepeatsUnknownIdsAndOtherMeetings) {
    const auto m = add("m");
    const auto other = add("other");
    must(replace_transcript(db(), m, std::vector{segment("me", 0, 10, "a"), segment("me", 10, 20, "b")}));
    must(replace_transcript(db(), other, std::vector{segment("me", 0, 10, "z")}));
    const auto mine = ids_of(m);
    const auto theirs = ids_of(other);
    // The refused lists are an empty one, a repeated id, an id of no row, a mix of two meetings
    // and a single id from the other meeting. They share one error text, and neither transcript
    // may change.
    const std::vector<std::vector<std::int64_t>> refused{
        {}, {mine[0], mine[0]}, {mine[0], 9999}, {mine[0], theirs[0]}, {theirs[0]}};
    for (const auto& ids : refused) {
        const auto r = merge_transcript_segments(db(), m, ids);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "invalid merge");
    }
    EXPECT_EQ(transcript_of(m), "me[0-10]a|me[10-20]b|");
    EXPECT_EQ(transcript_of(other), "me[0-10]z|");
}

// One split: the segment to store, how many whitespace-separated tokens go to the first part, and
// the outcome. An empty words list here means the segment is stored without word times.
struct SplitCase {
    const char* name;
    std::int64_t start, end;
    const char* text;
    std::vector<Word> words;
    std::size_t before;
    const char* expected;  // transcript after the split, or the error text
};
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitSegment : public TranscriptTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitSegment, SplitsAtTheTokenBoundary) {
    const auto& c = GetParam();
    const auto m = add("m");
    auto s = segment("others_1", c.start, c.end, c.text);
    s.confidence = 0.75f;
    if (!c.words.empty()) s.words = c.words;
    must(replace_transcript(db(), m, std::vector{s}));
    const auto id = ids_of(m)[0];
    const auto r = split_transcript_segment(db(), m, id, c.before);
    // A refused split is compared by its error text. If a split fails unexpectedly, the comparison
    // still fails the test, because the message will not match the expected transcript.
    if (!r) {
        EXPECT_EQ(r.error().message(), c.expected);
        return;
    }
    EXPECT_EQ(transcript_of(m), c.expected);
    // The first part keeps the original id and the second gets the new id that the call returns.
    // Both the order and the returned value matter to callers that hold on to ids. The confidence
    // is copied to the new row; 0.75 is exact in binary, so testing for equality works.
    EXPECT_EQ(ids_of(m)[0], id);
    EXPECT_EQ(ids_of(m)[1], *r);
    EXPECT_EQ(count(fmt::format("SELECT confidence = 0.75 FROM transcript_segments WHERE id = {}", *r)), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitSegment,
    ::testing::Values(
        SplitCase{"ByCharacters", 0, 1000, "ab  cd", {}, 1, "others_1[0-333]ab|others_1[333-1000]cd|"},
        SplitCase{
            "ByCharactersSingleSpace", 0, 1000, "ab cd", {}, 1, "others_1[0-400]ab|others_1[400-1000]cd|"},
        SplitCase{"ThreeWords",
                  0,
                  3000,
                  "one two\nthree",
                  {},
                  1,
                  "others_1[0-692]one|others_1[692-3000]two three|"},
        SplitCase{"ByWordTimes",
                  1000,
                  2000,
                  "a b",
                  {{"a", 1000, 1500, {}}, {"b", 1600, 2000, {}}},
                  1,
                  "others_1[1000-1550]a|others_1[1550-2000]b|"},
        SplitCase{"ByWordTimesTruncated",
                  1000,
                  2000,
                  "a b",
                  {{"a", 1000, 1501, {}}, {"b", 1600, 2000, {}}},
                  1,
                  "others_1[1000-1550]a|others_1[1550-2000]b|"},
        SplitCase{"ClampedIntoTheSegment",
                  1000,
                  2000,
                  "a b",
                  {{"a", 0, 10, {}}, {"b", 10, 20, {}}},
                  1,
                  "others_1[1000-1001]a|others_1[1001-2000]b|"},
        SplitCase{"BeforeFirstToken", 0, 3000, "one two three", {}, 0, "invalid split point"},
        SplitCase{"PastLastToken", 0, 3000, "one two three", {}, 3, "invalid split point"},
        SplitCase{"TooShort", 1000, 1001, "one two", {}, 1, "invalid split point"}),
    brund::test::CaseName());

TEST_F(TranscriptTest, SplitRefusesAnotherMeetingsSegment) {
    const auto m = add("m");
    const auto other = add("other");
    must(replace_transcript(db(), other, std::vector{segment("me", 0, 1000, "a b")}));
    // The id exists, but under another meeting, and is reported just like an id that does not
    // exist.
    const auto r = split_transcript_segment(db(), m, ids_of(other)[0], 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "segment not found");
    EXPECT_EQ(transcript_of(other), "me[0-1000]a b|");
}

TEST_F(TranscriptTest, TextEditsDropTheEmbeddingAndStayInTheMeeting) {
    const auto m = add("m");
    const auto other = add("other");
    auto s = segment("me", 0, 10, "old");
    s.words = std::vector<Word>{{"old", 0, 10, {}}};
    must(replace_transcript(db(), m, std::vector{s}));
    must(replace_transcript(db(), other, std::vector{segment("me", 0, 10, "theirs")}));
    const auto id = ids_of(m)[0];
    exec(fmt::format("INSERT INTO segment_embeddings VALUES ({}, 'e', x'0000803f')", id));

    // An embedding computed from the old text no longer describes the new one, so the edit must
    // remove it.
    must(set_segment_text(db(), m, id, "new"));
    EXPECT_EQ(transcript_of(m), "me[0-10]new|");
    EXPECT_EQ(count("SELECT COUNT(*) FROM segment_embeddings"), 0);
    EXPECT_NE(text(fmt::format("SELECT words FROM transcript_segments WHERE id = {}", id)), "NULL");

    // An id of no row is accepted and changes nothing, whereas an id that belongs to another
    // meeting is an error.
    must(set_segment_text(db(), m, 12345, "nothing"));
    const auto r = set_segment_text(db(), m, ids_of(other)[0], "hijack");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(transcript_of(other), "me[0-10]theirs|");
}

TEST_F(TranscriptTest, RelabelChangesOnlyTheNamedMeeting) {
    const auto m = add("m");
    const auto other = add("other");
    must(replace_transcript(db(), m, std::vector{segment("me", 0, 10, "a"), segment("me", 10, 20, "b")}));
    must(replace_transcript(db(), other, std::vector{segment("me", 0, 10, "z")}));
    const std::vector<std::int64_t> first{ids_of(m)[0]};
    // Relabelling creates the speaker row for the new label if there is none, and leaves the other
    // segment and its speaker as they were.
    must(relabel_segments(db(), m, first, "others_4"));
    EXPECT_EQ(transcript_of(m), "others_4[0-10]a|me[10-20]b|");
    EXPECT_EQ(speakers_of(m), "me=Me;others_4=Speaker 4;");

    // One foreign id rejects the whole list. The valid id beside it keeps its label, and no
    // "others_5" speaker may be left over.
    const std::vector<std::int64_t> mixed{ids_of(m)[1], ids_of(other)[0]};
    const auto r = relabel_segments(db(), m, mixed, "others_5");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(transcript_of(m), "others_4[0-10]a|me[10-20]b|");
    EXPECT_EQ(transcript_of(other), "me[0-10]z|");
    EXPECT_EQ(speakers_of(m), "me=Me;others_4=Speaker 4;");

    // Even with no segments to change, the speaker row for the label is added.
    must(relabel_segments(db(), m, {}, "others_9"));
    EXPECT_EQ(speakers_of(m), "me=Me;others_4=Speaker 4;others_9=Speaker 9;");
}

TEST_F(TranscriptTest, EditsTakeIdListsOfAnyLength) {
    const auto m = add("m");
    const auto other = add("other");
    must(replace_transcript(db(), m, std::vector{segment("me", 0, 10, "a"), segment("me", 10, 20, "b")}));
    must(replace_transcript(db(), other, std::vector{segment("me", 0, 10, "z")}));
    // Past SQLite's limit on host parameters (32766, or 250000 as Debian
    // builds it); ids of no row change nothing.
    auto ids = ids_of(m);
    // The filler ids start at 1'000'000, far above the few real rows, so they cannot match a
    // segment by accident. The two real ids count towards the 300'000.
    for (std::int64_t i = 0; ids.size() < 300'000; ++i) ids.push_back(1'000'000 + i);

    must(relabel_segments(db(), m, ids, "others_1"));
    EXPECT_EQ(transcript_of(m), "others_1[0-10]a|others_1[10-20]b|");

    std::map<std::int64_t, std::string> assignments;
    for (const auto id : ids) assignments[id] = "others_2";
    must(apply_recomputed_speakers(db(), m, assignments, {}));
    EXPECT_EQ(transcript_of(m), "others_2[0-10]a|others_2[10-20]b|");

    // Merging is stricter than relabelling: ids of no row make it fail instead of being passed
    // over.
    const auto merged = merge_transcript_segments(db(), m, ids);
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().message(), "invalid merge");

    // The foreign id sits at the very end, so a check that covers just the first part of a long
    // list would miss it.
    ids.back() = ids_of(other)[0];
    const auto foreign = relabel_segments(db(), m, ids, "others_3");
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().message(), "segment not found");
    EXPECT_EQ(transcript_of(m), "others_2[0-10]a|others_2[10-20]b|");
    EXPECT_EQ(transcript_of(other), "me[0-10]z|");
}

TEST_F(TranscriptTest, EditPlanRelabelsDeletesAndInserts) {
    const auto m = add("m");
    const auto other = add("other");
    must(replace_transcript(db(), m, std::vector{segment("me", 0, 10, "a"), segment("me", 10, 20, "b")}));
    must(replace_transcript(db(), other, std::vector{segment("me", 0, 10, "z")}));
    const auto ids = ids_of(m);
    // One plan relabels the first segment, deletes the second and inserts a replacement at the
    // same times. The "me" speaker row stays although no segment uses it any more.
    TranscriptEditPlan plan;
    plan.relabels[ids[0]] = "others_1";
    plan.deleted_segment_ids = {ids[1]};
    plan.new_segments = {segment("others_2", 10, 20, "B")};
    must(apply_transcript_text_edit(db(), m, plan));
    EXPECT_EQ(transcript_of(m), "others_1[0-10]a|others_2[10-20]B|");
    EXPECT_EQ(speakers_of(m), "me=Me;others_1=Speaker 1;others_2=Speaker 2;");

    TranscriptEditPlan foreign;
    foreign.deleted_segment_ids = {ids_of(other)[0]};
    EXPECT_FALSE(apply_transcript_text_edit(db(), m, foreign).has_value());
    EXPECT_EQ(transcript_of(other), "me[0-10]z|");
}

TEST_F(TranscriptTest, RecomputedSpeakersReplaceAllButMe) {
    const auto m = add("m");
    must(replace_transcript(db(), m,
                            std::vector{segment("me", 0, 10, "a"), segment("others", 10, 20, "b"),
                                        segment("others", 20, 30, "c")}));
    // Give "me" a name and embedding of its own, so that overwriting either would show up below.
    exec(fmt::format(
        "UPDATE speakers SET display_name = 'Myself', voice_embedding = x'01020304' WHERE label = 'me'"));
    const auto ids = ids_of(m);
    std::map<std::int64_t, std::string> assignments{{ids[1], "others_1"}, {ids[2], "others_2"}};
    // The entry for "me" must be ignored, both name and embedding. "others_2" is assigned to a
    // segment but has no entry here, so it gets its default name, and the old "others" row
    // disappears.
    const std::vector<RecomputedSpeaker> speakers{
        {std::nullopt, "me", "Ignored", std::vector<float>{9.0f}},
        {std::nullopt, "others_1", "Ann", std::vector<float>{1.0f}}};
    must(apply_recomputed_speakers(db(), m, assignments, speakers));
    EXPECT_EQ(transcript_of(m), "me[0-10]a|others_1[10-20]b|others_2[20-30]c|");
    EXPECT_EQ(speakers_of(m), "me=Myself;others_1=Ann;others_2=Speaker 2;");
    EXPECT_EQ(must(fetch_speaker_embedding(db(), m, "others_1")), std::vector<float>{1.0f});
    EXPECT_EQ(text("SELECT hex(voice_embedding) FROM speakers WHERE label = 'me'"), "01020304");

    // With no assignments the speaker list is still replaced: "others_1" and "others_2" go,
    // "others_7" arrives and "me" is kept.
    must(apply_recomputed_speakers(db(), m, {},
                                   std::vector<RecomputedSpeaker>{{std::nullopt, "others_7", "Gus", {}}}));
    EXPECT_EQ(speakers_of(m), "me=Myself;others_7=Gus;");
}

}  // namespace
}  // namespace norv

/*
 * Checks how meetings, transcripts, summaries, action items and embeddings are read back from an
 * SQLite database. Tests put rows in through the fixture's add, or through raw SQL in exec where a
 * column needs an exact value, and then call a fetch function. A fetch answers with either a value
 * or a StorageError; a row that is not there counts as a value, given as nullopt or an empty
 * container. The last tests use a handle without connections and one that only reads, to pin down
 * which error kind comes back.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>

#include "brund-test/case_name.h"
#include "integrity_internal.h"
#include "repo_fixture.h"

namespace norv {
namespace {

using test::must;

class ReadTest : public test::RepoTest {};

TEST(SqlPlaceholders, JoinsMarksWithCommas) {
    EXPECT_EQ(sql_placeholders(0), "");
    EXPECT_EQ(sql_placeholders(1), "?");
    EXPECT_EQ(sql_placeholders(3), "?, ?, ?");
}

// The stored text goes into the uuid column and the asked text to the lookup; found says whether
// the two must meet.
struct UuidCase {
    const char* stored;
    const char* asked;
    bool found;
};
void PrintTo(const UuidCase& c, std::ostream* os) {
    *os << c.stored << " <- " << c.asked;
}

class FindByUuid : public test::RepoTest, public ::testing::WithParamInterface<UuidCase> {};

TEST_P(FindByUuid, MatchesCanonicalUuidsInAnyCaseAndOtherTextExactly) {
    const auto& c = GetParam();
    const auto id = add("m");
    // Setting the column in SQL keeps the letter case exactly as the case gives it. The text
    // stands between single quotes, so a case must not contain one.
    exec(fmt::format("UPDATE meetings SET uuid = '{}' WHERE id = {}", c.stored, id));
    const auto found = must(find_meeting_by_uuid(db(), c.asked));
    EXPECT_EQ(found.has_value(), c.found);
    if (c.found) {
        EXPECT_EQ(*found, id);
    }
}

// The first two cases swap which side is upper case, so folding only the asked text would not be
// enough. The last two move the first hyphen from index 8 to index 9: still 36 characters, but no
// longer grouped 8-4-4-4-12, so they match only when the letter case agrees.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindByUuid,
    ::testing::Values(
        UuidCase{"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        UuidCase{"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e", true},
        UuidCase{"Legacy-Id", "Legacy-Id", true}, UuidCase{"Legacy-Id", "LEGACY-ID", false},
        // 36 characters but a "g": compared byte for byte.
        UuidCase{"0f8fad5b-d9cb-469f-a165-70867728950g", "0F8FAD5B-D9CB-469F-A165-70867728950G", false},
        UuidCase{"0f8fad5bd-9cb-469f-a165-70867728950e", "0f8fad5bd-9cb-469f-a165-70867728950e", true},
        UuidCase{"0f8fad5bd-9cb-469f-a165-70867728950e", "0F8FAD5BD-9CB-469F-A165-70867728950E", false}),
    brund::test::CaseName());

// The second text has the 32 hex digits without hyphens and the third is one digit short at 35
// characters. Both give nullopt instead of a repaired value.
TEST(CanonicalUuid, LowerCasesOnlyTheCanonicalForm) {
    EXPECT_EQ(canonical_uuid("0F8FAD5B-D9CB-469F-A165-70867728950E"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(canonical_uuid("0F8FAD5BD9CB469FA16570867728950E"), std::nullopt);
    EXPECT_EQ(canonical_uuid("0f8fad5b-d9cb-469f-a165-70867728950"), std::nullopt);
}

TEST_F(ReadTest, MissingRowsAreAbsentNotErrors) {
    EXPECT_EQ(must(fetch_meeting(db(), 42)), std::nullopt);
    EXPECT_EQ(must(fetch_person(db(), 42)), std::nullopt);
    EXPECT_EQ(must(fetch_action_item(db(), 42)), std::nullopt);
    EXPECT_EQ(must(fetch_latest_summary(db(), 42)), std::nullopt);
    EXPECT_EQ(must(fetch_webhook_config(db(), "nope")), std::nullopt);
    EXPECT_EQ(must(fetch_meeting_uuid(db(), 42)), std::nullopt);
    EXPECT_TRUE(must(fetch_segments(db(), 42)).empty());
}

// The repeated id collapses into one entry and 99 has no row, so three ids give a map of size 1.
TEST_F(ReadTest, MeetingsByIdsAnswerEachMeetingOnce) {
    const auto a = add("a");
    EXPECT_TRUE(must(fetch_meetings_by_ids(db(), {})).empty());
    const std::vector<std::int64_t> ids{a, a, 99};
    const auto map = must(fetch_meetings_by_ids(db(), ids));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(a).title, "a");
}

// Past SQLite's limit on host parameters (32766, or 250000 as Debian builds
// it), with repeats and ids of no row.
std::vector<std::int64_t> long_id_list(std::initializer_list<std::int64_t> known) {
    std::vector<std::int64_t> ids(known);
    ids.insert(ids.end(), known);
    ids.push_back(std::numeric_limits<std::int64_t>::max());
    ids.push_back(std::numeric_limits<std::int64_t>::min());
    // The size ends the loop, not i. Three known ids take 6 places and the two extremes 2, so i
    // runs from 0 to 299,991. Starting at 1,000,000 keeps the fillers clear of the low ids a fresh
    // database hands out.
    for (std::int64_t i = 0; ids.size() < 300'000; ++i) ids.push_back(1'000'000 + i);
    return ids;
}

// One list serves three lookups on different tables. A segment id may equal a meeting id, which
// does no harm because the expected results stay the same.
TEST_F(ReadTest, IdListsOfAnyLengthAreAnsweredWhole) {
    const auto a = add("a");
    const auto b = add("b");
    // Only b gets a uuid, so the uuid lookup below must leave a out of its map rather than return
    // it with empty text.
    exec(fmt::format("UPDATE meetings SET uuid = 'uuid-b' WHERE id = {}", b));
    must(replace_transcript(db(), a, std::vector{test::segment("me", 0, 1, "x")}));
    const auto segment_id = *must(fetch_segments(db(), a)).at(0).id;
    must(store_segment_embeddings(db(), "small", IdMap<std::vector<float>>{{segment_id, {1.0f}}}));

    const auto ids = long_id_list({a, b, segment_id});
    const auto meetings = must(fetch_meetings_by_ids(db(), ids));
    ASSERT_EQ(meetings.size(), 2u);
    EXPECT_EQ(meetings.at(a).title, "a");
    EXPECT_EQ(meetings.at(b).title, "b");
    EXPECT_EQ(must(fetch_meeting_uuids(db(), ids)), (IdMap<std::string>{{b, "uuid-b"}}));
    EXPECT_EQ(must(fetch_segment_embeddings(db(), "small", ids)),
              (IdMap<std::vector<float>>{{segment_id, {1.0f}}}));

    EXPECT_TRUE(must(fetch_meeting_uuids(db(), {})).empty());
    EXPECT_TRUE(must(fetch_segment_embeddings(db(), "small", {})).empty());
}

// The second meeting is added with a title only, so the test relies on the fixture's default start
// being later than 2025-01-01 09:00.
TEST_F(ReadTest, MeetingsComeNewestFirst) {
    auto older = test::meeting_record("older");
    older.started_at = test::at("2025-01-01 09:00:00.000");
    add(older);
    add("newer");
    const auto all = must(fetch_meetings(db()));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].title, "newer");
}

TEST_F(ReadTest, SegmentsComeByStartThenId) {
    const auto m = add("m");
    // Ids are given by hand to force a tie: 7 and 3 both start at 500, so the lower id puts 'b'
    // before 'c', and 9 comes first because it starts at 0. The rows go in as c, b, a, so plain
    // insertion order would fail.
    exec(fmt::format(
        "INSERT INTO transcript_segments (id, meeting_id, speaker_label, start_ms, end_ms, text) VALUES "
        "(7, {0}, 'me', 500, 900, 'c'), (3, {0}, 'me', 500, 600, 'b'), (9, {0}, 'me', 0, 100, 'a')",
        m));
    std::string order;
    for (const auto& s : must(fetch_segments(db(), m))) order += s.text;
    EXPECT_EQ(order, "abc");
}

// The newest summary is inserted between the other two, so taking the first or the last row
// inserted would give the wrong one.
TEST_F(ReadTest, LatestSummaryIsTheNewestGenerated) {
    const auto m = add("m");
    exec(
        fmt::format("INSERT INTO summaries (meeting_id, template, markdown, model, generated_at) VALUES "
                    "({0}, 't', 'old', 'x', '2025-01-01 10:00:00.000'), ({0}, 't', 'new', 'x', '2025-02-01 "
                    "10:00:00.000'),"
                    "({0}, 't', 'mid', 'x', '2025-01-15 10:00:00.000')",
                    m));
    EXPECT_EQ(must(fetch_latest_summary(db(), m))->markdown, "new");
}

TEST_F(ReadTest, ItemsWithoutMeetingOnlyInTheFullList) {
    const auto m = add("m");
    exec(
        fmt::format("INSERT INTO action_items (meeting_id, kind, text) VALUES ({}, 'task', 'with'), (NULL, "
                    "'task', 'own')",
                    m));
    EXPECT_EQ(must(fetch_action_items(db(), m)).size(), 1u);
    EXPECT_EQ(must(fetch_all_action_items(db())).size(), 2u);
}

// An empty string in the column counts as no uuid in both the single and the list lookup, so
// callers need not test for empty text.
TEST_F(ReadTest, EmptyUuidReadsAsNone) {
    const auto m = add("m");
    exec(fmt::format("UPDATE meetings SET uuid = '' WHERE id = {}", m));
    EXPECT_EQ(must(fetch_meeting_uuid(db(), m)), std::nullopt);
    const std::vector<std::int64_t> ids{m};
    EXPECT_TRUE(must(fetch_meeting_uuids(db(), ids)).empty());
}

// SQLite itself ignores case in table names, but this check does not. A view sits in the same
// schema listing as the tables and still must not count as one.
TEST_F(ReadTest, TableExistsOnlyForTablesOfThatExactName) {
    EXPECT_TRUE(must(table_exists(db(), "meetings")));
    EXPECT_FALSE(must(table_exists(db(), "MEETINGS")));
    EXPECT_FALSE(must(table_exists(db(), "index_speakers_on_meeting_id")));
    exec("CREATE VIEW meeting_titles AS SELECT title FROM meetings");
    EXPECT_FALSE(must(table_exists(db(), "meeting_titles")));
}

// A start time that cannot be decoded fails the call instead of giving a shorter list, so a caller
// never mistakes a partial list for the whole. The error has the Sqlite kind although the SQL
// itself ran.
TEST_F(ReadTest, OneUnreadableRowFailsTheWholeList) {
    add("good");
    exec(
        "INSERT INTO meetings (title, started_at, template, created_at) VALUES ('bad', 'not a date', 'g', "
        "'x')");
    const auto all = fetch_meetings(db());
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().kind(), StorageError::Kind::Sqlite);
    EXPECT_NE(all.error().message().find("could not decode a date"), std::string::npos);
}

// Even a read reports ReadOnly here, so that kind does not prove that a write was tried.
TEST_F(ReadTest, AHandleWithoutConnectionsFailsReadOnly) {
    const auto none = test::closed_handle();
    const auto r = fetch_meetings(none);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), StorageError::Kind::ReadOnly);
}

TEST_F(ReadTest, AReadOnlyHandleReadsButRefusesWrites) {
    add("m");
    const auto ro = test::read_only_handle(path());
    EXPECT_EQ(must(fetch_meetings(ro)).size(), 1u);
    const auto w = insert_meeting(ro, test::meeting_record("x"));
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind(), StorageError::Kind::ReadOnly);
}

}  // namespace
}  // namespace norv

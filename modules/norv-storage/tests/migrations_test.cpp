/*
 * Runs the schema migrations against real SQLite databases and checks both the resulting schema
 * and the data carried through. The central test stops at each earlier step, fills in rows which
 * that schema allows, migrates to the end and compares with a database migrated from nothing.
 * Further tests cover which migrations run or are refused, the rollback of a failing one, the
 * steps that create uuids and screenshot files, and the constraints of the final schema. Tests
 * that start midway insert their rows between two run_migrations calls, because later steps change
 * the columns available.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <ostream>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "migrations_internal.h"
#include "rows_internal.h"
#include "test_support.h"

namespace norv {
namespace {

namespace sq = brund::sqlite;
using test::must;

// Flattens the schema into one comparable string. Sorting by name makes the result independent of
// the order in which objects were created, and coalesce covers the automatic indexes, whose sql is
// NULL.
std::string schema_of(Connection& c) {
    auto rows = c.query_all(
        "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_master ORDER BY name",
        sq::text_column0);
    std::string out;
    for (auto& r : *rows) out += r + "\n";
    return out;
}

// Dereferences the result unchecked, so the query has to succeed and return a row.
std::int64_t count(Connection& c, const std::string& sql) {
    return *c.query_row(sql, sq::int64_column0);
}

// Returns the first column's bytes, or the error text in angle brackets, so a failing query
// appears in the comparison's output instead of ending the test program.
std::string text(Connection& c, const std::string& sql) {
    auto r = c.query_row(
        sql, [](const sq::Row& row) -> sq::Result<std::string> { return std::string(row.raw_bytes(0)); });
    return r ? *r : fmt::format("<{}>", r.error().text());
}

// Rows a user could have stored with the schema of `step` migrations.
void seed(Connection& c, std::size_t step) {
    // Throws on failure, so the test stops there instead of checking a half-filled database.
    auto exec = [&](const std::string& sql) {
        auto r = c.execute_batch(sql);
        if (!r) throw std::runtime_error(r.error().text() + " in " + sql);
    };
    exec(
        "INSERT INTO meetings (id, title, started_at, template, created_at) VALUES "
        "(1, 'Standup', '2025-01-31 14:05:09.250', 'general', '2025-01-31 14:05:09.250'),"
        "(2, 'Shopping list', '2025-02-01 08:00:00.000', 'general', '2025-02-01 08:00:00.000')");
    exec(
        "INSERT INTO transcript_segments (meeting_id, speaker_label, start_ms, end_ms, text) VALUES "
        "(1, 'me', 0, 1000, 'the quarterly numbers look fine'), (1, 'others', 1000, 2000, 'agreed')");
    exec(
        "INSERT INTO summaries (meeting_id, template, markdown, model, generated_at) VALUES "
        "(1, 'general', '# Notes', 'm', '2025-01-31 15:00:00.000')");
    exec(
        "INSERT INTO action_items (id, meeting_id, kind, text) VALUES (1, 1, 'task', 'send the numbers'), "
        "(2, 2, 'task', 'buy milk'), (3, 1, 'decision', 'dropped later')");
    // Leaves 2 as the highest stored id although 3 was used. A table that merely takes the highest
    // id plus one would hand out 3 again, which the test checks for after the migration.
    exec("DELETE FROM action_items WHERE id = 3");
    exec("INSERT INTO speakers (meeting_id, label, display_name) VALUES (1, 'me', 'Me')");
    if (step >= 4) {
        // 256 floats of an earlier embedding model, and a current one.
        exec(
            "INSERT INTO people (id, name, created_at, updated_at, voice_embedding) VALUES "
            "(1, 'Old Model', '2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000', zeroblob(1024)),"
            "(2, 'Ann', '2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000', x'0000803f00000040')");
        // Links the speaker to Ann, so that the test can tell whether the reference survives the
        // rebuilding of tables.
        exec("UPDATE speakers SET person_id = 2");
    }
    // From step 15 on the rows are stored with their source count. For steps 4 to 14 the column is
    // not filled here, and the migrations must arrive at the same count by themselves.
    if (step >= 15) exec("UPDATE people SET voice_sources = 1 WHERE voice_embedding IS NOT NULL");
    if (step >= 18) exec("UPDATE meetings SET kind = 'note' WHERE id = 2");
    // Image bytes are stored in the table only in this range of steps; step 20 moves them to
    // files.
    if (step >= 17 && step < 20) {
        exec(
            "INSERT INTO meeting_screenshots (id, meeting_id, timestamp_ms, png_data) VALUES (5, 1, 1500, "
            "x'89504e47')");
    }
}

struct StepCase {
    std::size_t step;  // migrations applied before the fixture is filled
};
void PrintTo(const StepCase& c, std::ostream* os) {
    *os << "after_" << c.step;
}

class MigrationFromStep : public testing::TestWithParam<StepCase> {};

// Migrates one database straight to the end and another in two parts with seeded rows in between,
// then expects equal schemas and intact rows. The expectations branch on step, because what the
// migrations fill in depends on whether the rows were there before the migration concerned ran.
TEST_P(MigrationFromStep, ReachesTheCurrentSchemaWithDataIntact) {
    const std::size_t step = GetParam().step;
    brund::test::TempDir dir;
    auto fresh = test::open_plain((dir / "fresh.sqlite").string());
    ASSERT_TRUE(run_migrations(fresh, latest_migration));

    auto c = test::open_plain((dir / "norv.sqlite").string());
    // Enforcement is on during the migrations, so a table rebuild that let deletes cascade would
    // lose seeded child rows.
    ASSERT_TRUE(c.execute_batch("PRAGMA foreign_keys = ON"));
    // The list counts from zero: step 1 stops after element 0.
    ASSERT_TRUE(run_migrations(c, migration_list()[step - 1].identifier));
    EXPECT_EQ(must(applied_migrations(c)).size(), step);
    seed(c, step);
    auto run = run_migrations(c, latest_migration);
    ASSERT_TRUE(run) << run.error().message();

    EXPECT_EQ(schema_of(c), schema_of(fresh));
    EXPECT_EQ(count(c, "SELECT count(*) FROM grdb_migrations"), 24);
    EXPECT_FALSE(must(has_pending_migrations(c)));

    // The columns are named in full, since meeting_from_row reads a whole meeting from this row.
    auto meeting = c.query_row(
        "SELECT id, title, app_source, started_at, ended_at, duration_seconds, template, "
        "language, summary_model, created_at, status, recording_path, attendees, "
        "inter_track_offset_ms, uuid, seeded_speaker_names, kind, processing_stage, "
        "processing_error, attempted_transcription_engine FROM meetings WHERE id = 1",
        meeting_from_row);
    ASSERT_TRUE(meeting) << meeting.error().message();
    EXPECT_EQ(meeting->title, "Standup");
    EXPECT_EQ(meeting->status, MeetingStatus::Ready);
    // 1738332309 is 2025-01-31 14:05:09 UTC, and the .250 becomes 250,000,000 nanoseconds.
    EXPECT_EQ(meeting->started_at, (brund::UtcTime{1738332309, 250'000'000}));
    // The seed never sets a uuid. Rows stored before step 12 get one from that migration, while
    // later rows keep NULL.
    if (step < 12) {
        ASSERT_TRUE(meeting->uuid);
        EXPECT_EQ(meeting->uuid->size(), 36u);
    }
    // The seeded segment must be searchable whether it was stored before or after the search index
    // came into being.
    EXPECT_EQ(count(c, "SELECT count(*) FROM segments_fts WHERE segments_fts MATCH 'quarterly'"), 1);
    // For items stored before step 22 the rebuild takes the time from the item's meeting and the
    // source from its kind. Item 2 therefore becomes "note" only from step 18 on, where the seed
    // could mark meeting 2 as a note.
    EXPECT_EQ(text(c,
                   "SELECT group_concat(id || ':' || source || ':' || coalesce(created_at, '-'), ' ') FROM "
                   "action_items"),
              // Items stored after the rebuild get their source and time from the writer.
              step >= 22   ? "1:meeting:- 2:meeting:-"
              : step >= 18 ? "1:meeting:2025-01-31 14:05:09.250 2:note:2025-02-01 08:00:00.000"
                           : "1:meeting:2025-01-31 14:05:09.250 2:meeting:2025-02-01 08:00:00.000");
    // Ids of deleted items are never handed out again.
    ASSERT_TRUE(c.execute("INSERT INTO action_items (meeting_id, kind, text) VALUES (1, 'task', 'new')"));
    // Ids 1 to 3 have been used, the last one by the deleted item.
    EXPECT_EQ(c.last_insert_rowid(), 4);
    if (step >= 4) {
        // The 1024-byte embedding is dropped and its source count ends at 0; Ann keeps her 8 bytes
        // and a count of 1.
        EXPECT_EQ(text(c,
                       "SELECT group_concat(name || ':' || coalesce(length(voice_embedding), 0) || ':' || "
                       "voice_sources, ' ') FROM people ORDER BY id"),
                  "Old Model:0:0 Ann:8:1");
        EXPECT_EQ(count(c, "SELECT person_id FROM speakers"), 2);
    }
    if (step >= 17 && step < 20) {
        // The folder is made beside the database file. Its name ends in the meeting id padded to
        // 12 digits, and the file name holds the time 1500 padded likewise, followed by the row id
        // 5.
        const auto folder = dir / "recordings" / "rec-00000000-0000-0000-0000-000000000001";
        EXPECT_EQ(text(c, "SELECT recording_path FROM meetings WHERE id = 1"), folder.string());
        EXPECT_EQ(text(c, "SELECT relative_path FROM meeting_screenshots WHERE id = 5"),
                  "screenshots/screenshot-000000001500-migrated-5.png");
        EXPECT_EQ(brund::test::read_file(folder / "screenshots" / "screenshot-000000001500-migrated-5.png"),
                  "\x89PNG");
    }
    EXPECT_TRUE(c.query_all("PRAGMA foreign_key_check", sq::text_column0)->empty());
}

// Steps 1 to 23. Zero would make the index step - 1 wrap around, and 24 would leave nothing to
// migrate.
std::vector<StepCase> all_steps() {
    std::vector<StepCase> out;
    for (std::size_t i = 1; i < 24; ++i) out.push_back({i});
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryEarlierStep, MigrationFromStep, testing::ValuesIn(all_steps()),
                         [](const auto& info) { return "after_" + std::to_string(info.param.step); });

TEST(Migrations, NewFileRunsAllInOrderAndASecondRunChangesNothing) {
    brund::test::TempDir dir;
    auto c = test::open_plain((dir / "a.sqlite").string());
    ASSERT_TRUE(run_migrations(c, latest_migration));
    auto applied = must(applied_migrations(c));
    ASSERT_EQ(applied.size(), 24u);
    EXPECT_EQ(applied.front(), "v1_schema");
    EXPECT_EQ(applied.back(), "v24_drop_wespeaker_voiceprints");
    const auto before = schema_of(c);
    // SQLite's running count of rows changed on this connection. If it stays equal, the second run
    // has written no rows, not even identical ones.
    const auto changes = sqlite3_total_changes64(c.raw());
    ASSERT_TRUE(run_migrations(c, latest_migration));
    EXPECT_EQ(sqlite3_total_changes64(c.raw()), changes);
    EXPECT_EQ(schema_of(c), before);
}

TEST(Migrations, AppliesOnlyTheMissingOnesInListOrder) {
    brund::test::TempDir dir;
    auto c = test::open_plain((dir / "a.sqlite").string());
    ASSERT_TRUE(run_migrations(c, "v10_custom_templates"));
    // v12 recorded without v11: v11 still runs, v12 is not applied again.
    ASSERT_TRUE(c.execute_batch("INSERT INTO grdb_migrations VALUES ('v12_brund_identity')"));
    ASSERT_TRUE(run_migrations(c, latest_migration));
    // The first count shows that v11 did run and the next that v12 did not, as its uuid column is
    // absent. The total is 10 applied at first, 1 recorded by hand and 13 applied now.
    EXPECT_EQ(
        count(c, "SELECT count(*) FROM pragma_table_info('meetings') WHERE name = 'inter_track_offset_ms'"),
        1);
    EXPECT_EQ(count(c, "SELECT count(*) FROM pragma_table_info('meetings') WHERE name = 'uuid'"), 0);
    EXPECT_EQ(count(c, "SELECT count(*) FROM grdb_migrations"), 24);
}

TEST(Migrations, UnknownAndLegacyIdentifiers) {
    brund::test::TempDir dir;
    auto c = test::open_plain((dir / "a.sqlite").string());
    ASSERT_TRUE(run_migrations(c, "v23_action_item_edited"));
    ASSERT_TRUE(c.execute_batch("INSERT INTO grdb_migrations VALUES ('v24_legacy_voiceprints')"));
    // The legacy name counts as known, so it does not make the file look like one from a newer
    // program. The next run still records the step under its current name.
    EXPECT_TRUE(must(unknown_applied_migrations(c)).empty());
    ASSERT_TRUE(run_migrations(c, latest_migration));
    EXPECT_EQ(
        count(c, "SELECT count(*) FROM grdb_migrations WHERE identifier = 'v24_drop_wespeaker_voiceprints'"),
        1);
    // Inserted in reverse, to show that the result comes back sorted.
    ASSERT_TRUE(c.execute_batch("INSERT INTO grdb_migrations VALUES ('v26_b'), ('v25_a')"));
    EXPECT_EQ(must(unknown_applied_migrations(c)), (std::vector<std::string>{"v25_a", "v26_b"}));
}

// The target is looked up before anything is written: the schema stays empty, without even the
// table that records migrations. The quote in the name shows that the message escapes it.
TEST(Migrations, UndefinedTargetExecutesNothing) {
    brund::test::TempDir dir;
    auto c = test::open_plain((dir / "a.sqlite").string());
    auto r = run_migrations(c, "v9\"x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "undefined migration: \"v9\\\"x\"");
    EXPECT_EQ(count(c, "SELECT count(*) FROM sqlite_master"), 0);
}

// Migrations only go forward, so an earlier target is an error and not a downgrade.
TEST(Migrations, TargetBehindTheFileIsRefused) {
    brund::test::TempDir dir;
    auto c = test::open_plain((dir / "a.sqlite").string());
    ASSERT_TRUE(run_migrations(c, "v5_speaker_embedding"));
    auto r = run_migrations(c, "v3_meeting_status");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "database is already migrated beyond migration \"v3_meeting_status\"");
}

TEST(Migrations, ForeignKeyViolationRollsBackThatMigrationOnly) {
    brund::test::TempDir dir;
    auto c = test::open_plain((dir / "a.sqlite").string());
    ASSERT_TRUE(c.execute_batch("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(run_migrations(c, "v21_meeting_context"));
    // An orphaned item only turns up once the rebuilt table is checked.
    ASSERT_TRUE(
        c.execute_batch("PRAGMA foreign_keys = OFF; INSERT INTO action_items (meeting_id, kind, text) "
                        "VALUES (99, 'task', 'orphan'); PRAGMA foreign_keys = ON;"));
    // Has to exist before the run, to catch the line logged during it.
    brund::test::LogCapture log;
    auto r = run_migrations(c, latest_migration);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "FOREIGN KEY constraint violation - from action_items to meetings");
    EXPECT_TRUE(log.contains("[error] Migration v22_task_sources failed: FOREIGN KEY constraint violation"));
    // v1 to v21 stay recorded. v22 is rolled back, and the run ends there without trying v23 or
    // v24.
    EXPECT_EQ(must(applied_migrations(c)).size(), 21u);
    // Enforcement must be on after a failure too, or later writes on this connection would go
    // unchecked.
    EXPECT_EQ(count(c, "PRAGMA foreign_keys"), 1);
}

TEST(Migrations, IdentityStepGivesEveryMeetingADistinctV4Uuid) {
    brund::test::TempDir dir;
    auto c = test::open_plain((dir / "a.sqlite").string());
    ASSERT_TRUE(run_migrations(c, "v11_meeting_inter_track_offset"));
    ASSERT_TRUE(
        c.execute_batch("INSERT INTO meetings (title, started_at, template, created_at) VALUES "
                        "('a', 0, 't', 0), ('b', 0, 't', 0), ('c', 0, 't', 0)"));
    ASSERT_TRUE(run_migrations(c, "v12_brund_identity"));
    auto uuids = *c.query_all("SELECT uuid FROM meetings", sq::text_column0);
    ASSERT_EQ(uuids.size(), 3u);
    std::set<std::string> distinct(uuids.begin(), uuids.end());
    EXPECT_EQ(distinct.size(), 3u);
    for (const auto& u : uuids) {
        EXPECT_EQ(u.size(), 36u);
        // In the 8-4-4-4-12 layout the version digit follows 8 + 1 + 4 + 1 = 14 characters, which
        // puts it at index 14.
        EXPECT_EQ(u[14], '4');
        // Holds only if the generated text is already in normal form.
        EXPECT_EQ(normalize_uuid(u), u);
    }
    // Reusing a stored uuid must fail, which shows that the step also makes the column unique.
    EXPECT_FALSE(
        c.execute("INSERT INTO meetings (title, started_at, template, created_at, uuid) VALUES "
                  "('d', 0, 't', 0, ?)",
                  uuids[0]));
}

// Stops just before the step that moves screenshots to files, with one meeting of kind note and no
// recording path. Each test adds its own screenshots and then runs v20.
class ScreenshotStep : public testing::Test {
protected:
    void SetUp() override {
        c = test::open_plain((dir / "norv.sqlite").string());
        ASSERT_TRUE(run_migrations(c, "v19_person_is_me"));
        ASSERT_TRUE(
            c.execute_batch("INSERT INTO meetings (id, title, started_at, template, created_at, kind) VALUES "
                            "(26, 'n', 0, 't', 0, 'note')"));
    }
    // Declared before the connection, so it is destroyed after it and outlives the open database.
    brund::test::TempDir dir;
    Connection c;
};

// Id 26 appears in the folder name as hexadecimal 1A, and the kind gives the prefix "note-". The
// sign counts towards the 12 places of the time: -5 becomes a minus and eleven digits.
TEST_F(ScreenshotStep, OneFolderPerMeetingNamedByKind) {
    ASSERT_TRUE(
        c.execute_batch("INSERT INTO meeting_screenshots (id, meeting_id, timestamp_ms, png_data) VALUES "
                        "(1, 26, -5, x'01'), (2, 26, 7, x'02')"));
    ASSERT_TRUE(run_migrations(c, "v20_screenshot_files"));
    const auto folder = dir / "recordings" / "note-00000000-0000-0000-0000-00000000001A";
    EXPECT_EQ(text(c, "SELECT recording_path FROM meetings"), folder.string());
    EXPECT_EQ(brund::test::read_file(folder / "screenshots" / "screenshot--00000000005-migrated-1.png"),
              "\x01");
    EXPECT_EQ(brund::test::read_file(folder / "screenshots" / "screenshot-000000000007-migrated-2.png"),
              "\x02");
}

TEST_F(ScreenshotStep, SameBytesAreReusedOtherBytesGetACounter) {
    // With a recording path already set, the step uses that folder and does not create one beside
    // the database.
    const auto folder = dir / "media";
    ASSERT_TRUE(c.execute("UPDATE meetings SET recording_path = ?", folder.string()));
    ASSERT_TRUE(
        c.execute_batch("INSERT INTO meeting_screenshots (id, meeting_id, timestamp_ms, png_data) VALUES "
                        "(1, 26, 1, x'aa'), (2, 26, 2, x'bb')"));
    // The first file already holds the bytes of screenshot 1, so its name is taken over. For
    // screenshot 2 both the plain name and the one ending in -1 hold other content, so the counter
    // goes on to -2.
    brund::test::write_file(folder / "screenshots" / "screenshot-000000000001-migrated-1.png", "\xaa");
    brund::test::write_file(folder / "screenshots" / "screenshot-000000000002-migrated-2.png", "other");
    brund::test::write_file(folder / "screenshots" / "screenshot-000000000002-migrated-2-1.png", "other too");
    ASSERT_TRUE(run_migrations(c, "v20_screenshot_files"));
    EXPECT_EQ(text(c, "SELECT group_concat(relative_path, ' ') FROM meeting_screenshots ORDER BY id"),
              "screenshots/screenshot-000000000001-migrated-1.png "
              "screenshots/screenshot-000000000002-migrated-2-2.png");
    EXPECT_EQ(brund::test::read_file(folder / "screenshots" / "screenshot-000000000002-migrated-2-2.png"),
              "\xbb");
    // Three files placed beforehand plus one new one: nothing was duplicated or removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "screenshots"), {}), 4);
}

// An in-memory database has no directory to put a new folder in. The step can still succeed if the
// meeting names its own folder, and otherwise fails with the id of the screenshot.
TEST(ScreenshotStepInMemory, NeedsAFolderOnlyWhenOneMustBeCreated) {
    for (bool with_path : {true, false}) {
        brund::test::TempDir dir;
        auto c = test::open_plain(":memory:");
        ASSERT_TRUE(run_migrations(c, "v19_person_is_me"));
        ASSERT_TRUE(
            c.execute("INSERT INTO meetings (id, title, started_at, template, created_at, recording_path) "
                      "VALUES (1, 'm', 0, 't', 0, ?)",
                      with_path ? std::optional<std::string>((dir / "m").string()) : std::nullopt));
        ASSERT_TRUE(
            c.execute_batch("INSERT INTO meeting_screenshots (id, meeting_id, timestamp_ms, png_data) "
                            "VALUES (9, 1, 0, x'01')"));
        auto r = run_migrations(c, "v20_screenshot_files");
        if (with_path) {
            EXPECT_TRUE(r) << r.error().message();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), "Screenshot 9 cannot migrate without a database file directory");
        }
    }
}

TEST(Schema, ConstraintsAndTriggersHold) {
    auto c = test::open_plain(":memory:");
    ASSERT_TRUE(c.execute_batch("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(run_migrations(c, latest_migration));
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO meetings (id, title, started_at, template, created_at, uuid) VALUES (1, 'a', 0, 't', 0, "
        "NULL), "
        "(2, 'b', 0, 't', 0, NULL), (3, 'c', 0, 't', 0, 'u');"
        "INSERT INTO transcript_segments (id, meeting_id, speaker_label, start_ms, end_ms, text) VALUES "
        "(1, 1, 'me', 0, 1, 'alpha'), (2, 2, 'me', 0, 1, 'beta');"
        "INSERT INTO segment_embeddings VALUES (1, 'm', x'00');"
        "INSERT INTO action_items (meeting_id, kind, text) VALUES (NULL, 'task', 'loose'), (1, 'task', "
        "'bound');"))
        << "NULL uuids may repeat, items without a meeting are valid";
    // Meeting 3 already holds 'u'.
    EXPECT_FALSE(c.execute(
        "INSERT INTO meetings (title, started_at, template, created_at, uuid) VALUES ('d', 0, 't', 0, 'u')"));
    // An update that leaves the text alone must not drop the segment from the search index or
    // enter it twice.
    ASSERT_TRUE(c.execute_batch("UPDATE transcript_segments SET speaker_label = 'x' WHERE id = 1"));
    EXPECT_EQ(count(c, "SELECT count(*) FROM segments_fts WHERE segments_fts MATCH 'alpha'"), 1);
    // A command to the search index written as an insert; the statement fails if the index finds
    // itself inconsistent.
    ASSERT_TRUE(c.execute_batch("INSERT INTO segments_fts(segments_fts) VALUES('integrity-check')"));
    // Deleting the meeting must reach its segment, then that segment's embedding and search entry,
    // and the item bound to it. The item without a meeting stays.
    ASSERT_TRUE(c.execute_batch("DELETE FROM meetings WHERE id = 1"));
    EXPECT_EQ(count(c, "SELECT count(*) FROM segment_embeddings"), 0);
    EXPECT_EQ(count(c, "SELECT count(*) FROM segments_fts WHERE segments_fts MATCH 'alpha'"), 0);
    EXPECT_EQ(text(c, "SELECT group_concat(text) FROM action_items"), "loose");
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO meeting_context_items (meeting_id, kind, timestamp_ms, source, external_id) "
        "VALUES (2, 'text', 0, 's', 'e')"));
    // Meeting, source and external id match the row just stored, while kind and time differ; the
    // insert must still be refused.
    EXPECT_FALSE(c.execute_batch(
        "INSERT INTO meeting_context_items (meeting_id, kind, timestamp_ms, source, external_id) "
        "VALUES (2, 'link', 1, 's', 'e')"));
}

}  // namespace
}  // namespace norv

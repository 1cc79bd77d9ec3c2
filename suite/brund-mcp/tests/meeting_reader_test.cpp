/*
 * Reads meetings from a real norv database and checks the JSON document that comes back, or the
 * error text in its place. The fixture creates the database with norv's own writer and a fixed
 * clock; rows the writer would not produce go in through a second, plain SQLite connection. Single
 * reads use meeting_read, while the tests of a long session keep one MeetingReader and change the
 * database beneath it. The last tests cover where the database is looked for and how a replaced
 * file is told from the old one.
 */
#include "brund-mcp/meeting_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "brund-graph/json_text.h"
#include "brund-json/json.h"
#include "brund-sqlite/sqlite.h"
#include "brund-support/text.h"
#include "brund-test/temp_dir.h"
#include "norv-core/time_text.h"
#include "norv-storage/open.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_transcripts.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using brund::test::write_file;
using json::Value;

// Takes the parsed value without a check, so the text must be a timestamp in the database's own
// form.
UtcTime at(std::string_view text) {
    return *norv::parse_db_timestamp(text);
}

// Folds both outcomes into one value, so a test can compare an error like a document. Text that is
// not JSON fails the test and gives null.
Value as_value(const std::expected<std::string, std::string>& read) {
    if (!read) return Value{{"error", read.error()}};
    auto value = json::parse(*read);
    EXPECT_TRUE(value) << *read;
    return value.value_or(Value());
}

// norv's meeting database, written by norv's own writer, in a temporary
// data folder named by NORV_DATA_DIR.
struct MeetingDb : ::testing::Test {
    TempDir dir;
    fs::path path = dir / "norv.sqlite";
    // Opened while the fixture is constructed, so dir and path have to be declared before it.
    norv::Database db = open();
    UtcTime now{1'750'000'000, 0};
    // The clock reads now at the time of the call, so time stands still unless a test moves it.
    // The lambda holds a pointer to the fixture, so env must not outlive it.
    Env env = Env::for_test({{"NORV_DATA_DIR", dir.path().string()}}).with_clock([this] { return now; });

    norv::Database open() {
        auto opened = norv::open_database(path.string(),
                                          norv::BackupSettings{dir / "backups", norv::pre_migration_stem, 2},
                                          "segments_fts");
        // Throws because gtest's ASSERT macros work in functions returning void only, and the
        // fixture has no usable state without a database.
        if (!opened) throw std::runtime_error(opened.error().message());
        opened->wait_integrity_result();
        return std::move(*opened);
    }
    // Uses started for the creation time as well. A failed insert throws from value() and ends the
    // test.
    std::int64_t add_meeting(std::string title, std::string started,
                             norv::MeetingKind kind = norv::MeetingKind::Meeting) {
        norv::Meeting m;
        m.title = std::move(title);
        m.started_at = at(started);
        m.created_at = m.started_at;
        m.template_id = "general";
        m.kind = kind;
        m.attendees = {"Ana", "Ben"};
        return norv::insert_meeting(db, m).value();
    }
    std::string uuid_of(std::int64_t id) { return norv::ensure_meeting_uuid(db, id).value(); }
    // Uses a connection of its own, as another program would, and can store values the writer's
    // functions have no way to express. A failed ASSERT here leaves this function but not the test
    // that called it.
    void exec(const std::string& sql) {
        auto plain = sqlite::Connection::open(path.string()).value();
        ASSERT_TRUE(plain.execute_batch(sql)) << sql;
    }
    // The document, or {"error": text} for what stood in the way.
    Value read(std::optional<std::string> reference = std::nullopt, std::int64_t offset = 0,
               std::int64_t limit = default_segment_page) {
        return as_value(meeting_read(env, {std::move(reference), offset, limit}));
    }
};

TEST_F(MeetingDb, WholeMeetingAsOneIndentedDocument) {
    const auto id = add_meeting("Kickoff", "2025-03-01 10:00:00.000");
    ASSERT_TRUE(norv::set_meeting_end(db, id, at("2025-03-01 10:30:00.000"), 1800));
    norv::TranscriptSegment s1, s2;
    // The segment that starts later is stored first, so the expected order can come from the start
    // times and not from the order of insertion.
    s1.speaker_label = "S1", s1.start_ms = 5000, s1.end_ms = 6000, s1.text = "second";
    s2.speaker_label = "S2", s2.start_ms = 0, s2.end_ms = 4000, s2.text = "first";
    const norv::TranscriptSegment segments[] = {s1, s2};
    ASSERT_TRUE(norv::replace_transcript(db, id, segments));
    norv::Summary summary;
    summary.meeting_id = id;
    summary.template_id = "general";
    summary.markdown = "# 11";
    summary.model = "m";
    summary.generated_at = at("2025-03-01 11:00:00.000");
    ASSERT_TRUE(norv::save_summary(db, id, summary, {}));
    // norv keeps one summary; older databases may hold several.
    exec("INSERT INTO summaries (meeting_id, template, markdown, model, generated_at) VALUES (" +
         std::to_string(id) + ", 'general', '# 13', 'm', '2025-03-01 13:00:00.000'), (" + std::to_string(id) +
         ", 'general', '# 12', 'm', '2025-03-01 12:00:00.000')");
    norv::ActionItem item;
    item.meeting_id = id;
    item.text = "Send deck";
    // An empty assignee is a value and shows up as an empty string; a NULL one leaves the member
    // out, as a later test checks.
    item.assignee = "";
    ASSERT_TRUE(norv::insert_action_item(db, item));
    const std::string uuid = uuid_of(id);

    // Calls the function itself because read() would parse the text and lose what is checked here:
    // the indent, the sorted keys and the missing final newline.
    const std::string text = meeting_read(env, {uuid}).value();
    EXPECT_TRUE(text.starts_with("{\n  \"actionItems\": [\n    {\n      \"assignee\": \"\",")) << text;
    EXPECT_FALSE(text.ends_with("\n"));
    const Value doc = json::parse(text).value();
    EXPECT_EQ(doc["title"], "Kickoff");
    EXPECT_EQ(doc["uuid"], uuid);
    EXPECT_EQ(doc["attendees"], Value::array({"Ana", "Ben"}));
    EXPECT_EQ(doc["durationSeconds"], 1800);
    EXPECT_TRUE(doc["endedAt"].is_string());
    EXPECT_EQ(
        doc["transcriptSegments"],
        (Value::array({Value{{"speaker", "S2"}, {"startMs", 0}, {"endMs", 4000}, {"text", "first"}},
                       Value{{"speaker", "S1"}, {"startMs", 5000}, {"endMs", 6000}, {"text", "second"}}})));
    EXPECT_EQ(doc["summary"],
              (Value{{"markdown", "# 13"}, {"model", "m"}, {"generatedAt", "2025-03-01 13:00:00.000"}}));
    EXPECT_EQ(
        doc["actionItems"],
        (Value::array({Value{{"kind", "task"}, {"text", "Send deck"}, {"assignee", ""}, {"done", false}}})));
    // The total appears when a transcript is given in part; this page holds both segments.
    EXPECT_FALSE(doc.contains("transcriptSegmentsTotal"));

    // The node's URN names the same meeting; the lookup is exact.
    EXPECT_EQ(read("brund:norv/meeting/" + uuid), doc);
    std::string upper = uuid;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(read(upper), (Value{{"error", "no meeting with uuid " + upper}}));
    // A URN with nothing after its prefix is an unknown meeting. It must not fall back to the
    // newest one, as a missing reference does.
    EXPECT_EQ(read("brund:norv/meeting/"), (Value{{"error", "no meeting with uuid "}}));
}

// The document is written member by member; its bytes must be exactly what
// the generic writer makes of the same value, whatever members are present.
TEST_F(MeetingDb, DocumentIsTheGenericIndentedFormByteForByte) {
    // Quotes, a line break and letters beyond ASCII in the title exercise the escaping of strings.
    const auto id = add_meeting("Plan \"Q3\"\n\u00e9t\u00e9", "2025-03-01 10:00:00.000");
    ASSERT_TRUE(norv::set_meeting_end(db, id, at("2025-03-01 10:30:00.000"), 1800));
    std::vector<norv::TranscriptSegment> segments(5);
    for (int i = 0; i < 5; ++i) {
        // Segments 0, 2 and 4 have an empty speaker, 1 and 3 have S1.
        segments[i].speaker_label = i % 2 ? "S1" : "";
        segments[i].start_ms = i * 1000;
        segments[i].end_ms = i * 1000 + 900;
        segments[i].text = "line " + std::to_string(i) + " \\ \t \u20ac";
    }
    ASSERT_TRUE(norv::replace_transcript(db, id, segments));
    const std::string sid = std::to_string(id);
    // Segment 3 starts at 3000 and gets a text whose second byte is not UTF-8 and a number as its
    // speaker, which the writer's types would not allow.
    exec(
        "UPDATE transcript_segments SET text = CAST(X'41FF' AS TEXT), speaker_label = 7 WHERE meeting_id "
        "= " +
        sid + " AND start_ms = 3000");
    exec("INSERT INTO summaries (meeting_id, template, markdown, model, generated_at) VALUES (" + sid +
         ", 'general', '# Notes\n- a', 'm', '2025-03-01 13:00:00.000')");
    // One item with an assignee and one with NULL, so the items differ in which members they have.
    exec("INSERT INTO action_items(meeting_id, kind, text, assignee, done) VALUES (" + sid +
         ", 'task', 'Send deck', 'Ana', 1), (" + sid + ", 'decision', 'Ship', NULL, 0)");
    const std::string uuid = uuid_of(id);
    struct Case {
        std::int64_t offset;
        std::int64_t limit;
    };
    // Of five segments, the first row takes all in one page, the next two stop short of the end,
    // and the last one has a single segment left at offset 4. The members about paging are thus
    // written in some documents and absent in others.
    const Case pages[] = {{0, default_segment_page}, {0, 2}, {2, 2}, {4, 2}};
    for (const auto& page : pages) {
        SCOPED_TRACE(std::to_string(page.offset) + "+" + std::to_string(page.limit));
        const auto read = meeting_read(env, {uuid, page.offset, page.limit});
        ASSERT_TRUE(read) << read.error();
        const std::string& text = *read;
        auto value = json::parse(text);
        ASSERT_TRUE(value) << text;
        std::string expected;
        // Parsing the text and writing it again with the generic writer gives the reference; any
        // difference in order, spacing or escaping shows up as unequal bytes.
        graph::json_write_pretty(expected, *value, {.pretty = true});
        EXPECT_EQ(text, expected);
    }
    const Value whole = read(uuid);
    // The end is 3 * 1000 + 900 = 3900. The number 7 is read as text, and the stray byte becomes
    // U+FFFD.
    EXPECT_EQ(whole["transcriptSegments"][3],
              (Value{{"endMs", 3900}, {"speaker", "7"}, {"startMs", 3000}, {"text", "A\uFFFD"}}));
}

// A session's reader keeps its connection, yet every call answers from what
// is on disk at that moment: rows norv wrote since the last call, and a
// file put in place of the old one under the same name.
TEST_F(MeetingDb, KeptReaderFollowsNewRowsAndAReplacedFile) {
    const auto id = add_meeting("First", "2025-01-01 10:00:00.000");
    // Lives through the changes below, unlike meeting_read, which is given no reader to reuse.
    MeetingReader reader;
    auto read_kept = [&] { return as_value(reader.read(env, {})); };
    EXPECT_EQ(read_kept()["transcriptSegments"], Value::array());

    std::vector<norv::TranscriptSegment> segments(3);
    for (int i = 0; i < 3; ++i) {
        segments[i].speaker_label = "S1";
        segments[i].start_ms = i * 1000;
        segments[i].end_ms = i * 1000 + 500;
        segments[i].text = "s" + std::to_string(i);
    }
    ASSERT_TRUE(norv::replace_transcript(db, id, segments));
    EXPECT_EQ(read_kept()["transcriptSegments"].size(), 3u);
    // A change that leaves the number of rows as it was and comes from a connection other than the
    // one that wrote them.
    exec("UPDATE meetings SET title = 'Renamed' WHERE id = " + std::to_string(id));
    EXPECT_EQ(read_kept()["title"], "Renamed");

    // Another database moved in under the same name, as a restored copy is,
    // once norv let go of the first one. Each copy is made whole first: its
    // rows checkpointed out of the write-ahead log into the file itself.
    TempDir data;
    const Env data_env = Env::for_test({{"NORV_DATA_DIR", data.path().string()}});
    // The writer's connection closes at the end of the inner block, so the plain one can then
    // empty the log and leave the write-ahead mode. What remains is a single file that can be
    // moved or copied without losing rows.
    auto write_database = [](const fs::path& file, std::string title) {
        {
            auto written = norv::open_database(
                file.string(),
                norv::BackupSettings{file.parent_path() / "backups", norv::pre_migration_stem, 2},
                "segments_fts");
            ASSERT_TRUE(written);
            written->wait_integrity_result();
            norv::Meeting m;
            m.title = std::move(title);
            m.started_at = at("2024-01-01 10:00:00.000");
            m.created_at = m.started_at;
            m.template_id = "general";
            ASSERT_TRUE(norv::insert_meeting(*written, m));
        }
        auto plain = sqlite::Connection::open(file.string()).value();
        ASSERT_TRUE(plain.execute_batch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE;"));
    };
    // What a restore does: the old file's log and index go with it.
    auto put_in_place = [&](const fs::path& from) {
        // Rows still in a log would be left behind by the rename, so the copy has to be without
        // one.
        ASSERT_FALSE(fs::exists(from.string() + "-wal"));
        fs::remove(data / "norv.sqlite-wal");
        fs::remove(data / "norv.sqlite-shm");
        // The new file has another inode. A connection still open on the old file would go on
        // reading its deleted content.
        fs::rename(from, data / "norv.sqlite");
    };
    write_database(data / "norv.sqlite", "Before");
    MeetingReader session;
    auto read_session = [&] { return as_value(session.read(data_env, {})); };
    EXPECT_EQ(read_session()["title"], "Before");
    TempDir other;
    write_database(other / "norv.sqlite", "Restored");
    put_in_place(other / "norv.sqlite");
    EXPECT_EQ(read_session()["title"], "Restored");

    // Copied over the old one in place: the same inode, other bytes.
    write_database(other / "copy.sqlite", "Copied");
    struct stat before {};
    ASSERT_EQ(::stat((data / "norv.sqlite").c_str(), &before), 0);
    // Overwrites the bytes within the existing file, so comparing inodes would miss this change;
    // the two stat calls around it make sure that this is really the case tested.
    fs::copy_file(other / "copy.sqlite", data / "norv.sqlite", fs::copy_options::overwrite_existing);
    struct stat after {};
    ASSERT_EQ(::stat((data / "norv.sqlite").c_str(), &after), 0);
    ASSERT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(read_session()["title"], "Copied");

    // An open connection could go on reading the file after its name is gone, so the reader has to
    // look at the path again before it answers.
    fs::remove(data / "norv.sqlite");
    EXPECT_EQ(read_session()["error"], "no norv database at " + (data / "norv.sqlite").string() +
                                           " \u2014 is norv installed/has it run at least once?");
}

// SQLite's own messages quote what the file holds; a damaged file's bytes
// reach the answer only as UTF-8, and so does an odd folder name.
TEST_F(MeetingDb, DamagedDatabaseAndOddPathsAnswerInUtf8) {
    add_meeting("M", "2025-01-01 10:00:00.000");
    // Plants a schema row whose name holds the byte 0xFF and whose CREATE TABLE statement breaks
    // off, so SQLite fails to read the schema and quotes the name in its message.
    exec(
        "PRAGMA writable_schema = ON; INSERT INTO sqlite_master VALUES ('table', CAST(X'41FF' AS TEXT), "
        "CAST(X'41FF' AS TEXT), 0, 'CREATE TABLE ' || CAST(X'41FF' AS TEXT) || ' (a');");
    const auto damaged = meeting_read(env, {});
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), "Error: malformed database schema (A\uFFFD) - incomplete input");

    // Linux file names may hold bytes that are not UTF-8. The folder is not created, so the path
    // comes back in the message about a missing database, with the byte replaced.
    const fs::path odd = dir / "odd\xff";
    const auto missing = meeting_read(Env::for_test({{"NORV_DATA_DIR", odd.string()}}), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no norv database at " + (dir / "odd\uFFFD" / "norv.sqlite").string() +
                                   " \u2014 is norv installed/has it run at least once?");
}

TEST_F(MeetingDb, NewestMeetingButNeverANoteWithoutAReference) {
    // With nothing but a note in the database the answer is an error, not the note.
    add_meeting("Note", "2025-05-01 10:00:00.000", norv::MeetingKind::Note);
    EXPECT_EQ(meeting_read(env, {}), std::unexpected(std::string("no meetings found")));
    add_meeting("Older", "2025-01-01 10:00:00.000");
    const auto newer = add_meeting("Newer", "2025-02-01 10:00:00.000");
    // Newer than both meetings, so picking by time alone would return it.
    add_meeting("Later note", "2025-06-01 10:00:00.000", norv::MeetingKind::Note);
    const Value doc = read();
    EXPECT_EQ(doc["title"], "Newer");
    // Lists without rows stay in the document as empty arrays, whereas the summary and the end of
    // the meeting are left out when absent.
    EXPECT_EQ(doc["transcriptSegments"], Value::array());
    EXPECT_EQ(doc["actionItems"], Value::array());
    EXPECT_FALSE(doc.contains("summary"));
    EXPECT_FALSE(doc.contains("endedAt"));
    EXPECT_FALSE(doc.contains("durationSeconds"));
    (void)newer;
}

TEST_F(MeetingDb, OddColumnsReadLenientlyAndWrongIntegersFailWhole) {
    const auto id = add_meeting("Odd", "2025-01-01 10:00:00.000");
    const std::string sid = std::to_string(id);
    struct Case {
        std::string sql;
        std::string key;
        Value expected;
    };
    // The rows change the same meeting one after another, each checked by its own key. A list with
    // one entry that is no string gives an empty list and not the part that could be read. A null
    // in the last column means that the key must be missing.
    const Case lenient[] = {
        {"UPDATE meetings SET attendees = '[\"a\", 1]' WHERE id = " + sid, "attendees", Value::array()},
        {"UPDATE meetings SET attendees = 'Ana, Ben' WHERE id = " + sid, "attendees", Value::array()},
        {"UPDATE meetings SET uuid = '' WHERE id = " + sid, "uuid", Value()},
        {"UPDATE meetings SET title = 42 WHERE id = " + sid, "title", "42"},
        {"UPDATE meetings SET title = CAST(X'41FF42' AS TEXT) WHERE id = " + sid, "title", "A\uFFFDB"},
    };
    for (const auto& c : lenient) {
        SCOPED_TRACE(c.sql);
        exec(c.sql);
        const Value doc = read();
        if (c.expected.is_null()) {
            EXPECT_FALSE(doc.contains(c.key));
        } else {
            EXPECT_EQ(doc[c.key], c.expected);
        }
    }
    // A done value other than 0 counts as done, here 2, and the NULL assignee leaves no member
    // behind.
    exec("INSERT INTO action_items(meeting_id, kind, text, assignee, done) VALUES (" + sid +
         ", 'task', 't', NULL, 2)");
    const Value items = read()["actionItems"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (Value{{"kind", "task"}, {"text", "t"}, {"done", true}}));

    // SQLite keeps text in an integer column when it does not look like a number. A start time of
    // that sort fails the whole read, where odd text columns above were tolerated.
    exec("INSERT INTO transcript_segments(meeting_id, speaker_label, start_ms, end_ms, text) VALUES (" + sid +
         ", 'S1', 'soon', 10, 'x')");
    const Value failed = read();
    ASSERT_TRUE(failed.contains("error"));
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with("Error: ")) << failed;
    // The error stands alone; no half-filled document comes with it.
    EXPECT_EQ(failed.size(), 1u);
}

TEST_F(MeetingDb, LongTranscriptsComeInPages) {
    const auto id = add_meeting("Long", "2025-01-01 10:00:00.000");
    std::vector<norv::TranscriptSegment> segments(7);
    for (int i = 0; i < 7; ++i) {
        segments[i].speaker_label = "S1";
        segments[i].start_ms = i * 1000;
        segments[i].end_ms = i * 1000 + 500;
        // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        segments[i].text = "s" + std::to_string(i);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    }
    ASSERT_TRUE(norv::replace_transcript(db, id, segments));
    // Reduces a document to its segment texts, so that a page can be compared as a list.
    auto texts = [](const Value& doc) {
        std::vector<std::string> out;
        for (const auto& s : doc["transcriptSegments"]) out.push_back(s["text"]);
        return out;
    };
    const Value first = read(std::nullopt, 0, 3);
    EXPECT_EQ(texts(first), (std::vector<std::string>{"s0", "s1", "s2"}));
    EXPECT_EQ(first["transcriptSegmentsTotal"], 7);
    // The offset to ask for next: 0 + 3, with four of the seven segments still to come.
    EXPECT_EQ(first["transcriptNextOffset"], 3);
    const Value last = read(std::nullopt, 6, 3);
    EXPECT_EQ(texts(last), (std::vector<std::string>{"s6"}));
    EXPECT_EQ(last["transcriptSegmentsTotal"], 7);
    // The page starts at 6 and holds one segment, which reaches the total of 7, so no further
    // offset is offered.
    EXPECT_FALSE(last.contains("transcriptNextOffset"));
    // A page is never longer than the cap, whatever is asked.
    EXPECT_EQ(read(std::nullopt, -5, 0)["transcriptSegments"].size(), 1u);
    EXPECT_EQ(read(std::nullopt, 0, max_segment_page + 1)["transcriptSegments"].size(), 7u);
}

TEST_F(MeetingDb, MigrationMarkerYoungerThanThirtySecondsKeepsTheReaderAway) {
    add_meeting("M", "2025-01-01 10:00:00.000");
    const fs::path marker = dir / "norv.sqlite.migrating";
    const Value migrating{{"error", "norv database is migrating right now \u2014 retry in a few seconds"}};
    struct Case {
        std::string text;
        bool blocks;
    };
    // The fixed clock makes the edge exact. The first marker is 0.75 seconds old and blocks; one
    // of exactly 30 seconds no longer does, nor one of 30.5. A time in the future blocks too,
    // white space around the number is allowed, and text that gives no usable number does not
    // block.
    const Case cases[] = {
        {std::to_string(now.seconds - 1) + ".25", true},
        {" " + std::to_string(now.seconds + 100) + "\n", true},
        {std::to_string(now.seconds - 30), false},
        {std::to_string(now.seconds - 31) + ".5", false},
        {"soon", false},
        {"", false},
        {"NaN", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(marker, c.text);
        const Value doc = read();
        if (c.blocks) {
            EXPECT_EQ(doc, migrating);
        } else {
            EXPECT_EQ(doc["title"], "M");
        }
    }
}

// norv's writer records its migrations; these queries know norv's schema up
// to meeting_schema_migration. A new migration of norv's fails here until the
// queries were checked against it and the number raised.
TEST_F(MeetingDb, SchemaOfALaterMigrationThanTheQueriesKnowIsRefused) {
    add_meeting("M", "2025-01-01 10:00:00.000");
    auto plain = sqlite::Connection::open(path.string()).value();
    const auto recorded = plain.query_all("SELECT identifier FROM grdb_migrations", sqlite::text_column0);
    ASSERT_TRUE(recorded);
    int latest = 0;
    // Takes the number after the v, as in v12_name, where atoi stops at the underscore, and keeps
    // the largest. Identifiers of another form do not count.
    for (const std::string& identifier : *recorded)
        if (identifier.starts_with('v')) latest = std::max(latest, std::atoi(identifier.c_str() + 1));
    EXPECT_EQ(latest, meeting_schema_migration) << "norv's writer has a migration these queries do not know";

    MeetingReader reader;
    // The reader has read once before the new migrations appear, so a check made just when the
    // connection is opened would not be enough.
    EXPECT_EQ(as_value(reader.read(env, {}))["title"], "M");
    const std::string later = "v" + std::to_string(meeting_schema_migration + 1) + "_later";
    const std::string much_later = "v" + std::to_string(meeting_schema_migration + 10) + "_much_later";
    // x_other has no number to compare, so it is neither refused nor named in the message.
    exec("INSERT INTO grdb_migrations VALUES ('" + later + "'), ('" + much_later + "'), ('x_other')");
    const Value refused{{"error", "norv database was written by a newer norv (unknown migrations: " + later +
                                      ", " + much_later + ") \u2014 update brund-mcp to read it"}};
    EXPECT_EQ(as_value(reader.read(env, {})), refused);
    EXPECT_EQ(read(), refused);
    exec("DELETE FROM grdb_migrations WHERE identifier IN ('" + later + "', '" + much_later + "')");
    // The refusal is not remembered: once the unknown rows are gone, the same reader answers
    // again.
    EXPECT_EQ(as_value(reader.read(env, {}))["title"], "M");
}

// A read that fails ends its transaction and lets go of the connection: what
// norv writes next is seen, and its log can be checkpointed in full.
TEST_F(MeetingDb, FailedReadLeavesNoTransactionOpen) {
    const auto id = add_meeting("Old", "2025-01-01 10:00:00.000");
    MeetingReader reader;
    // A first good read, so that the failing one can meet a connection the reader has kept.
    EXPECT_EQ(as_value(reader.read(env, {}))["title"], "Old");
    exec("INSERT INTO transcript_segments(meeting_id, speaker_label, start_ms, end_ms, text) VALUES (" +
         std::to_string(id) + ", 'S1', 'soon', 10, 'x')");
    const Value failed = as_value(reader.read(env, {}));
    ASSERT_TRUE(failed.contains("error")) << failed;

    exec("DELETE FROM transcript_segments");
    add_meeting("New", "2025-02-01 10:00:00.000");
    auto plain = sqlite::Connection::open(path.string()).value();
    const auto busy = plain.query_row("PRAGMA wal_checkpoint(TRUNCATE)", sqlite::int64_column0);
    ASSERT_TRUE(busy);
    EXPECT_EQ(*busy, 0) << "a reader holds the log";
    // TRUNCATE cuts the log to zero bytes once its content is in the database file.
    EXPECT_EQ(fs::file_size(dir / "norv.sqlite-wal"), 0u);
    EXPECT_EQ(as_value(reader.read(env, {}))["title"], "New");
}

TEST(MeetingDbPath, EmptyDataDirCountsAsUnset) {
    struct Case {
        Env::Variables variables;
        fs::path expected;
    };
    // The data folder named for norv comes first and holds the file directly; the other two add a
    // norv folder. A relative XDG_DATA_HOME is passed over, and the path is then built from HOME.
    const Case cases[] = {
        {{{"NORV_DATA_DIR", "/data"}, {"XDG_DATA_HOME", "/xdg"}}, "/data/norv.sqlite"},
        {{{"NORV_DATA_DIR", ""}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/norv/norv.sqlite"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/norv/norv.sqlite"},
    };
    for (const auto& c : cases) EXPECT_EQ(meeting_db_path(Env::for_test(c.variables)), c.expected);
}

TEST(MeetingDbPath, MissingDatabaseIsAnErrorAndNothingIsCreated) {
    TempDir dir;
    const auto env = Env::for_test({{"NORV_DATA_DIR", dir.path().string()}});
    const std::string expected = "no norv database at " + (dir / "norv.sqlite").string() +
                                 " \u2014 is norv installed/has it run at least once?";
    EXPECT_EQ(meeting_read(env, {}), std::unexpected(expected));
    // SQLite creates a missing file when it is opened for writing in the usual way; looking for a
    // database must not leave an empty one for norv to find.
    EXPECT_EQ(brund::test::names_in(dir.path()), std::vector<std::string>{});
}

// A file made after the old one was deleted can come back with its inode
// number, size and times (within their granularity): described by every stat
// field of the old file, the new one is still another, by its file handle.
TEST(FileStamp, ANewFileWithAllTheOldStatFieldsIsAnother) {
    TempDir dir;
    const fs::path file = dir / "norv.sqlite";
    write_file(file, std::string(4096, 'a'));
    // Kept from before the deletion, to be handed in for the new file as well.
    struct stat old {};
    ASSERT_EQ(::stat(file.c_str(), &old), 0);
    const FileStamp old_stamp = FileStamp::of(file, old);
    fs::remove(file);
    write_file(file, std::string(4096, 'a'));
    // Pairs the new file's path with the old file's stat data, which imitates a complete match
    // without having to get the inode number reused.
    const FileStamp lookalike = FileStamp::of(file, old);
    EXPECT_FALSE(lookalike == old_stamp);
    // Two stamps of the same file with the same data are equal, so the difference above comes from
    // the file and not from taking the stamp twice.
    EXPECT_TRUE(lookalike == FileStamp::of(file, old));
}

}  // namespace
}  // namespace brund::mcp

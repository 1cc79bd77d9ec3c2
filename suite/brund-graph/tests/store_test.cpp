/*
 * Tests how the suite's SQLite stores are opened, migrated and laid out, and how dates are read
 * from and written to their columns. Store tests work in a temporary folder of their own, take the
 * connection's guard through lock() to reach the database, and look at the schema, the rows or the
 * files beside the store. The migration tests open one path repeatedly with a changed list, so
 * each result depends on what the earlier open recorded.
 */
#include "brund-graph/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <type_traits>

#include "brund-graph/log.h"
#include "brund-test/case_name.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "store_internal.h"

namespace brund::graph {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;

// Only lock() makes a guard, so no guard unlocks a mutex nobody locked.
static_assert(!std::is_constructible_v<StoreConnection::Guard, StoreConnection&>);
static_assert(!std::is_convertible_v<StoreConnection&, StoreConnection::Guard>);

// Leaves out SQLite's automatic indexes and the helper tables behind nodes_fts, but not
// sqlite_sequence, which callers must expect. kind is pasted into the SQL, so pass a plain
// literal.
std::set<std::string> names(sqlite::Connection& db, const char* kind) {
    auto s = db.prepare(std::string("SELECT name FROM sqlite_master WHERE type = '") + kind +
                        "' AND name NOT LIKE 'sqlite_autoindex%' AND name NOT LIKE 'nodes_fts_%'")
                 .value();
    std::set<std::string> out;
    while (s.step().value()) out.insert(s.row().as_text(0));
    return out;
}

// The migration test reads this list by position and so relies on the names being sorted.
std::vector<std::string> backups(const fs::path& dir) {
    return brund::test::names_in(dir / "backups");
}

TEST(CoreStoreOpen, FirstOpenCreatesThePrivateSchema) {
    TempDir dir;
    brund::test::EnvLog log;
    auto store = CoreStore::open(log.env, dir.path()).value();
    // Zeroed first, so that a failed stat leaves mode 0 and fails the comparison below.
    struct stat st {};
    stat(store.path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Once the open returns, the migration marker must be gone. A new store held no data before
    // its migrations, so no backup is made either.
    EXPECT_FALSE(fs::exists(dir / "core.sqlite.migrating"));
    EXPECT_TRUE(backups(dir.path()).empty());
    auto guard = store.connection->lock().value();
    EXPECT_EQ(
        names(guard.db(), "table"),
        (std::set<std::string>{"contacts", "organizations", "engagements", "edges", "event_log", "meta",
                               "action_registry", "action_queue", "grdb_migrations", "sqlite_sequence"}));
    EXPECT_EQ(names(guard.db(), "index"),
              (std::set<std::string>{"idx_edges_from", "idx_edges_to", "idx_action_queue_state"}));
    auto s = guard.db().prepare("SELECT key || '=' || value FROM meta").value();
    ASSERT_TRUE(s.step().value());
    EXPECT_EQ(s.row().as_text(0), "minSeq=0");
    EXPECT_FALSE(s.step().value());
    EXPECT_EQ(log.size(), 0u);
}

TEST(CoreStoreOpen, SchemaDefaultsAndKeys) {
    TempDir dir;
    auto store = CoreStore::open(Env::for_test(), dir.path()).value();
    auto guard = store.connection->lock().value();
    sqlite::Connection& db = guard.db();
    // An edge is unique by its ends and its relation, not by its id: row 2 repeats a, b, with and
    // is refused, while row 3 differs in the relation and is taken.
    ASSERT_TRUE(db.execute_batch("INSERT INTO edges VALUES ('1','a','b','with',NULL,'norv','t')"));
    EXPECT_FALSE(db.execute_batch("INSERT INTO edges VALUES ('2','a','b','with',NULL,'norv','t')"));
    EXPECT_TRUE(db.execute_batch("INSERT INTO edges VALUES ('3','a','b','about',NULL,'norv','t')"));
    ASSERT_TRUE(db.execute_batch("INSERT INTO event_log(type,urn,app,ts) VALUES ('x','u','norv','t')"));
    ASSERT_TRUE(db.execute_batch("INSERT INTO event_log(type,urn,app,ts) VALUES ('x','u','norv','t')"));
    // Deleting the highest number must not free it: the next event gets 3, so a reader that has
    // seen 2 cannot mistake a new event for it.
    ASSERT_TRUE(db.execute_batch("DELETE FROM event_log WHERE seq = 2"));
    ASSERT_TRUE(db.execute_batch("INSERT INTO event_log(type,urn,app,ts) VALUES ('x','u','norv','t')"));
    ASSERT_TRUE(db.execute_batch(
        "INSERT INTO action_queue(id,actionId,createdAt,updatedAt) VALUES ('q','a','t','t')"));
    auto s = db.prepare(
                   "SELECT (SELECT group_concat(seq || payloadJSON) FROM event_log), "
                   "(SELECT state || paramsJSON FROM action_queue)")
                 .value();
    ASSERT_TRUE(s.step().value());
    EXPECT_EQ(s.row().as_text(0), "1{},3{}");
    EXPECT_EQ(s.row().as_text(1), "pending{}");
}

// A store an older program made gets the type index when this one opens it,
// and the search's filter on types reads the index, not the table.
TEST(ProjectionStoreOpen, AnOlderStoreGetsTheTypeIndexTheSearchFiltersBy) {
    TempDir dir;
    ASSERT_TRUE(store_open_migrate(Env::for_test(), dir / "wesk.projection.sqlite",
                                   projection_migrations().first(1)));
    auto store = ProjectionStore::open(Env::for_test(), dir.path(), SuiteApp::Wesk).value();
    auto guard = store.connection->lock().value();
    // Column 3 of the plan is its readable detail. A covering index supplies the rowid itself, so
    // the table is not touched.
    auto plan = guard.db()
                    .prepare(
                        "EXPLAIN QUERY PLAN SELECT rowid FROM nodes WHERE type IN "
                        "(SELECT value FROM json_each('[\"task\"]'))")
                    .value();
    std::string details;
    while (plan.step().value()) details += plan.row().as_text(3) + "\n";
    EXPECT_NE(details.find("USING COVERING INDEX idx_nodes_type"), std::string::npos) << details;
}

TEST(ProjectionStoreOpen, FullTextIndexFollowsTheRows) {
    TempDir dir;
    auto store = ProjectionStore::open(Env::for_test(), dir.path(), SuiteApp::Norv).value();
    EXPECT_EQ(store.path, dir / "norv.projection.sqlite");
    auto guard = store.connection->lock().value();
    sqlite::Connection& db = guard.db();
    // count(*) gives one row even when nothing matches, so the result of the step can be dropped.
    auto hits = [&](const char* word) {
        auto s =
            db.prepare(std::string("SELECT count(*) FROM nodes_fts WHERE nodes_fts MATCH '") + word + "'")
                .value();
        (void)s.step();
        return sqlite3_column_int(s.raw(), 0);
    };
    ASSERT_TRUE(
        db.execute_batch("INSERT INTO nodes(urn,type,app,title,searchText,updatedAt) VALUES "
                         "('u','t','norv','x','alpha','t')"));
    ASSERT_TRUE(
        db.execute_batch("INSERT INTO nodes(urn,type,app,title,updatedAt) VALUES ('v','t','norv','x','t')"));
    EXPECT_EQ(hits("alpha"), 1);
    // An update must take the old word out as well as put the new one in, or alpha would still
    // find the row.
    ASSERT_TRUE(db.execute_batch("UPDATE nodes SET searchText = 'beta' WHERE urn = 'u'"));
    EXPECT_EQ(hits("alpha"), 0);
    EXPECT_EQ(hits("beta"), 1);
    ASSERT_TRUE(db.execute_batch("DELETE FROM nodes WHERE urn = 'u'"));
    EXPECT_EQ(hits("beta"), 0);
}

TEST(Migrations, ANewMigrationCopiesFirstAndKeepsTwoCopies) {
    TempDir dir;
    fs::path path = dir / "core.sqlite";
    std::vector<StoreMigration> list(core_migrations().begin(), core_migrations().end());
    ASSERT_TRUE(store_open_migrate(Env::for_test(), path, list));
    fs::create_directories(dir / "backups");
    // Copies with old dates imitate earlier runs. The third belongs to another store, to show that
    // thinning goes by the store's name.
    brund::test::write_file(dir / "backups" / "core.pre-20000101T000000Z.sqlite", "old");
    brund::test::write_file(dir / "backups" / "core.pre-20010101T000000Z.sqlite", "old");
    brund::test::write_file(dir / "backups" / "other.pre-19990101T000000Z.sqlite", "keep");
    list.push_back({"core-v4", "CREATE TABLE extra (x TEXT)"});
    brund::test::EnvLog log;
    ASSERT_TRUE(store_open_migrate(log.env, path, list));
    auto files = backups(dir.path());
    ASSERT_EQ(files.size(), 3u);
    // With the new copy core has three, and the oldest, from 2000, goes; the file of other is
    // older still and stays. The times in the names sort as text in date order, so comparing names
    // compares ages.
    EXPECT_EQ(files[0], "core.pre-20010101T000000Z.sqlite");
    EXPECT_TRUE(files[1].starts_with("core.pre-20") && files[1] > files[0]);
    EXPECT_EQ(files[2], "other.pre-19990101T000000Z.sqlite");
    EXPECT_EQ(log.size(), 0u);

    // An older program version opens the newer store: it works on, and says
    // so only when it had migrations of its own to apply.
    ASSERT_TRUE(store_open_migrate(log.env, path, core_migrations()));
    EXPECT_EQ(log.count("forward-only"), 0);
}

TEST(Migrations, AFailingMigrationKeepsTheEarlierOnes) {
    TempDir dir;
    fs::path path = dir / "p.sqlite";
    // The second statement does not parse, so a is applied and b fails. In one shared transaction
    // a would be lost too.
    std::vector<StoreMigration> list{{"a", "CREATE TABLE a (x)"}, {"b", "CREATE TABLE broken ("}};
    auto r = store_open_migrate(Env::for_test(), path, list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), GraphErrorKind::Sqlite);
    list[1].sql = "CREATE TABLE b (x)";
    // This open must run b alone: repeating a would fail, because its table already exists.
    auto db = store_open_migrate(Env::for_test(), path, list).value();
    auto s = db->prepare("SELECT group_concat(identifier) FROM grdb_migrations").value();
    (void)s.step();
    EXPECT_EQ(s.row().as_text(0), "a,b");
}

TEST(StoreOpen, AFolderThatCannotBeMadeNamesItself) {
    TempDir dir;
    // A plain file where a folder is needed makes creating sub fail whatever rights the user has.
    brund::test::write_file(dir / "plain", "");
    auto r = store_open_migrate(Env::for_test(), dir / "plain" / "sub" / "p.sqlite", core_migrations());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), GraphErrorKind::Io);
    EXPECT_EQ(r.error().message(), "I/O error: Not a directory");
    // message() leaves out the path; log_text() adds the failed step and the folder.
    EXPECT_EQ(r.error().log_text(),
              "create folder " + (dir / "plain" / "sub").string() + ": I/O error: Not a directory");
}

TEST(StoreOpen, ADamagedStoreIsSetAsideNeverOverwritten) {
    TempDir dir;
    // These bytes do not start with a SQLite header. The open must still succeed with a new store,
    // and the old bytes must turn up unchanged under the new name.
    brund::test::write_file(dir / "core.sqlite", std::string(4096, 'x'));
    brund::test::EnvLog log;
    auto store = CoreStore::open(log.env, dir.path());
    ASSERT_TRUE(store) << store.error().message();
    std::vector<std::string> aside;
    for (auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().filename().string().starts_with("core.sqlite.damaged-")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(brund::test::read_file(aside[0]), std::string(4096, 'x'));
    EXPECT_EQ(log.count("set aside"), 1);
}

TEST(ReadOnlyOpen, MissingFileGivesNothingAndCreatesNothing) {
    TempDir dir;
    EXPECT_EQ(sqlite_open_readonly(dir / "sub" / "core.sqlite"), nullptr);
    EXPECT_FALSE(fs::exists(dir / "sub"));
}

TEST(ReadOnlyOpen, AStaleMarkerDoesNotDelayIt) {
    TempDir dir;
    ASSERT_TRUE(CoreStore::open(Env::for_test(), dir.path()));
    fs::path marker = dir / "core.sqlite.migrating";
    brund::test::write_file(marker, "1");
    // A marker dated a minute back looks left over from a migration that never finished, so the
    // open must not wait for it.
    fs::last_write_time(marker, fs::file_time_type::clock::now() - std::chrono::seconds(60));
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(sqlite_open_readonly(dir / "core.sqlite"), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

struct DateCase {
    const char* text;
    const char* column;  // datetime_to_column of the parsed value, "" for none
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of DateCase. The
// brackets make blanks at either end visible in a failure.
void PrintTo(const DateCase& c, std::ostream* os) {
    *os << "[" << c.text << "]";
}

class DateTimeText : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTimeText, ReadsTheAcceptedForms) {
    auto t = datetime_from_text(GetParam().text);
    if (*GetParam().column == '\0') {
        EXPECT_FALSE(t);
    } else {
        ASSERT_TRUE(t);
        EXPECT_EQ(datetime_to_column(*t), GetParam().column);
    }
}

// A time without an offset counts as UTC, while +02:00 moves 12:34:56 back to 10:34:56. Missing
// parts of the time become zero and blanks around the text are ignored. A day or hour that does
// not exist is refused, not carried over, so February 30 does not become March 1.
INSTANTIATE_TEST_SUITE_P(Forms, DateTimeText,
                         ::testing::Values(DateCase{"2024-05-01 12:34:56.789", "2024-05-01 12:34:56.789"},
                                           DateCase{"2024-05-01 12:34:56", "2024-05-01 12:34:56.000"},
                                           DateCase{"2024-05-01T12:34:56.5", "2024-05-01 12:34:56.500"},
                                           DateCase{"2024-05-01T12:34:56+02:00", "2024-05-01 10:34:56.000"},
                                           DateCase{"2024-05-01t12:34:56Z", "2024-05-01 12:34:56.000"},
                                           DateCase{"2024-05-01 12:34", "2024-05-01 12:34:00.000"},
                                           DateCase{" 2024-05-01 ", "2024-05-01 00:00:00.000"},
                                           DateCase{"2024-02-30", ""}, DateCase{"yesterday", ""},
                                           DateCase{"", ""}, DateCase{"2024-05-01 25:00", ""}),
                         brund::test::CaseName());

TEST(DateTimeColumn, RoundsToWholeMilliseconds) {
    // 999.6 ms round to 1000, which must carry into the seconds because the column has three
    // digits for milliseconds.
    EXPECT_EQ(datetime_to_column(UtcTime{0, 999'600'000}), "1970-01-01 00:00:01.000");
    EXPECT_EQ(datetime_to_column(UtcTime{1714566896, 789'000'000}), "2024-05-01 12:34:56.789");
    EXPECT_EQ(datetime_to_column(UtcTime{-1, 0}), "1969-12-31 23:59:59.000");
    EXPECT_EQ(format_basic_seconds(UtcTime{1735787045, 0}), "20250102T030405Z");
}

TEST(DateTimeColumn, ValuesOfEveryStorageClass) {
    TempDir dir;
    auto db = sqlite::Connection::open((dir / "t.sqlite").string()).value();
    auto s = db.prepare("SELECT 0 AS a, 1.5 AS b, NULL AS c, 'nonsense' AS d, '2024-05-01' AS e").value();
    ASSERT_TRUE(s.step().value());
    // Numbers are read as seconds since 1970, with the fraction kept in nanoseconds.
    EXPECT_EQ(row_get_datetime(s.row(), "a").value(), (UtcTime{0, 0}));
    EXPECT_EQ(row_get_datetime(s.row(), "b").value(), (UtcTime{1, 500'000'000}));
    // The strict reader reports text that is no date, while the optional one treats it like NULL.
    // An unknown column is an error even for the optional reader, so a mistyped name cannot pass
    // for an empty value.
    EXPECT_EQ(row_get_datetime(s.row(), "d").error().message(), "database error: column d is not a date");
    EXPECT_EQ(row_get_optional_datetime(s.row(), "c").value(), std::nullopt);
    EXPECT_EQ(row_get_optional_datetime(s.row(), "d").value(), std::nullopt);
    EXPECT_TRUE(row_get_optional_datetime(s.row(), "e").value());
    EXPECT_FALSE(row_get_optional_datetime(s.row(), "zz"));
}

}  // namespace
}  // namespace brund::graph

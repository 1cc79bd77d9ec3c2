/*
 * Runs lists of migration steps on SQLite files in temporary directories and checks what the
 * schema and the grdb_migrations table hold afterwards. A step pairs an id with a function that
 * gets the connection. The helpers turn recorded ids and table names into one space-separated
 * string, so that a single comparison covers both content and order. Several tests run more than
 * one migrator over the same connection, so that a later list meets the ids an earlier one
 * recorded.
 */
#include "brund-sqlite/migrator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"

namespace brund::sqlite {
namespace {

using TestMigrator = Migrator<Error>;

Connection open_file(const std::string& path) {
    auto conn = Connection::open(path);
    if (!conn) throw std::runtime_error(conn.error().text());
    return std::move(*conn);
}

// The function keeps only a view of the SQL, so the text has to outlive the step; the string
// literals passed here do.
TestMigrator::Step sql_step(std::string_view id, std::string_view sql) {
    return {id, [sql](Connection& c) { return c.execute_batch(sql); }};
}

// The ids come sorted and not in the order they were applied: after one, two, three this gives
// "one three two". A failed read becomes its error text in angle brackets, so that it shows up in
// the comparison.
std::string recorded(Connection& c) {
    auto ids = recorded_migrations(c);
    if (!ids) return "<" + ids.error().text() + ">";
    std::string out;
    for (const auto& id : *ids) out += (out.empty() ? "" : " ") + id;
    return out;
}

// group_concat over no rows is NULL, which coalesce turns into an empty string for a file without
// tables. The inner ORDER BY fixes the order of the names.
std::string tables(Connection& c) {
    return c
        .query_row(
            "SELECT coalesce(group_concat(name, ' '), '') FROM (SELECT name FROM sqlite_master "
            "WHERE type = 'table' ORDER BY name)",
            text_column0)
        .value();
}

TEST(Migrator, AppliesWhatIsMissingInListOrderAndStopsAtTheFirstFailure) {
    brund::test::TempDir dir;
    auto c = open_file((dir / "a.sqlite").string());
    std::vector<std::string> told;
    TestMigrator::Options options;
    options.step_failed = [&](std::string_view id, const Error& e) {
        told.push_back(std::string(id) + ": " + e.text());
    };
    // Step two fails at its third statement, after creating b and filling it, so the checks show
    // that the earlier statements of a failed step are undone as well. Step three is not reached.
    const TestMigrator broken(
        {sql_step("one", "CREATE TABLE a (x)"),
         sql_step("two", "CREATE TABLE b (x); INSERT INTO b VALUES (1); CREATE TABLE ("),
         sql_step("three", "CREATE TABLE c (x)")},
        options);
    auto run = broken.run(c);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text(), "near \"(\": syntax error");
    EXPECT_EQ(told, std::vector<std::string>{"two: near \"(\": syntax error"});
    // The failed step left nothing behind, the one before it stays.
    EXPECT_TRUE(c.is_autocommit());
    EXPECT_EQ(tables(c), "a grdb_migrations");
    EXPECT_EQ(recorded(c), "one");

    // Step one is recorded, so its changed SQL does not run and no table "never" appears. Step two
    // left no record when it failed and therefore runs now, followed by three.
    const TestMigrator fixed({sql_step("one", "CREATE TABLE never (x)"),
                              sql_step("two", "CREATE TABLE b (x)"),
                              sql_step("three", "CREATE TABLE c (x)")});
    ASSERT_TRUE(fixed.run(c));
    EXPECT_EQ(tables(c), "a b c grdb_migrations");
    EXPECT_EQ(recorded(c), "one three two");
    auto state = fixed.state(c);
    ASSERT_TRUE(state);
    // Unlike the recorded ids, the applied ones follow the order of the migrator's list.
    EXPECT_EQ(state->applied, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(state->pending.empty());
}

TEST(Migrator, TheHookRunsOnceBeforeTheFirstPendingStepOnly) {
    brund::test::TempDir dir;
    auto c = open_file((dir / "a.sqlite").string());
    std::vector<std::string> seen;
    TestMigrator::Options options;
    options.before_first_pending = [&](Connection& conn, const MigrationState& state) {
        // The file as it was: no step of this run has touched it yet.
        seen.push_back(std::to_string(state.applied.size()) + "/" + std::to_string(state.pending.size()) +
                       " " + tables(conn));
    };
    ASSERT_TRUE(TestMigrator({sql_step("one", "CREATE TABLE a (x)")}, options).run(c));
    ASSERT_TRUE(TestMigrator({sql_step("one", "CREATE TABLE a (x)")}, options).run(c));
    ASSERT_TRUE(TestMigrator({sql_step("one", ""), sql_step("two", "CREATE TABLE b (x)"),
                              sql_step("three", "CREATE TABLE c (x)")},
                             options)
                    .run(c));
    // Three runs leave two entries, since the second has nothing pending. The first ends in a
    // space because no table exists yet, not even grdb_migrations; the third run finds one step
    // applied and two pending, and calls the hook once for both.
    EXPECT_EQ(seen, (std::vector<std::string>{"0/1 ", "1/2 a grdb_migrations"}));
}

TEST(Migrator, StateNamesUnknownIdsInByteOrder) {
    brund::test::TempDir dir;
    auto c = open_file((dir / "a.sqlite").string());
    EXPECT_EQ(recorded(c), "") << "no table yet";
    ASSERT_TRUE(create_migration_table(c));
    ASSERT_TRUE(c.execute_batch("INSERT INTO grdb_migrations VALUES ('b'), ('legacy'), ('Z'), ('a')"));
    TestMigrator::Options options;
    // An id listed here may be recorded without being a step: "legacy" shows up in none of the
    // three lists below.
    options.also_known = {"legacy"};
    auto state = TestMigrator({sql_step("a", ""), sql_step("c", "")}, options).state(c);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->applied, std::vector<std::string>{"a"});
    EXPECT_EQ(state->pending, std::vector<std::string>{"c"});
    // Upper case sorts first in byte order: Z is 0x5A and b is 0x62.
    EXPECT_EQ(state->unknown, (std::vector<std::string>{"Z", "b"}));
}

TEST(Migrator, AStepRecordedMeanwhileIsSkippedWhenCheckedAgain) {
    brund::test::TempDir dir;
    const std::string path = (dir / "a.sqlite").string();
    auto c = open_file(path);
    auto other = open_file(path);
    for (bool recheck : {false, true}) {
        // Each round starts alike, with "a" recorded and "b" pending. The run of "a" also creates
        // grdb_migrations again, which the other connection needs for its insert.
        ASSERT_TRUE(c.execute_batch("DROP TABLE IF EXISTS grdb_migrations; DROP TABLE IF EXISTS b;"));
        ASSERT_TRUE(TestMigrator({sql_step("a", "")}).run(c));
        int applied = 0;
        TestMigrator::Options options;
        options.recheck_in_transaction = recheck;
        // Another process applies "b" after this run has read the file.
        options.before_first_pending = [&](Connection&, const MigrationState&) {
            // This write can succeed only because the run holds no write transaction while the
            // hook is called.
            ASSERT_TRUE(other.execute_batch("CREATE TABLE b (x); INSERT INTO grdb_migrations VALUES ('b');"));
        };
        auto run = TestMigrator({sql_step("a", ""),
                                 {"b",
                                  [&](Connection& conn) {
                                      ++applied;
                                      return conn.execute_batch("CREATE TABLE b (x)");
                                  }}},
                                options)
                       .run(c);
        // Without the recheck the step runs and fails, as table b exists by then. With it the step
        // is skipped and the run succeeds. The record of "b" comes from the other connection in
        // both rounds.
        EXPECT_EQ(applied, recheck ? 0 : 1);
        EXPECT_EQ(bool(run), recheck) << (run ? "" : run.error().text());
        EXPECT_TRUE(c.is_autocommit());
        EXPECT_EQ(recorded(c), "a b");
    }
}

struct ForeignKeyError {
    std::string text;
    // Implicit on purpose: a step returning std::expected<void, ForeignKeyError> can then return
    // std::unexpected of a plain Error.
    ForeignKeyError(const Error& e) : text(e.text()) {}
    explicit ForeignKeyError(std::string t) : text(std::move(t)) {}
};

TEST(Migrator, ForeignKeysAreOffDuringAStepCheckedAtItsEndAndOnAgainAfterIt) {
    brund::test::TempDir dir;
    auto c = open_file((dir / "a.sqlite").string());
    ASSERT_TRUE(c.execute_batch("PRAGMA foreign_keys = ON"));
    using FkMigrator = Migrator<ForeignKeyError>;
    FkMigrator::Options options;
    options.foreign_key_violation = [](std::string_view table, std::string_view referred) {
        return ForeignKeyError(std::string(table) + " -> " + std::string(referred));
    };
    auto step = [](std::string_view id, std::string_view sql) -> FkMigrator::Step {
        return {id, [sql](Connection& conn) -> std::expected<void, ForeignKeyError> {
                    // Checked only at the end: the step may pass through states that break them.
                    if (conn.query_row("PRAGMA foreign_keys", int64_column0).value() != 0) {
                        return std::unexpected(ForeignKeyError("foreign keys on during the step"));
                    }
                    if (auto r = conn.execute_batch(sql); !r) return std::unexpected(r.error());
                    return {};
                }};
    };
    // The row in k refers to p(1) before that row exists. With foreign keys enforced the insert
    // would fail at once; checked at the end of the step, the reference holds.
    const FkMigrator ok({step("p",
                              "CREATE TABLE p (id INTEGER PRIMARY KEY);"
                              "CREATE TABLE k (p INTEGER REFERENCES p(id)); INSERT INTO k VALUES (1);"
                              "INSERT INTO p VALUES (1);")},
                        options);
    ASSERT_TRUE(ok.run(c));
    const FkMigrator orphan({step("p", ""), step("orphan", "INSERT INTO k VALUES (9)")}, options);
    auto run = orphan.run(c);
    ASSERT_FALSE(run);
    // Row 9 has no parent in p, so the check at the end finds it and the callback's text becomes
    // the error of the run. The count below stays at 1 because the step is rolled back.
    EXPECT_EQ(run.error().text, "k -> p");
    EXPECT_EQ(c.query_row("SELECT count(*) FROM k", int64_column0).value(), 1);
    EXPECT_EQ(c.query_row("PRAGMA foreign_keys", int64_column0).value(), 1);

    const FkMigrator throwing({step("p", ""),
                               {"throws",
                                [](Connection& conn) -> std::expected<void, ForeignKeyError> {
                                    (void)conn.execute_batch("INSERT INTO k VALUES (9)");
                                    throw std::runtime_error("step failed");
                                }}},
                              options);
    // The exception passes through run to the caller, yet the inserted row is gone, foreign keys
    // are on again and only "p" is recorded.
    EXPECT_THROW((void)throwing.run(c), std::runtime_error);
    EXPECT_TRUE(c.is_autocommit());
    EXPECT_EQ(c.query_row("SELECT count(*) FROM k", int64_column0).value(), 1);
    EXPECT_EQ(c.query_row("PRAGMA foreign_keys", int64_column0).value(), 1);
    EXPECT_EQ(recorded(c), "p");
}

}  // namespace
}  // namespace brund::sqlite

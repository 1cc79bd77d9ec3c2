/*
 * Checks custom templates, write batches, the quick check and the recognition of applied
 * migrations. Templates are stored as JSON in one row per id and parsed again on reading, where a
 * row that does not parse is skipped with a warning. Batches run in a transaction, so the tests
 * compare row counts after success and failure. The migration tests build small files by hand and
 * show that a backup is accepted only if it lists a migration the program knows.
 */
#include <gtest/gtest.h>

#include "brund-test/log_capture.h"
#include "repo_fixture.h"

namespace norv {
namespace {

using test::at;
using test::must;

// Context and sections are fixed, so two templates differ only in id and name. The JSON expected
// in the first test spells these texts out and must change with them.
Template templ(std::string id, std::string name) {
    Template t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.context = "A weekly sync.";
    t.sections = {{"Decisions", "List the decisions."}, {"Risks", "Name the risks."}};
    return t;
}

std::vector<std::string> names(const std::vector<Template>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.name);
    return out;
}

class TemplateTest : public test::RepoTest {};

TEST_F(TemplateTest, SavingAgainReplacesTheRowAsAWhole) {
    must(store_custom_template(db(), templ("t", "first"), at("2026-01-01 10:00:00.000")));
    const auto second = templ("t", "second");
    must(store_custom_template(db(), second, at("2026-01-02 10:00:00.500")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM custom_templates"), 1);
    EXPECT_EQ(text("SELECT updated_at FROM custom_templates"), "2026-01-02 10:00:00.500");
    // Compares the text byte for byte, so the order of the keys and the lack of spaces are part of
    // what is checked.
    EXPECT_EQ(text("SELECT json FROM custom_templates"),
              R"({"id":"t","name":"second","context":"A weekly sync.","sections":[{"title":"Decisions",)"
              R"("instruction":"List the decisions."},{"title":"Risks","instruction":"Name the risks."}]})");
    EXPECT_EQ(must(fetch_custom_templates(db())), std::vector{second});
}

// Saved at 10, 12 and 11 o'clock, so neither the order of saving nor its reverse gives the
// expected list.
TEST_F(TemplateTest, ListsNewestFirst) {
    must(store_custom_template(db(), templ("a", "ten"), at("2026-01-01 10:00:00.000")));
    must(store_custom_template(db(), templ("b", "twelve"), at("2026-01-01 12:00:00.000")));
    must(store_custom_template(db(), templ("c", "eleven"), at("2026-01-01 11:00:00.000")));
    EXPECT_EQ(names(must(fetch_custom_templates(db()))),
              (std::vector<std::string>{"twelve", "eleven", "ten"}));
}

TEST_F(TemplateTest, RowsThatNoLongerReadAsATemplateArePassedOver) {
    // An unknown key and spaces after the object are accepted. A missing key, a repeated key, a
    // value of the wrong type or other text after the object makes the row unreadable.
    struct Case {
        const char* json;
        bool listed;
    } cases[] = {
        {R"({"id":"x","name":"extra key","context":"","sections":[],"colour":"red"})", true},
        {R"({"id":"x","name":"spaces after","context":"","sections":[]}  )", true},
        {R"({"id":"x","name":"no sections","context":""})", false},
        {R"({"id":"x","name":"twice","name":"again","context":"","sections":[]})", false},
        {R"({"id":"x","name":"section without instruction","context":"","sections":[{"title":"T"}]})", false},
        {R"({"id":"x","name":7,"context":"","sections":[]})", false},
        {R"({"id":"x","name":"trailing","context":"","sections":[]} x)", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM custom_templates");
        // Writes the row directly because store_custom_template takes a Template and could not
        // produce these texts. Binding the JSON as a parameter avoids quoting it in SQL.
        auto conn = test::open_plain(path().string());
        ASSERT_TRUE(conn.execute("INSERT INTO custom_templates (id, json, updated_at) VALUES ('x', ?, "
                                 "'2026-01-01 00:00:00.000')",
                                 std::string_view(c.json))
                        .has_value());
        // Created inside the loop, after the insert, so a warning from an earlier case cannot
        // satisfy this one.
        brund::test::LogCapture log;
        const auto listed = must(fetch_custom_templates(db()));
        EXPECT_EQ(listed.size(), c.listed ? 1u : 0u) << c.json;
        EXPECT_EQ(log.contains("[warning] Skipping broken custom template: "), !c.listed)
            << c.json << log.text();
    }
}

// The broken row is the newer one and comes first in the list order, so reading must go on past
// it. fetch_meetings differs here: one unreadable row fails its whole list.
TEST_F(TemplateTest, ABrokenRowDoesNotHideTheOthers) {
    must(store_custom_template(db(), templ("good", "good"), at("2026-01-01 10:00:00.000")));
    exec(
        "INSERT INTO custom_templates (id, json, updated_at) VALUES ('bad', '{}', '2026-01-01 "
        "11:00:00.000')");
    brund::test::LogCapture log;
    EXPECT_EQ(names(must(fetch_custom_templates(db()))), std::vector<std::string>{"good"});
}

TEST_F(TemplateTest, DeletingRemovesOnlyThatIdAndAnUnknownIdIsNoError) {
    must(store_custom_template(db(), templ("a", "a"), at("2026-01-01 10:00:00.000")));
    must(store_custom_template(db(), templ("b", "b"), at("2026-01-01 11:00:00.000")));
    must(delete_custom_template_row(db(), "a"));
    must(delete_custom_template_row(db(), "unknown"));
    EXPECT_EQ(names(must(fetch_custom_templates(db()))), std::vector<std::string>{"b"});
}

// Saving, deleting and a raw batch must all report the same kind, so callers can treat a read-only
// database in one way.
TEST_F(TemplateTest, TemplateWritesOnAReadOnlyHandleFail) {
    const auto ro = test::read_only_handle(path());
    const auto saved = store_custom_template(ro, templ("a", "a"), at("2026-01-01 10:00:00.000"));
    const auto deleted = delete_custom_template_row(ro, "a");
    const auto batch = run_write_batch(ro, "DELETE FROM meetings");
    for (const auto* r : {&saved, &deleted, &batch}) {
        ASSERT_FALSE(r->has_value());
        EXPECT_EQ(r->error().kind(), StorageError::Kind::ReadOnly);
    }
}

TEST_F(TemplateTest, BatchesTakeEffectTogetherOrNotAtAll) {
    // The cases share one database and build on each other. The first leaves 2 meetings, and the
    // count stays at 2 because the failing pairs add nothing, whichever half fails. Reordering
    // them would change the expected counts.
    struct Case {
        const char* first;
        const char* second;
        bool succeeds;
        std::int64_t meetings_after;
    } cases[] = {
        {"INSERT INTO meetings (title, started_at, created_at, template) VALUES ('a', 0, 0, 'general');",
         "INSERT INTO meetings (title, started_at, created_at, template) VALUES ('b', 0, 0, 'general');",
         true, 2},
        {"INSERT INTO meetings (title, started_at, created_at, template) VALUES ('c', 0, 0, 'general');",
         "INSERT INTO no_such_table VALUES (1);", false, 2},
        {"INSERT INTO no_such_table VALUES (1);",
         "INSERT INTO meetings (title, started_at, created_at, template) VALUES ('d', 0, 0, 'general');",
         false, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_write_batches(db(), c.first, c.second).has_value(), c.succeeds) << c.first << c.second;
        EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), c.meetings_after) << c.first << c.second;
    }
    // Deletes just the two rows of the first case; a count of 0 then also shows that 'c' and 'd'
    // were not left behind.
    EXPECT_TRUE(run_write_batch(
                    db(), "DELETE FROM meetings WHERE title = 'a'; DELETE FROM meetings WHERE title = 'b';")
                    .has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
    // SQLite compiles a script one statement at a time, so the insert has already run when the
    // syntax error is met. The count stays at 0 only because the batch is rolled back.
    EXPECT_FALSE(run_write_batch(
                     db(),
                     "INSERT INTO meetings (title, started_at, created_at, template) VALUES ('x', 0, 0, 'g');"
                     "SELECT nonsense(")
                     .has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
}

// SQLite answers with the single row "ok" when it finds no damage, so callers must compare with
// that and not expect an empty list.
TEST_F(TemplateTest, ASoundDatabasePassesTheQuickCheck) {
    EXPECT_EQ(must(run_quick_check(db())), std::vector<std::string>{"ok"});
}

// The first case inserts v2 before v1 and adds a foreign name: the answer follows the program's
// own list and leaves the foreign one out. A file without the bookkeeping table gives an empty
// list, not an error.
TEST(KnownMigrations, OnlyTheProgramsOwnInListOrder) {
    struct Case {
        const char* name;
        const char* setup;  // SQL run on a fresh file; empty for none
        std::vector<std::string> known;
    } cases[] = {
        {"listed ones in list order",
         "CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY);"
         "INSERT INTO grdb_migrations VALUES ('v2_fts'), ('v1_schema'), ('v99_someone_else');",
         {"v1_schema", "v2_fts"}},
        {"only foreign ones",
         "CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY);"
         "INSERT INTO grdb_migrations VALUES ('other');",
         {}},
        {"no bookkeeping table", "CREATE TABLE notes (x);", {}},
        {"an empty file", "", {}},
    };
    for (const auto& c : cases) {
        brund::test::TempDir dir;
        const auto file = dir / "f.sqlite";
        {
            // The inner scope ends the writing connection before the file is opened read-only.
            auto conn = test::open_plain(file.string());
            if (*c.setup) {
                ASSERT_TRUE(conn.execute_batch(c.setup).has_value()) << c.name;
            }
        }
        const auto db = must(open_database_read_only(file.string()));
        EXPECT_EQ(must(fetch_known_applied_migrations(db)), c.known) << c.name;
        // One known migration is enough to pass. The other three files are turned down with the
        // same message, whatever the reason.
        const auto check = check_backup_is_database(db);
        EXPECT_EQ(check.has_value(), !c.known.empty()) << c.name;
        if (!check) {
            EXPECT_EQ(check.error().message(), "the backup is not a norv database") << c.name;
        }
    }
}

// Adding a migration means updating both the count and the last name here.
TEST_F(TemplateTest, AMigratedDatabaseKnowsEveryMigration) {
    const auto known = must(fetch_known_applied_migrations(db()));
    ASSERT_EQ(known.size(), 24u);
    EXPECT_EQ(known.front(), "v1_schema");
    EXPECT_EQ(known.back(), "v24_drop_wespeaker_voiceprints");
    EXPECT_TRUE(check_backup_is_database(db()).has_value());
}

}  // namespace
}  // namespace norv

/*
 * Exercises the SQLite wrapper on real databases: column reads, binding, cached statements,
 * errors, file creation and backup. Tests that need no file open their own in-memory database;
 * those about modes and paths work in a temporary directory. A query is prepared, stepped onto a
 * row and then read through that row. Error texts are compared whole, so a change of wording in
 * the wrapper fails here.
 */
#include "brund-sqlite/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <ostream>
#include <stdexcept>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"

namespace brund::sqlite {
namespace {

// Each call opens a separate, empty database, so the tests share no tables. A failed open throws,
// which ends the test before it uses a connection that is not there.
Connection memory() {
    auto conn = Connection::open(":memory:");
    if (!conn) throw std::runtime_error(conn.error().text());
    return std::move(*conn);
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    const char* expected;  // nullptr: valid
};
// Found by googletest through its argument; otherwise a failing case would be printed as the raw
// bytes of the struct.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, DescribesTheFirstFault) {
    const auto& c = GetParam();
    auto error = check_utf8(c.bytes);
    if (!c.expected) {
        EXPECT_FALSE(error);
    } else {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.expected);
    }
}

// The length in "invalid" counts the bytes that began a sequence well: E2 82 followed by x gives
// 2, while ED A0 gives 1 because A0 may not follow ED. Input that ends in the middle of a sequence
// is "incomplete" and has no length. In the second run the fault sits at index 11, after the eight
// bytes of the first run and three more.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    testing::Values(
        Utf8Case{"ascii", "hello", nullptr}, Utf8Case{"umlaut", "gr\xC3\xBC\xC3\x9F", nullptr},
        Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", nullptr},
        Utf8Case{"lone_continuation", "ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        Utf8Case{"truncated_at_end", "ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        Utf8Case{"bad_third_byte", "\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
        Utf8Case{"overlong", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"surrogate", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"above_max", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        // Long ASCII runs are read eight bytes at a time: faults
        // inside, just after and across such a run.
        Utf8Case{"fault_in_the_second_run", "abcdefghijk\x80mnop",
                 "invalid utf-8 sequence of 1 bytes from index 11"},
        Utf8Case{"fault_after_a_whole_run", "abcdefgh\xFF", "invalid utf-8 sequence of 1 bytes from index 8"},
        Utf8Case{"sequence_across_a_run", "abcdefg\xC3\xBCijklmnopq", nullptr},
        Utf8Case{"truncated_after_runs", "abcdefghabcdefgh\xF0\x9F\x98",
                 "incomplete utf-8 byte sequence from index 16"}),
    brund::test::CaseName());

TEST(SqliteRow, StrictReadsRefuseOtherStorageClasses) {
    auto db = memory();
    auto stmt = db.prepare("SELECT 7 AS n, 1.5 AS r, 'x' AS t, x'0102' AS b, NULL AS z");
    ASSERT_TRUE(stmt);
    // The star unwraps the Result, and the bool inside is true while there is a row to read.
    ASSERT_TRUE(*stmt->step());
    Row row = stmt->row();
    EXPECT_EQ(*row.get_int64(0), 7);
    EXPECT_EQ(*row.get_double(0), 7.0);  // an integer reads as a real
    EXPECT_EQ(*row.get_double(1), 1.5);
    EXPECT_EQ(*row.get_text(2), "x");
    EXPECT_EQ(*row.get_blob(3), (std::vector<std::uint8_t>{1, 2}));
    // Only the optional reads take NULL, as nullopt; the plain get_text of the same column below
    // is an error.
    EXPECT_EQ(*row.get_optional_int64(4), std::nullopt);

    EXPECT_EQ(row.get_int64(2).error().text(), "Invalid column type Text at index: 2, name: t");
    EXPECT_EQ(row.get_text(4).error().text(), "Invalid column type Null at index: 4, name: z");
    EXPECT_EQ(row.get_double(2).error().text(), "Invalid column type Text at index: 2, name: t");
    // The row has five columns, 0 to 4, so 5 is the first index past the end.
    EXPECT_EQ(row.get_int64(5).error().text(), "Invalid column index: 5");
    EXPECT_EQ(*row.column_index("R"), 1);
    EXPECT_EQ(row.column_index("nope").error().text(), "Invalid column name: nope");
}

TEST(SqliteRow, ReadsByNameAndConvertsToText) {
    auto db = memory();
    auto stmt = db.prepare("SELECT 7 AS n, 'x' AS t, NULL AS z, 2.5 AS r");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    Row row = stmt->row();
    EXPECT_EQ(*row.get_int64("N"), 7);
    EXPECT_EQ(*row.get_text("t"), "x");
    EXPECT_EQ(*row.get_optional_text("z"), std::nullopt);
    // The widening from integer to real holds for reads by name too.
    EXPECT_EQ(*row.get_double("n"), 7.0);
    // A name is resolved to its index first, so the type error reports both.
    EXPECT_EQ(row.get_text("z").error().text(), "Invalid column type Null at index: 2, name: z");
    EXPECT_EQ(row.get_optional_int64("nope").error().text(), "Invalid column name: nope");
    // as_text is the lenient counterpart of the strict reads: it accepts each storage class tried
    // here, and NULL becomes an empty string.
    EXPECT_EQ(row.as_text(0), "7");
    EXPECT_EQ(row.as_text(2), "");
    EXPECT_EQ(row.as_text(3), "2.5");
}

TEST(SqliteRow, ColumnNamesMatchWholeAndWithoutAsciiCase) {
    auto db = memory();
    auto stmt = db.prepare("SELECT 1 AS ab, 2 AS abc, 3 AS \"\xc3\x84\"");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    Row row = stmt->row();
    using namespace std::string_view_literals;
    // The sv suffix keeps embedded NULs: "ab\0" is three bytes long and must not match the column
    // ab, as it would if compared as a C string. The two-byte name matches only its exact bytes,
    // since case is ignored for ASCII letters alone.
    const struct {
        std::string_view name;
        int index;  // -1: no such column
    } cases[] = {
        {"ab"sv, 0}, {"AB"sv, 0},    {"aBc"sv, 1},    {"a"sv, -1},       {"abcd"sv, -1},
        {""sv, -1},  {"ab\0"sv, -1}, {"ab\0c"sv, -1}, {"\xc3\x84"sv, 2}, {"\xc3\xa4"sv, -1},
    };
    for (const auto& c : cases) {
        auto index = row.column_index(c.name);
        if (c.index < 0) {
            EXPECT_FALSE(index) << testing::PrintToString(std::string(c.name));
        } else {
            // value_or turns a failed lookup into -1, which no case on this branch expects, so the
            // check fails without reading an empty result.
            EXPECT_EQ(index.value_or(-1), c.index) << testing::PrintToString(std::string(c.name));
        }
    }
}

TEST(SqliteRow, TextThatIsNotUtf8IsAConversionFailure) {
    auto db = memory();
    // The cast relabels the blob as text without checking its bytes, which is how invalid UTF-8
    // gets into a Text column. 61 is a valid letter, so the fault is at index 1.
    auto stmt = db.prepare("SELECT CAST(x'61ff' AS TEXT)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    auto text = stmt->row().get_text(0);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(),
              "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 1");
}

TEST(SqliteStatement, BindsByPositionAndChecksTheCount) {
    auto db = memory();
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a INTEGER, b TEXT, c BLOB, d REAL)"));
    // An empty vector may have a null data pointer, and sqlite3_bind_blob stores NULL for a null
    // pointer. The typeof query below tells the two apart.
    std::vector<std::uint8_t> empty;
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?, ?, ?, ?)", std::int64_t{1}, std::string("one"),
                           Blob{empty}, std::optional<double>{}));
    auto types = db.query_row("SELECT typeof(a) || typeof(b) || typeof(c) || typeof(d) FROM t", text_column0);
    ASSERT_TRUE(types);
    // An empty BLOB stays a BLOB, an absent optional is NULL.
    EXPECT_EQ(*types, "integertextblobnull");

    // Too few values are refused; SQLite itself would treat the unbound placeholders as NULL.
    auto wrong = db.execute("INSERT INTO t VALUES (?, ?, ?, ?)", 1, 2);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "Wrong number of parameters passed to query. Got 2, needed 4");
}

TEST(SqliteStatementCache, HandsBackTheStatementResetAndCleared) {
    auto db = memory();
    sqlite3_stmt* first = nullptr;
    {
        auto stmt = db.prepare_cached("SELECT ?1, count(*) FROM (SELECT 1 UNION ALL SELECT 2)");
        ASSERT_TRUE(stmt);
        // The raw handle is kept only to be compared later, to tell a reused statement from a
        // newly prepared one.
        first = stmt->raw();
        ASSERT_TRUE(stmt->bind(1, std::int64_t{5}));
        ASSERT_TRUE(*stmt->step());  // left positioned on its row
    }
    Connection moved = std::move(db);  // the cache goes with the connection
    auto again = moved.prepare_cached("SELECT ?1, count(*) FROM (SELECT 1 UNION ALL SELECT 2)");
    ASSERT_TRUE(again);
    // The same text on the moved connection gives back the same handle, so it was not prepared
    // again.
    EXPECT_EQ(again->raw(), first);
    // Without a reset this step would go on from the old row, the only one, and report the end.
    ASSERT_TRUE(*again->step());
    // sqlite3_reset keeps bindings, so the 5 bound earlier would still be here if they had not
    // been cleared separately.
    EXPECT_EQ(*again->row().get_optional_int64(0), std::nullopt);
    EXPECT_EQ(*again->row().get_int64(1), 2);
}

TEST(SqliteStatementCache, SameTextWhileLentIsASeparateStatement) {
    auto db = memory();
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);"));
    constexpr std::string_view sql = "SELECT a FROM t WHERE a >= ?1 ORDER BY a";
    auto outer = db.prepare_cached(sql);
    ASSERT_TRUE(outer);
    // Parameters count from 1, columns from 0.
    ASSERT_TRUE(outer->bind(1, 1));
    ASSERT_TRUE(*outer->step());
    {
        auto inner = db.prepare_cached(sql);
        ASSERT_TRUE(inner);
        // The outer statement is still in use, so the cache must not lend it a second time:
        // binding 2 and stepping would disturb the outer loop.
        EXPECT_NE(inner->raw(), outer->raw());
        ASSERT_TRUE(inner->bind(1, 2));
        ASSERT_TRUE(*inner->step());
        EXPECT_EQ(*inner->row().get_int64(0), 2);
    }
    // The inner use neither reset nor rebound the outer one.
    EXPECT_EQ(*outer->row().get_int64(0), 1);
    // The outer statement still has its own bound 1 and its own position, so it moves on from row
    // 1 to row 2.
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(*outer->row().get_int64(0), 2);
    // A cached prepare reports a syntax error just as a plain one does.
    EXPECT_EQ(db.prepare_cached("SELEC 1").error().kind(), Error::Kind::Syntax);
}

TEST(SqliteStatementCacheDeathTest, ClosingWhileAStatementIsLentIsRefused) {
    // The threadsafe style runs the test binary anew for the child process instead of going on
    // from a bare fork, so the code above the death check is executed there again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto db = memory();
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);"));
    // The temporary goes at the end of this line, so at the close only the second statement is
    // still lent.
    ASSERT_TRUE(db.prepare_cached("SELECT count(*) FROM t"));  // cached, given back
    auto lent = db.prepare_cached("SELECT a FROM t ORDER BY a");
    ASSERT_TRUE(lent);
    ASSERT_TRUE(*lent->step());
#ifndef NDEBUG
    EXPECT_DEATH(db.close(), "outlives its connection");
#else
    // Without the check the lent statement stays usable until it goes away.
    db.close();
    // The statement stood on row 1 before the close, so one step gives row 2 and the next reports
    // the end.
    ASSERT_TRUE(*lent->step());
    EXPECT_EQ(*lent->row().get_int64(0), 2);
    EXPECT_FALSE(*lent->step());
#endif
}

TEST(SqliteConnection, ErrorsOfStatementShapes) {
    auto db = memory();
    // Text after the first statement is refused only if it holds another statement; the trailing
    // comment and blanks in the next check are accepted.
    EXPECT_EQ(db.prepare("SELECT 1; SELECT 2").error().text(), "Multiple statements provided");
    EXPECT_TRUE(db.prepare("SELECT 1; -- trailing comment\n  "));
    // execute is for statements without rows; a SELECT that yields one is an error and its result
    // is not dropped in silence.
    EXPECT_EQ(db.execute("SELECT 1").error().text(),
              "Execute returned results - did you mean to call query?");
    EXPECT_EQ(db.query_row("SELECT 1 WHERE 0", int64_column0).error().text(), "Query returned no rows");
    // SQLite knows a position for some failures only.
    auto syntax = db.prepare("SELEC 1");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().kind(), Error::Kind::Syntax);
    // SQLITE_ERROR is SQLite's general code, so it is the kind that marks this as a syntax error.
    // As the position is known, the text also quotes the SQL and the offset.
    EXPECT_EQ(syntax.error().primary_code(), SQLITE_ERROR);
    EXPECT_EQ(syntax.error().text(), "near \"SELEC\": syntax error in SELEC 1 at offset 0");
    auto incomplete = db.prepare("SELECT * FROM");
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().primary_code(), SQLITE_ERROR);
    // With no position to report, the text is SQLite's message alone.
    EXPECT_EQ(incomplete.error().text(), "incomplete input");
}

TEST(SqliteConnection, ConstraintFailureCarriesCodes) {
    auto db = memory();
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a INTEGER PRIMARY KEY)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
    auto dup = db.execute("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(dup);
    // The primary code is the low byte of the extended one: 1555 is 6 * 256 + 19, and 19 is
    // SQLITE_CONSTRAINT. SQLite words the message as UNIQUE for a primary key as well, so only the
    // extended code tells them apart.
    EXPECT_EQ(dup.error().primary_code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(dup.error().extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(dup.error().text(), "UNIQUE constraint failed: t.a");
    // Made from a bare code, with no message of its own, the error shows the number and SQLite's
    // general text for it.
    EXPECT_EQ(Error::from_code(SQLITE_BUSY).text(), "Error code 5: database is locked");
}

struct ErrorTextCase {
    Error error;
    Error::Kind kind;
    const char* text;
};

TEST(SqliteError, EveryKindKeepsItsWordingAndCodes) {
    // The detail structs convert to Error on their own. Optional parts change the wording: an
    // integer out of range without an index drops the "at index" ending, and a Utf8Error without a
    // length reads as incomplete.
    const ErrorTextCase cases[] = {
        {Error::from_code(SQLITE_LOCKED_SHAREDCACHE), Error::Kind::Sqlite,
         "Error code 262: database table is locked"},
        {Error::NoRows{}, Error::Kind::NoRows, "Query returned no rows"},
        {Error::MoreThanOneRow{}, Error::Kind::MoreThanOneRow, "Query returned more than one row"},
        {Error::InvalidColumnIndex{3}, Error::Kind::InvalidColumnIndex, "Invalid column index: 3"},
        {Error::InvalidColumnName{"x"}, Error::Kind::InvalidColumnName, "Invalid column name: x"},
        {Error::InvalidColumnType{2, "n", ValueType::Blob}, Error::Kind::InvalidColumnType,
         "Invalid column type Blob at index: 2, name: n"},
        {Error::Conversion{1, ValueType::Real, "why"}, Error::Kind::Conversion,
         "Conversion error from type Real at index: 1, why"},
        {Error::IntegerOutOfRange{-9, 4}, Error::Kind::IntegerOutOfRange,
         "Integer -9 out of range at index 4"},
        {Error::IntegerOutOfRange{7, std::nullopt}, Error::Kind::IntegerOutOfRange, "Integer 7 out of range"},
        {Error::InvalidParameterName{":p"}, Error::Kind::InvalidParameterName, "Invalid parameter name: :p"},
        {Error::ChangedRows{2}, Error::Kind::ChangedRows, "Query changed 2 rows"},
        {Utf8Error{5, std::nullopt}, Error::Kind::Utf8, "incomplete utf-8 byte sequence from index 5"},
        {Error::NulInText{4}, Error::Kind::NulInText, "nul byte found in provided data at position: 4"},
        {Error::InvalidPath{"/x"}, Error::Kind::InvalidPath, "Invalid path: /x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.text(), c.text);
        // Only SQLite's own failures carry its result codes.
        const bool from_sqlite = c.kind == Error::Kind::Sqlite;
        // The first case has the extended code 262, which is 256 + 6, so its primary code is 6,
        // SQLITE_LOCKED. The other kinds report SQLITE_OK for both codes.
        EXPECT_EQ(c.error.primary_code(), from_sqlite ? SQLITE_LOCKED : SQLITE_OK) << c.text;
        EXPECT_EQ(c.error.extended_code(), from_sqlite ? SQLITE_LOCKED_SHAREDCACHE : SQLITE_OK) << c.text;
    }
}

TEST(SqliteFiles, CreateModeReachesTheFileAndBackupCopies) {
    brund::test::TempDir dir;
    const std::string path = (dir / "a.sqlite").string();
    OpenOptions options;
    options.create_mode = 0600;
    auto db = Connection::open(path, options);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch("CREATE TABLE t (a); INSERT INTO t VALUES (42);"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string copy = (dir / "b.sqlite").string();
    // The same options go to the backup, so the copy has to get mode 0600 as well.
    ASSERT_TRUE(backup_to_file(*db, copy, options, 1));
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto back = Connection::open(copy, OpenOptions{OpenFlags::ReadOnly | OpenFlags::NoMutex, {}});
    ASSERT_TRUE(back);
    // Reading the value through a second connection shows that the copy is a complete database of
    // its own.
    EXPECT_EQ(*back->query_row("SELECT a FROM t", int64_column0), 42);
}

TEST(SqliteFiles, OpeningAMissingFileReadOnlyFails) {
    brund::test::TempDir dir;
    auto db = Connection::open((dir / "none.sqlite").string(), OpenOptions{OpenFlags::ReadOnly, {}});
    ASSERT_FALSE(db);
    // Read-only flags do not let SQLite create the file, so a missing one cannot be opened.
    EXPECT_EQ(db.error().primary_code(), SQLITE_CANTOPEN);
}

TEST(SqliteFiles, AFileThatCannotBeCreatedKeepsTheSystemsReason) {
    brund::test::TempDir dir;
    // An ordinary file standing where a directory is needed makes the system answer ENOTDIR, and a
    // missing directory ENOENT. SQLite's own code is the same for both.
    brund::test::write_file(dir / "plain", "");
    const struct {
        std::filesystem::path path;
        int os_error;
    } cases[] = {
        {dir / "missing" / "db.sqlite", ENOENT},
        {dir / "plain" / "db.sqlite", ENOTDIR},
    };
    for (const auto& c : cases) {
        OpenOptions options;
        // Setting a mode has the file created before SQLite opens it, so the system's reason comes
        // from that earlier attempt.
        options.create_mode = 0600;
        auto db = Connection::open(c.path.string(), options);
        ASSERT_FALSE(db) << c.path;
        EXPECT_EQ(db.error().primary_code(), SQLITE_CANTOPEN) << c.path;
        EXPECT_EQ(db.error().text(), "unable to open database file: " + c.path.string());
        EXPECT_EQ(db.error().os_error(), c.os_error) << c.path;
    }
    // Without the pre-create SQLite's own open reports the number as well.
    auto read_only =
        Connection::open((dir / "missing" / "db.sqlite").string(), OpenOptions{OpenFlags::ReadOnly, {}});
    ASSERT_FALSE(read_only);
    EXPECT_EQ(read_only.error().os_error(), ENOENT);
}

TEST(SqliteIdentifiers, QuotesDoubleQuotes) {
    EXPECT_EQ(quote_identifier("segments_fts"), "\"segments_fts\"");
    // A double quote inside the name is doubled, so that it does not end the quoted identifier
    // early.
    EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace brund::sqlite

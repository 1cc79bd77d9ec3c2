/*
 * Checks the text that StorageError's debug_text gives for each listed error, in the compact and
 * in the expanded layout. The cases form one table: each row pairs a ready-made error with its two
 * expected strings, and a single parameterized test compares both. The errors come from the named
 * factory functions or by conversion from the lower-level error types, so the table also covers
 * how a nested error is wrapped, as in Context(...), Io(...) or Sqlite(...).
 */
#include "norv-storage/error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <ostream>

#include "brund-test/case_name.h"
#include "names_internal.h"

namespace norv {
namespace {

using brund::IoError;
using brund::debug::Layout;

// One row of the table. The strings are literals, so the row owns only its error; label names the
// case in test output and takes no part in the comparison.
struct DebugCase {
    const char* label;
    StorageError error;
    const char* compact;
    const char* expanded;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DebugCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const DebugCase& c, std::ostream* os) {
    *os << c.label;
}

class StorageErrorDebug : public testing::TestWithParam<DebugCase> {};

// Builds the error of a failed open with a chosen errno, so that the case can show the system's
// reason next to SQLite's own code. With ENOSPC the text carries extended_code 14, which is
// SQLITE_CANTOPEN, and os_error 28.
brund::sqlite::Error cannot_create(int os_error) {
    return brund::sqlite::Error::Sqlite{SQLITE_CANTOPEN, "unable to open database file: /x/db.sqlite",
                                        os_error};
}

// Both checks are EXPECT, so a change that breaks both layouts shows up in one run.
TEST_P(StorageErrorDebug, PrintsBothLayouts) {
    const auto& c = GetParam();
    EXPECT_EQ(c.error.debug_text(), c.compact);
    EXPECT_EQ(c.error.debug_text(Layout::Expanded), c.expanded);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, StorageErrorDebug,
    testing::Values(
        DebugCase{"read only", StorageError::read_only(), "ReadOnly", "ReadOnly"},
        DebugCase{"no backup", StorageError::no_backup_available(), "NoBackupAvailable", "NoBackupAvailable"},
        DebugCase{"newer, none listed", StorageError::newer_database({}), "NewerDatabase { unknown: [] }",
                  "NewerDatabase {\n    unknown: [],\n}"},
        DebugCase{"newer", StorageError::newer_database({"v25_example", "v26"}),
                  "NewerDatabase { unknown: [\"v25_example\", \"v26\"] }",
                  "NewerDatabase {\n    unknown: [\n        \"v25_example\",\n        \"v26\",\n    ],\n}"},
        DebugCase{"not found", StorageError::record_not_found("meetings", "42"),
                  "RecordNotFound { table: \"meetings\", key: \"42\" }",
                  "RecordNotFound {\n    table: \"meetings\",\n    key: \"42\",\n}"},
        DebugCase{"message with quote", StorageError::database("bad \"row\"\n"),
                  "Database(\"bad \\\"row\\\"\\n\")", "Database(\n    \"bad \\\"row\\\"\\n\",\n)"},
        DebugCase{"meeting not found", ContextItemError{ContextItemErrorKind::MeetingNotFound, -42, {}},
                  "Context(MeetingNotFound(-42))", "Context(\n    MeetingNotFound(\n        -42,\n    ),\n)"},
        DebugCase{"path absent", ContextItemError{ContextItemErrorKind::InvalidRelativePath, 0, {}},
                  "Context(InvalidRelativePath(None))",
                  "Context(\n    InvalidRelativePath(\n        None,\n    ),\n)"},
        DebugCase{"path given", ContextItemError{ContextItemErrorKind::InvalidRelativePath, 0, "../x"},
                  "Context(InvalidRelativePath(Some(\"../x\")))",
                  "Context(\n    InvalidRelativePath(\n        Some(\n            \"../x\",\n        ),\n    "
                  "),\n)"},
        DebugCase{"missing file", ContextItemError{ContextItemErrorKind::MissingContextFile, 0, "a.pdf"},
                  "Context(MissingContextFile(\"a.pdf\"))",
                  "Context(\n    MissingContextFile(\n        \"a.pdf\",\n    ),\n)"},
        DebugCase{"empty source", ContextItemError{ContextItemErrorKind::EmptySource, 0, {}},
                  "Context(EmptySource)", "Context(\n    EmptySource,\n)"},
        DebugCase{"invalid merge", SegmentEditError::InvalidMerge, "SegmentEdit(InvalidMerge)",
                  "SegmentEdit(\n    InvalidMerge,\n)"},
        DebugCase{"json", brund::json::ParseError{"trailing comma", 3, 7},
                  "Json(\"trailing comma at line 3 column 7\")",
                  "Json(\n    \"trailing comma at line 3 column 7\",\n)"},
        DebugCase{"io", IoError::from_errno(ENOENT), "Io(\"No such file or directory (os error 2)\")",
                  "Io(\n    \"No such file or directory (os error 2)\",\n)"},
        DebugCase{"io with its step", IoError::from_errno(EACCES, "replace /x/y.json"),
                  "Io(\"Permission denied (os error 13)\", \"replace /x/y.json\")",
                  "Io(\n    \"Permission denied (os error 13)\",\n    \"replace /x/y.json\",\n)"},
        DebugCase{
            "database file not created", cannot_create(ENOSPC),
            "Sqlite(SqliteFailure(Error { code: SQLITE_CANTOPEN, extended_code: 14, os_error: 28 }, "
            "Some(\"unable to open database file: /x/db.sqlite\")))",
            "Sqlite(\n    SqliteFailure(Error { code: SQLITE_CANTOPEN, extended_code: 14, os_error: 28 }, "
            "Some(\"unable to open database file: /x/db.sqlite\")),\n)"},
        DebugCase{
            "path with control characters",
            ContextItemError{ContextItemErrorKind::InvalidRelativePath, 0, std::string("a\0b\xc2\x85", 5)},
            "Context(InvalidRelativePath(Some(\"a\\0b\\u{85}\")))",
            "Context(\n    InvalidRelativePath(\n        Some(\n            \"a\\0b\\u{85}\",\n        ),\n  "
            "  ),\n)"}),
    brund::test::CaseName());

}  // namespace
}  // namespace norv

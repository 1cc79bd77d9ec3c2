/*
 * Checks how SQLite rows and stored text become norv's values, and the texts of the storage
 * errors. Most of the row tests go through read_value, which evaluates a list of SQL expressions
 * in a new in-memory database and passes the row to one of the column or row readers. No table or
 * schema is involved, so a test controls the type and position of each column directly. Meeting
 * rows take a detour through meeting_with, which fills a full-width column list and throws when
 * the row cannot be read.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ostream>

#include "brund-test/case_name.h"
#include "brund-test/log_capture.h"
#include "rows_internal.h"
#include "test_support.h"

namespace norv {
namespace {

namespace sq = brund::sqlite;
using brund::IoError;

// Runs "SELECT <expr> AS v" and hands the row to `read`.
template <typename F>
auto read_value(const std::string& expr, F&& read) {
    // A new in-memory connection per call means no case can see what another one did. The result
    // is returned by value because the statement and connection end with this function.
    auto c = test::open_plain(":memory:");
    // With several expressions the alias names only the last one. The others keep the name SQLite
    // gives them, which is why the errors below say name: '1' or name: '0.9'.
    auto stmt = c.prepare("SELECT " + expr + " AS v");
    if (!stmt || !*stmt->step()) throw std::runtime_error("bad expression " + expr);
    return read(stmt->row());
}

struct TimeCase {
    // An SQL expression, not the bare value: text needs its own single quotes, so "0" is an
    // integer and "'0'" is text.
    const char* stored;
    // Compared only when `error` is null; the failing cases leave both numbers at 0.
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* error;  // nullptr: reads
};
// googletest finds this by argument lookup and prints the SQL expression for a failing case
// instead of the bytes of the struct.
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.stored;
}

class TimeColumn : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeColumn, ReadsEveryStoredForm) {
    const auto& c = GetParam();
    auto t = read_value(c.stored, [](const Row& r) { return time_from_column(r, 0); });
    if (c.error) {
        // ASSERT, because asking a successful result for its error would not be valid.
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().message(), c.error);
    } else {
        ASSERT_TRUE(t) << t.error().message();
        EXPECT_EQ(*t, (brund::UtcTime{c.seconds, c.nanos}));
    }
}

// 2025-01-31 14:05:09 UTC in Unix seconds: midnight is 1738281600, plus 14 * 3600 + 5 * 60 + 9 =
// 50709.
constexpr std::int64_t k1405 = 1738332309;
// Text without a zone is UTC, and an offset is subtracted: 16:05:09+02:00 gives the same second as
// 14:05:09. Missing parts count as zero, so 14:05 is k1405 - 9 and a bare date is its midnight.
// Numbers are Unix seconds whose fraction is cut, not rounded: 1.9999999999 stays at second 1 with
// 999999999 nanoseconds. The failure text lists the bytes of the stored text (51, 49, 47 are
// "31/") and says "from type Text" even for NULL.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeColumn,
    testing::Values(
        TimeCase{"'2025-01-31 14:05:09.250'", k1405, 250'000'000, nullptr},
        TimeCase{"'2025-01-31T14:05:09.250Z'", k1405, 250'000'000, nullptr},
        TimeCase{"'2025-01-31 14:05:09.250+00:00'", k1405, 250'000'000, nullptr},
        TimeCase{"'2025-01-31 16:05:09.250+02:00'", k1405, 250'000'000, nullptr},
        TimeCase{"'2025-01-31 14:05:09.250ZZ'", k1405, 250'000'000, nullptr},
        TimeCase{"' 2025-01-31 14:05 '", k1405 - 9, 0, nullptr},
        TimeCase{"'2025-01-31'", k1405 - 14 * 3600 - 5 * 60 - 9, 0, nullptr}, TimeCase{"0", 0, 0, nullptr},
        TimeCase{"1.5", 1, 500'000'000, nullptr}, TimeCase{"1.9999999999", 1, 999'999'999, nullptr},
        TimeCase{"'31/01/2025'", 0, 0,
                 "SQLite error: Conversion error from type Text at index: 0, could not decode a date from "
                 "Text([51, 49, 47, 48, 49, 47, 50, 48, 50, 53])"},
        TimeCase{
            "NULL", 0, 0,
            "SQLite error: Conversion error from type Text at index: 0, could not decode a date from Null"}),
    brund::test::CaseName());

struct FlagCase {
    const char* stored;
    bool expected;
};
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.stored;
}
class FlagColumn : public testing::TestWithParam<FlagCase> {};

// The reader must succeed for every case; a value it cannot interpret is false, not an error.
TEST_P(FlagColumn, IsLenient) {
    auto f = read_value(GetParam().stored, [](const Row& r) { return flag_from_column(r, 0); });
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, GetParam().expected);
}

// A number is true unless it equals zero, so -1 and 0.5 are true. Text counts as the number it
// spells, with surrounding spaces allowed: ' 2 ' and '1e3' are true, '0.0' is false. The
// infinities and NaN are numbers other than zero and so true, while '0x1', 'yes' and 'true' are
// not accepted as numbers and read as false. NULL and blobs are false as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagColumn,
    testing::Values(FlagCase{"1", true}, FlagCase{"1.0", true}, FlagCase{"'1'", true},
                    FlagCase{"' 2 '", true}, FlagCase{"'1e3'", true}, FlagCase{"0", false},
                    FlagCase{"'0'", false}, FlagCase{"'0.0'", false}, FlagCase{"'yes'", false},
                    FlagCase{"'true'", false}, FlagCase{"NULL", false}, FlagCase{"x'01'", false},
                    FlagCase{"2", true}, FlagCase{"-1", true}, FlagCase{"0.5", true}, FlagCase{"'1e0'", true},
                    FlagCase{"''", false}, FlagCase{"'inf'", true}, FlagCase{"'-Infinity'", true},
                    FlagCase{"'NaN'", true}, FlagCase{"'0x1'", false}, FlagCase{"'infinite'", false}),
    brund::test::CaseName());

// Twenty columns in the order meeting_from_row expects by index. The four gaps are status (10),
// attendees (12), kind (16) and stage (17); adding or moving a column here shifts what each later
// index reads.
const char* meeting_columns =
    "1, 'T', NULL, 0, NULL, NULL, 'general', NULL, NULL, 0, %s, NULL, %s, NULL, '', NULL, %s, %s, NULL, NULL";

// Each argument is pasted in as SQL, so text needs quotes and "NULL" means a null column.
Meeting meeting_with(const std::string& status, const std::string& attendees, const std::string& kind,
                     const std::string& stage) {
    // snprintf cuts the statement at 511 characters, so the values have to stay short.
    char sql[512];
    std::snprintf(sql, sizeof sql, meeting_columns, status.c_str(), attendees.c_str(), kind.c_str(),
                  stage.c_str());
    auto m = read_value(sql, [](const Row& r) { return meeting_from_row(r); });
    // Throwing ends the calling test with the reader's message and lets callers use the fields
    // without checking a result.
    if (!m) throw std::runtime_error(m.error().message());
    return *m;
}

TEST(MeetingRow, EnumerationsFallBackAndListsAreLenient) {
    // An unknown status does not fail the row: 'Processing' with a capital letter reads as Ready,
    // while the exact 'failed' on the next line is recognised.
    EXPECT_EQ(meeting_with("'Processing'", "NULL", "'Note'", "'summarising'").status, MeetingStatus::Ready);
    EXPECT_EQ(meeting_with("'failed'", "NULL", "NULL", "NULL").status, MeetingStatus::Failed);
    const auto note = meeting_with("NULL", "'[\"Ann\",\"Bo\"]'", "'note'", "'summarizing'");
    EXPECT_EQ(note.kind, MeetingKind::Note);
    EXPECT_EQ(note.processing_stage, ProcessingStage::Summarizing);
    EXPECT_EQ(note.attendees, (std::vector<std::string>{"Ann", "Bo"}));
    EXPECT_EQ(note.inter_track_offset_ms, 0);
    EXPECT_FALSE(note.uuid) << "an empty uuid reads as absent";
    EXPECT_FALSE(meeting_uuid_key(note));
    // Created after the valid reads, so the warning checked below can only come from the two
    // malformed lists. One warning is enough to satisfy that check; the next test looks at each
    // list by itself.
    brund::test::LogCapture log;
    EXPECT_TRUE(meeting_with("NULL", "'Ann, Bo'", "NULL", "NULL").attendees.empty());
    EXPECT_TRUE(meeting_with("NULL", "'[1,2]'", "NULL", "NULL").attendees.empty());
    EXPECT_TRUE(log.contains("[warning] Ignoring malformed JSON in column attendees: "));
}

TEST(MeetingRow, AttendeesAreAWholeArrayOfStringsOrNone) {
    struct Case {
        const char* stored;
        std::vector<std::string> attendees;
        bool warned;
    } cases[] = {
        {"'[]'", {}, false},
        {R"(' [ "Ann" , "Bo" ] ')", {"Ann", "Bo"}, false},
        {R"('["Bj\u00f8rn \"B\"",""]')", {"Bjørn \"B\"", ""}, false},
        {R"('["Ann"] x')", {}, true},
        {R"('["Ann",]')", {}, true},
        {R"('["Ann",null]')", {}, true},
        {R"('["Ann",["Bo"]]')", {}, true},
        {R"('["Ann"')", {}, true},
        {R"('"Ann"')", {}, true},
    };
    for (const auto& c : cases) {
        // A new capture per case keeps an earlier case's warning from counting for this one.
        brund::test::LogCapture log;
        EXPECT_EQ(meeting_with("NULL", c.stored, "NULL", "NULL").attendees, c.attendees) << c.stored;
        EXPECT_EQ(log.contains("Ignoring malformed JSON in column attendees"), c.warned) << c.stored;
    }
}

// Only indexes 0 and 1 exist, yet the error names 10 and not 2: the reader takes the status column
// before the other missing ones. Changing the order of reads in meeting_from_row changes this
// message.
TEST(MeetingRow, ShortRowFailsAtTheFirstMissingIndexInReadingOrder) {
    auto m = read_value("1, 'T'", [](const Row& r) { return meeting_from_row(r); });
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "SQLite error: Invalid column index: 10");
}

TEST(Words, EncodeAndDecode) {
    const std::vector<Word> words{{"hello", 1000, 1200, 0.9f}, {"you", 1200, 1300, std::nullopt}};
    auto text = encode_word_list(words);
    ASSERT_TRUE(text);
    // The outer level is the result, the inner one the optional text. Keys come out in
    // alphabetical order, 0.9f is written as 0.9 without the digits a widening to double would
    // show, and an absent confidence leaves its key out.
    EXPECT_EQ(**text,
              "[{\"confidence\":0.9,\"endMs\":1200,\"startMs\":1000,\"text\":\"hello\"},"
              "{\"endMs\":1300,\"startMs\":1200,\"text\":\"you\"}]");
    EXPECT_EQ(decode_word_list(*text), words);
    // An empty array is an empty list, which differs from the absent value that malformed or
    // missing text gives.
    EXPECT_EQ(decode_word_list(std::string("[]")), std::vector<Word>{});
    // A word may also be an array read by position: text, start, end.
    EXPECT_EQ(decode_word_list(std::string("[[\"a\",1,2]]")), (std::vector<Word>{{"a", 1, 2, std::nullopt}}));
    // An unknown key is ignored and the word is kept.
    EXPECT_EQ(decode_word_list(std::string("[{\"text\":\"a\",\"startMs\":1,\"endMs\":2,\"speaker\":\"x\"}]"))
                  ->size(),
              1u);
    // A missing startMs and a repeated one each reject the whole list, even when the repeated
    // values agree.
    brund::test::LogCapture log;
    EXPECT_FALSE(decode_word_list(std::string("[{\"text\":\"a\",\"endMs\":2}]")));
    EXPECT_FALSE(decode_word_list(std::string("[{\"text\":\"a\",\"startMs\":1,\"startMs\":1,\"endMs\":2}]")));
    EXPECT_TRUE(log.contains("[warning] Ignoring malformed word timings: "));
    EXPECT_FALSE(decode_word_list(std::nullopt));
}

TEST(Codecs, EmbeddingsAndUuids) {
    // Two little-endian 32-bit floats: 00 00 80 3F is 0x3F800000, or 1.0, and 00 00 00 40 is
    // 0x40000000, or 2.0.
    const std::vector<std::uint8_t> bytes{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40};
    EXPECT_EQ(blob_to_embedding(bytes), (std::vector<float>{1.0f, 2.0f}));
    // Bytes that do not fill a float are dropped: nine bytes give 9 / 4 = 2 values, three bytes
    // give none.
    auto nine = bytes;
    nine.push_back(7);
    EXPECT_EQ(blob_to_embedding(nine), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_TRUE(blob_to_embedding(std::vector<std::uint8_t>{1, 2, 3}).empty());
    const std::vector<float> v{1.0f, 2.0f};
    EXPECT_EQ(embedding_to_blob(v), bytes);
    // Only a well-formed hyphenated uuid is lowercased. Without hyphens, or with a digit outside
    // hexadecimal such as G, the text comes back unchanged.
    EXPECT_EQ(normalize_uuid("3F2504E0-4F89-11D3-9A0C-0305E82C3301"), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    EXPECT_EQ(normalize_uuid("3F2504E04F8911D39A0C0305E82C3301"), "3F2504E04F8911D39A0C0305E82C3301");
    EXPECT_EQ(normalize_uuid("G12504e0-4f89-11d3-9a0c-0305e82c3301"), "G12504e0-4f89-11d3-9a0c-0305e82c3301");
}

// The same text '1' at index 5 is accepted as the done flag of an action item but refused in a
// merge item. A segment's confidence refuses the text '0.9' yet takes the integer 1 as 1.0.
TEST(Rows, StrictAndLenientReadsDiffer) {
    EXPECT_EQ(read_value("1, NULL, 'task', 'x', NULL, '1', NULL, 'self', NULL, 0, NULL, NULL",
                         [](const Row& r) { return action_item_from_row(r); })
                  ->done,
              true);
    auto merge = read_value("1, 'task', 'x', NULL, NULL, '1', 0, NULL, 0",
                            [](const Row& r) { return merge_item_from_row(r); });
    ASSERT_FALSE(merge);
    EXPECT_EQ(merge.error().message(), "SQLite error: Invalid column type Text at index: 5, name: '1'");
    auto segment =
        read_value("1, 1, 'me', 0, 1, 't', '0.9', NULL", [](const Row& r) { return segment_from_row(r); });
    ASSERT_FALSE(segment);
    EXPECT_EQ(segment.error().message(), "SQLite error: Invalid column type Text at index: 6, name: '0.9'");
    EXPECT_EQ(read_value("1, 1, 'me', 0, 1, 't', 1, NULL", [](const Row& r) { return segment_from_row(r); })
                  ->confidence,
              1.0f);
}

struct ErrorCase {
    const char* name;
    // Built from several error types below, each converting to StorageError without a cast.
    StorageError error;
    const char* text;
};

// An empty key still leaves the colon and space before it. A path is shown as None or as Some with
// quotes and escapes, so a"b appears as "a\"b". The io and sqlite texts carry the codes 2 (ENOENT)
// and 5 (SQLITE_BUSY).
TEST(StorageErrors, DisplayTexts) {
    const ErrorCase cases[] = {
        {"newer_one", StorageError::newer_database({"v25"}),
         "the database was written by a newer norv (unknown migrations: v25); update norv to open it"},
        {"newer_three", StorageError::newer_database({"a", "b", "c"}),
         "the database was written by a newer norv (unknown migrations: a, b, c); update norv to open it"},
        {"not_found_empty_key", StorageError::record_not_found("webhook_deliveries", ""),
         "record not found in webhook_deliveries: "},
        {"database_empty", StorageError::database(""), ""},
        {"segment", SegmentEditError::SegmentNotFound, "segment not found"},
        {"path_none", ContextItemError{ContextItemErrorKind::InvalidRelativePath, 0, std::nullopt},
         "invalid context file path: None"},
        {"path_quote", ContextItemError{ContextItemErrorKind::InvalidRelativePath, 0, "a\"b"},
         "invalid context file path: Some(\"a\\\"b\")"},
        {"meeting_negative", ContextItemError{ContextItemErrorKind::MeetingNotFound, -3, std::nullopt},
         "meeting -3 not found"},
        {"io", IoError::from_errno(ENOENT), "I/O error: No such file or directory (os error 2)"},
        {"read_only", StorageError::read_only(), "attempt to write a readonly database"},
        {"no_backup", StorageError::no_backup_available(), "no database backup available"},
        {"sqlite", sq::Error::from_code(SQLITE_BUSY), "SQLite error: Error code 5: database is locked"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text) << c.name;
}

}  // namespace
}  // namespace norv

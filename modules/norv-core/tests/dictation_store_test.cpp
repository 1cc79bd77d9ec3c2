/*
 * Exercises the store that keeps each dictation in a folder of its own, with the record in
 * dictation.json. The tests follow a dictation through its life: the id is made from the start
 * second, the record is written and read back, a text is picked for display, and folders are
 * listed, pruned and removed. They work on real files in temporary folders. The folder tests leave
 * the record's start time unset, so order and age have to come from the id or folder name. Most
 * expected dates derive from start_time.
 */
#include "norv-core/dictation_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"

namespace brund {
// Has to live in the namespace of UtcTime, because GoogleTest finds PrintTo through the namespace
// of the argument's type.
void PrintTo(const UtcTime& t, std::ostream* os) {
    *os << format_rfc3339(t);
}
}  // namespace brund

namespace norv {

// Failures show the record as it would be written.
void PrintTo(const DictationRecord& r, std::ostream* os) {
    *os << "DictationRecord{id=" << r.id << ", raw=" << r.raw_text << ", duration=" << r.duration_seconds
        << ", mode=" << static_cast<int>(r.mode)
        << ", started=" << (r.started_at ? brund::format_rfc3339(*r.started_at) : "none")
        << ", ended=" << (r.ended_at ? brund::format_rfc3339(*r.ended_at) : "none") << "}";
}

namespace {

namespace fs = std::filesystem;
using brund::UtcTime;
using brund::test::names_in;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;

constexpr const char* uuid_suffix = "0f8fad5b-d9cb-469f-a165-70867728950e";

// 2026-12-21T10:15:00Z
constexpr UtcTime start_time{1797848100, 0};

// Sample record for the exact-text and round-trip test. Its texts hold a quote, a line break,
// non-ASCII letters, a slash and the control bytes 0x7F and 0x01 to cover escaping. The two times
// have fractions of 250 milliseconds and 1500 nanoseconds, which need different numbers of digits.
DictationRecord full_record() {
    DictationRecord r;
    r.id = make_dictation_id(start_time, uuid_suffix);
    r.started_at = UtcTime{start_time.seconds, 250'000'000};
    r.ended_at = UtcTime{start_time.seconds + 12, 1'500};
    r.duration_seconds = 12.0;
    r.mode = DictationMode::HandsFree;
    r.language = "de";
    r.raw_text = "hallo \"welt\"\n";
    r.cleanup = DictationCleanup::Formatted;
    r.cleaned_text = "Hallo \u00BBWelt\u00AB/\x7F";
    r.cleanup_error = std::nullopt;
    r.inserted_text = "Hallo";
    r.injection_method = "portal";
    r.injection = InjectionOutcome::Clipboard;
    r.injection_error = "typing refused\x01";
    r.error = std::nullopt;
    return r;
}

TEST(DictationId, IsTheStartSecondAndTheSuffix) {
    // The fraction is cut off, not rounded: even 999'999'999 nanoseconds leave the second at 00.
    EXPECT_EQ(make_dictation_id(UtcTime{start_time.seconds, 999'999'999}, uuid_suffix),
              std::string("20261221T101500Z-") + uuid_suffix);
    // 16 characters of time stamp, one hyphen and a 36-character UUID make 53.
    EXPECT_EQ(make_dictation_id(start_time, uuid_suffix).size(), 53u);
    EXPECT_TRUE(is_dictation_id(make_dictation_id(start_time, uuid_suffix)));
}

// The name is the candidate id itself, not a description of it.
struct IdCase {
    const char* name;
    bool accepted;
};
void PrintTo(const IdCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class IsDictationIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(IsDictationIdTest, Judges) {
    EXPECT_EQ(is_dictation_id(GetParam().name), GetParam().accepted);
}

// The stamp must be a real date and time: month 13, 30 February and hour 24 are refused, while 29
// February 2024 and year 0000 pass. The T must be a capital, and a letter l does not count as a
// digit. The suffix needs at least one character; hyphens are fine, even alone, but an underscore
// or a slash is not.
INSTANTIATE_TEST_SUITE_P(
    Names, IsDictationIdTest,
    ::testing::Values(IdCase{"20261221T101500Z-a", true}, IdCase{"20261221T101500Z-", false},
                      IdCase{"20261221T101500Z-a_b", false}, IdCase{"20261221T101500Z-a/b", false},
                      IdCase{"20261221T101500Zxab", false}, IdCase{"20261321T101500Z-a", false},
                      IdCase{"20260230T101500Z-a", false}, IdCase{"20240229T235959Z-a", true},
                      IdCase{"20261221T241500Z-a", false}, IdCase{"20261221t101500Z-a", false},
                      IdCase{"20261221T101500Z--", true}, IdCase{"2026122lT101500Z-a", false},
                      IdCase{"00000101T000000Z-X", true}),
    brund::test::CaseName());

TEST(DictationRecordFile, IsWrittenIndentedWithEveryKey) {
    TempDir dir;
    ASSERT_TRUE(write_dictation_record(dir.path(), full_record()).has_value());
    EXPECT_EQ(read_file(dir / "dictation.json"),
              "{\n"
              "  \"id\": \"20261221T101500Z-0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "  \"startedAt\": \"2026-12-21T10:15:00.250Z\",\n"
              "  \"endedAt\": \"2026-12-21T10:15:12.000001500Z\",\n"
              "  \"durationSeconds\": 12.0,\n"
              "  \"mode\": \"handsFree\",\n"
              "  \"language\": \"de\",\n"
              "  \"rawText\": \"hallo \\\"welt\\\"\\n\",\n"
              "  \"cleanup\": \"formatted\",\n"
              "  \"cleanedText\": \"Hallo \u00BBWelt\u00AB/\x7F\",\n"
              "  \"cleanupError\": null,\n"
              "  \"insertedText\": \"Hallo\",\n"
              "  \"injectionMethod\": \"portal\",\n"
              "  \"injection\": \"clipboard\",\n"
              "  \"injectionError\": \"typing refused\\u0001\",\n"
              "  \"error\": null\n"
              "}");
    // The record is written under this temporary name first and then renamed, so a finished write
    // leaves none behind.
    EXPECT_FALSE(fs::exists(dir / "dictation.json.tmp"));
    auto read = read_dictation_record(dir.path());
    ASSERT_TRUE(read.has_value()) << read.error().message();
    // Equality covers the nanoseconds too, so the written fractions must lose nothing.
    EXPECT_EQ(*read, full_record());
}

TEST(DictationRecordFile, NonFiniteDurationIsWrittenAsNull) {
    TempDir dir;
    DictationRecord r;
    // JSON cannot express NaN; the write still succeeds and puts null in its place.
    r.duration_seconds = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(write_dictation_record(dir.path(), r).has_value());
    EXPECT_NE(read_file(dir / "dictation.json").find("\"durationSeconds\": null,"), std::string::npos);
}

TEST(DictationRecordFile, WriteNeedsTheFolder) {
    TempDir dir;
    // The writer does not create the dictation's folder, so callers have to make it first.
    auto written = write_dictation_record(dir / "missing", DictationRecord{});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, ENOENT);
}

TEST(DictationRecordFile, FailedRenameKeepsThePreviousRecord) {
    TempDir dir;
    DictationRecord first;
    first.raw_text = "first";
    ASSERT_TRUE(write_dictation_record(dir.path(), first).has_value());
    // A folder in the way of the rename's source: the temporary cannot be written.
    fs::create_directories(dir / "dictation.json.tmp");
    DictationRecord second;
    second.raw_text = "second";
    EXPECT_FALSE(write_dictation_record(dir.path(), second).has_value());
    // The old file is replaced only by the final rename, so a failure before that step leaves it
    // whole.
    EXPECT_EQ(read_dictation_record(dir.path())->raw_text, "first");

    // The target itself a non-empty folder: the rename fails after the write.
    TempDir other;
    fs::create_directories(other / "dictation.json" / "x");
    auto written = write_dictation_record(other.path(), second);
    ASSERT_FALSE(written.has_value());
    // After a failed rename the temporary stays on disk.
    EXPECT_TRUE(fs::exists(other / "dictation.json.tmp"));
}

TEST(DictationRecordFile, EmptyObjectReadsAsDefaults) {
    TempDir dir;
    // No key is required: each missing one leaves its member at the default.
    write_file(dir / "dictation.json", "{}");
    auto read = read_dictation_record(dir.path());
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, DictationRecord{});
}

TEST(DictationRecordFile, ReadsTheArrayForm) {
    TempDir dir;
    // Values stand in the order of the written keys: id, start, end, duration, mode, language, raw
    // text. Those after the seventh are missing and keep their defaults. 11:15 at +01:00 is 10:15
    // UTC, which is start_time.
    write_file(dir / "dictation.json", R"(["x",null,"2026-12-21T11:15:00+01:00",3,"handsFree",null,"raw"])");
    auto read = read_dictation_record(dir.path());
    ASSERT_TRUE(read.has_value()) << read.error().message();
    DictationRecord expected;
    expected.id = "x";
    expected.ended_at = start_time;
    expected.duration_seconds = 3;
    expected.mode = DictationMode::HandsFree;
    expected.raw_text = "raw";
    EXPECT_EQ(*read, expected);

    // Sixty spaces between the brackets still make an empty array, which is accepted like the
    // empty object.
    write_file(dir / "dictation.json", "[" + std::string(15 * 4, ' ') + "]");
    EXPECT_TRUE(read_dictation_record(dir.path()).has_value());
    // A record has fifteen values, so the trailing 1 has no member to go to and the whole text is
    // refused.
    std::string sixteen =
        R"(["", null, null, 0, "hold", null, "", "off", null, null, "", null, "skipped", null, null, 1])";
    write_file(dir / "dictation.json", sixteen);
    EXPECT_FALSE(read_dictation_record(dir.path()).has_value());
}

TEST(DictationRecordFile, IntegerDurationIsWrittenBackAsDouble) {
    TempDir dir;
    // Covers two things at once: a whole number is taken for the duration, and an unknown key is
    // skipped together with its nested value.
    write_file(dir / "dictation.json", R"({"durationSeconds": 3, "unknown": {"a": [1]}})");
    auto read = read_dictation_record(dir.path());
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->duration_seconds, 3.0);
    ASSERT_TRUE(write_dictation_record(dir.path(), *read).has_value());
    EXPECT_NE(read_file(dir / "dictation.json").find("\"durationSeconds\": 3.0,"), std::string::npos);
}

struct FieldCase {
    const char* name;
    const char* json;
    bool readable;
};
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class DictationRecordFieldTest : public ::testing::TestWithParam<FieldCase> {};

// Judges only whether each text can be read. For refused ones it also wants the Data kind, which
// tells bad content from a failed file access.
TEST_P(DictationRecordFieldTest, ReadsStrictlyExceptTheCleanup) {
    TempDir dir;
    write_file(dir / "dictation.json", GetParam().json);
    auto read = read_dictation_record(dir.path());
    EXPECT_EQ(read.has_value(), GetParam().readable);
    if (!read) {
        EXPECT_EQ(read.error().kind, DictationStoreError::Kind::Data);
        EXPECT_FALSE(read.error().message().empty());
    }
}

// An unknown cleanup text does not spoil the record, but an unknown mode or injection does, and a
// cleanup of the wrong type is still refused. Null is fine for optional members such as language
// and error, not for id, rawText or durationSeconds. A duration may be negative. Repeated keys, a
// trailing comma, a second value after the first and an empty file all fail.
INSTANTIATE_TEST_SUITE_P(
    Fields, DictationRecordFieldTest,
    ::testing::Values(FieldCase{"cleanup_capital_reads_off", R"({"cleanup":"Light"})", true},
                      FieldCase{"cleanup_unknown_reads_off", R"({"cleanup":"fancy"})", true},
                      FieldCase{"cleanup_number", R"({"cleanup":1})", false},
                      FieldCase{"mode_capital", R"({"mode":"Hold"})", false},
                      FieldCase{"injection_unknown", R"({"injection":"typed"})", false},
                      FieldCase{"id_null", R"({"id":null})", false},
                      FieldCase{"raw_text_null", R"({"rawText":null})", false},
                      FieldCase{"optional_text_null", R"({"language":null,"error":null})", true},
                      FieldCase{"optional_text_number", R"({"language":5})", false},
                      FieldCase{"duration_null", R"({"durationSeconds":null})", false},
                      FieldCase{"duration_string", R"({"durationSeconds":"3"})", false},
                      FieldCase{"duration_negative", R"({"durationSeconds":-1.5})", true},
                      FieldCase{"time_with_offset", R"({"startedAt":"2026-12-21T10:15:00-05:30"})", true},
                      FieldCase{"time_not_rfc3339", R"({"startedAt":"2026-12-21 10:15"})", false},
                      FieldCase{"time_number", R"({"startedAt":0})", false},
                      FieldCase{"repeated_key", R"({"id":"a","id":"b"})", false},
                      FieldCase{"trailing_comma", R"({"id":"a",})", false},
                      FieldCase{"bytes_after", R"({} {})", false}, FieldCase{"string", R"("text")", false},
                      FieldCase{"empty_file", "", false}),
    brund::test::CaseName());

TEST(DictationRecordFile, OffsetTimesAreTakenToUtc) {
    TempDir dir;
    write_file(dir / "dictation.json", R"({"startedAt":"2026-12-21T11:15:00+01:00"})");
    // 11:15 less the one-hour offset is 10:15 UTC, so the offset is applied and not merely
    // dropped.
    EXPECT_EQ(read_dictation_record(dir.path())->started_at, start_time);
}

TEST(DictationRecordFile, MissingRecordIsAnIoError) {
    TempDir dir;
    auto read = read_dictation_record(dir / "none");
    ASSERT_FALSE(read.has_value());
    // Kind Io lets a caller tell a missing record from a damaged one, and the context names the
    // step and the full path.
    EXPECT_EQ(read.error().kind, DictationStoreError::Kind::Io);
    EXPECT_EQ(read.error().io.code, ENOENT);
    EXPECT_EQ(read.error().io.context, "open " + (dir / "none" / "dictation.json").string());
}

struct DisplayCase {
    const char* name;
    std::string inserted;
    std::optional<std::string> cleaned;
    std::string raw;
    std::optional<std::string> expected;
};
void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayTextTest : public ::testing::TestWithParam<DisplayCase> {};

// The order is inserted, cleaned, raw, and the chosen text comes back without its surrounding
// white space.
TEST_P(DisplayTextTest, TakesTheFirstNonBlankText) {
    DictationRecord r;
    r.inserted_text = GetParam().inserted;
    r.cleaned_text = GetParam().cleaned;
    r.raw_text = GetParam().raw;
    EXPECT_EQ(dictation_display_text(r), GetParam().expected);
}

// Blank includes Unicode spaces: the no-break space U+00A0 makes the second case move on to the
// cleaned text, and U+3000 counts as blank in the last. An absent cleaned text is passed over in
// the same way. If all three are blank the result is no value, not an empty string.
INSTANTIATE_TEST_SUITE_P(Texts, DisplayTextTest,
                         ::testing::Values(DisplayCase{"inserted", " typed ", "clean", "raw", "typed"},
                                           DisplayCase{"cleaned", "\u00A0", " clean\n", "raw", "clean"},
                                           DisplayCase{"raw", "   ", std::nullopt, " raw words ",
                                                       "raw words"},
                                           DisplayCase{"all_blank", "", "\u3000", "\t", std::nullopt}),
                         brund::test::CaseName());

// A dictation folder with a record whose raw text is `text`.
void make_dictation(const fs::path& dictations, const std::string& id, const std::string& text) {
    // The folder has to exist before the record is written, as the writer does not create it.
    fs::create_directories(dictations / id);
    DictationRecord r;
    r.id = id;
    r.raw_text = text;
    r.duration_seconds = 1.5;
    // A failed ASSERT in a helper ends only the helper; the calling test goes on.
    ASSERT_TRUE(write_dictation_record(dictations / id, r).has_value());
}

TEST(DictationHistory, MissingFolderIsAnEmptyHistory) {
    TempDir dir;
    fs::path dictations = dir / "dictations";
    // Operations on the whole history take a missing folder as an empty one and report nothing to
    // do. Removing one named dictation is different: the caller asked for a certain folder, so its
    // absence is an error.
    EXPECT_TRUE(list_dictation_history(dictations).empty());
    EXPECT_EQ(latest_dictation_folder(dictations), std::nullopt);
    EXPECT_EQ(remove_all_dictation_folders(dictations), 0u);
    EXPECT_EQ(prune_dictations_older_than(dictations, 30, start_time), 0u);
    EXPECT_EQ(count_dictations_older_than(dictations, 30, start_time), 0u);
    auto removed = remove_dictation_folder(dictations, "20261221T101500Z-a");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind, DictationStoreError::Kind::Io);
    EXPECT_EQ(removed.error().io.code, ENOENT);
}

TEST(DictationHistory, ListsReadableRecordsNewestFirst) {
    TempDir dir;
    fs::path d = dir.path();
    make_dictation(d, "20261221T101500Z-a", "same second, lower suffix");
    make_dictation(d, "20261221T101500Z-b", "same second, higher suffix");
    make_dictation(d, "20261220T090000Z-z", "a day earlier");
    // Listing does not require a valid id as the name, unlike pruning and removal.
    make_dictation(d, "not-an-id", "  listed anyway  ");
    // This entry and the next two have later dates than the listed ones but must not show up: one
    // has only blank text, one a broken record, and one is a file instead of a folder.
    make_dictation(d, "20261222T000000Z-blank", " \n ");
    fs::create_directories(d / "20261223T000000Z-corrupt");
    write_file(d / "20261223T000000Z-corrupt" / "dictation.json", "{");
    write_file(d / "20261224T000000Z-file", "a plain file");
    make_dictation(d, "\xff\xfe", "name not UTF-8");

    std::vector<std::string> ids;
    std::vector<std::string> texts;
    for (const auto& item : list_dictation_history(d)) {
        ids.push_back(item.id);
        texts.push_back(item.text);
        EXPECT_EQ(item.duration_seconds, 1.5);
    }
    // Descending byte order of the names. The letter n sorts above digits, which puts "not-an-id"
    // first, and within the same second suffix b comes before a.
    EXPECT_EQ(ids, (std::vector<std::string>{"not-an-id", "20261221T101500Z-b", "20261221T101500Z-a",
                                             "20261220T090000Z-z"}));
    EXPECT_EQ(texts[0], "listed anyway");

    // Names are compared as bytes, whatever they hold.
    EXPECT_EQ(latest_dictation_folder(d), d / "\xff\xfe");
    fs::remove_all(d / "\xff\xfe");
    EXPECT_EQ(latest_dictation_folder(d), d / "not-an-id");
}

TEST(DictationHistory, LatestFolderNeedsARecordFile) {
    TempDir dir;
    make_dictation(dir.path(), "20261221T101500Z-a", "x");
    // This folder and the next have later names but are passed over: the first has no
    // dictation.json, and in the second that name belongs to a folder, not a file.
    fs::create_directories(dir / "20261229T000000Z-empty");
    fs::create_directories(dir / "20261230T000000Z-dir" / "dictation.json");
    EXPECT_EQ(latest_dictation_folder(dir.path()), dir / "20261221T101500Z-a");
    // An unreadable record still counts: the caller's read then fails.
    write_file(dir / "20261222T000000Z-corrupt" / "dictation.json", "{");
    EXPECT_EQ(latest_dictation_folder(dir.path()), dir / "20261222T000000Z-corrupt");
}

TEST(RemoveDictationFolder, RefusesNamesThatAreNotIds) {
    TempDir dir;
    make_dictation(dir.path(), "not-an-id", "text");
    // The third name begins like a valid id but would resolve to the dictations folder itself, as
    // would the empty one. Names are judged before anything is removed, so such paths never reach
    // the deletion.
    for (const char* id : {"not-an-id", "../x", "20261221T101500Z-a/..", ""}) {
        auto removed = remove_dictation_folder(dir.path(), id);
        ASSERT_FALSE(removed.has_value()) << id;
        EXPECT_EQ(removed.error().kind, DictationStoreError::Kind::InvalidInput);
        EXPECT_EQ(removed.error().message(), "not a dictation id");
    }
    EXPECT_TRUE(fs::exists(dir / "not-an-id" / "dictation.json"));
}

TEST(RemoveDictationFolder, RemovesTheTreeButNotALinkTarget) {
    TempDir dir;
    const std::string id = "20261221T101500Z-a";
    make_dictation(dir.path(), id, "text");
    // Extra files and nested folders go too; removal is not limited to the record.
    write_file(dir / id / "dictation.wav", "RIFF");
    write_file(dir / id / "deep" / "er" / "x", "x");
    ASSERT_TRUE(remove_dictation_folder(dir.path(), id).has_value());
    EXPECT_FALSE(fs::exists(dir / id));

    TempDir outside;
    write_file(outside / "keep.txt", "x");
    // A link may stand where the folder was. Only the link may go; following it would delete files
    // outside the history.
    fs::create_directory_symlink(outside.path(), dir / id);
    ASSERT_TRUE(remove_dictation_folder(dir.path(), id).has_value());
    // symlink_status looks at the link itself, whereas a plain exists would follow it to its
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / id)));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    // The same path is free again once the link is gone. A plain file with a valid id as its name
    // is refused with ENOTDIR and left in place.
    write_file(dir / id, "a plain file");
    auto removed = remove_dictation_folder(dir.path(), id);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().io.code, ENOTDIR);
    EXPECT_TRUE(fs::exists(dir / id));
}

TEST(RemoveAllDictationFolders, RemovesOnlyIdFolders) {
    TempDir dir;
    make_dictation(dir.path(), "20261221T101500Z-a", "x");
    make_dictation(dir.path(), "20261221T101501Z-b", "x");
    fs::create_directories(dir / "20261221T101502Z-corrupt");
    write_file(dir / "20261221T101502Z-corrupt" / "dictation.json", "][");
    make_dictation(dir.path(), "keep-me", "x");
    write_file(dir / "20261221T101503Z-file", "x");
    // The three are a, b and the corrupt one: the name decides, so a record that cannot be parsed
    // does not protect its folder. A name that is no id and a plain file both stay.
    EXPECT_EQ(remove_all_dictation_folders(dir.path()), 3u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"20261221T101503Z-file", "keep-me"}));
}

TEST(PruneDictations, CutOffSecondIsKept) {
    TempDir dir;
    // now - 1 day = 2026-12-20T10:15:00Z
    make_dictation(dir.path(), "20261220T101500Z-same", "x");
    // One second before the cut-off, so this one and the next are old enough, while a start equal
    // to the cut-off is not.
    make_dictation(dir.path(), "20261220T101459Z-before", "x");
    make_dictation(dir.path(), "20261220T101459Z-before2", "x");
    make_dictation(dir.path(), "20261221T090000Z-today", "x");
    // Without a valid id there is no start time to judge, so this folder is kept whatever its name
    // says.
    make_dictation(dir.path(), "old-but-no-id", "x");

    // Counting applies the same rule as pruning but deletes nothing: all five folders are still
    // there afterwards, and pruning then reports the same number.
    EXPECT_EQ(count_dictations_older_than(dir.path(), 1, start_time), 2u);
    EXPECT_EQ(names_in(dir.path()).size(), 5u);
    EXPECT_EQ(prune_dictations_older_than(dir.path(), 1, start_time), 2u);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"20261220T101500Z-same", "20261221T090000Z-today", "old-but-no-id"}));

    // One second later the cut-off passes the kept one.
    const UtcTime later{start_time.seconds + 1, 0};
    EXPECT_EQ(count_dictations_older_than(dir.path(), 1, later), 1u);
    EXPECT_EQ(prune_dictations_older_than(dir.path(), 1, later), 1u);
    EXPECT_FALSE(fs::exists(dir / "20261220T101500Z-same"));
}

TEST(PruneDictations, DayCountsOutOfRangeDoNothing) {
    TempDir dir;
    // Older than nearly all cut-offs, so a wrapped or wrongly clamped calculation would show up by
    // counting this folder.
    make_dictation(dir.path(), "00000101T000000Z-ancient", "x");
    make_dictation(dir.path(), "20261220T000000Z-recent", "x");
    // Zero and negative counts turn pruning off. The largest 64-bit value would overflow when
    // turned into seconds. 800'000'000 days do fit, at about 69 trillion seconds, but reach some
    // 2.2 million years back, far before year 0.
    for (std::int64_t days : {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max(), std::int64_t{800'000'000}}) {
        EXPECT_EQ(count_dictations_older_than(dir.path(), days, start_time), 0u) << days;
        EXPECT_EQ(prune_dictations_older_than(dir.path(), days, start_time), 0u) << days;
    }
    // Far back, but within year 0: only the ancient one.
    EXPECT_EQ(count_dictations_older_than(dir.path(), 700'000, start_time), 1u);
    // Both folders are still there, as none of the prune calls above had a usable day count.
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

}  // namespace
}  // namespace norv

/*
 * Checks how the small JSON record of a recording, recording.json, is written, read back, detected
 * and removed. Each test works in a temporary folder of its own. The writer's output is compared
 * byte for byte and then passed through the reader, so the two must agree; the reader is also fed
 * hand-written texts, one table of accepted forms and one of refused ones. Expected times are
 * themselves parsed from RFC 3339 text, so the results rest on that parser too.
 */
#include "norv-audio/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::names_in;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;

// A text that does not parse marks the test as failed but goes on with a default time, as ASSERT
// cannot be used in a function that returns a value.
brund::UtcTime utc(std::string_view text) {
    auto time = brund::parse_rfc3339(text);
    EXPECT_TRUE(time) << text;
    return time.value_or(brund::UtcTime{});
}

TEST(RecordingSidecar, WritesTheCompactFormAndReadsItBack) {
    struct Case {
        JournalEntry entry;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{utc("2026-03-14T09:26:53Z"), std::nullopt, std::nullopt, 0.0},
         R"({"startedAt":"2026-03-14T09:26:53Z","appBundleID":null,"title":null,"interTrackOffsetSeconds":0.0})"},
        {{utc("2026-03-14T09:26:53.5Z"), "us.zoom.xos", "Weekly", 0.25},
         R"({"startedAt":"2026-03-14T09:26:53.500Z","appBundleID":"us.zoom.xos","title":"Weekly",)"
         R"("interTrackOffsetSeconds":0.25})"},
        {{utc("2026-03-14T09:26:53.000001Z"), std::nullopt, "Stand-up \"daily\"\n\t\x01\x1f\\ é", -1.0},
         R"({"startedAt":"2026-03-14T09:26:53.000001Z","appBundleID":null,)"
         R"("title":"Stand-up \"daily\"\n\t\u0001\u001f\\ é","interTrackOffsetSeconds":-1.0})"},
        {{utc("1999-12-31T23:59:59.123456789Z"), "", "", 1234.567},
         R"({"startedAt":"1999-12-31T23:59:59.123456789Z","appBundleID":"","title":"",)"
         R"("interTrackOffsetSeconds":1234.567})"},
        {{utc("2026-01-01T00:00:00.120Z"), std::nullopt, std::nullopt, 0.1},
         R"({"startedAt":"2026-01-01T00:00:00.120Z","appBundleID":null,"title":null,"interTrackOffsetSeconds":0.1})"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The folder is shared by the cases, so each write after the first also replaces an
        // existing record.
        ASSERT_TRUE(recording_sidecar_write(c.entry, dir.path()));
        EXPECT_EQ(read_file(dir / "recording.json"), c.text);
        EXPECT_EQ(journal_entry_read(dir.path()), c.entry);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"recording.json"});
}

TEST(RecordingSidecar, KeepsEveryRecordReadable) {
    // Text that is not UTF-8 and an offset that is not a number would
    // otherwise write a record the reader refuses.
    TempDir dir;
    // The byte ff cannot occur in UTF-8, and c3 opens a two-byte character that never ends. Both
    // come back as U+FFFD, the bytes ef bf bd, and the NaN, which JSON cannot express, as 0.0.
    JournalEntry entry{utc("2026-03-14T09:26:53Z"), "app\xff", "t\xc3",
                       std::numeric_limits<double>::quiet_NaN()};
    ASSERT_TRUE(recording_sidecar_write(entry, dir.path()));
    auto read = journal_entry_read(dir.path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->app_bundle_id, "app\xef\xbf\xbd");
    EXPECT_EQ(read->title, "t\xef\xbf\xbd");
    EXPECT_EQ(read->inter_track_offset_seconds, 0.0);
}

TEST(RecordingSidecar, FailedWriteKeepsTheOldRecord) {
    TempDir dir;
    const JournalEntry old{utc("2026-03-14T09:26:53Z"), std::nullopt, "old", 0.0};
    ASSERT_TRUE(recording_sidecar_write(old, dir.path()));
    // A folder in the place of the temporary file makes opening it fail with EISDIR. The old
    // record survives because the new text goes to the temporary file first.
    fs::create_directory(dir / "recording.json.tmp");
    auto failed = recording_sidecar_write(JournalEntry{old.started_at, std::nullopt, "new", 1.0}, dir.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, EISDIR);
    EXPECT_EQ(journal_entry_read(dir.path()), old);

    // A temporary file a failed write left is taken over by the next one.
    fs::remove(dir / "recording.json.tmp");
    // Longer than the record to be written, so leftover bytes would spoil it if the file were not
    // emptied first.
    write_file(dir / "recording.json.tmp", std::string(500, 'x'));
    const JournalEntry next{old.started_at, std::nullopt, "next", 0.5};
    ASSERT_TRUE(recording_sidecar_write(next, dir.path()));
    EXPECT_EQ(journal_entry_read(dir.path()), next);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"recording.json"});
}

TEST(RecordingSidecar, WriteIntoAMissingFolderFails) {
    TempDir dir;
    // The writer does not create the folder.
    EXPECT_FALSE(recording_sidecar_write(JournalEntry{}, dir / "gone"));
}

struct ReadCase {
    std::string text;
    std::optional<JournalEntry> expected;
};

// The defaults are what the reader gives for absent keys: no texts and an offset of 0.0.
JournalEntry at(std::string_view started, std::optional<std::string> app = std::nullopt,
                std::optional<std::string> title = std::nullopt, double offset = 0.0) {
    return JournalEntry{utc(started), std::move(app), std::move(title), offset};
}

TEST(JournalEntryRead, TakesWhatTheRecordMayHold) {
    const std::string t = R"("startedAt":"2026-03-14T09:26:53Z")";
    // 1.5e-3 is 1.5 ms and rounds to 2 ms; -0.0015 rounds to -2 ms, hence 59.998 on the day
    // before. The two large numbers are the ends of the years 0000 to 9999. In texts a tenth digit
    // is dropped, not rounded: .1234567899 gives .123456789. The array form holds start, app,
    // title and offset in that order, and later items may be left out.
    const std::vector<ReadCase> cases = {
        {"{" + t + R"(,"appBundleID":"a","title":"b","interTrackOffsetSeconds":-0.5})",
         at("2026-03-14T09:26:53Z", "a", "b", -0.5)},
        {" \t\r\n{" + t + "} \n", at("2026-03-14T09:26:53Z")},
        // Numbers: seconds since 2001-01-01, to the millisecond, half away from zero.
        {R"({"startedAt":86400.5})", at("2001-01-02T00:00:00.500Z")},
        {R"({"startedAt":-1})", at("2000-12-31T23:59:59Z")},
        {R"({"startedAt":0})", at("2001-01-01T00:00:00Z")},
        {R"({"startedAt":1.5e-3})", at("2001-01-01T00:00:00.002Z")},
        {R"({"startedAt":-0.0015})", at("2000-12-31T23:59:59.998Z")},
        {R"({"startedAt":-63145526400})", at("0000-01-01T00:00:00Z")},
        {R"({"startedAt":252423993599.999})", at("9999-12-31T23:59:59.999Z")},
        // Texts: any offset, a space or lower case between the parts, nine digits at most counted.
        {R"({"startedAt":"2026-03-14 10:26:53+01:00"})", at("2026-03-14T09:26:53Z")},
        {R"({"startedAt":"2026-03-14t09:26:53.25z"})", at("2026-03-14T09:26:53.25Z")},
        {R"({"startedAt":"2026-03-14T04:56:53-04:30"})", at("2026-03-14T09:26:53Z")},
        {R"({"startedAt":"2026-03-14T09:26:53.1234567899Z"})", at("2026-03-14T09:26:53.123456789Z")},
        // Absent and null texts, a missing offset, whole-number offsets.
        {"{" + t + R"(,"title":null,"appBundleID":null})", at("2026-03-14T09:26:53Z")},
        {"{" + t + R"(,"interTrackOffsetSeconds":2})", at("2026-03-14T09:26:53Z", {}, {}, 2.0)},
        {"{" + t + R"(,"interTrackOffsetSeconds":-25e-4})", at("2026-03-14T09:26:53Z", {}, {}, -0.0025)},
        // Other keys are skipped whatever they hold, also twice; keys compare exactly.
        {R"({"x":{"y":[1,{"z":null}],"w":"}"},)" + t + R"(,"x":[],"Title":5})", at("2026-03-14T09:26:53Z")},
        // The positional form.
        {R"(["2026-03-14T09:26:53Z"])", at("2026-03-14T09:26:53Z")},
        {R"(["2026-03-14T09:26:53Z","a",null,0.5])", at("2026-03-14T09:26:53Z", "a", {}, 0.5)},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(dir / "recording.json", c.text);
        EXPECT_EQ(journal_entry_read(dir.path()), c.expected);
    }
}

TEST(JournalEntryRead, RefusesEverythingElse) {
    const std::string t = R"("startedAt":"2026-03-14T09:26:53Z")";
    const std::vector<std::string> cases = {
        "",
        "  \n",
        "{",
        "{" + t,
        "{" + t + "}x",
        "{" + t + "}{}",
        "\xef\xbb\xbf{" + t + "}",
        "{}",
        R"({"StartedAt":"2026-03-14T09:26:53Z"})",
        "{" + t + "," + t + "}",
        "{" + t + R"(,"title":null,"title":"b"})",
        "{" + t + R"(,"interTrackOffsetSeconds":0,"interTrackOffsetSeconds":0})",
        "{" + t + R"(,"interTrackOffsetSeconds":null})",
        "{" + t + R"(,"interTrackOffsetSeconds":"1"})",
        "{" + t + R"(,"interTrackOffsetSeconds":1e999})",
        "{" + t + R"(,"title":5})",
        "{" + t + R"(,"appBundleID":["a"]})",
        "{" + t + R"(,"title":"\ud800"})",
        "{" + t + ",\"title\":\"\xff\"}",
        R"({"startedAt":"2026-03-14 10:26:53+01:00 "})",
        R"({"startedAt":"2026-03-14T09:26:53"})",
        R"({"startedAt":"2026-02-30T09:26:53Z"})",
        R"({"startedAt":"86400"})",
        R"({"startedAt":true})",
        R"({"startedAt":null})",
        R"({"startedAt":[0]})",
        R"({"startedAt":{"seconds":0}})",
        R"({"startedAt":-63145526400.001})",
        R"({"startedAt":252423993600})",
        R"({"startedAt":1e300})",
        R"({"startedAt":-1e300})",
        "[]",
        "[null]",
        R"(["2026-03-14T09:26:53Z",null,null,0,1])",
        R"(["2026-03-14T09:26:53Z",null,null,null])",
        R"("2026-03-14T09:26:53Z")",
        "86400",
        "null",
        "{" + t + ",}",
    };
    TempDir dir;
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        write_file(dir / "recording.json", text);
        EXPECT_EQ(journal_entry_read(dir.path()), std::nullopt);
    }
}

TEST(JournalEntryRead, MissingOrUnreadableFileGivesNoRecord) {
    TempDir dir;
    EXPECT_EQ(journal_entry_read(dir.path()), std::nullopt);
    // A folder of that name is there but cannot be read as a file, which gives the same result as
    // no file.
    fs::create_directory(dir / "recording.json");
    EXPECT_EQ(journal_entry_read(dir.path()), std::nullopt);
}

TEST(RecordingSidecar, ExistsForAnyKindOfFileAndRemoveIgnoresErrors) {
    TempDir dir;
    EXPECT_FALSE(recording_sidecar_exists(dir.path()));
    recording_sidecar_remove(dir.path());

    write_file(dir / "recording.json", "not json");
    EXPECT_TRUE(recording_sidecar_exists(dir.path()));
    recording_sidecar_remove(dir.path());
    EXPECT_FALSE(fs::exists(dir / "recording.json"));

    // The folder is empty, so fs::remove would delete it; the function under test must leave it,
    // and without reporting an error.
    fs::create_directory(dir / "recording.json");
    EXPECT_TRUE(recording_sidecar_exists(dir.path()));
    recording_sidecar_remove(dir.path());
    EXPECT_TRUE(fs::is_directory(dir / "recording.json"));
    fs::remove(dir / "recording.json");

    // A dangling link counts too: the folder is left to recovery, not swept.
    fs::create_symlink(dir / "nowhere", dir / "recording.json");
    // fs::exists follows the link and would answer false, so the check has to look at the link
    // itself.
    EXPECT_TRUE(recording_sidecar_exists(dir.path()));
}

}  // namespace
}  // namespace norv

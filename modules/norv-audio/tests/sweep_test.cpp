/*
 * Runs the recording sweep and its helper functions against real folder trees in a temporary
 * directory. The RecordingSweep fixture pins the clock to sweep_now, builds folders whose
 * modification time is set relative to it, and runs the sweep. The tests then compare the report,
 * a listing of the tree and the log messages. Folder age comes from the modification time, so a
 * folder has to be stamped after the last entry is added to it. The later tests call the name
 * check, path resolution, size count, move and quarantine summary directly, and one test feeds the
 * result of a sweep into the summary.
 */
#include "norv-audio/sweep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "brund-test/unprivileged.h"
#include "file_tree.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using brund::test::write_file;
using norv::test::file_tree;
using norv::test::set_modified;
using Lines = std::vector<std::string>;

// Both ids contain letters, so a change of case gives a different string; upper1 is id1 in
// capitals.
constexpr const char* id1 = "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* id2 = "a1b2c3d4-e5f6-4a7b-9c8d-e9f0a1b2c3d4";
constexpr const char* upper1 = "0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B";

std::string rec(const char* id) {
    return std::string("rec-") + id;
}

// 2030-05-06T12:00:00Z, a Monday.
constexpr brund::UtcTime sweep_now{1'904'299'200, 0};
// Carries the calendar date of sweep_now, so the two have to change together.
constexpr const char* quarantine_name = ".verworfen-2030-05-06";

// A negative argument gives a time after sweep_now, which the age cases use for a folder stamped
// in the future.
brund::UtcTime seconds_before_now(std::int64_t seconds) {
    return brund::UtcTime{sweep_now.seconds - seconds, 0};
}

class RecordingSweep : public ::testing::Test {
protected:
    // The root is made canonical because the sweep reports resolved paths. If the temporary
    // directory were itself reached through a link, comparing the report with recordings_ /
    // quarantine_name would fail.
    RecordingSweep()
        : root_(fs::canonical(dir_.path())),
          recordings_(root_ / "recordings"),
          env_(log_.env.with_clock([] { return sweep_now; })) {
        fs::create_directories(recordings_);
    }

    // A recording folder with `files` (name, bytes), last changed `age` seconds ago.
    fs::path folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                    std::int64_t age = 3600) {
        // An empty `files` list leaves an empty folder, the kind the sweep removes instead of
        // quarantining.
        const fs::path path = recordings_ / name;
        fs::create_directories(path);
        for (const auto& [file, bytes] : files) write_file(path / file, bytes);
        // Has to come last: adding an entry to a folder updates its modification time, which would
        // then hold the machine's real time and have no relation to sweep_now.
        set_modified(path, seconds_before_now(age));
        return path;
    }

    // `meetings` lists the folders that are owned and must stay. With the default empty list every
    // folder counts as orphaned.
    SweepReport sweep(SweepMode mode, const std::vector<fs::path>& meetings = {}) {
        return recording_sweep(env_, recordings_, meetings, sweep_min_age, mode);
    }

    Lines messages() const { return log_.messages(); }

    // Members are initialised in this order, and the constructor depends on it: root_ reads dir_,
    // recordings_ reads root_, and env_ is built from log_.
    TempDir dir_;
    fs::path root_;
    fs::path recordings_;
    brund::test::EnvLog log_;
    brund::Env env_;
};

// Puts the kinds of entry the sweep tells apart into one folder, runs it once, and checks the full
// listing, so that an entry moved or removed by mistake shows up as well.
TEST_F(RecordingSweep, QuarantinesStaleFoldersDeletesEmptyOnesAndLeavesTheRest) {
    // Lies beside the recordings folder and is reached from it through a link; its file must
    // survive the sweep.
    const fs::path outside = root_ / "elsewhere";
    write_file(outside / "precious.wav", "12345");
    // With 1000 bytes, the file would stand out in quarantined_bytes if the sweep counted a link's
    // target instead of the link.
    write_file(root_ / "big.wav", std::string(1000, 'x'));

    // Gives 4 + 2 = 6 bytes, with one file in a subfolder so that the count has to descend.
    folder(rec(id1), {{"me.wav", "abcd"}, {"clips/me.wav", "ef"}});
    folder(std::string("rec-") + upper1, {{"others.wav", "x"}});
    folder(std::string("note-") + id2, {});
    // Only empty folders inside: no files, so it goes with them.
    const fs::path hollow = folder(std::string("staging-") + id2, {});
    fs::create_directories(hollow / "a" / "b");
    fs::create_directories(hollow / "c");
    // Creating "a" and "c" has just changed the folder's modification time, so it is aged again;
    // otherwise its age would no longer be the intended hour.
    set_modified(hollow, seconds_before_now(3600));
    // A link inside a swept folder moves along as a link; what it points at stays.
    const fs::path linked = folder(std::string("rec-") + id2 + "-" + id1, {});
    // Counts with its own size, which is the length of the target path, and not with the 1000
    // bytes behind it.
    fs::create_symlink(root_ / "big.wav", linked / "big.wav");
    set_modified(linked, seconds_before_now(3600));

    // Never touched: lookalike names, a journal, a link, an owner, a recent change.
    folder(std::string("REC-") + id1, {{"me.wav", "x"}});
    // Dropping the first character leaves seven digits in the first group of the id, so the name
    // no longer matches.
    folder(std::string("rec-") + std::string(id1).substr(1), {{"me.wav", "x"}});
    // Two ids are accepted after "rec-" and "note-", but not after "staging-".
    folder(std::string("staging-") + id1 + "-" + id2, {{"me.wav", "x"}});
    // An id in capitals is accepted on its own, but not as the first of two.
    folder(std::string("rec-") + upper1 + "-" + id2, {{"me.wav", "x"}});
    // The name and age would qualify; the recording.json inside is what keeps this folder.
    folder(std::string("note-") + id1, {{"recording.json", "{"}, {"me.wav", "x"}});
    const fs::path dangling = folder(std::string("staging-") + id1, {});
    // The link's target does not exist, so a check that follows links would find no journal here.
    // The link itself has to be enough to keep the folder.
    fs::create_symlink("gone", dangling / "recording.json");
    set_modified(dangling, seconds_before_now(3600));
    // The name would qualify, but the entry is a link to a folder. Sweeping it would either move
    // the link or reach into `outside`.
    fs::create_directory_symlink(outside, recordings_ / (std::string("note-") + id2 + "-" + id1));
    // Old enough and well named, so that being passed as a meeting is the one thing that keeps it.
    const fs::path owned = folder(std::string("rec-") + id2, {{"me.wav", "x"}});
    // Changed 600 seconds ago, which is within the minimum age.
    folder(std::string("rec-") + "11111111-2222-4333-8444-555555555555", {{"me.wav", "x"}}, 600);
    // A plain file under a qualifying name; only folders are swept.
    write_file(recordings_ / (std::string("rec-") + "99999999-2222-4333-8444-555555555555"), "a file");

    const SweepReport report = sweep(SweepMode::Real, {owned});

    SweepReport expected;
    expected.quarantine_folder = recordings_ / quarantine_name;
    expected.quarantined = 3;
    // 4 + 2 bytes from the rec- folder of id1, 1 from the one named with upper1, and the length of
    // the link's target text from the folder with two ids.
    expected.quarantined_bytes = 4 + 2 + 1 + (root_ / "big.wav").string().size();
    // The empty note- folder and the staging- folder that holds nothing but folders. Neither turns
    // up in the quarantine.
    expected.removed_empty = 2;
    EXPECT_EQ(report, expected);
    const std::string q = quarantine_name;
    Lines expected_tree{
        q + "/",
        q + "/rec-" + upper1 + "/",
        q + "/rec-" + upper1 + "/others.wav (1 bytes)",
        q + "/rec-" + id1 + "/",
        q + "/rec-" + id1 + "/clips/",
        q + "/rec-" + id1 + "/clips/me.wav (2 bytes)",
        q + "/rec-" + id1 + "/me.wav (4 bytes)",
        q + "/rec-" + id2 + "-" + id1 + "/",
        q + "/rec-" + id2 + "-" + id1 + "/big.wav -> " + (root_ / "big.wav").string(),
        "REC-" + std::string(id1) + "/",
        "REC-" + std::string(id1) + "/me.wav (1 bytes)",
        "note-" + std::string(id1) + "/",
        "note-" + std::string(id1) + "/me.wav (1 bytes)",
        "note-" + std::string(id1) + "/recording.json (1 bytes)",
        "note-" + std::string(id2) + "-" + id1 + " -> " + outside.string(),
        "rec-11111111-2222-4333-8444-555555555555/",
        "rec-11111111-2222-4333-8444-555555555555/me.wav (1 bytes)",
        "rec-99999999-2222-4333-8444-555555555555 (6 bytes)",
        "rec-" + std::string(upper1) + "-" + id2 + "/",
        "rec-" + std::string(upper1) + "-" + id2 + "/me.wav (1 bytes)",
        "rec-" + std::string(id1).substr(1) + "/",
        "rec-" + std::string(id1).substr(1) + "/me.wav (1 bytes)",
        "rec-" + std::string(id2) + "/",
        "rec-" + std::string(id2) + "/me.wav (1 bytes)",
        "staging-" + std::string(id1) + "/",
        "staging-" + std::string(id1) + "/recording.json -> gone",
        "staging-" + std::string(id1) + "-" + id2 + "/",
        "staging-" + std::string(id1) + "-" + id2 + "/me.wav (1 bytes)",
    };
    // The list above is grouped for reading, while the comparison needs the order of file_tree, so
    // it is sorted by the same plain string order.
    std::sort(expected_tree.begin(), expected_tree.end());
    EXPECT_EQ(file_tree(recordings_), expected_tree);
    EXPECT_EQ(file_tree(outside), (Lines{"precious.wav (5 bytes)"}));
    EXPECT_TRUE(fs::exists(root_ / "big.wav"));
}

// Runs both modes on the same tree, dry first. The real run can reach the same counts only if the
// dry run left everything in place.
TEST_F(RecordingSweep, DryRunCountsWhatTheRealRunDoesAndChangesNothing) {
    folder(rec(id1), {{"me.wav", "abcd"}});
    folder(std::string("note-") + id1, {});
    folder(std::string("note-") + id2, {{"sub/me.wav", "123"}});
    // At 60 seconds this folder is too recent, so neither run may count it. The others give two
    // folders with 4 + 3 = 7 bytes and one empty folder.
    folder(rec(id2), {{"me.wav", "x"}}, 60);
    const Lines before = file_tree(recordings_);

    const SweepReport dry = sweep(SweepMode::DryRun);
    EXPECT_EQ(file_tree(recordings_), before);
    EXPECT_TRUE(dry.dry_run);
    // No quarantine folder is named, because a dry run creates none.
    EXPECT_FALSE(dry.quarantine_folder.has_value());

    const SweepReport real = sweep(SweepMode::Real);
    EXPECT_NE(file_tree(recordings_), before);
    EXPECT_FALSE(real.dry_run);
    EXPECT_EQ(real.quarantine_folder, recordings_ / quarantine_name);
    // The two reports may differ in dry_run and quarantine_folder alone. Those are levelled here,
    // so the comparison covers every other field, including ones added later.
    SweepReport real_as_counted = real;
    real_as_counted.dry_run = true;
    real_as_counted.quarantine_folder.reset();
    EXPECT_EQ(dry, real_as_counted);
    EXPECT_EQ(real.quarantined, 2u);
    EXPECT_EQ(real.removed_empty, 1u);

    // One line per run, in the order of the runs; the counts agree and only the wording changes
    // from "would be" to "were".
    EXPECT_EQ(messages(), (Lines{
                              "Recording sweep: 2 folder(s) would be quarantined (7 bytes), 1 empty "
                              "folder(s) would be removed, 0 failed",
                              "Recording sweep: 2 folder(s) were quarantined (7 bytes), 1 empty folder(s) "
                              "were removed, 0 failed",
                          }));
}

struct AgeCase {
    std::int64_t age;  // seconds since the folder's last change
    bool swept;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AgeCase. A value then prints as "901s" and not as raw bytes.
void PrintTo(const AgeCase& c, std::ostream* os) {
    *os << c.age << "s";
}

// Joins the fixture's folder() and sweep() with GetParam(), which TEST_P needs.
class SweepAge : public RecordingSweep, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(SweepAge, TouchesOnlyFoldersChangedBeforeTheMinimumAge) {
    folder(rec(id1), {{"me.wav", "x"}}, GetParam().age);
    const SweepReport report = sweep(SweepMode::Real);
    EXPECT_EQ(report.quarantined, GetParam().swept ? 1u : 0u);
    EXPECT_EQ(fs::exists(recordings_ / rec(id1)), !GetParam().swept);
}

// The pair 900 and 901 fixes the limit: a folder must be older than 900 seconds, and exactly 900
// still stays. The case of -60 is a folder stamped one minute in the future, which must count as
// recent and not wrap round to a huge age.
INSTANTIATE_TEST_SUITE_P(Cases, SweepAge,
                         ::testing::Values(AgeCase{3600, true}, AgeCase{901, true}, AgeCase{900, false},
                                           AgeCase{600, false}, AgeCase{-60, false}),
                         brund::test::CaseName{});

// Prepares a quarantine from earlier the same day in which the plain name is taken by a folder and
// "-2" by a file. Any kind of entry blocks a name, so the new folder has to become "-3".
TEST_F(RecordingSweep, NewNamesInTheQuarantineOfTheDayGetNumbered) {
    write_file(recordings_ / quarantine_name / rec(id1) / "earlier.wav", "e");
    write_file(recordings_ / quarantine_name / (rec(id1) + "-2"), "a file takes the name too");
    folder(rec(id1), {{"me.wav", "x"}});
    sweep(SweepMode::Real);
    EXPECT_TRUE(fs::exists(recordings_ / quarantine_name / (rec(id1) + "-3") / "me.wav"));
    EXPECT_TRUE(fs::exists(recordings_ / quarantine_name / rec(id1) / "earlier.wav"));
}

// A single meeting outside the recordings folder stops the whole run. Nothing is moved or removed,
// not even the empty folder, and the report holds only the count of such meetings.
TEST_F(RecordingSweep, AMeetingOutsideTheRecordingsFolderStopsEverything) {
    folder(rec(id1), {{"me.wav", "x"}});
    folder(std::string("note-") + id1, {});
    // Taken before "link" is added, so the link has to be removed again before the final
    // comparison.
    const Lines before = file_tree(recordings_);
    fs::create_directories(root_ / "copy" / rec(id2));
    fs::create_directory_symlink(root_ / "copy", recordings_ / "link");

    // Through a link that leads out, and through ".." past a missing folder.
    const std::vector<std::vector<fs::path>> meetings = {
        {recordings_ / "link" / rec(id2)},
        {recordings_ / "gone" / ".." / ".." / "copy" / rec(id2)},
        {root_ / "copy" / rec(id2), recordings_ / rec(id1)},
    };
    for (const auto& list : meetings) {
        // Drops the message of the previous round, since each list is expected to log exactly one
        // line.
        log_.clear();
        SweepReport expected;
        expected.meetings_outside = 1;
        EXPECT_EQ(sweep(SweepMode::Real, list), expected) << list.front();
        EXPECT_EQ(messages(), (Lines{"Recording sweep skipped: 1 meeting(s) point outside the recordings "
                                     "folder (a relocated copy?)"}));
    }
    fs::remove(recordings_ / "link");
    EXPECT_EQ(file_tree(recordings_), before);
}

// The meeting's folder does not exist, yet its path lies inside, so the sweep goes ahead. The
// folder of id1 belongs to no meeting and is quarantined.
TEST_F(RecordingSweep, AMissingMeetingFolderInsideStillCountsAsInside) {
    folder(rec(id1), {{"me.wav", "x"}});
    const SweepReport report = sweep(SweepMode::Real, {recordings_ / rec(id2)});
    EXPECT_EQ(report.meetings_outside, 0u);
    EXPECT_EQ(report.quarantined, 1u);
}

// Ownership is compared on resolved paths: alias/rec-… and recordings/rec-… are the same folder. A
// plain comparison of the texts would sweep a folder that is in use.
TEST_F(RecordingSweep, AMeetingNamedThroughALinkStillOwnsItsFolder) {
    folder(rec(id1), {{"me.wav", "x"}});
    fs::create_directory_symlink(recordings_, root_ / "alias");
    const SweepReport report = sweep(SweepMode::Real, {root_ / "alias" / rec(id1)});
    // Equal to a default report, so no quarantine folder is named when nothing had to move.
    EXPECT_EQ(report, SweepReport{});
    EXPECT_TRUE(fs::exists(recordings_ / rec(id1) / "me.wav"));
}

TEST_F(RecordingSweep, AFolderThatCannotBeMovedIsCountedAndStays) {
    // A file under the quarantine's name keeps the folder from being created, so the move must
    // fail.
    write_file(recordings_ / quarantine_name, "a file where the quarantine belongs");
    folder(rec(id1), {{"me.wav", "x"}});
    // quarantine_folder stays unset and the byte count stays 0, because only folders that really
    // moved are counted.
    SweepReport expected;
    expected.failed = 1;
    EXPECT_EQ(sweep(SweepMode::Real), expected);
    EXPECT_TRUE(fs::exists(recordings_ / rec(id1) / "me.wav"));
    const auto logs = log_.events();
    // Asserted and not just expected, because the lines below index both events: the warning
    // first, then the summary.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].level, brund::LogLevel::Warn);
    EXPECT_TRUE(
        logs[0].message.starts_with("could not move an orphaned recording folder into the quarantine: "))
        << logs[0].message;
    EXPECT_EQ(
        logs[1].message,
        "Recording sweep: 0 folder(s) were quarantined (0 bytes), 0 empty folder(s) were removed, 1 failed");
}

TEST_F(RecordingSweep, AFolderThatCannotBeReadIsCountedAndStays) {
    // Root can list folders whatever their permission bits say, so the check runs through
    // as_unprivileged; as root the locked folder would be readable and nothing would fail.
    brund::test::as_unprivileged(dir_.path(), [&] {
        folder(rec(id1), {{"locked/me.wav", "x"}});
        fs::permissions(recordings_ / rec(id1) / "locked", fs::perms::none);
        set_modified(recordings_ / rec(id1), seconds_before_now(3600));
        const SweepReport report = sweep(SweepMode::Real);
        // Restored before the checks, since looking up locked/me.wav needs access to the folder,
        // and so does deleting the temporary tree.
        fs::permissions(recordings_ / rec(id1) / "locked", fs::perms::owner_all);
        EXPECT_EQ(report.failed, 1u);
        EXPECT_TRUE(fs::exists(recordings_ / rec(id1) / "locked" / "me.wav"));
        // Guards front(), which must not be called on an empty list.
        ASSERT_FALSE(messages().empty());
        EXPECT_TRUE(messages().front().starts_with(
            "an orphaned recording folder could not be read; it stays where it is: "));
    });
}

// A recordings folder that does not exist is no error: the report is empty apart from the mode,
// and not even the summary line is logged.
TEST_F(RecordingSweep, AnUnresolvableRecordingsFolderGivesAnEmptyReportSilently) {
    const SweepReport report = recording_sweep(env_, root_ / "missing", {}, sweep_min_age, SweepMode::DryRun);
    SweepReport expected;
    expected.dry_run = true;
    EXPECT_EQ(report, expected);
    EXPECT_TRUE(log_.events().empty());
}

// The quarantine is created inside the resolved folder, and the report names it by the resolved
// path and not as alias/….
TEST_F(RecordingSweep, ARecordingsFolderReachedThroughALinkQuarantinesBesideItsTarget) {
    folder(rec(id1), {{"me.wav", "x"}});
    fs::create_directory_symlink(recordings_, root_ / "alias");
    const SweepReport report = recording_sweep(env_, root_ / "alias", {}, sweep_min_age, SweepMode::Real);
    EXPECT_EQ(report.quarantine_folder, recordings_ / quarantine_name);
    EXPECT_TRUE(fs::exists(recordings_ / quarantine_name / rec(id1) / "me.wav"));
}

struct NameCase {
    std::string name;
    bool counts;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordingFolderName : public ::testing::TestWithParam<NameCase> {};

// A name needs the exact lower-case prefix "rec-", "note-" or "staging-" followed by an id. "rec-"
// and "note-" may carry a second id after another dash.
TEST_P(RecordingFolderName, AcceptsOnlyThePrefixesWithIdentifiers) {
    EXPECT_EQ(is_recording_folder_name(GetParam().name), GetParam().counts);
}

// Held as strings because "rec-" + id1 would add two pointers, which does not compile.
const std::string lower1 = id1;
const std::string lower2 = id2;
const std::string upper_uuid = upper1;

// The rejected names are near misses. A trailing "0" makes the last group 13 digits long, "g" is
// no hex digit, and "0f8e2c4a1-b3d" shifts a dash by one while the total length stays right.
// "recording-" begins with "rec" but not with "rec-".
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingFolderName,
    ::testing::Values(NameCase{"rec-" + lower1, true}, NameCase{"note-" + lower1, true},
                      NameCase{"staging-" + lower1, true}, NameCase{"rec-" + upper_uuid, true},
                      NameCase{"staging-" + upper_uuid, true}, NameCase{"rec-" + lower1 + "-" + lower2, true},
                      NameCase{"note-" + lower1 + "-" + upper_uuid, true},
                      NameCase{"rec-" + upper_uuid + "-" + lower2, false},
                      NameCase{"staging-" + lower1 + "-" + lower2, false}, NameCase{"REC-" + lower1, false},
                      NameCase{"Note-" + lower1, false}, NameCase{"rec-" + lower1.substr(1), false},
                      NameCase{"rec-" + lower1 + "0", false}, NameCase{"rec-" + lower1 + "_" + lower2, false},
                      NameCase{"rec-" + lower1 + "-" + lower2 + "0", false},
                      NameCase{"rec-0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5g", false},
                      NameCase{"rec-0f8e2c4a1-b3d-4e5f-8a9b-0c1d2e3f4a5b", false},
                      NameCase{"recording-" + lower1, false}, NameCase{"rec-", false}, NameCase{"", false}),
    brund::test::CaseName{});

struct InsideCase {
    std::string candidate;  // below the test folder
    bool inside;
};
void PrintTo(const InsideCase& c, std::ostream* os) {
    *os << c.candidate;
}

class PathResolvesInside : public ::testing::TestWithParam<InsideCase> {};

// root = <test folder>/rec; "out" lies beside it, "rec/out-link" leads to it,
// "rec/file" is a file, "rec/sub" a folder.
TEST_P(PathResolvesInside, ResolvesTheCandidateAndComparesWholeComponents) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "rec" / "sub");
    fs::create_directories(base / "out");
    // Its path begins with the text of base/rec, so a comparison by characters would wrongly take
    // it for inside.
    fs::create_directories(base / "rec-old");
    write_file(base / "rec" / "file", "x");
    fs::create_directory_symlink(base / "out", base / "rec" / "out-link");
    // Lies outside "rec" but leads into it, so in-link/missing has to count as inside.
    fs::create_directory_symlink(base / "rec" / "sub", base / "in-link");
    EXPECT_EQ(path_resolves_inside(base / "rec", base / GetParam().candidate), GetParam().inside);
}

// The root itself counts as inside, and missing parts are allowed. In rec/out-link/.. the link is
// followed before the step up, which ends in the test folder and so outside; cancelling the two
// names as text would give "rec" and the wrong answer. In rec/missing/../../out the steps up lead
// past "rec" although "missing" does not exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathResolvesInside,
    ::testing::Values(InsideCase{"rec", true}, InsideCase{"rec/sub", true}, InsideCase{"rec/sub/", true},
                      InsideCase{"rec/missing", true}, InsideCase{"rec/missing/deeper/x", true},
                      InsideCase{"rec/missing/../x", true}, InsideCase{"rec/./sub/./missing", true},
                      InsideCase{"in-link/missing", true}, InsideCase{"rec-old", false},
                      InsideCase{"out", false}, InsideCase{"rec/out-link", false},
                      InsideCase{"rec/out-link/missing", false}, InsideCase{"rec/out-link/..", false},
                      InsideCase{"rec/..", false}, InsideCase{"rec/sub/../../out", false},
                      InsideCase{"rec/missing/../../out", false},
                      InsideCase{"rec/missing/../../rec-old/x", false},
                      InsideCase{"rec/file/../../out/x", false}),
    brund::test::CaseName{});

TEST(CanonicalizeOrSelf, ResolvesLinksOrKeepsThePath) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "a");
    fs::create_directory_symlink(base / "a", base / "link");
    // The link leads to "a", the step up from there to base, and the second "link" to "a" again.
    EXPECT_EQ(canonicalize_or_self(base / "link" / "." / ".." / "link"), base / "a");
    // If the last part is missing, the whole path comes back as given: the link in it stays
    // unresolved and the result is not base/a/missing.
    EXPECT_EQ(canonicalize_or_self(base / "link" / "missing"), base / "link" / "missing");
}

// Five entries are no folders: two files, two links and a fifo. Folders are walked but add neither
// to the count nor to the bytes.
TEST(FolderUsage, CountsEveryNonFolderByItsOwnSize) {
    TempDir dir;
    write_file(dir / "t" / "me.wav", std::string(100, 'a'));
    write_file(dir / "t" / "clips" / "deep" / "x.wav", std::string(7, 'b'));
    fs::create_directories(dir / "t" / "empty" / "nested");
    write_file(dir / "big", std::string(5000, 'c'));
    fs::create_symlink(dir / "big", dir / "t" / "link");
    // Points back to a parent folder, so a walk that followed links would come round to "t" again.
    fs::create_directory_symlink(dir.path(), dir / "t" / "loop");
    // A fifo has no bytes of its own, but it counts as an entry.
    ASSERT_EQ(::mkfifo((dir / "t" / "fifo").c_str(), 0600), 0);
    // A symbolic link's own size is the length of its target path, here for "link" and "loop"
    // together.
    const auto link_size = (dir / "big").string().size() + dir.path().string().size();

    const auto usage = folder_usage(dir / "t");
    ASSERT_TRUE(usage.has_value()) << usage.error().log_text();
    EXPECT_EQ(*usage, (FolderUsage{5, 107 + link_size}));

    const auto empty = folder_usage(dir / "t" / "empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, FolderUsage{});
}

// A link is refused even though it leads to a folder that could be listed. Each failure must carry
// a nonzero error code.
TEST(FolderUsage, FailsOnWhatItCannotList) {
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    write_file(dir / "file", "x");
    for (const char* name : {"missing", "link", "file"}) {
        const auto usage = folder_usage(dir / name);
        ASSERT_FALSE(usage.has_value()) << name;
        EXPECT_NE(usage.error().code, 0) << name;
    }
}

TEST(MoveIntoQuarantine, CreatesTheQuarantineAndNeverReplacesAnEntry) {
    TempDir dir;
    const fs::path quarantine = dir / "recordings" / ".verworfen-2030-05-06";
    std::vector<fs::path> moved;
    for (int i = 0; i < 3; ++i) {
        // The previous round moved rec-x away, so it is made anew, with the round's number as
        // content to tell the copies apart.
        write_file(dir / "recordings" / "rec-x" / "me.wav", std::to_string(i));
        auto target = move_into_quarantine(quarantine, dir / "recordings" / "rec-x", "rec-x");
        ASSERT_TRUE(target.has_value()) << target.error().log_text();
        moved.push_back(*target);
    }
    // The returned path is the name the folder really got. The quarantine did not exist before the
    // first call, which has to create it.
    EXPECT_EQ(moved,
              (std::vector<fs::path>{quarantine / "rec-x", quarantine / "rec-x-2", quarantine / "rec-x-3"}));
    EXPECT_EQ(brund::test::read_file(quarantine / "rec-x" / "me.wav"), "0");
    EXPECT_EQ(brund::test::read_file(quarantine / "rec-x-3" / "me.wav"), "2");

    // An empty folder in the way is kept, not replaced.
    fs::create_directories(quarantine / "rec-y");
    write_file(dir / "recordings" / "rec-y" / "me.wav", "y");
    EXPECT_EQ(move_into_quarantine(quarantine, dir / "recordings" / "rec-y", "rec-y"),
              quarantine / "rec-y-2");
    EXPECT_TRUE(fs::is_empty(quarantine / "rec-y"));
}

// "blocked" is a file, so no folder can be made below it. The source folder must still be in place
// after the failure.
TEST(MoveIntoQuarantine, AQuarantineThatCannotBeCreatedIsTheError) {
    TempDir dir;
    write_file(dir / "blocked", "x");
    fs::create_directories(dir / "rec-x");
    const auto target = move_into_quarantine(dir / "blocked" / "q", dir / "rec-x", "rec-x");
    ASSERT_FALSE(target.has_value());
    EXPECT_NE(target.error().code, 0);
    EXPECT_TRUE(fs::exists(dir / "rec-x"));
}

class QuarantineSummaryTest : public ::testing::Test {
protected:
    // The same day as sweep_now, so that a folder swept in these tests counts as quarantined
    // today.
    static constexpr brund::CivilDate today{2030, 5, 6};
    TempDir dir_;
};

TEST_F(QuarantineSummaryTest, CountsHeldFoldersByTheDateOfTheirQuarantine) {
    const fs::path rec = dir_.path();
    // 14 days back (counts as two weeks), 13 days back, and one without folders.
    write_file(rec / ".verworfen-2030-04-22" / "rec-a" / "me.wav", std::string(10, 'a'));
    write_file(rec / ".verworfen-2030-04-22" / "rec-b" / "x" / "me.wav", std::string(20, 'b'));
    // Adds its 3 bytes to the total, but it is no folder and so does not raise the number held.
    write_file(rec / ".verworfen-2030-04-22" / "stray.txt", std::string(3, 's'));
    write_file(rec / ".verworfen-2030-04-23" / "rec-c" / "me.wav", std::string(5, 'c'));
    // Holds no folder, so neither its 1000 bytes nor its earlier date may show up in the summary.
    write_file(rec / ".verworfen-2030-01-01" / "only-a-file", std::string(1000, 'f'));
    fs::create_directory_symlink(rec / ".verworfen-2030-04-22" / "rec-a",
                                 rec / ".verworfen-2030-04-23" / "link-is-no-folder");
    // Not quarantine folders at all.
    write_file(rec / ".verworfen-2030-02-30" / "rec-d" / "me.wav", "d");
    // A month with one digit is refused, as are text after the date, a missing date, a missing
    // leading dot and the impossible 30 February.
    write_file(rec / ".verworfen-2030-4-22" / "rec-d" / "me.wav", "d");
    write_file(rec / ".verworfen-2030-04-22x" / "rec-d" / "me.wav", "d");
    write_file(rec / ".verworfen-" / "rec-d" / "me.wav", "d");
    write_file(rec / "verworfen-2030-04-22" / "rec-d" / "me.wav", "d");
    write_file(rec / ".verworfen-2029-01-01", "a file");
    // If this link were followed, the two folders would count twice and the oldest date would
    // become 2020-01-01.
    fs::create_directory_symlink(rec / ".verworfen-2030-04-22", rec / ".verworfen-2020-01-01");

    const QuarantineSummary summary = quarantine_summary(rec, today);
    const auto link_size = (rec / ".verworfen-2030-04-22" / "rec-a").string().size();
    // Three folders: rec-a, rec-b and rec-c. The bytes are 10 + 20 + 3 = 33 for the first day,
    // then 5 and the link's own size for the second. Two folders have been held for 14 days, and
    // the oldest date is that of their quarantine.
    EXPECT_EQ(summary, (QuarantineSummary{3, 33 + 5 + link_size, 2, brund::CivilDate{2030, 4, 22}}));
}

// Ties the two halves together: the folder name the sweep writes must be one the summary can read.
TEST_F(QuarantineSummaryTest, WhatTheSweepQuarantinesIsWhatTheSummaryFinds) {
    const fs::path recordings = dir_ / "recordings";
    write_file(recordings / rec(id1) / "me.wav", "1234");
    set_modified(recordings / rec(id1), seconds_before_now(3600));
    const brund::Env env = brund::Env::for_test().with_clock([] { return sweep_now; });
    ASSERT_EQ(recording_sweep(env, recordings, {}, sweep_min_age, SweepMode::Real).quarantined, 1u);
    EXPECT_EQ(quarantine_summary(recordings, today), (QuarantineSummary{1, 4, 0, today}));
    // 20 May is exactly 14 days after the sweep, the first day that counts as two weeks.
    EXPECT_EQ(quarantine_summary(recordings, brund::CivilDate{2030, 5, 20}).held_two_weeks, 1u);
}

// A folder that cannot be listed gives an empty summary and not an error.
TEST_F(QuarantineSummaryTest, AnUnlistableFolderHoldsNothing) {
    EXPECT_EQ(quarantine_summary(dir_ / "missing", today), QuarantineSummary{});
}

}  // namespace
}  // namespace norv

/*
 * Tests the clean-up of old meeting audio in its stages: retention_select picks ids by age and
 * then by total size, retention_plan sorts folders into those inside and outside the recordings
 * folder, and retention_sweep removes the chosen audio. The plan's remove set and recordings list
 * are passed on to the sweep, which checks the location of each chosen folder again, since the
 * disk may change in between. The fixtures supply real folders in a temporary directory, a
 * captured log and a clock stopped at fixed_now, so that ages are exact to the second.
 */
#include "norv-audio/retention.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "file_tree.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using brund::test::write_file;
using norv::test::file_tree;
using Ids = std::set<std::int64_t>;
using Lines = std::vector<std::string>;

constexpr brund::UtcTime fixed_now{1'904'299'200, 0};  // 2030-05-06T12:00:00Z
constexpr std::int64_t day = 86'400;
constexpr std::int64_t mb = 1'000'000;

brund::UtcTime ago(std::int64_t seconds) {
    return brund::UtcTime{fixed_now.seconds - seconds, 0};
}

// One call of retention_select. A candidate lists its id, its size in bytes and its time; days of
// 0 and max_bytes of 0 or -1 switch the rule concerned off.
struct SelectCase {
    const char* name;
    std::vector<RetentionCandidate> candidates;
    std::int64_t days;
    std::int64_t max_bytes;
    Ids expected;
};
void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << c.name;
}

class RetentionSelect : public ::testing::TestWithParam<SelectCase> {};

TEST_P(RetentionSelect, AppliesTheAgeRuleThenTheSizeRuleOnTheRest) {
    const SelectCase& c = GetParam();
    EXPECT_EQ(retention_select(c.candidates, c.days, c.max_bytes, fixed_now), c.expected);
}

// With a limit of 30 days, audio exactly that old stays and one second more removes it. For size,
// 1,800 MB against 1,000 drops the oldest, id 2, leaving 1,200, then id 1, leaving 600. Aged audio
// goes first: 800 MB remain and fit, whereas 1,400 would have cost id 2 as well. Of the two equal
// times, id 5 stands first in the list and its removal is enough. In the last case the sum of both
// sizes exceeds 64 bits, yet just the older one may go.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetentionSelect,
    ::testing::Values(
        SelectCase{"age cut-off is strict",
                   {{1, 10, ago(30 * day + 1)}, {2, 10, ago(30 * day)}, {3, 10, ago(day)}},
                   30,
                   0,
                   {1}},
        SelectCase{"oldest go until the rest fits",
                   {{1, 600 * mb, ago(3 * day)}, {2, 600 * mb, ago(5 * day)}, {3, 600 * mb, ago(day)}},
                   0,
                   1000 * mb,
                   {1, 2}},
        SelectCase{"a total within the limit stays",
                   {{1, 300 * mb, ago(3 * day)}, {2, 300 * mb, ago(5 * day)}, {3, 300 * mb, ago(day)}},
                   0,
                   1000 * mb,
                   {}},
        SelectCase{"a total exactly at the limit stays",
                   {{1, 500 * mb, ago(3 * day)}, {2, 500 * mb, ago(5 * day)}},
                   0,
                   1000 * mb,
                   {}},
        SelectCase{"aged audio does not count toward the size",
                   {{1, 600 * mb, ago(40 * day)}, {2, 400 * mb, ago(2 * day)}, {3, 400 * mb, ago(day)}},
                   30,
                   1000 * mb,
                   {1}},
        SelectCase{"equal times go in list order",
                   {{7, 100 * mb, ago(day)}, {5, 600 * mb, ago(2 * day)}, {4, 600 * mb, ago(2 * day)}},
                   0,
                   1000 * mb,
                   {5}},
        SelectCase{"rules off remove nothing",
                   {{1, std::numeric_limits<std::int64_t>::max(), ago(10'000 * day)}},
                   0,
                   -1,
                   {}},
        SelectCase{"an unrepresentable cut-off applies no age rule",
                   {{1, 10, brund::UtcTime{std::numeric_limits<std::int64_t>::min(), 0}}},
                   std::numeric_limits<std::int64_t>::max(),
                   0,
                   {}},
        SelectCase{"huge sizes do not overflow the total",
                   {{1, std::numeric_limits<std::int64_t>::max(), ago(2 * day)},
                    {2, std::numeric_limits<std::int64_t>::max(), ago(day)}},
                   0,
                   std::numeric_limits<std::int64_t>::max(),
                   {1}}),
    brund::test::CaseName{});

class Retention : public ::testing::Test {
protected:
    // The base path is made canonical so that a temporary directory reached through a link does
    // not make folders look as if they lay elsewhere.
    Retention()
        : base_(fs::canonical(dir_.path())),
          recordings_(base_ / "recordings"),
          outside_(base_ / "elsewhere"),
          env_(log_.env.with_clock([] { return fixed_now; })) {
        fs::create_directories(recordings_);
        fs::create_directories(outside_);
    }

    Lines messages() const { return log_.messages(); }

    // Members are initialised from top to bottom: the paths need dir_, and env_ is derived from
    // log_, so the order matters.
    TempDir dir_;
    fs::path base_;
    fs::path recordings_;
    fs::path outside_;
    brund::test::EnvLog log_;
    brund::Env env_;
};

TEST_F(Retention, PlansOnlyFoldersInsideTheRecordingsFolder) {
    write_file(recordings_ / "rec-1" / "me.wav", std::string(100, 'a'));
    // These 1,000 bytes must not show up in bytes_to_free.
    write_file(recordings_ / "rec-1" / "screenshots" / "s.png", std::string(1000, 's'));
    write_file(recordings_ / "rec-2" / "transcript.txt", "no audio here");
    write_file(recordings_ / "rec-8" / "others.wav", std::string(50, 'b'));
    write_file(outside_ / "rec-3" / "me.wav", "x");
    write_file(outside_ / "rec-4" / "notes.txt", "x");
    // Reached through link-5 below, whose path looks as if it were inside the recordings folder
    // but resolves to a place outside.
    write_file(outside_ / "rec-5" / "note.wav", "x");
    fs::create_directory_symlink(outside_ / "rec-5", recordings_ / "link-5");
    write_file(recordings_ / "me.wav", "the recordings folder is no meeting folder");
    const Lines before = file_tree(base_);

    // Apart from 1, 2 and 8 each item tests a way out of the recordings folder: a plain outside
    // path, a link, the recordings folder itself, and a path with dots that passes through a
    // missing folder.
    const std::vector<RetentionItem> items = {
        {1, (recordings_ / "rec-1").string(), ago(31 * day)},
        {2, (recordings_ / "rec-2").string(), ago(40 * day)},
        {3, (outside_ / "rec-3").string(), ago(40 * day)},
        {4, (outside_ / "rec-4").string(), ago(40 * day)},
        {5, (recordings_ / "link-5").string(), ago(40 * day)},
        {6, recordings_.string(), ago(40 * day)},
        {7, (recordings_ / "gone" / ".." / ".." / "elsewhere" / "rec-3").string(), ago(40 * day)},
        {8, (recordings_ / "rec-8").string(), ago(day)},
    };
    const RetentionPlan plan = retention_plan(env_, recordings_, items, 30, 0);

    RetentionPlan expected;
    // Being listed depends on the location alone: 2 has no audio and 8 is a day old, yet both are
    // here. For removal a folder also needs audio and must meet a rule, which leaves 1.
    expected.recordings = {{1, items[0].folder}, {2, items[1].folder}, {8, items[7].folder}};
    expected.remove = {1};
    // Counted are 3, 5 and 6; folder 4 is outside too but holds no audio.
    expected.outside_count = 3;  // 7 names no existing audio
    expected.bytes_to_free = 100;
    EXPECT_EQ(plan, expected);
    EXPECT_EQ(messages(),
              (Lines{"Audio retention: 3 meeting folder(s) outside the recordings folder were left alone"}));
    // Making a plan changes nothing on disk.
    EXPECT_EQ(file_tree(base_), before);
}

TEST_F(Retention, AnUnresolvableRecordingsFolderPutsEverythingOutside) {
    write_file(outside_ / "rec-1" / "me.wav", "x");
    write_file(outside_ / "rec-2" / "notes.txt", "x");
    const std::vector<RetentionItem> items = {{1, (outside_ / "rec-1").string(), ago(400 * day)},
                                              {2, (outside_ / "rec-2").string(), ago(400 * day)}};
    RetentionPlan expected;
    // If the recordings folder cannot be resolved, no folder counts as inside it and nothing is
    // chosen, however old. The count is 1 because rec-2 has no audio.
    expected.outside_count = 1;
    EXPECT_EQ(retention_plan(env_, base_ / "missing", items, 30, 1), expected);
}

TEST_F(Retention, CandidatesAreTheFoldersWithAudioAndTheirCappedSize) {
    write_file(recordings_ / "rec-1" / "audio" / "call.wav", std::string(30, 'a'));
    write_file(recordings_ / "rec-1" / "context" / "c.txt", std::string(500, 'c'));
    write_file(recordings_ / "rec-2" / "transcript.txt", "x");
    const std::vector<RetentionItem> inside = {{1, (recordings_ / "rec-1").string(), ago(1)},
                                               {2, (recordings_ / "rec-2").string(), ago(2)},
                                               {3, (recordings_ / "rec-3").string(), ago(3)}};
    // Audio in a subfolder counts with its 30 bytes, while the 500 bytes under context do not. A
    // folder without audio and one that does not exist are both left out without an error.
    EXPECT_EQ(retention_candidates_build(inside), (std::vector<RetentionCandidate>{{1, 30, ago(1)}}));
}

// rec-1 keeps other files, rec-2 holds only audio; rec-6 is swapped for a
// link that leads out after the plan was made.
class RetentionSweep : public Retention {
protected:
    // The base class has already made the folders and env_ by now. With the limit of 30 days used
    // below, the items of 50 days are due and id 5 is not.
    RetentionSweep() {
        write_file(recordings_ / "rec-1" / "me.wav", std::string(100, 'a'));
        write_file(recordings_ / "rec-1" / "clips" / "me.wav", std::string(10, 'c'));
        write_file(recordings_ / "rec-1" / "notes.txt", std::string(5, 'n'));
        write_file(recordings_ / "rec-2" / "others.wav", std::string(50, 'b'));
        write_file(recordings_ / "rec-5" / "me.wav", "keep: not chosen");
        write_file(recordings_ / "rec-6" / "me.wav", "moved away");
        write_file(outside_ / "precious" / "me.wav", "precious");
        items_ = {{1, (recordings_ / "rec-1").string(), ago(50 * day)},
                  {2, (recordings_ / "rec-2").string(), ago(50 * day)},
                  {5, (recordings_ / "rec-5").string(), ago(day)},
                  {6, (recordings_ / "rec-6").string(), ago(50 * day)}};
    }

    // The order is the point: rec-6 is a real folder while the plan is made, so it is chosen, and
    // becomes a link leading out before the sweep runs. The log is cleared last, so tests see the
    // messages of the sweep alone.
    RetentionPlan plan_and_swap() {
        RetentionPlan plan = retention_plan(env_, recordings_, items_, 30, 0);
        EXPECT_EQ(plan.remove, (Ids{1, 2, 6}));
        plan.remove.insert(99);  // not listed: ignored
        fs::remove_all(recordings_ / "rec-6");
        fs::create_directory_symlink(outside_ / "precious", recordings_ / "rec-6");
        log_.clear();
        return plan;
    }

    static constexpr std::string_view refused = "the folder does not lie inside the recordings folder";
    std::vector<RetentionItem> items_;
};

TEST_F(RetentionSweep, RemovesTheChosenAudioAndRefusesWhatLeadsOut) {
    const RetentionPlan plan = plan_and_swap();
    const auto entries = retention_sweep(env_, recordings_, plan.remove, plan.recordings);

    // An entry gives the folder, the error, the id, the bytes and whether the folder is still
    // there. rec-1 stays because of its notes, rec-2 goes once it is empty, and the refused rec-6
    // frees 0 bytes. The unlisted id 99 gets no entry.
    EXPECT_EQ(entries, (std::vector<RetentionEntry>{
                           {items_[0].folder, std::nullopt, 1, 115, true},
                           {items_[1].folder, std::nullopt, 2, 50, false},
                           {items_[3].folder, std::string(refused), 6, 0, true},
                       }));
    EXPECT_EQ(file_tree(recordings_), (Lines{
                                          "rec-1/",
                                          "rec-1/notes.txt (5 bytes)",
                                          "rec-5/",
                                          "rec-5/me.wav (16 bytes)",
                                          "rec-6 -> " + (outside_ / "precious").string(),
                                      }));
    // The file behind the link survives, which is what the refusal is there for.
    EXPECT_EQ(file_tree(outside_), (Lines{"precious/", "precious/me.wav (8 bytes)"}));
    // The closing count covers successful removals, so the refused folder is not part of it.
    EXPECT_EQ(messages(),
              (Lines{
                  "Audio retention: removing " + items_[3].folder + " failed: " + std::string(refused),
                  "Auto-cleanup removed audio for 2 meeting(s)",
              }));
}

TEST_F(RetentionSweep, DryRunGivesTheSameEntriesAndChangesNothing) {
    const RetentionPlan plan = plan_and_swap();
    const Lines before = file_tree(base_);
    // The dry run has to come first, since the real sweep changes the folders that it reads.
    const auto dry = retention_sweep_dry_run(recordings_, plan.remove, plan.recordings);
    EXPECT_EQ(file_tree(base_), before);
    EXPECT_TRUE(log_.events().empty());

    auto real = retention_sweep(env_, recordings_, plan.remove, plan.recordings);
    ASSERT_EQ(real.size(), 3u);
    EXPECT_FALSE(real[1].folder_kept);
    // A dry run cannot know which folders the removal empties; it says kept.
    for (auto& entry : real) entry.folder_kept = entry.folder_kept || !entry.error;
    EXPECT_EQ(dry, real);
}

struct FailureCase {
    const char* name;
    bool make_file;  // a file where the folder should be; else nothing there
    const char* error;
    // Whether something is still at the path after the failure: the file stays, while a missing
    // folder has nothing to keep.
    bool kept;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The base fixture is already a GoogleTest Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class RetentionSweepFailure : public Retention, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RetentionSweepFailure, IsReportedInItsEntryAndTheSweepGoesOn) {
    const FailureCase& c = GetParam();
    const fs::path broken = recordings_ / "rec-1";
    if (c.make_file) write_file(broken, "not a folder");
    write_file(recordings_ / "rec-2" / "me.wav", "xy");
    // The list is written by hand, without a plan, so that a broken folder reaches the sweep. It
    // stands first, so the removal of rec-2 proves that the sweep went on.
    const std::vector<RetentionRecording> list = {{1, broken.string()},
                                                  {2, (recordings_ / "rec-2").string()}};

    const auto entries = retention_sweep(env_, recordings_, Ids{1, 2}, list);
    EXPECT_EQ(entries, (std::vector<RetentionEntry>{{broken.string(), std::string(c.error), 1, 0, c.kept},
                                                    {list[1].folder, std::nullopt, 2, 2, false}}));
    EXPECT_EQ(messages(), (Lines{"Audio retention: removing " + broken.string() + " failed: " + c.error,
                                 "Auto-cleanup removed audio for 1 meeting(s)"}));
    // The failure has to be logged as an error, ahead of the summary.
    EXPECT_EQ(log_.events().front().level, brund::LogLevel::Error);
}

INSTANTIATE_TEST_SUITE_P(Cases, RetentionSweepFailure,
                         ::testing::Values(FailureCase{"a file", true, "Not a directory (os error 20)", true},
                                           FailureCase{"nothing", false,
                                                       "No such file or directory (os error 2)", false}),
                         brund::test::CaseName{});

TEST_F(Retention, NothingChosenLogsNothing) {
    write_file(recordings_ / "rec-1" / "me.wav", "x");
    const std::vector<RetentionRecording> list = {{1, (recordings_ / "rec-1").string()}};
    // The chosen id 2 is not in the list, so there is nothing to do, and no summary with a count
    // of 0 is logged.
    EXPECT_TRUE(retention_sweep(env_, recordings_, Ids{2}, list).empty());
    EXPECT_TRUE(log_.events().empty());
    EXPECT_TRUE(fs::exists(recordings_ / "rec-1" / "me.wav"));
}

}  // namespace
}  // namespace norv

/*
 * Checks when a safety copy of the database is due, which older copies survive a new one, and what
 * a failed copy leaves behind. The fixture holds one meeting, "kept", and a fixed present time, so
 * the age of a copy is decided by the time in its file name. Cases plant real copies under chosen
 * names, damage some of them, call the backup functions and compare the exact list of names in the
 * folder.
 */
#include "norv-storage/backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "repo_fixture.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::names_in;
using test::mode_of;
using test::must;

// The titles of the meetings in a copy, read without leaving any file
// beside it.
std::vector<std::string> titles_in(const fs::path& copy) {
    // With immutable=1 SQLite takes no locks and makes no journal, WAL or shared-memory file,
    // which would otherwise show up in the folder listings the cases compare. The parameter is
    // only understood in a "file:" name, hence the Uri flag.
    brund::sqlite::OpenOptions options;
    options.flags = brund::sqlite::OpenFlags::ReadOnly | brund::sqlite::OpenFlags::Uri;
    auto c = brund::sqlite::Connection::open("file:" + copy.string() + "?immutable=1", options);
    if (!c) throw std::runtime_error(c.error().text());
    auto titles = c->query_all("SELECT title FROM meetings ORDER BY id", brund::sqlite::text_column0);
    if (!titles) throw std::runtime_error(titles.error().text());
    return std::move(*titles);
}

// The front half survives, header included, so the file still begins like a database while its
// later pages are gone.
void cut_in_half(const fs::path& p) {
    fs::resize_file(p, fs::file_size(p) / 2);
}
void overwrite_with_text(const fs::path& p) {
    brund::test::write_file(p, "not a database");
}
// SQLite opens a zero-length file without complaint as a database with no tables, so opening alone
// does not reveal this damage.
void empty(const fs::path& p) {
    brund::test::write_file(p, "");
}

// Sets the modification time against the real clock, not against the fixture's fixed present time.
void age(const fs::path& p, std::chrono::hours by) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - by);
}

class SafetyCopyTest : public test::RepoTest {
protected:
    SafetyCopyTest() { add("kept"); }

    // A complete copy of the database under `name` in the copies folder.
    fs::path good_copy(const std::string& name) {
        // An unlimited count keeps this helper from pruning copies a case planted earlier, or the
        // scratch copy itself, whose date in 2000 is older than most of them.
        const BackupSettings keep_all{safety.folder, safety.stem, std::numeric_limits<std::uint64_t>::max()};
        const auto written = must(write_safety_copy(keep_all, db(), scratch_time));
        const auto target = safety.folder / name;
        fs::rename(written, target);
        return target;
    }

    const brund::UtcTime now = test::at("2025-03-01 10:00:00.000");
    // Copies made only to be renamed get a name no case uses.
    const brund::UtcTime scratch_time = test::at("2000-01-01 00:00:00.000");
    BackupSettings safety{dir_ / "copies", safety_copy_stem, 3};
};

// The case name is separate from the file name because GoogleTest accepts only letters, digits and
// underscores in test names, and the file names contain dots and dashes.
struct DueCase {
    const char* name;
    const char* newest_copy;
    bool due;
};
void PrintTo(const DueCase& c, std::ostream* os) {
    *os << c.newest_copy;
}

class CopyDue : public SafetyCopyTest, public ::testing::WithParamInterface<DueCase> {};

TEST_P(CopyDue, DependsOnTheAgeInTheNewestCopysName) {
    const auto& c = GetParam();
    good_copy(c.newest_copy);
    // The limit is 86,400 seconds before 2025-03-01 10:00. A copy named 20250228-100000-001 is
    // 86,399.999 seconds old and still fresh; one named 20250228-100000-000 has reached the limit
    // and is due.
    const auto written = must(write_safety_copy_if_due(safety, db(), now, std::chrono::seconds(86400)));
    if (c.due) {
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(*written, backup_file_name(safety, now));
        EXPECT_TRUE(fs::exists(*written));
    } else {
        EXPECT_FALSE(written.has_value());
        // When nothing is due the folder stays as it was: no new copy, no leftover and nothing
        // pruned.
        EXPECT_EQ(names_in(safety.folder), std::vector<std::string>{c.newest_copy});
    }
}

// A time ahead of the present counts as due, so a copy made while the clock was wrong cannot hold
// back new ones until that date. Years 0000 and 9999 try the ends of the four-digit range.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyDue,
    ::testing::Values(
        DueCase{"TwentyThreeHoursOldIsNotDue", "norv.auto-20250228-110000-000.sqlite", false},
        DueCase{"OneMillisecondShortOfADayIsNotDue", "norv.auto-20250228-100000-001.sqlite", false},
        DueCase{"ExactlyADayOldIsDue", "norv.auto-20250228-100000-000.sqlite", true},
        DueCase{"DatedInTheFutureIsDue", "norv.auto-20250301-110000-000.sqlite", true},
        DueCase{"ACopyDatedInTheYear1600CountsAsOld", "norv.auto-16000101-000000-000.sqlite", true},
        DueCase{"ACopyDatedInTheYear0000CountsAsOld", "norv.auto-00000101-000000-000.sqlite", true},
        DueCase{"ACopyDatedInTheYear9999IsDue", "norv.auto-99991231-235959-999.sqlite", true},
        DueCase{"ANameWithoutATimeIsDue", "norv.auto-zzz.sqlite", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct DamageCase {
    const char* name;
    void (*damage)(const fs::path&);
};
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableCopy : public SafetyCopyTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(UnreadableCopy, DoesNotSuppressTheNextCopy) {
    // By its name this copy is one hour old and would make the next one not due, so a new copy can
    // only come from noticing the damage.
    const auto damaged = good_copy("norv.auto-20250301-090000-000.sqlite");
    GetParam().damage(damaged);
    const auto written = must(write_safety_copy_if_due(safety, db(), now, std::chrono::seconds(86400)));
    ASSERT_TRUE(written.has_value());
    // Reading the title back shows that the new copy is a working database and not just a file
    // with the right name.
    EXPECT_EQ(titles_in(*written), std::vector<std::string>{"kept"});
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableCopy,
                         ::testing::Values(DamageCase{"CutInHalf", cut_in_half},
                                           DamageCase{"OverwrittenWithText", overwrite_with_text},
                                           DamageCase{"Empty", empty}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafetyCopyTest, AReadableCopyBehindADamagedNewerOneStillDecides) {
    good_copy("norv.auto-20250301-080000-000.sqlite");
    // The damaged copy from 09:00 is passed over and the one from 08:00 decides; it is two hours
    // old, so no copy is due.
    cut_in_half(good_copy("norv.auto-20250301-090000-000.sqlite"));
    EXPECT_EQ(must(write_safety_copy_if_due(safety, db(), now, std::chrono::seconds(86400))), std::nullopt);
}

TEST_F(SafetyCopyTest, PruningKeepsTheNewestReadableCopies) {
    const BackupSettings keep_two{safety.folder, safety.stem, 2};
    good_copy("norv.auto-20250101-000000-000.sqlite");
    good_copy("norv.auto-20250102-000000-000.sqlite");
    cut_in_half(good_copy("norv.auto-20250103-000000-000.sqlite"));

    // The readable copies are now those of the 1st, 2nd and 4th. With two to keep, the 1st goes.
    must(write_safety_copy(keep_two, db(), test::at("2025-01-04 00:00:00.000")));
    // The cut copy is among the newest but does not count: the older good
    // one stays as the second copy.
    EXPECT_EQ(names_in(safety.folder), (std::vector<std::string>{"norv.auto-20250102-000000-000.sqlite",
                                                                 "norv.auto-20250103-000000-000.sqlite",
                                                                 "norv.auto-20250104-000000-000.sqlite"}));

    // The 5th and the 4th now fill both places. What is older goes, including the cut copy of the
    // 3rd, which is now behind the second readable one.
    must(write_safety_copy(keep_two, db(), test::at("2025-01-05 00:00:00.000")));
    EXPECT_EQ(names_in(safety.folder), (std::vector<std::string>{"norv.auto-20250104-000000-000.sqlite",
                                                                 "norv.auto-20250105-000000-000.sqlite"}));
}

TEST_F(SafetyCopyTest, LeftoversOfInterruptedCopiesAreIgnoredAndRemovedWhenOld) {
    fs::create_directories(safety.folder);
    // The four files differ in what decides their fate: stale and its journal are old and of this
    // stem, in_progress has a fresh modification time, and other_kind is old but belongs to
    // another stem. Only the first two may be removed.
    const std::string stale = ".norv.auto-20250301-090000-000.sqlite.4242-0-1.tmp";
    const std::string in_progress = ".norv.auto-20250301-095959-000.sqlite.4242-1-2.tmp";
    const std::string other_kind = ".norv.pre-20250301-090000-000.sqlite.4242-2-3.tmp";
    for (const auto& name : {stale, stale + "-journal", in_progress, other_kind}) {
        brund::test::write_file(safety.folder / name, "SQLite format 3");
    }
    for (const auto& name : {stale, stale + "-journal", other_kind})
        age(safety.folder / name, std::chrono::hours(48));

    // Temporary files do not count as copies; if they did, the one named 09:59:59 would make the
    // next copy not due.
    EXPECT_TRUE(list_backups(safety).empty());
    const auto written = must(write_safety_copy_if_due(safety, db(), now, std::chrono::seconds(86400)));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(names_in(safety.folder),
              (std::vector<std::string>{in_progress, other_kind, "norv.auto-20250301-100000-000.sqlite"}));
}

TEST_F(SafetyCopyTest, ACopyAppearsWholeUnderItsNameOrNotAtAll) {
    const auto written = must(write_safety_copy(safety, db(), now));
    EXPECT_EQ(names_in(safety.folder), std::vector<std::string>{"norv.auto-20250301-100000-000.sqlite"});
    EXPECT_EQ(mode_of(written), 0600u);
    EXPECT_EQ(titles_in(written), std::vector<std::string>{"kept"});

    // The second attempt uses the same time and so the same file name. A failure must leave the
    // earlier contents there untouched, which rules out writing straight into the final file.
    brund::test::write_file(written, "earlier");
    const auto failed = write_safety_copy(safety, test::closed_handle(), now);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), StorageError::Kind::ReadOnly);
    EXPECT_EQ(names_in(safety.folder), std::vector<std::string>{"norv.auto-20250301-100000-000.sqlite"});
    EXPECT_EQ(brund::test::read_file(written), "earlier");

    // A copy that is complete but cannot take its name leaves nothing.
    const auto blocked = backup_file_name(safety, test::at("2025-03-02 10:00:00.000"));
    // A directory under the target name cannot be replaced by a file, so the copy fails at its
    // last step. The listing then shows just that directory and the earlier file, with no
    // temporary one.
    fs::create_directories(blocked / "inside");
    const auto refused = write_safety_copy(safety, db(), test::at("2025-03-02 10:00:00.000"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StorageError::Kind::Io);
    EXPECT_EQ(names_in(safety.folder), (std::vector<std::string>{"norv.auto-20250301-100000-000.sqlite",
                                                                 "norv.auto-20250302-100000-000.sqlite"}));
}

}  // namespace
}  // namespace norv

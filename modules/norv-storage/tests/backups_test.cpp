#include "norv-storage/backups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "repo_fixture.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::must;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class SafetyCopyTest : public test::RepoTest {
protected:
    SafetyCopyTest() { add("kept"); }

    // A complete copy of the database under `name` in the copies folder.
    fs::path good_copy(const std::string& name) {
        const auto written = must(write_safety_copy(safety, db(), scratch_time));
        const auto target = safety.folder / name;
        fs::rename(written, target);
        return target;
    }

    const brund::UtcTime now = test::at("2025-03-01 10:00:00.000");
    // Copies made only to be renamed get a name no case uses.
    const brund::UtcTime scratch_time = test::at("2000-01-01 00:00:00.000");
    BackupSettings safety{dir_ / "copies", kSafetyCopyStem, 3};
};

struct DueCase {
    const char* name;
    const char* newest_copy;
    bool due;
};
void PrintTo(const DueCase& c, std::ostream* os) { *os << c.newest_copy; }

class CopyDue : public SafetyCopyTest, public ::testing::WithParamInterface<DueCase> {};

TEST_P(CopyDue, DependsOnTheAgeInTheNewestCopysName) {
    const auto& c = GetParam();
    good_copy(c.newest_copy);
    const auto written = must(write_safety_copy_if_due(safety, db(), now, std::chrono::seconds(86400)));
    if (c.due) {
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(*written, backup_file_name(safety, now));
        EXPECT_TRUE(fs::exists(*written));
    } else {
        EXPECT_FALSE(written.has_value());
        EXPECT_EQ(names_in(safety.folder), std::vector<std::string>{c.newest_copy});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyDue,
    ::testing::Values(DueCase{"TwentyThreeHoursOldIsNotDue", "norv.auto-20250228-110000-000.sqlite", false},
                      DueCase{"OneMillisecondShortOfADayIsNotDue", "norv.auto-20250228-100000-001.sqlite", false},
                      DueCase{"ExactlyADayOldIsDue", "norv.auto-20250228-100000-000.sqlite", true},
                      DueCase{"DatedInTheFutureIsDue", "norv.auto-20250301-110000-000.sqlite", true},
                      DueCase{"ACopyDatedInTheYear1600CountsAsOld", "norv.auto-16000101-000000-000.sqlite", true},
                      DueCase{"ACopyDatedInTheYear0000CountsAsOld", "norv.auto-00000101-000000-000.sqlite", true},
                      DueCase{"ACopyDatedInTheYear9999IsDue", "norv.auto-99991231-235959-999.sqlite", true},
                      DueCase{"ANameWithoutATimeIsDue", "norv.auto-zzz.sqlite", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv

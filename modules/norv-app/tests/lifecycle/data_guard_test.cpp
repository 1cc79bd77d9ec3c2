/*
 * Checks what the start-up guard reports about quarantined recordings and how its clearance
 * behaves. Each parameterised case makes a plan for an empty temporary folder, builds the
 * quarantine on disk, then runs the guard with a fixed date and compares the notes word for word.
 * The order matters, because the plan is also expected to create nothing. The last test works on a
 * clearance cell of its own and shows that the first value set stays.
 */
#include "norv-app/lifecycle/data_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::write_file;

// 2026-12-19, 11:54:02 UTC.
brund::UtcTime today() {
    // The fixed date makes the ages in the cases constant; the result is dereferenced because the
    // conversion returns an optional.
    return *brund::to_utc({2026, 12, 19, 11, 54, 2, 0});
}

struct HeldFolder {
    std::string quarantine;  // ".verworfen-<date>"
    // An empty name stands for a quarantine folder with nothing in it: only the dated folder is
    // created, no audio file, and the size is not used.
    std::string recording;
    std::size_t bytes;
};

struct GuardCase {
    std::string name;
    bool recordings_folder;
    std::vector<HeldFolder> held;
    std::vector<std::string> notes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const GuardCase& c, std::ostream* out) {
    *out << c.name;
}

class DataGuardNotes : public testing::TestWithParam<GuardCase> {};

TEST_P(DataGuardNotes, name_what_the_quarantine_holds) {
    const GuardCase& c = GetParam();
    brund::test::TempDir dir;
    const DataGuardPlan plan = check_data_migration(dir / "data", dir / "config");
    EXPECT_EQ(plan.recordings_dir, dir / "data" / "recordings");
    // Making the plan touches nothing.
    EXPECT_FALSE(fs::exists(dir / "data"));
    if (c.recordings_folder) fs::create_directories(plan.recordings_dir);
    for (const auto& held : c.held) {
        // Appending an empty recording name leaves the dated folder itself as the path, so the
        // same line serves both kinds of case.
        const fs::path folder = plan.recordings_dir / held.quarantine / held.recording;
        fs::create_directories(folder);
        if (!held.recording.empty()) write_file(folder / "audio.opus", std::string(held.bytes, 'a'));
    }

    const DataGuardOutcome outcome = data_folder_guard(plan, today());

    EXPECT_TRUE(outcome.start_cleared);
    EXPECT_FALSE(outcome.counting_only);
    EXPECT_EQ(outcome.notes, c.notes);
}

const std::string recording_a = "rec-0b4f6d2e-1c3a-4e5f-8a9b-0c1d2e3f4a5b";
const std::string recording_b = "rec-9f8e7d6c-5b4a-4321-8fed-cba987654321";

// Ages count from 2026-12-19. A folder of 11-29 is 20 days old and one of 12-18 a single day, so
// one of the two is reported as held for long, with 1000 + 24 = 1024 bytes in all. The folder of
// 12-05 is exactly 14 days old and counts, so the limit is inclusive. An empty quarantine folder
// gives no note.
INSTANTIATE_TEST_SUITE_P(
    DataGuard, DataGuardNotes,
    testing::Values(GuardCase{"no_recordings_folder", false, {}, {}}, GuardCase{"nothing_held", true, {}, {}},
                    GuardCase{"an_empty_quarantine_folder", true, {{".verworfen-2026-11-01", "", 0}}, {}},
                    GuardCase{"two_held_one_for_twenty_days",
                              true,
                              {{".verworfen-2026-11-29", recording_a, 1000},
                               {".verworfen-2026-12-18", recording_b, 24}},
                              {"quarantine: 2 folder(s), 1024 bytes, 1 held for 14 days or more"}},
                    GuardCase{"held_exactly_fourteen_days",
                              true,
                              {{".verworfen-2026-12-05", recording_a, 7}},
                              {"quarantine: 1 folder(s), 7 bytes, 1 held for 14 days or more"}}),
    [](const auto& info) { return info.param.name; });

// An unset cell refuses clearance and does not permit deletion. The first set wins: the later true
// is turned down and the cell keeps false, the value under which deletes_for_real() holds.
TEST(DataGuard, clearance_is_set_once) {
    DataGuardClearance cell;
    EXPECT_EQ(cell.get(), std::nullopt);
    EXPECT_FALSE(cell.deletes_for_real());
    EXPECT_EQ(require_data_guard_clearance(cell).error(),
              "the data-folder guard has not cleared this start yet");
    EXPECT_TRUE(cell.set(false));
    EXPECT_FALSE(cell.set(true));
    EXPECT_EQ(cell.get(), std::optional<bool>(false));
    EXPECT_TRUE(cell.deletes_for_real());
    EXPECT_TRUE(require_data_guard_clearance(cell).has_value());
}

}  // namespace
}  // namespace norv

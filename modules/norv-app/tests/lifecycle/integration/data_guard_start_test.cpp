/*
 * Checks that only a run of the data-folder guard clears a start, using the clearance that the
 * whole process shares. The test puts one small recording into a quarantine folder dated today and
 * passes the data folder to a child process. The child looks at the clearance and the clean-ups
 * before the guard, runs it, and looks again. A child is needed because the clearance can be set
 * only once per process, so other tests in the same process could have set it already.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"
#include "norv-app/lifecycle/data_guard.h"
#include "norv-app/state/cleanup_mode.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::write_file;

const std::string recording = "rec-0b4f6d2e-1c3a-4e5f-8a9b-0c1d2e3f4a5b";

// A fresh process: until the guard ran, the database stays shut and the
// clean-ups only count; afterwards both go ahead, and a second run of the
// guard changes nothing.
NORV_TEST_CHILD_MODE(data_guard_start) {
    const fs::path data = arguments.at(0);
    // The child reports through its exit code, so each failed check prints its reason to stderr
    // and returns 1.
    auto fail = [](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        return 1;
    };
    if (require_data_guard_clearance().has_value()) return fail("cleared before the guard ran");
    if (cleanups_armed()) return fail("clean-ups armed before the guard ran");
    const DataGuardPlan plan = check_data_migration(data, data / "config");
    const auto notes = run_data_folder_guard(plan, brund::Env::for_test());
    // The three bytes are the content "abc" written by the parent, and a folder dated today is far
    // from the 14 days.
    if (notes != std::vector<std::string>{"quarantine: 1 folder(s), 3 bytes, 0 held for 14 days or more"}) {
        return fail("wrong notes");
    }
    if (!require_data_guard_clearance().has_value()) return fail("not cleared after the guard");
    if (!cleanups_armed()) return fail("clean-ups still only count after the guard");
    DataGuardClearance& cell = data_guard_clearance();
    // The second set must be refused and the value stay false. An empty optional does not equal
    // false, so a cell that was left unset fails here too.
    if (cell.set(true) || cell.get() != false) return fail("the clearance changed");
    return 0;
}

TEST(DataGuard, a_start_is_cleared_only_by_the_guard) {
    brund::test::TempDir dir;
    // The folder takes its name from the current UTC date because the guard in the child works
    // with the real clock; a fixed date would pass the 14 days sooner or later and change the
    // note.
    const brund::CivilDateTime now = brund::to_civil(brund::utc_now());
    const fs::path held = dir / "recordings" /
                          fmt::format(".verworfen-{:04}-{:02}-{:02}", now.year, now.month, now.day) /
                          recording;
    fs::create_directories(held);
    write_file(held / "a", "abc");
    auto ran = brund::test::run_child("data_guard_start", {dir.path().string()});
    EXPECT_TRUE(ran.has_value()) << ran.error();
}

}  // namespace
}  // namespace norv

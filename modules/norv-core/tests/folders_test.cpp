/*
 * Checks where the data and config folders are placed and how they are created on disk. Placement
 * is tested twice: from a set of environment variables, and from base folders passed in directly,
 * where the environment must have no say. Creation runs in temporary folders and checks the report
 * of created and found folders, whose order is fixed, as well as the stop at the first error.
 */
#include "norv-core/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;

// A null pointer means that the variable is unset, while "" means set but empty. The two are kept
// apart because an empty value must be ignored like an unset one.
struct FolderCase {
    const char* name;
    const char* home;
    const char* xdg_data;
    const char* xdg_config;
    const char* norv_data;
    const char* norv_config;
    const char* expected_data;
    const char* expected_config;
};
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class DefaultAppFoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DefaultAppFoldersTest, FollowsTheEnvironment) {
    const FolderCase& c = GetParam();
    brund::Env::Variables variables;
    for (auto [name, value] :
         {std::pair{"HOME", c.home}, std::pair{"XDG_DATA_HOME", c.xdg_data},
          std::pair{"XDG_CONFIG_HOME", c.xdg_config}, std::pair{"NORV_DATA_DIR", c.norv_data},
          std::pair{"NORV_CONFIG_DIR", c.norv_config}}) {
        // Null entries are left out of the map altogether; storing them would turn "unset" into
        // some value.
        if (value != nullptr) variables.emplace(name, value);
    }
    // The variables come from the map built above, so the result doesn't depend on the environment
    // of the machine running the test.
    AppFolders folders = default_app_folders(brund::Env::for_test(std::move(variables)));
    EXPECT_EQ(folders.data_dir, fs::path(c.expected_data));
    EXPECT_EQ(folders.config_dir, fs::path(c.expected_config));
}

// An XDG base must be absolute to count and gets "norv" appended. The NORV variables name the
// folder itself: "rel/data" is taken unchanged, even though it is relative. Each of them moves
// just its own folder, so setting the data folder leaves config at its default.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultAppFoldersTest,
                         ::testing::Values(FolderCase{"home_only", "/h", nullptr, nullptr, nullptr, nullptr,
                                                      "/h/.local/share/norv", "/h/.config/norv"},
                                           FolderCase{"xdg_bases", "/h", "/xd", "/xc", nullptr, nullptr,
                                                      "/xd/norv", "/xc/norv"},
                                           FolderCase{"relative_xdg_ignored", "/h", "xd", "", nullptr,
                                                      nullptr, "/h/.local/share/norv", "/h/.config/norv"},
                                           FolderCase{"norv_variables_unchanged", "/h", "/xd", "/xc",
                                                      "rel/data", "/c", "rel/data", "/c"},
                                           FolderCase{"empty_norv_data_ignored", "/h", "/xd", nullptr, "", "",
                                                      "/xd/norv", "/h/.config/norv"},
                                           FolderCase{"norv_data_does_not_move_config", "/h", nullptr,
                                                      nullptr, "/d", nullptr, "/d", "/h/.config/norv"}),
                         brund::test::CaseName());

// Without a data base the current folder serves as one. Without a config base the finished data
// folder does, not the data base, which is why "norv" appears twice: "/d" gives "/d/norv" and then
// "/d/norv/norv".
TEST(AppFoldersForBases, FallsBackToTheCurrentAndTheDataFolder) {
    EXPECT_EQ(app_folders_for_bases(std::nullopt, std::nullopt),
              (AppFolders{fs::path("./norv"), fs::path("./norv/norv")}));
    EXPECT_EQ(app_folders_for_bases(fs::path("/d"), std::nullopt),
              (AppFolders{fs::path("/d/norv"), fs::path("/d/norv/norv")}));
    EXPECT_EQ(app_folders_for_bases(fs::path("/d"), fs::path("/c")),
              (AppFolders{fs::path("/d/norv"), fs::path("/c/norv")}));
}

// Both variables are really set in the process here, so a lookup of NORV_DATA_DIR would show up as
// "/elsewhere".
TEST(AppFoldersForBases, IgnoresTheEnvironment) {
    brund::test::ScopedEnv norv_data("NORV_DATA_DIR", "/elsewhere");
    brund::test::ScopedEnv norv_config("NORV_CONFIG_DIR", "/elsewhere");
    EXPECT_EQ(app_folders_for_bases(fs::path("/d"), fs::path("/c")).data_dir, fs::path("/d/norv"));
}

TEST(EnsureAppFolders, CreatesTheStandardFoldersAndToleratesExisting) {
    TempDir dir;
    // Neither the folders nor their parents "a" and "b" exist yet, so the call has to create whole
    // paths.
    AppFolders folders{dir / "a" / "data", dir / "b" / "config"};
    ASSERT_TRUE(ensure_app_folders(folders).has_value());
    for (const char* name : {"recordings", "models", "logs", "calendar-cache"}) {
        EXPECT_TRUE(fs::is_directory(folders.data_dir / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(folders.config_dir));
    // A second call on existing folders must succeed as well, so it can be repeated safely at each
    // start.
    EXPECT_TRUE(ensure_app_folders(folders).has_value());
}

TEST(EnsureAppFolders, ReportsWhichFoldersItMadeAndWhichWereThere) {
    TempDir dir;
    AppFolders folders{dir / "data", dir / "config"};
    // Creating "logs" also creates the data folder above it, so three of the six folders are there
    // before the first call.
    fs::create_directories(folders.config_dir);
    fs::create_directories(folders.data_dir / "logs");
    auto first = ensure_app_folders(folders);
    ASSERT_TRUE(first.has_value());
    // Both lists keep the order in which folders are handled: data, config, recordings, models,
    // logs, calendar-cache. The vectors are compared in order, so a change of sequence fails here
    // even if the same folders result.
    EXPECT_EQ(first->created, (std::vector<fs::path>{folders.recordings_dir(), folders.data_dir / "models",
                                                     folders.data_dir / "calendar-cache"}));
    EXPECT_EQ(first->found,
              (std::vector<fs::path>{folders.data_dir, folders.config_dir, folders.data_dir / "logs"}));

    auto second = ensure_app_folders(folders);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->created.empty());
    EXPECT_EQ(second->found,
              (std::vector<fs::path>{folders.data_dir, folders.config_dir, folders.recordings_dir(),
                                     folders.data_dir / "models", folders.data_dir / "logs",
                                     folders.data_dir / "calendar-cache"}));
}

TEST(EnsureAppFolders, StopsAtTheFirstFailure) {
    TempDir dir;
    // A plain file takes the place of the "models" folder, so creating that one must fail.
    brund::test::write_file(dir / "data" / "models", "a file in the way");
    AppFolders folders{dir / "data", dir / "config"};
    auto result = ensure_app_folders(folders);
    ASSERT_FALSE(result.has_value());
    // "recordings" comes before "models" and stays on disk after the failure, since nothing is
    // rolled back. "logs" comes after it and is never reached.
    EXPECT_TRUE(fs::is_directory(dir / "data" / "recordings"));
    EXPECT_FALSE(fs::exists(dir / "data" / "logs"));
}

}  // namespace
}  // namespace norv

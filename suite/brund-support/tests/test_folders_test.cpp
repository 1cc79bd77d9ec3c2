// The per-process folders every test program gets (tests/support/test_folders.h).
#include "brund-test/test_folders.h"

#include <gtest/gtest.h>

#include "brund-support/env.h"

namespace {

namespace fs = std::filesystem;

// The root must sit directly in the system's temporary folder and each variable must name an
// existing folder directly under it, so a test that writes through these variables stays out of
// the user's real folders.
TEST(TestFolders, EveryVariableNamesAFolderOfThisProcessAlone) {
    const fs::path& root = brund::test::test_folders_root();
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(root.filename().string().starts_with("norv-test-home-"));
    // Read from the process environment, as code under test would see it.
    const brund::Env env = brund::Env::from_process();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "NORV_DATA_DIR", "NORV_CONFIG_DIR",
                             "BRUND_CONTAINER_DIR"}) {
        auto value = env.variable(name);
        ASSERT_TRUE(value) << name;
        const fs::path folder(*value);
        EXPECT_EQ(folder.parent_path(), root) << name;
        EXPECT_TRUE(fs::is_directory(folder)) << name;
    }
}

}  // namespace

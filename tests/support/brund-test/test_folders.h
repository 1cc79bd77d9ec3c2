// Each test program gets folders of its own for the variables that point
// norv and the suite at the user's files: HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME, NORV_DATA_DIR, NORV_CONFIG_DIR and BRUND_CONTAINER_DIR.
// CTest runs every test as a process of its own, so every test has its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace brund::test {

// Registered by the tests' main (test_main.cpp). SetUp makes a fresh folder
// under the system's temporary folder, one subfolder per variable, and sets
// the variables before the first test; TearDown removes it all. Test
// children started with start_child inherit the variables, so they share
// their parent's folders, and so do the children gtest starts for death tests.
class TestFolders : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

// The folder TestFolders made for this process; empty before its SetUp.
const std::filesystem::path& test_folders_root();

}  // namespace brund::test

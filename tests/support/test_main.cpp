// The main of every test program. Unlike gtest_main it prints nothing of its own, so a test
// child's stdout carries only what its mode writes.
#include <gtest/gtest.h>

#include "norv-test/child_process.h"
#include "norv-test/test_folders.h"

int main(int argc, char** argv) {
    if (auto code = norv::test::run_child_mode(argc, argv)) {
        return *code;
    }
    testing::InitGoogleTest(&argc, argv);
    // HOME and the data folders of this process alone; gtest deletes the object.
    testing::AddGlobalTestEnvironment(new norv::test::TestFolders);
    return RUN_ALL_TESTS();
}

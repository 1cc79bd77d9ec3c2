// The main of every test program. Unlike gtest_main it prints nothing of its own, so a test
// child's stdout carries only what its mode writes.
#include <gtest/gtest.h>

#include "brund-test/child_process.h"
#include "brund-test/test_folders.h"

int main(int argc, char** argv) {
    if (auto code = brund::test::run_child_mode(argc, argv)) {
        return *code;
    }
    testing::InitGoogleTest(&argc, argv);
    // HOME and the data folders of this process alone; gtest deletes the object.
    testing::AddGlobalTestEnvironment(new brund::test::TestFolders);
    return RUN_ALL_TESTS();
}

// The main of every test program. Unlike gtest_main it prints nothing of its own, so a test
// child's stdout carries only what its mode writes.
#include <gtest/gtest.h>

#include "norv-test/child_process.h"

int main(int argc, char** argv) {
    if (auto code = norv::test::run_child_mode(argc, argv)) {
        return *code;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

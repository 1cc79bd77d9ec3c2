// Golden files: expected outputs kept byte for byte under the module's
// tests/golden/ (NORV_GOLDEN_DIR, set per test program).
// Run the tests with NORV_REBASELINE=1 to rewrite them after an intended
// change, then review the diff.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace norv::test {

inline std::filesystem::path golden_path(const std::string& name) {
    return std::filesystem::path(NORV_GOLDEN_DIR) / name;
}

inline void expect_golden(const std::string& name, const std::string& actual) {
    auto path = golden_path(name);
    const char* rebaseline = std::getenv("NORV_REBASELINE");
    if (rebaseline && std::string(rebaseline) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path << " (run with NORV_REBASELINE=1)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "differs from " << path;
}

}  // namespace norv::test

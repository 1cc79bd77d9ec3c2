// Helpers shared by the tests of the AI client set-up: a fake home with its
// environment, and the file facts the tests compare.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "brund-mcp/ai_clients.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp::setup_fixture {

inline unsigned file_mode(const std::filesystem::path& file) {
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return status.st_mode & 07777;
}

// Modification time in nanoseconds, 0 when missing.
inline long long file_mtime(const std::filesystem::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) return 0;
    return static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

// Content, or "<missing>".
inline std::string content_of(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return "<missing>";
    return brund::test::read_file(file);
}

// A home folder in the test's own folder; nothing reaches the real one.
struct FakeHome {
    brund::test::TempDir dir;
    std::filesystem::path home = dir / "home";
    std::filesystem::path container = dir / "container";

    Env::Variables variables() const {
        return {{"HOME", home.string()},
                {"PATH", (dir / "bin").string()},
                {"BRUND_CONTAINER_DIR", container.string()}};
    }
    AiClientDirs dirs(Env::Variables extra = {}) const {
        auto all = variables();
        for (auto& [name, value] : extra) all[name] = value;
        auto made = ai_client_dirs(Env::for_test(all));
        EXPECT_TRUE(made);
        return made.value_or(AiClientDirs{});
    }
};

}  // namespace brund::mcp::setup_fixture

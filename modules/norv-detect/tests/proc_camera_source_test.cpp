#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "norv-detect/probes.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for /proc: process folders with an "exe" link and an "fd"
// folder of descriptor links, the links pointing at paths that need not exist.
class ProcTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("norv-proc-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void process(const std::string& name, const std::string& exe, std::vector<std::string> descriptors) {
        const auto folder = root_ / name;
        fs::create_directories(folder / "fd");
        if (!exe.empty()) fs::create_symlink(exe, folder / "exe");
        int fd = 0;
        for (const auto& target : descriptors)
            fs::create_symlink(target, folder / "fd" / std::to_string(fd++));
    }

    ProcCameraSource source(std::uint32_t own_pid = 1) {
        return ProcCameraSource(
            ProcCameraOptions{.proc_root = root_, .own_pid = own_pid, .clock = [this] { return now_; }});
    }

    fs::path root_;
    std::chrono::steady_clock::time_point now_{std::chrono::seconds(50)};
};

TEST_F(ProcTree, ABrowserHoldingAVideoDeviceIsACameraInUse) {
    const struct {
        const char* name;
        std::string exe;
        std::vector<std::string> descriptors;
        bool expected;
    } cases[] = {
        {"firefox on video0",
         "/usr/lib/firefox/firefox",
         {"/dev/null", "socket:[1234]", "/dev/video0"},
         true},
        {"the bare device name", "/usr/bin/chromium", {"/dev/video"}, true},
        {"media controller", "/usr/lib/firefox/firefox", {"/dev/media0"}, false},
        {"sub-device", "/usr/lib/firefox/firefox", {"/dev/v4l-subdev0"}, false},
        {"a meeting client, not a browser", "/usr/bin/zoom", {"/dev/video0"}, false},
        {"an unknown program", "/usr/bin/cheese", {"/dev/video0"}, false},
        {"deleted executable", "/opt/google/chrome/chrome (deleted)", {"/dev/video2"}, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        process("4242", c.exe, c.descriptors);
        EXPECT_EQ(source().camera_in_use(), c.expected) << c.name;
    }
}

TEST_F(ProcTree, SkipsItsOwnProcessAndEntriesThatAreNotProcesses) {
    process("100", "/usr/lib/firefox/firefox", {"/dev/video0"});
    process("+101", "/usr/lib/firefox/firefox", {"/dev/video0"});
    process("self", "/usr/lib/firefox/firefox", {"/dev/video0"});
    process("4294967296", "/usr/lib/firefox/firefox", {"/dev/video0"});
    process("102", "", {"/dev/video0"});  // no readable executable
    EXPECT_FALSE(source(100).camera_in_use());
    EXPECT_TRUE(source(99).camera_in_use());
}

TEST_F(ProcTree, AFolderThatCannotBeListedIsNoCamera) {
    auto missing = ProcCameraSource(ProcCameraOptions{.proc_root = root_ / "absent", .own_pid = 1});
    EXPECT_FALSE(missing.camera_in_use());
    // A browser whose descriptor folder is missing is skipped, the next one still counts.
    fs::create_directories(root_ / "200");
    fs::create_symlink("/usr/bin/firefox", root_ / "200" / "exe");
    process("201", "/usr/bin/brave-browser", {"/dev/video1"});
    EXPECT_TRUE(source().camera_in_use());
}

TEST_F(ProcTree, AScanIsReusedFor1500Milliseconds) {
    auto camera = source();
    EXPECT_FALSE(camera.camera_in_use());
    process("300", "/usr/lib/firefox/firefox", {"/dev/video0"});
    now_ += 1499ms;
    EXPECT_FALSE(camera.camera_in_use());
    now_ -= 10s;  // a clock that reads earlier than the scan reuses it too
    EXPECT_FALSE(camera.camera_in_use());
    now_ += 10s + 1ms;
    EXPECT_TRUE(camera.camera_in_use());
    fs::remove_all(root_ / "300");
    now_ += 1000ms;
    EXPECT_TRUE(camera.camera_in_use());
    now_ += 500ms;
    EXPECT_FALSE(camera.camera_in_use());
}

TEST(ProcessIds, ParseAsUnsigned32BitDecimals) {
    const struct {
        std::string_view text;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {"4242", 4242u}, {"+4242", 4242u}, {"0", 0u},          {"4294967295", 4294967295u},
        {"-1", {}},      {"12a", {}},      {"4294967296", {}}, {"", {}},
        {"+", {}},       {" 4242", {}},    {"++1", {}},        {"0x10", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_process_id(c.text), c.pid) << c.text;
}

TEST(ProcessExePath, ReadsThisProcessAndNothingForAMissingOne) {
    const auto own = process_exe_path(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(own);
    EXPECT_EQ(fs::path(*own), fs::read_symlink("/proc/self/exe"));
    EXPECT_FALSE(process_exe_path(4294967295u));
}

}  // namespace
}  // namespace norv

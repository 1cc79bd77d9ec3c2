#include "norv-audio/screenshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"
#include "file_tree.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using norv::test::file_tree;
using Lines = std::vector<std::string>;

// Stands in for the screen capture: notes each call and whether the file's
// folder existed by then.
struct RecordingTaker {
    std::vector<std::string> calls;
    bool folder_existed = false;
    AudioResult<void> result;

    ScreenshotTaker taker() {
        return [this](const fs::path& png) -> AudioResult<void> {
            calls.push_back(png.string());
            folder_existed = fs::is_directory(png.parent_path().empty() ? fs::path(".") : png.parent_path());
            return result;
        };
    }
};

struct FolderCase {
    const char* path;                  // below the test folder
    std::vector<const char*> folders;  // there before the call
    std::vector<const char*> files;    // there before the call
    Lines tree;                        // afterwards
    int error;                         // 0: the screenshot is taken
};
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.path << (c.files.empty() ? "" : " blocked");
}

class ScreenshotFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ScreenshotFolder, CreatesTheMissingFoldersBeforeTheScreenshot) {
    const FolderCase& c = GetParam();
    TempDir dir;
    for (const char* folder : c.folders) fs::create_directories(dir / folder);
    for (const char* file : c.files) brund::test::write_file(dir / file, "x");
    RecordingTaker take;
    const std::string path = (dir / c.path).string();

    const AudioResult<void> result = write_screenshot_file(path, take.taker());

    EXPECT_EQ(file_tree(dir.path()), c.tree);
    if (c.error == 0) {
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(take.calls, Lines{path});
    } else {
        ASSERT_FALSE(result.has_value());
        ASSERT_EQ(result.error().kind(), AudioError::Kind::Io);
        EXPECT_EQ(result.error().io_error()->code, c.error);
        EXPECT_TRUE(take.calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenshotFolder,
    ::testing::Values(
        FolderCase{"rec/screenshots/shot.png", {}, {}, {"rec/", "rec/screenshots/"}, 0},
        FolderCase{"rec/screenshots/shot.png", {"rec/screenshots"}, {}, {"rec/", "rec/screenshots/"}, 0},
        FolderCase{"rec//screenshots///shot.png", {}, {}, {"rec/", "rec/screenshots/"}, 0},
        FolderCase{"rec/screenshots/", {}, {}, {"rec/"}, 0},
        FolderCase{"rec/screenshots/..", {}, {}, {"rec/", "rec/screenshots/"}, 0},
        FolderCase{"rec/screenshots/shot.png",
                   {},
                   {"rec/screenshots"},
                   {"rec/", "rec/screenshots (1 bytes)"},
                   EEXIST},
        FolderCase{"rec/screenshots/shot.png", {}, {"rec"}, {"rec (1 bytes)"}, EEXIST}),
    brund::test::CaseName{});

TEST(ScreenshotFile, TheFolderExistsWhenTheScreenshotIsTaken) {
    TempDir dir;
    RecordingTaker take;
    ASSERT_TRUE(write_screenshot_file((dir / "a" / "b" / "shot.png").string(), take.taker()));
    EXPECT_TRUE(take.folder_existed);
}

TEST(ScreenshotFile, NewFoldersFollowTheUmask) {
    TempDir dir;
    const mode_t old = ::umask(027);
    RecordingTaker take;
    const auto result = write_screenshot_file((dir / "a" / "b" / "shot.png").string(), take.taker());
    ::umask(old);
    ASSERT_TRUE(result.has_value());
    for (const char* folder : {"a", "a/b"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u) << folder;
    }
}

TEST(ScreenshotFile, ABareNameOrAFileBelowTheRootCreatesNothing) {
    TempDir dir;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    RecordingTaker take;
    for (const char* path : {"shot.png", "/norv-screenshot-test.png", ""}) {
        EXPECT_TRUE(write_screenshot_file(path, take.taker())) << path;
    }
    fs::current_path(cwd);
    EXPECT_EQ(take.calls, (Lines{"shot.png", "/norv-screenshot-test.png", ""}));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ScreenshotFile, TheScreenshotsFailureComesBackUnchanged) {
    TempDir dir;
    const std::vector<AudioError> failures = {AudioError::screenshot("the screenshot portal did not answer"),
                                              brund::IoError::from_errno(EXDEV, "move")};
    for (const AudioError& failure : failures) {
        RecordingTaker take;
        take.result = std::unexpected(failure);
        const auto result = write_screenshot_file((dir / "s" / "shot.png").string(), take.taker());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), failure.message());
        EXPECT_EQ(result.error().kind(), failure.kind());
    }
}

struct SessionCase {
    brund::Env::Variables variables;
    const char* detail;
};
void PrintTo(const SessionCase& c, std::ostream* os) {
    for (const auto& [name, value] : c.variables) *os << name << "=" << value << " ";
}

class TakeScreenshot : public ::testing::TestWithParam<SessionCase> {};

TEST_P(TakeScreenshot, TellsTheSessionFromTheEnvironment) {
    TempDir dir;
    const auto result = take_screenshot(brund::Env::for_test(GetParam().variables), dir / "shot.png");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), AudioError::Kind::Screenshot);
    EXPECT_EQ(result.error().detail(), GetParam().detail);
    EXPECT_FALSE(fs::exists(dir / "shot.png"));
}

constexpr const char* no_session = "no graphical session found";
constexpr const char* no_back_end = "screen capture is not available in this build";

INSTANTIATE_TEST_SUITE_P(Cases, TakeScreenshot,
                         ::testing::Values(SessionCase{{}, no_session},
                                           SessionCase{{{"XDG_SESSION_TYPE", "x11"}}, no_session},
                                           SessionCase{{{"XDG_SESSION_TYPE", "Wayland"}}, no_session},
                                           SessionCase{{{"XDG_SESSION_TYPE", "wayland"}}, no_back_end},
                                           SessionCase{{{"WAYLAND_DISPLAY", ""}}, no_back_end},
                                           SessionCase{{{"DISPLAY", ":0"}}, no_back_end}),
                         brund::test::CaseName{});

}  // namespace
}  // namespace norv

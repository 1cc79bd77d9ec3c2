/*
 * Checks how a screenshot becomes a private file on disk, step by step. write_screenshot_file
 * makes the missing folders and then hands the path to a taker, which a recording function
 * replaces here; the real take_screenshot is run only where it has to fail. The helpers in
 * screenshot_detail are tested directly: the choice of route, the pixel conversion, the portal's
 * request names and URIs, and taking over the portal's file. Tests that write files do so in a
 * TempDir and look at what is left there, so a forgotten temporary file fails them. Two tests
 * change the umask and one the current folder; both belong to the whole process, so these tests
 * must not share it with tests on other threads.
 */
#include "norv-audio/screenshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"
#include "file_tree.h"
#include "png_image.h"
#include "screenshot_internal.h"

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
    // Holds success when default-constructed, so the taker succeeds unless a test puts an error
    // here before the call.
    AudioResult<void> result;

    // The returned function keeps a pointer to this object, so the RecordingTaker has to outlive
    // it and must not be moved in between.
    ScreenshotTaker taker() {
        return [this](const fs::path& png) -> AudioResult<void> {
            calls.push_back(png.string());
            // A bare file name has an empty parent path, which is_directory would report as false,
            // so the current folder is checked instead.
            folder_existed = fs::is_directory(png.parent_path().empty() ? fs::path(".") : png.parent_path());
            return result;
        };
    }
};

// One starting state and what write_screenshot_file makes of it. In tree, folders end with a slash
// and files carry their size, as file_tree lists them.
struct FolderCase {
    const char* path;                  // below the test folder
    std::vector<const char*> folders;  // there before the call
    std::vector<const char*> files;    // there before the call
    Lines tree;                        // afterwards
    int error;                         // 0: the screenshot is taken
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FolderCase. The suffix tells apart cases that share a path but have a file in the way.
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.path << (c.files.empty() ? "" : " blocked");
}

class ScreenshotFolder : public ::testing::TestWithParam<FolderCase> {};

// The taker succeeds by default, so an error here can only come from creating the folders. In that
// case the taker must not have been called at all.
TEST_P(ScreenshotFolder, CreatesTheMissingFoldersBeforeTheScreenshot) {
    const FolderCase& c = GetParam();
    TempDir dir;
    for (const char* folder : c.folders) fs::create_directories(dir / folder);
    for (const char* file : c.files) brund::test::write_file(dir / file, "x");
    RecordingTaker take;
    // Joining keeps doubled slashes and a trailing slash, and the taker must receive this very
    // string: the path is passed on without being normalised.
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

// The last name of the path is never created, even with a slash behind it: "rec/screenshots/"
// makes only rec/. In "rec/screenshots/.." the last name is "..", so rec/screenshots/ is made. An
// existing folder is no error. The two EEXIST cases put a one-byte file where a folder is needed,
// once at the last folder and once above it, and the file must survive.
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

// The folder tree looks the same afterwards whether folders are made before or after the capture,
// so the order is proved by the flag that the taker sets during its call.
TEST(ScreenshotFile, TheFolderExistsWhenTheScreenshotIsTaken) {
    TempDir dir;
    RecordingTaker take;
    ASSERT_TRUE(write_screenshot_file((dir / "a" / "b" / "shot.png").string(), take.taker()));
    EXPECT_TRUE(take.folder_existed);
}

TEST(ScreenshotFile, NewFoldersFollowTheUmask) {
    TempDir dir;
    // The old mask is put back straight after the call and before the first ASSERT, which could
    // leave the test early and pass the mask on to later tests.
    const mode_t old = ::umask(027);
    RecordingTaker take;
    const auto result = write_screenshot_file((dir / "a" / "b" / "shot.png").string(), take.taker());
    ::umask(old);
    ASSERT_TRUE(result.has_value());
    for (const char* folder : {"a", "a/b"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / folder).c_str(), &st), 0);
        // 0777 without the bits of 027 is 0750. The outer folder is checked as well as the inner
        // one, since both are new.
        EXPECT_EQ(st.st_mode & 07777, 0750u) << folder;
    }
}

TEST(ScreenshotFile, ABareNameOrAFileBelowTheRootCreatesNothing) {
    TempDir dir;
    const fs::path cwd = fs::current_path();
    // With the test folder as current folder, anything created for the bare name would show up in
    // it. The recording taker writes no file, so the path below the root is only noted.
    fs::current_path(dir.path());
    RecordingTaker take;
    for (const char* path : {"shot.png", "/norv-screenshot-test.png", ""}) {
        EXPECT_TRUE(write_screenshot_file(path, take.taker())) << path;
    }
    fs::current_path(cwd);
    // The empty path also reaches the taker and counts as success here; refusing it is not the job
    // of write_screenshot_file.
    EXPECT_EQ(take.calls, (Lines{"shot.png", "/norv-screenshot-test.png", ""}));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ScreenshotFile, TheScreenshotsFailureComesBackUnchanged) {
    TempDir dir;
    // One failure is built as a screenshot error, the other is an IoError converted to AudioError,
    // so both ways of making an error have to pass through with kind and message intact.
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

using screenshot_detail::CaptureRoute;

// The variables are the whole input of the decision, and route is what capture_route must answer
// for them.
struct ScreenshotRouteCase {
    brund::Env::Variables variables;
    CaptureRoute route;
};
void PrintTo(const ScreenshotRouteCase& c, std::ostream* os) {
    for (const auto& [name, value] : c.variables) *os << name << "=" << value << " ";
}

class ScreenshotRoute : public ::testing::TestWithParam<ScreenshotRouteCase> {};

TEST_P(ScreenshotRoute, TellsTheSessionFromTheEnvironment) {
    EXPECT_EQ(screenshot_detail::capture_route(brund::Env::for_test(GetParam().variables)), GetParam().route);
}

// XDG_SESSION_TYPE counts only as exactly "wayland" in lower case; "Wayland" and "x11" decide
// nothing. WAYLAND_DISPLAY leads to the portal by being set, even to an empty string, and either
// of these wins over DISPLAY. After that a set DISPLAY, again even an empty one, means X11, and
// with none of them there is no session.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenshotRoute,
    ::testing::Values(
        ScreenshotRouteCase{{}, CaptureRoute::NoSession},
        ScreenshotRouteCase{{{"XDG_SESSION_TYPE", "x11"}}, CaptureRoute::NoSession},
        ScreenshotRouteCase{{{"XDG_SESSION_TYPE", "Wayland"}}, CaptureRoute::NoSession},
        ScreenshotRouteCase{{{"XDG_SESSION_TYPE", "Wayland"}, {"DISPLAY", ":0"}}, CaptureRoute::X11},
        ScreenshotRouteCase{{{"XDG_SESSION_TYPE", "wayland"}}, CaptureRoute::Portal},
        ScreenshotRouteCase{{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, CaptureRoute::Portal},
        ScreenshotRouteCase{{{"WAYLAND_DISPLAY", ""}}, CaptureRoute::Portal},
        ScreenshotRouteCase{{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, CaptureRoute::Portal},
        ScreenshotRouteCase{{{"DISPLAY", ""}}, CaptureRoute::X11},
        ScreenshotRouteCase{{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, CaptureRoute::X11}),
    brund::test::CaseName{});

struct ScreenshotFailureCase {
    brund::Env::Variables variables;
    const char* prefix;  // of the screenshot error's detail
};
void PrintTo(const ScreenshotFailureCase& c, std::ostream* os) {
    for (const auto& [name, value] : c.variables) *os << name << "=" << value << " ";
}

class TakeScreenshotFails : public ::testing::TestWithParam<ScreenshotFailureCase> {};

// The folder must stay empty, so a failed capture may leave neither the target nor a temporary
// file behind.
TEST_P(TakeScreenshotFails, WithTheTextOfItsRouteAndNoFile) {
    TempDir dir;
    const auto result = take_screenshot(brund::Env::for_test(GetParam().variables), dir / "shot.png");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), AudioError::Kind::Screenshot);
    // Only the start is compared, as the words after "X11: " may depend on why the connection
    // failed; the whole detail is printed on a mismatch.
    EXPECT_TRUE(result.error().detail().starts_with(GetParam().prefix)) << result.error().detail();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Both ways to fail without a picture are covered: no session at all, and an X11 route whose
// display cannot be opened. No case leads to the portal, which would need a running desktop
// service.
INSTANTIATE_TEST_SUITE_P(Cases, TakeScreenshotFails,
                         ::testing::Values(ScreenshotFailureCase{{}, "no graphical session found"},
                                           ScreenshotFailureCase{{{"XDG_SESSION_TYPE", "Wayland"}},
                                                                 "no graphical session found"},
                                           // No X server answers there.
                                           ScreenshotFailureCase{{{"DISPLAY", ""}}, "X11: "},
                                           ScreenshotFailureCase{{{"DISPLAY", ":7391"}}, "X11: "},
                                           ScreenshotFailureCase{{{"DISPLAY", "not a display"}}, "X11: "}),
                         brund::test::CaseName{});

// Depth and bits per pixel are judged separately: 24 in 24 fails only for its bits, 15 in 32 only
// for its depth. No value means that the format is accepted.
TEST(ScreenshotPixels, DepthsBelow24AndPixelsOtherThan32BitsAreRefused) {
    struct Case {
        std::uint8_t depth;
        std::uint8_t bits;
        std::optional<std::string> problem;
    };
    const std::vector<Case> cases = {
        {24, 32, std::nullopt},
        {30, 32, std::nullopt},
        {32, 32, std::nullopt},
        {16, 16, "unsupported pixel format (depth 16, 16 bpp)"},
        {24, 24, "unsupported pixel format (depth 24, 24 bpp)"},
        {15, 32, "unsupported pixel format (depth 15, 32 bpp)"},
        {8, 8, "unsupported pixel format (depth 8, 8 bpp)"},
    };
    for (const Case& c : cases) {
        // The casts print numbers; a uint8_t would go to the stream as a character.
        EXPECT_EQ(screenshot_detail::pixel_format_problem(c.depth, c.bits), c.problem)
            << int(c.depth) << " " << int(c.bits);
    }
}

// Each pixel takes four bytes, of which one is dropped. With the least significant byte first, 1 2
// 3 4 holds blue, green, red and padding and gives 3 2 1; with the most significant first, the
// padding leads and the result is 2 3 4.
TEST(ScreenshotPixels, BothByteOrdersGiveRedGreenBlue) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        Bytes data;
        std::size_t pixels;
        bool msb_first;
        Bytes rgb;
    };
    const std::vector<Case> cases = {
        {{0x10, 0x20, 0x30, 0xFF}, 1, false, {0x30, 0x20, 0x10}},
        {{0xFF, 0x30, 0x20, 0x10}, 1, true, {0x30, 0x20, 0x10}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 2, false, {3, 2, 1, 7, 6, 5}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 2, true, {2, 3, 4, 6, 7, 8}},
        // Stops after the pixels asked for, or at the last whole pixel.
        {{1, 2, 3, 4, 5, 6, 7, 8}, 1, false, {3, 2, 1}},
        {{1, 2, 3, 4, 5, 6, 7}, 2, false, {3, 2, 1}},
        {{}, 4, false, {}},
    };
    for (const Case& c : cases) {
        // The byte already in the buffer must still be in front afterwards, which shows that
        // append_rgb adds to its output and does not clear it.
        Bytes rgb = {0xAA};
        screenshot_detail::append_rgb(c.data, c.pixels, c.msb_first, rgb);
        Bytes expected = {0xAA};
        expected.insert(expected.end(), c.rgb.begin(), c.rgb.end());
        EXPECT_EQ(rgb, expected) << c.data.size() << " bytes, " << c.pixels << " pixels";
    }
}

// Only the last extension is replaced, so a.b.png keeps its "a.b". Targets that differ only in the
// extension share one temporary file: x.jpeg and x.png both go through x.png.tmp, so they must not
// be written at the same time.
TEST(PngWriter, TheTemporaryFileIsTheTargetWithPngTmpAsExtension) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/m/screenshots/a.png", "/m/screenshots/a.png.tmp"},
        {"/m/screenshots/shot", "/m/screenshots/shot.png.tmp"},
        {"/m/x.jpeg", "/m/x.png.tmp"},
        {"/m/a.b.png", "/m/a.b.png.tmp"},
    };
    for (const auto& [target, temporary] : cases) {
        EXPECT_EQ(screenshot_detail::png_temporary_path(target), fs::path(temporary)) << target;
    }
}

// A picture whose every pixel differs from its neighbours.
std::vector<std::uint8_t> test_picture(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The cast keeps the low eight bits, so larger pictures wrap around: x = 36 and y = 20
            // give 272, stored as 16.
            rgb.push_back(static_cast<std::uint8_t>(x * 7 + y));
            rgb.push_back(static_cast<std::uint8_t>(y * 13));
            rgb.push_back(static_cast<std::uint8_t>((x ^ y) * 3));
        }
    }
    return rgb;
}

TEST(PngWriter, WritesAnRgbPngThatDecodesToTheSamePixels) {
    TempDir dir;
    const auto picture = test_picture(37, 21);
    // With an empty mask, the mode 0600 checked below can only come from the writer itself.
    const mode_t old = ::umask(0);
    const auto written = png_write_atomic(dir / "a.png", 37, 21, picture);
    ::umask(old);
    ASSERT_TRUE(written.has_value()) << written.error().message();

    // A single entry means that the temporary file was renamed to the target, not copied.
    EXPECT_EQ(file_tree(dir.path()).size(), 1u);
    const test::PngImage image = test::read_png(dir / "a.png");
    EXPECT_EQ(image.width, 37u);
    EXPECT_EQ(image.height, 21u);
    EXPECT_EQ(image.bit_depth, 8);
    EXPECT_EQ(image.colour_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(image.interlace, PNG_INTERLACE_NONE);
    // The exact list also rules out extra chunks, such as text or a time stamp, and more than one
    // IDAT for this small picture.
    EXPECT_EQ(image.chunks, (Lines{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(image.rgb, picture);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PngWriter, ATargetWithoutExtensionIsWrittenThroughItsPngTmpSibling) {
    TempDir dir;
    // A leftover of an earlier attempt is truncated, then renamed away.
    brund::test::write_file(dir / "shot.png.tmp", std::string(100000, 'x'));
    // The target has no extension, so the writer goes through shot.png.tmp, the very name of the
    // leftover. The new PNG holds just 12 bytes of pixels and is far shorter than the old content.
    ASSERT_TRUE(png_write_atomic(dir / "shot", 2, 2, test_picture(2, 2)));
    EXPECT_EQ(file_tree(dir.path()).size(), 1u);
    EXPECT_EQ(test::read_png(dir / "shot").rgb, test_picture(2, 2));
}

TEST(PngWriter, AFailedWriteLeavesNeitherTemporaryFileNorTarget) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::size_t bytes;
    };
    // A 4 by 4 picture needs 4 * 4 * 3 = 48 bytes. One byte less or more, none, and twice as many
    // are all refused, and so is a side of zero although its 0 bytes would match.
    const std::vector<Case> cases = {{0, 4, 0}, {4, 0, 0}, {4, 4, 47}, {4, 4, 49}, {4, 4, 0}, {4, 4, 96}};
    for (const Case& c : cases) {
        TempDir dir;
        brund::test::write_file(dir / "a.png", "earlier");
        const std::vector<std::uint8_t> rgb(c.bytes, 0x55);
        const auto written = png_write_atomic(dir / "a.png", c.width, c.height, rgb);
        ASSERT_FALSE(written.has_value()) << c.width << "x" << c.height << " " << c.bytes;
        EXPECT_EQ(written.error().kind(), AudioError::Kind::Screenshot);
        EXPECT_FALSE(written.error().detail().empty());
        // The target from before, the 7 bytes of "earlier", has to survive, so the sizes must be
        // refused without touching it.
        EXPECT_EQ(file_tree(dir.path()), Lines{"a.png (7 bytes)"});
    }
}

// png_write_atomic creates no folders; that is the part of write_screenshot_file. The detail is
// the bare system message without a path or prefix.
TEST(PngWriter, AMissingFolderGivesTheSystemsText) {
    TempDir dir;
    const auto written = png_write_atomic(dir / "gone" / "a.png", 2, 2, test_picture(2, 2));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), AudioError::Kind::Screenshot);
    EXPECT_EQ(written.error().detail(), std::system_category().message(ENOENT));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PngWriter, AFailedRenameIsAnIoErrorAndKeepsTheTemporaryFile) {
    TempDir dir;
    // A folder that holds something cannot be renamed over.
    brund::test::write_file(dir / "a.png" / "inside", "x");
    const auto written = png_write_atomic(dir / "a.png", 3, 1, test_picture(3, 1));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), AudioError::Kind::Io);
    // The kept file decodes to the full picture, so it was complete before the rename was tried
    // and the image is not lost. Callers can tell this case by the kind Io, where failures while
    // writing give Screenshot.
    EXPECT_EQ(test::read_png(dir / "a.png.tmp").rgb, test_picture(3, 1));
}

TEST(PngWriter, AFullDiskGivesTheSystemsTextAndNoFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    // The temporary file is the one that fills up.
    fs::create_symlink("/dev/full", dir / "a.png.tmp");
    const auto written = png_write_atomic(dir / "a.png", 64, 64, test_picture(64, 64));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), AudioError::Kind::Screenshot);
    EXPECT_EQ(written.error().detail(), std::system_category().message(ENOSPC));
    // The rename comes after the writing, so a failed write never gets as far as the target.
    EXPECT_FALSE(fs::exists(dir / "a.png"));
}

TEST(PortalRequest, ThePathIsTheSenderPartAndANewToken) {
    const std::string token = screenshot_detail::portal_request_token();
    // Four letters "norv" and the 32 hex digits of a UUID without its hyphens.
    ASSERT_EQ(token.size(), 36u);
    EXPECT_TRUE(token.starts_with("norv"));
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 4), std::string::npos) << token;
    EXPECT_NE(screenshot_detail::portal_request_token(), token);
    // The version is the 13th digit of a UUID, index 12, and the prefix moves it to 16.
    EXPECT_EQ(token[16], '4') << "a version-4 UUID";

    EXPECT_EQ(screenshot_detail::portal_request_path(":1.42", token),
              "/org/freedesktop/portal/desktop/request/1_42/" + token);
    // All leading colons are dropped, not just one, and every dot becomes an underscore. The path
    // has to match the one the portal derives from the sender's bus name, or its answer would be
    // missed.
    EXPECT_EQ(screenshot_detail::portal_request_path("::1.2.3", "t"),
              "/org/freedesktop/portal/desktop/request/1_2_3/t");
}

TEST(PortalRequest, FileUrisArePercentDecoded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:///tmp/a.png", "/tmp/a.png"},
        {"file:///home/u/Pictures/Screenshot%20from%202024.png", "/home/u/Pictures/Screenshot from 2024.png"},
        {"file:///a%2fb%2Fc", "/a/b/c"},
        {"file:///caf%C3%A9.png", "/caf\xC3\xA9.png"},
        {"file:///a%2", "/a%2"},
        {"file:///a%", "/a%"},
        {"file:///a%%", "/a%%"},
        {"file://", ""},
        {"file://host/x?y#z", "host/x?y#z"},
    };
    for (const auto& [uri, path] : cases) {
        const auto decoded = screenshot_detail::portal_uri_path(uri);
        ASSERT_TRUE(decoded.has_value()) << uri << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, path) << uri;
    }
}

TEST(PortalRequest, OtherSchemesAndBadEscapesAreRefused) {
    // The scheme is compared with its case. Where two characters do follow a percent sign, both
    // must be hex digits, so "%2g" is refused while a closing "%2" is kept. "%-1b" guards against
    // a number parser that would accept the sign.
    for (const char* uri : {"File:///tmp/a.png", "https://example.invalid/a.png", "/tmp/a.png", "",
                            "file:///a%zz.png", "file:///a%2g", "file:///a%-1b", "file:///a%\xC3\xA9"}) {
        const auto decoded = screenshot_detail::portal_uri_path(uri);
        ASSERT_FALSE(decoded.has_value()) << uri;
        EXPECT_EQ(decoded.error().kind(), AudioError::Kind::Screenshot);
        EXPECT_EQ(decoded.error().detail(), std::string("unexpected screenshot location ") + uri);
    }
}

TEST(PortalFile, ARenameMovesThePortalsFileAndKeepsItPrivate) {
    TempDir dir;
    brund::test::write_file(dir / "portal.png", "image bytes");
    ::chmod((dir / "portal.png").c_str(), 0644);
    fs::create_directories(dir / "meeting");
    ASSERT_TRUE(screenshot_detail::take_portal_file(dir / "portal.png", dir / "meeting" / "a.png"));
    EXPECT_EQ(file_tree(dir.path()), (Lines{"meeting/", "meeting/a.png (11 bytes)"}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "meeting" / "a.png").c_str(), &st), 0);
    // The portal's file had mode 0644 and a rename keeps the mode, so take_portal_file has to
    // narrow it itself.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A folder on another file system than the test folder, when there is one.
struct TmpfsFolder {
    // Stays empty when the folder could not be made, which the test reads as a reason to skip.
    fs::path path;
    TmpfsFolder() {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char pattern[] = "/dev/shm/norv-screenshot-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~TmpfsFolder() {
        std::error_code ignored;
        // The overload with an error code does not throw, which matters in a destructor.
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

TEST(PortalFile, AcrossFileSystemsTheFileIsCopiedAndTheOriginalStays) {
    TempDir dir;
    TmpfsFolder other;
    struct stat a {
    }, b{};
    // Equal device numbers mean one file system, where a rename would work and the copy would
    // never be reached.
    if (other.path.empty() || ::stat(other.path.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system";
    }
    const std::string bytes(200000, 'p');
    brund::test::write_file(other.path / "portal.png", bytes);
    ASSERT_TRUE(screenshot_detail::take_portal_file(other.path / "portal.png", dir / "a.png"));
    EXPECT_EQ(brund::test::read_file(dir / "a.png"), bytes);
    EXPECT_EQ(file_tree(dir.path()), Lines{"a.png (200000 bytes)"});
    EXPECT_TRUE(fs::exists(other.path / "portal.png"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.png").c_str(), &st), 0);
    // The copy is a new file, so its private mode is checked separately from the renamed one.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PortalFile, AFileThatCannotBeCopiedGivesTheSystemsTextAndNoTarget) {
    TempDir dir;
    // The source does not exist, so neither a rename nor a copy can work; an empty target left by
    // the attempt would fail the last check.
    const auto taken = screenshot_detail::take_portal_file(dir / "never-written.png", dir / "a.png");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().kind(), AudioError::Kind::Screenshot);
    EXPECT_EQ(taken.error().detail(), std::system_category().message(ENOENT));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace norv

// The window-size file read, updated and written back, and the rule that
// keeps a window on its monitor.
#include "norv-core/window_sizes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "brund-support/atomic_file.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(WindowSizesTest, ReadsBothFormsOfASize) {
    struct Case {
        std::string text;
        WindowSizes sizes;
    };
    const std::vector<Case> cases = {
        {" {} \n", {}},
        {R"({"main":{"width":800,"height":600,"x":{"deep":[1,2]}}})", {{"main", {800, 600}}}},
        {R"({"main":[800,600.5]})", {{"main", {800, 600.5}}}},
        {R"({"main":{"height":6e2,"width":800}})", {{"main", {800, 600}}}},
        {R"({"main":{"width":1,"height":1},"main":{"width":2,"height":3}})", {{"main", {2, 3}}}},
        {R"({"main":{"width":-5,"height":0}})", {{"main", {-5, 0}}}},
        {R"({"b":[1,1],"a":[2,2]})", {{"a", {2, 2}}, {"b", {1, 1}}}},
    };
    for (const Case& c : cases) {
        auto read = read_window_sizes(c.text);
        ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
        EXPECT_EQ(*read, c.sizes) << c.text;
    }
}

TEST(WindowSizesTest, AnyBadMemberFailsTheWholeFile) {
    struct Case {
        std::string text;
        std::string reason;  // the start of it
    };
    const std::vector<Case> cases = {
        {R"({"other":[1,2],"main":{"width":800}})", "missing field `height`"},
        {R"({"main":{"width":800,"width":900,"height":600}})", "duplicate field `width`"},
        {R"({"main":[800]})", "invalid length 1, expected struct Size with 2 elements"},
        {R"({"main":[800,600,1]})", "trailing characters"},
        {R"({"main":{"width":1e400,"height":600}})", "number out of range"},
        {R"({"main":{"width":"800","height":600}})", "invalid type"},
        {R"({"main":null})", "invalid type"},
        {R"({"main":[1,2]} x)", "trailing characters"},
        {"null", "invalid type"},
        {"[]", "invalid type"},
        {"", "EOF while"},
    };
    for (const Case& c : cases) {
        auto read = read_window_sizes(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_TRUE(read.error().reason.starts_with(c.reason)) << c.text << ": " << read.error().reason;
    }
}

TEST(WindowSizesTest, RecordingIgnoresNoiseAndUnusableSizes) {
    WindowSizes sizes{{"main", {801.5, 598}}, {"broken", {0, 600}}};
    EXPECT_FALSE(record_window_size(sizes, "main", 800, 600));
    EXPECT_EQ(sizes.at("main"), (Size{801.5, 598}));
    for (const auto& [width, height] :
         std::vector<std::pair<double, double>>{{0, 600}, {-1, 600}, {800, inf}, {nan, 600}, {800, 0}}) {
        EXPECT_FALSE(record_window_size(sizes, "main", width, height)) << width << " x " << height;
        EXPECT_FALSE(record_window_size(sizes, "new", width, height)) << width << " x " << height;
    }
    EXPECT_FALSE(sizes.contains("new"));
    EXPECT_FALSE(record_window_size(sizes, "main", 803.5, 596)) << "2 pixels or less in each dimension";
    EXPECT_TRUE(record_window_size(sizes, "main", 803.6, 598));
    EXPECT_EQ(sizes.at("main"), (Size{803.6, 598}));
    EXPECT_TRUE(record_window_size(sizes, "broken", 1, 1)) << "a stored size that is no size is replaced";
    EXPECT_TRUE(record_window_size(sizes, "new", 10, 20));
    EXPECT_EQ(sizes.at("new"), (Size{10, 20}));
}

TEST(WindowSizesTest, StoredFilesReadBackAndStayPrivate) {
    brund::test::TempDir dir;
    const auto file = dir / "config" / "norv" / "window-sizes.json";
    auto missing = load_window_sizes(file);
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->empty());

    ASSERT_TRUE(store_window_sizes({}, file).has_value());
    EXPECT_EQ(brund::read_file(file).value(), "{}");
    const WindowSizes sizes{{"main", {1280, 800}}, {"DP-1:2560x1440@0,0", {1200.5, 0.1}}};
    ASSERT_TRUE(store_window_sizes(sizes, file).has_value());
    EXPECT_EQ(
        brund::read_file(file).value(),
        R"({"DP-1:2560x1440@0,0":{"width":1200.5,"height":0.1},"main":{"width":1280.0,"height":800.0}})");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(load_window_sizes(file).value(), sizes);
}

TEST(WindowSizesTest, AMalformedFileIsAnErrorOfItsKind) {
    brund::test::TempDir dir;
    const auto file = dir / "window-sizes.json";
    brund::test::write_file(file, R"({"main":{"width":1200}})");
    auto bad = load_window_sizes(file);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, EINVAL);
    EXPECT_NE(bad.error().message().find("missing field `height`"), std::string::npos)
        << bad.error().message();
    brund::test::write_file(file, R"({"main":{"width":12)");
    auto cut = load_window_sizes(file);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().code, ENODATA);
    brund::test::write_file(file, R"({"main":[1200,800]})");
    EXPECT_EQ(load_window_sizes(file).value(), (WindowSizes{{"main", {1200, 800}}}));
    // A folder where the file should be cannot be read.
    EXPECT_FALSE(load_window_sizes(dir.path()).has_value());
}

struct FitCase {
    std::string what;
    ScreenRect window;
    std::optional<ScreenRect> fitted;
};

TEST(FitWindowToAreaTest, KeepsTheWindowOnTheArea) {
    const ScreenRect area{100, 50, 1000, 800};
    const std::vector<FitCase> cases = {
        {"inside", {200, 100, 400, 300}, std::nullopt},
        {"10 px over the left edge: within the margin", {90, 100, 400, 300}, std::nullopt},
        {"16 px over every edge", {84, 34, 1032, 832}, std::nullopt},
        {"20 px over the left edge", {80, 100, 400, 300}, ScreenRect{100, 100, 400, 300}},
        {"past the bottom right", {850, 650, 400, 300}, ScreenRect{700, 550, 400, 300}},
        {"wider than the area", {50, 100, 1200, 300}, ScreenRect{100, 100, 1000, 300}},
        {"centre off the area: centred and shrunk", {3000, 100, 1200, 300}, ScreenRect{100, 300, 1000, 300}},
        {"centre on the right edge counts as off", {900, 100, 400, 300}, ScreenRect{400, 300, 400, 300}},
        {"centre on the bottom edge counts as off", {200, 700, 400, 300}, ScreenRect{400, 300, 400, 300}},
        {"zero width", {80, 100, 0, 300}, std::nullopt},
        {"infinite x", {-inf, 100, 400, 300}, std::nullopt},
        {"no number for the height", {80, 100, 400, nan}, std::nullopt},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(fit_window_to_area(c.window, area, 16), c.fitted) << c.what;
    }
    EXPECT_EQ(fit_window_to_area({0, 0, 10, 10}, {0, 0, 0, 800}, 16), std::nullopt);
    EXPECT_EQ(fit_window_to_area({0, 0, 10, 10}, {nan, 0, 100, 800}, 16), std::nullopt);
}

}  // namespace
}  // namespace norv

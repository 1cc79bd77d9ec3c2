/*
 * Checks two parts of window placement: whether a frame may be applied on a monitor, and how a
 * monitor's physical description becomes logical geometry with a key. The key links them, because
 * a recorded placement counts as belonging to the same monitor only when the keys are equal. The
 * decision is tested with a table of frames around its limits, the geometry with monitors of
 * different scale and position.
 */
#include "norv-core/window_placement.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "brund-test/case_name.h"

namespace {

using norv::ExpectedPlacement;
using norv::MonitorGeometry;

// NaN compares false with everything, so a check written as "refuse if too big" would let it
// through; the cases below need it refused.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

MonitorGeometry monitor(std::string key, double width, double height) {
    return MonitorGeometry{std::move(key), width, height, 0, 0, 1};
}

// The recorded monitor measures 1920x1080 whatever its key says. Cases with the key of the work
// monitor therefore show that the key decides, not the size.
ExpectedPlacement placed_on(std::string key, double width, double height) {
    return ExpectedPlacement{monitor(std::move(key), 1920, 1080), width, height, false};
}

struct PlacementCase {
    std::string what;
    MonitorGeometry monitor;
    std::optional<ExpectedPlacement> expected;
    double frame_width;
    double frame_height;
    bool apply;
};
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.what;
}

class PlacementTest : public testing::TestWithParam<PlacementCase> {};

// A frame must first be finite, positive and at most 2 larger than the work area in each
// direction. After that it is refused only if a placement was recorded for another monitor and
// both sides lie within 2 of that placement's size.
TEST_P(PlacementTest, AppliesOnlyAFittingFrameNotAlreadyAtAnotherMonitorsSize) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(norv::should_apply_placement(c.monitor, c.expected, c.frame_width, c.frame_height), c.apply);
}

const MonitorGeometry work = monitor("DP-1:1200x800@0,0", 1200, 800);

// On a 1200x800 area a width of 1202 fits and 1202.5 doesn't. Against 900x600 recorded on another
// monitor, 902x602 is 2 off on both sides and still counts as that size, so it is refused; 903x600
// differs by 3 on one side, which is enough to apply it. Keys are compared whole and by case:
// "dp-1" and a mere prefix both count as another monitor.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementTest,
    testing::Values(
        PlacementCase{"exactly 2 wider fits", work, std::nullopt, 1202, 800, true},
        PlacementCase{"2.5 wider does not", work, std::nullopt, 1202.5, 800, false},
        PlacementCase{"2.5 taller does not", work, std::nullopt, 1200, 802.5, false},
        PlacementCase{"smaller fits", work, std::nullopt, 300, 200, true},
        PlacementCase{"nan width", work, std::nullopt, nan, 600, false},
        PlacementCase{"nan height", work, std::nullopt, 900, nan, false},
        PlacementCase{"infinite width", work, std::nullopt, inf, 600, false},
        PlacementCase{"zero width", work, std::nullopt, 0, 600, false},
        PlacementCase{"negative height", work, std::nullopt, 900, -600, false},
        PlacementCase{"work area height 0", monitor("DP-1", 1200, 0), std::nullopt, 900, 600, false},
        PlacementCase{"work area width nan", monitor("DP-1", nan, 800), std::nullopt, 900, 600, false},
        PlacementCase{"work area infinite", monitor("DP-1", inf, 800), std::nullopt, 900, 600, false},
        PlacementCase{"same monitor any size", work, placed_on("DP-1:1200x800@0,0", 900, 600), 300, 200,
                      true},
        PlacementCase{"same monitor, at its size", work, placed_on("DP-1:1200x800@0,0", 900, 600), 900, 600,
                      true},
        PlacementCase{"other monitor, within 2", work, placed_on("HDMI-1:1920x1080@1200,0", 900, 600), 901,
                      598, false},
        PlacementCase{"other monitor, exactly 2 off", work, placed_on("HDMI-1:1920x1080@1200,0", 900, 600),
                      902, 602, false},
        PlacementCase{"other monitor, 3 wider", work, placed_on("HDMI-1:1920x1080@1200,0", 900, 600), 903,
                      600, true},
        PlacementCase{"other monitor, 3 shorter", work, placed_on("HDMI-1:1920x1080@1200,0", 900, 600), 900,
                      597, true},
        PlacementCase{"key differs in case only", work, placed_on("dp-1:1200x800@0,0", 900, 600), 900, 600,
                      false},
        PlacementCase{"key is a prefix", work, placed_on("DP-1:1200x800@0,", 900, 600), 900, 600, false},
        // The fit comes first: a frame too big is refused even where a
        // placement for this monitor was recorded.
        PlacementCase{"same monitor, too big", work, placed_on("DP-1:1200x800@0,0", 900, 600), 1300, 600,
                      false}),
    brund::test::CaseName());

}  // namespace

namespace {

// The work fields are logical values, so they can be fractions, whereas the key holds rounded
// sizes.
struct MonitorCase {
    std::string what;
    norv::MonitorDescription monitor;
    std::string key;
    double work_width;
    double work_height;
    double work_x;
    double work_y;
};

TEST(MonitorLogicalGeometryTest, TheKeyHoldsTheLogicalSizeAndThePhysicalPosition) {
    // Sizes are divided by the scale, but the position in the key stays physical: at scale 1.25 a
    // width of 2560 becomes 2048, the key keeps -2560, and work_x is -2048. Rounding touches the
    // key alone: 1366 / 1.5 is about 910.67, which is 911 in the key and unrounded in work_width.
    // Halves go up, so 682.5 gives 683, where rounding to even would give 682. A missing name
    // leaves the part before the colon empty.
    const std::vector<MonitorCase> cases = {
        {"hi-dpi", {"DP-1", 3840, 2160, 0, 0, 0, 64, 3840, 2096, 2}, "DP-1:1920x1080@0,0", 1920, 1048, 0, 32},
        {"no name, left of the primary",
         {std::nullopt, 2560, 1440, -2560, 0, -2560, 0, 2560, 1440, 1.25},
         ":2048x1152@-2560,0",
         2048,
         1152,
         -2048,
         0},
        {"fraction rounded",
         {"eDP-1", 1366, 768, 0, 0, 0, 0, 1366, 768, 1.5},
         "eDP-1:911x512@0,0",
         1366 / 1.5,
         512,
         0,
         0},
        {"a half rounds up",
         {"HDMI-1", 1365, 1025, 0, -10, 0, -10, 1365, 1025, 2},
         "HDMI-1:683x513@0,-10",
         682.5,
         512.5,
         0,
         -5},
    };
    for (const MonitorCase& c : cases) {
        const MonitorGeometry geometry = norv::monitor_logical_geometry(c.monitor);
        EXPECT_EQ(geometry.key, c.key) << c.what;
        EXPECT_DOUBLE_EQ(geometry.work_width, c.work_width) << c.what;
        EXPECT_DOUBLE_EQ(geometry.work_height, c.work_height) << c.what;
        EXPECT_DOUBLE_EQ(geometry.work_x, c.work_x) << c.what;
        EXPECT_DOUBLE_EQ(geometry.work_y, c.work_y) << c.what;
        EXPECT_EQ(geometry.scale, c.monitor.scale) << c.what;
    }
}

// The key carries no scale of its own; the scale shows through the logical size. At scale 2 the
// same 1920x1080 screen has 960x540 in its key, and moving it to x 1920 changes the part after the
// @.
TEST(MonitorLogicalGeometryTest, AnotherPlaceOrScaleIsAnotherMonitor) {
    const norv::MonitorDescription left{"DP-1", 1920, 1080, 0, 0, 0, 0, 1920, 1080, 1};
    norv::MonitorDescription moved = left;
    moved.x = 1920;
    norv::MonitorDescription scaled = left;
    scaled.scale = 2;
    const std::string key = norv::monitor_logical_geometry(left).key;
    EXPECT_NE(norv::monitor_logical_geometry(moved).key, key);
    EXPECT_NE(norv::monitor_logical_geometry(scaled).key, key);
}

}  // namespace

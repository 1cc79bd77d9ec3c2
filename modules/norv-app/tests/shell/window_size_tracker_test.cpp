/*
 * Plays short scripts of window events into the size tracker and compares the sizes it has saved,
 * together with its phase, as text. Showing the window sets a baseline; later resizes are measured
 * against it, and a size counts as the user's only if it differs enough and fits the work area.
 * Such a size is held back until a store step, or until a move, a scale change or a restore makes
 * the tracker save it. While a restore is under way, events are ignored until the requested size
 * arrives on the requested monitor.
 */
#include "norv-app/shell/window_size_tracker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace norv {
namespace {
// Short step names, kept apart from the other files of the batch.
namespace tracker_script {

// The keys contain the resolution and the position, so the same laptop screen at 2560x1440 is a
// different monitor with a saved size of its own.
const std::string laptop = "eDP-1:1920x1080@0,0";
const std::string laptop_hidpi = "eDP-1:2560x1440@0,0";
const std::string external = "HDMI-1:2560x1440@1920,0";

// Only the external key gets the 2560x1400 work area at x = 1920. Anything else, including no
// monitor at all, gets 1920x1040 at 0. The scale argument sets the window's scale and leaves the
// monitor's at 1.
WindowGeometry on(const std::optional<std::string>& monitor, double width, double height, double scale = 1) {
    WindowGeometry geometry;
    geometry.monitor_key = monitor;
    geometry.work_area_width = monitor == external ? 2560 : 1920;
    geometry.work_area_height = monitor == external ? 1400 : 1040;
    geometry.work_area_x = monitor == external ? 1920 : 0;
    geometry.work_area_y = 40;
    geometry.monitor_scale = 1;
    geometry.width = width;
    geometry.height = height;
    geometry.window_scale = scale;
    return geometry;
}

// Replaces the work area, which lets a case pass in a width of zero or a height that is not a
// number.
WindowGeometry with_work_area(WindowGeometry geometry, double width, double height) {
    geometry.work_area_width = width;
    geometry.work_area_height = height;
    return geometry;
}

// One event of a script. A Store step uses none of the other fields.
struct Step {
    enum Kind { Show, Resize, Move, Restore, Store } kind;
    WindowGeometry geometry{};
    double width = 0;  // Restore: the size asked for
    double height = 0;
};
Step show(WindowGeometry g) {
    return {Step::Show, g};
}
Step resize(WindowGeometry g) {
    return {Step::Resize, g};
}
Step move(WindowGeometry g) {
    return {Step::Move, g};
}
// The geometry is used here only to supply the monitor's part of the saved record; the window
// itself has not reached that size yet.
Step restore(const std::string& monitor, double width, double height) {
    return {Step::Restore, on(monitor, width, height), width, height};
}
const Step store{Step::Store};

// The table as lines "key WxH", the phase last.
std::string run(const std::vector<Step>& steps) {
    WindowSizeTracker tracker;
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Show:
                start_window_tracking(tracker, step.geometry);
                break;
            case Step::Resize:
                observe_window_geometry(tracker, step.geometry, GeometryChange::Resize);
                break;
            case Step::Move:
                observe_window_geometry(tracker, step.geometry, GeometryChange::Move);
                break;
            case Step::Restore: {
                const WindowGeometry& g = step.geometry;
                // Dereferencing the key is valid because restore() takes a string and so always
                // sets it. The saved size and the size asked for are the same here; the last test
                // tells them apart.
                begin_window_restore(tracker,
                                     {*g.monitor_key, g.work_area_width, g.work_area_height, g.work_area_x,
                                      g.work_area_y, g.monitor_scale, step.width, step.height},
                                     step.width, step.height);
                break;
            }
            case Step::Store:
                store_window_geometry(tracker);
                break;
        }
    }
    std::string out;
    // The order of the lines is part of the result: EachMonitorKeepsItsOwnSize expects HDMI-1
    // before eDP-1.
    for (const auto& [key, saved] : tracker.sizes) {
        EXPECT_EQ(saved.monitor_key, key);
        out += fmt::format("{} {}x{} in {}x{}\n", key, saved.width, saved.height, saved.work_area_width,
                           saved.work_area_height);
    }
    // Indexed by the phase's numeric value, so the names must follow the order of
    // WindowTrackPhase. A new phase needs a name here, or the lookup would run past the array.
    static constexpr const char* phases[] = {"waiting", "tracking", "restoring"};
    return out + phases[static_cast<int>(tracker.phase)];
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// The expected text is what run() returns: one line for each saved monitor, then the phase without
// a newline.
struct TrackerCase {
    std::string name;
    std::vector<Step> steps;
    std::string expected;
};
// Found by GoogleTest through the argument's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const TrackerCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowSizeTracking : public testing::TestWithParam<TrackerCase> {};

TEST_P(WindowSizeTracking, RemembersOnlyTheUsersSizes) {
    EXPECT_EQ(run(GetParam().steps), GetParam().expected);
}

// NaN is unequal even to itself, so a window scale of NaN can never match the one seen before. The
// case using it expects nothing to be saved.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double infinite = std::numeric_limits<double>::infinity();

// The tolerance is two pixels throughout. From 1000x700, 1002x698 is noise but 1000x703 is the
// user's; in a 1920x1040 work area 1922x1042 fits but 1923 or 1043 does not; a restore to 1400x900
// is over at 1398x902 but not at 1397x900. The latest resize decides: 1200x800 followed by
// 1001x701 saves nothing. After a scale change the first size seen becomes the new baseline, so at
// scale 2 the 1200x800 goes unsaved, 1202 is noise and 1300 is saved.
INSTANTIATE_TEST_SUITE_P(
    Tracker, WindowSizeTracking,
    testing::Values(
        TrackerCase{"TwoPixelsAreNoise",
                    {show(on(laptop, 1000, 700)), resize(on(laptop, 1002, 698)), store},
                    "tracking"},
        TrackerCase{"ThreePixelsAreTheUsers",
                    {show(on(laptop, 1000, 700)), resize(on(laptop, 1002, 698)),
                     resize(on(laptop, 1000, 703)), store},
                    "eDP-1:1920x1080@0,0 1000x703 in 1920x1040\ntracking"},
        TrackerCase{"TheLastResizeCounts",
                    {show(on(laptop, 1000, 700)), resize(on(laptop, 1200, 800)),
                     resize(on(laptop, 1001, 701)), store},
                    "tracking"},
        TrackerCase{"NothingIsStoredUntilAsked",
                    {show(on(laptop, 1000, 700)), resize(on(laptop, 1200, 800))},
                    "tracking"},
        TrackerCase{"LargerThanTheWorkAreaIsNotRecorded",
                    {show(on(laptop, 1000, 700)), resize(on(laptop, 1923, 800)), store,
                     resize(on(laptop, 1200, 1043)), store},
                    "tracking"},
        TrackerCase{"TwoPixelsBeyondTheWorkAreaStillFit",
                    {show(on(laptop, 1000, 700)), resize(on(laptop, 1922, 1042)), store},
                    "eDP-1:1920x1080@0,0 1922x1042 in 1920x1040\ntracking"},
        TrackerCase{"SizesThatAreNotFiniteAndPositiveAreNotRecorded",
                    {show(on(laptop, 1000, 700)), resize(on(laptop, infinite, 800)), store,
                     resize(with_work_area(on(laptop, 1200, 800), 0, 1040)), store,
                     resize(with_work_area(on(laptop, 1200, 800), 1920, not_a_number)), store,
                     resize(on(laptop, -5, 800)), store},
                    "tracking"},
        TrackerCase{"AMoveKeepsTheSizeAndRecordsNothing",
                    {show(on(laptop, 1000, 700)), move(on(laptop, 1200, 800)), store},
                    "tracking"},
        TrackerCase{
            "EachMonitorKeepsItsOwnSize",
            {show(on(laptop, 1000, 700)), resize(on(laptop, 1200, 800)), move(on(external, 1200, 800)),
             resize(on(external, 1201, 801)), store, resize(on(external, 2000, 1200)), store},
            "HDMI-1:2560x1440@1920,0 2000x1200 in 2560x1400\n"
            "eDP-1:1920x1080@0,0 1200x800 in 1920x1040\ntracking"},
        TrackerCase{"ANewResolutionIsANewMonitor",
                    {show(on(laptop, 1000, 700)), resize(on(laptop, 1200, 800)),
                     resize(on(laptop_hidpi, 1200, 800)), store},
                    "eDP-1:1920x1080@0,0 1200x800 in 1920x1040\ntracking"},
        TrackerCase{"AScaleChangeStartsAfreshWithoutTheNewSize",
                    {show(on(laptop, 1000, 700)), resize(on(laptop, 1200, 800, 2)), store,
                     resize(on(laptop, 1202, 800, 2)), store, resize(on(laptop, 1300, 800, 2)), store},
                    "eDP-1:1920x1080@0,0 1300x800 in 1920x1040\ntracking"},
        TrackerCase{"AScaleChangeStoresTheSizeBeforeIt",
                    {show(on(laptop, 1000, 700)), resize(on(laptop, 1200, 800)),
                     move(on(laptop, 1200, 800, 2)), resize(on(laptop, 1500, 900, 2))},
                    "eDP-1:1920x1080@0,0 1200x800 in 1920x1040\ntracking"},
        TrackerCase{
            "AScaleThatIsNotANumberNeverSettles",
            {show(on(laptop, 1000, 700, not_a_number)), resize(on(laptop, 1200, 800, not_a_number)), store},
            "tracking"},
        TrackerCase{"NoMonitorMeansNoBaseline",
                    {show(on(std::nullopt, 1000, 700)), resize(on(std::nullopt, 1200, 800)), store,
                     resize(on(laptop, 1200, 800)), store, resize(on(laptop, 1300, 800)), store},
                    "eDP-1:1920x1080@0,0 1300x800 in 1920x1040\ntracking"},
        TrackerCase{"EventsBeforeTheFirstShowingAreIgnored",
                    {resize(on(laptop, 1000, 700)), resize(on(laptop, 1200, 800)), store},
                    "waiting"},
        TrackerCase{
            "ARestoreKeepsTheUsersSizeFirst",
            {show(on(laptop, 1000, 700)), resize(on(laptop, 1100, 800)), restore(external, 1400, 900)},
            "eDP-1:1920x1080@0,0 1100x800 in 1920x1040\nrestoring"},
        TrackerCase{"TheWayToARestoredSizeIsIgnored",
                    {show(on(laptop, 1000, 700)), restore(laptop, 1400, 900), resize(on(laptop, 1200, 850)),
                     store, resize(on(external, 1400, 900)), store, resize(on(laptop, 1397, 900)), store},
                    "restoring"},
        TrackerCase{"TrackingGoesOnFromTheRestoredSize",
                    {show(on(laptop, 1000, 700)), restore(laptop, 1400, 900), resize(on(laptop, 1200, 850)),
                     resize(on(laptop, 1398, 902)), store, resize(on(laptop, 1400, 900)), store,
                     resize(on(laptop, 1500, 950)), store},
                    "eDP-1:1920x1080@0,0 1500x950 in 1920x1040\ntracking"},
        TrackerCase{"ARestoreBeforeTheFirstShowingLeavesItWaiting",
                    {restore(laptop, 1400, 900), resize(on(laptop, 1400, 900)), store},
                    "waiting"}),
    [](const auto& info) { return info.param.name; });

TEST(WindowSizeTrackerTest, RestoresAreCountedAndRememberWhatWasAsked) {
    WindowSizeTracker tracker;
    start_window_tracking(tracker, on(laptop, 1000, 700));
    // A fixed record, so that both restores below can share it while asking for different sizes.
    const SavedWindowSize saved{external, 2560, 1400, 1920, 40, 1, 1400, 900};
    // The return value numbers the restores, and the later one replaces the pending one. What
    // stays pending is the saved record as given, 1400 wide, together with the 1300 actually asked
    // for.
    EXPECT_EQ(begin_window_restore(tracker, saved, 1400, 900), 1u);
    EXPECT_EQ(begin_window_restore(tracker, saved, 1300, 800), 2u);
    ASSERT_TRUE(tracker.pending_restore.has_value());
    EXPECT_EQ(tracker.pending_restore->saved, saved);
    EXPECT_EQ(tracker.pending_restore->width, 1300);
    // Starting a restore drops the old baseline, so sizes passed through on the way have nothing
    // to be measured against.
    EXPECT_FALSE(tracker.baseline.has_value());
    // The second restore asked for 1300x800: only that size ends it.
    observe_window_geometry(tracker, on(external, 1400, 900), GeometryChange::Resize);
    EXPECT_EQ(tracker.phase, WindowTrackPhase::Restoring);
    // A move can end the restore as well as a resize, since only the monitor and the size are
    // compared. The geometry that ends it supplies the new baseline, now on the external monitor.
    observe_window_geometry(tracker, on(external, 1300, 800), GeometryChange::Move);
    EXPECT_EQ(tracker.phase, WindowTrackPhase::Tracking);
    ASSERT_TRUE(tracker.baseline.has_value());
    EXPECT_EQ(tracker.baseline->monitor_key, external);
}

}  // namespace tracker_script
}  // namespace
}  // namespace norv

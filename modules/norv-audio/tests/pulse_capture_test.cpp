/*
 * Checks the decisions behind PulseAudio capture without a sound server: which source or monitor
 * to open, how to place buffers in time and when to reopen a stream. Server state is given as
 * plain summaries and source lists, and time comes from scripted clocks or chosen time points, so
 * the results are exact. The timeline and the output watch keep state between calls, so the order
 * of the calls within their tests matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/log_capture.h"
#include "norv-audio/capture.h"
#include "pulse_capture_internal.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds a 48000 Hz stereo source. The description falls back to the name, and has to be set
// before the name is moved away.
SourceEntry source(std::string name, bool monitor = false, bool bluetooth = false,
                   std::string description = {}) {
    SourceEntry entry;
    entry.description = description.empty() ? name : std::move(description);
    entry.name = std::move(name);
    entry.rate = 48000;
    entry.is_monitor = monitor;
    entry.is_bluetooth = bluetooth;
    entry.channels = 2;
    return entry;
}

// Passing nullopt stands for a server that reports no default source.
ServerSummary with_default_source(std::optional<std::string> name) {
    ServerSummary summary;
    summary.default_sink = "speakers";
    summary.default_source = std::move(name);
    return summary;
}

// One server state and the name of the source that must be picked from it. The stream operator
// lets GoogleTest print the label instead of raw bytes.
struct PickCase {
    std::string label;
    std::optional<std::string> default_source;
    std::vector<SourceEntry> sources;
    std::string chosen;  // empty: none

    friend std::ostream& operator<<(std::ostream& out, const PickCase& c) { return out << c.label; }
};

class PickDefaultInput : public testing::TestWithParam<PickCase> {};

TEST_P(PickDefaultInput, ChoosesTheMicrophoneARecordingTakes) {
    const auto& c = GetParam();
    const SourceEntry* chosen = pick_default_input(with_default_source(c.default_source), c.sources);
    // An empty name in the case means that no source qualifies, which the function reports as a
    // null pointer.
    if (c.chosen.empty()) {
        EXPECT_EQ(chosen, nullptr);
        return;
    }
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->name, c.chosen);
    // A pointer into the list, not a copy.
    EXPECT_GE(chosen, c.sources.data());
    // Since the result points into the list, it is valid only while that list lives and is not
    // reallocated.
    EXPECT_LT(chosen, c.sources.data() + c.sources.size());
}

// The cases fix this order: a default that is neither Bluetooth nor a monitor wins outright, then
// come pci and platform names, then usb, then other wired sources, and Bluetooth last. For
// example, the default usb_mic beats alsa_input.pci-1, but a default headset loses to
// alsa_input.pci-0000. Equal ranks keep the list's order, and monitors are left out even when one
// is the default or has pci in its name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickDefaultInput,
    testing::Values(
        PickCase{"wired default wins over a better rank",
                 "usb_mic",
                 {source("alsa_input.pci-1"), source("usb_mic")},
                 "usb_mic"},
        PickCase{"bluetooth default loses to pci and usb",
                 "bluez_source.headset",
                 {source("bluez_source.headset", false, true), source("alsa_input.usb-mic"),
                  source("alsa_input.pci-0000")},
                 "alsa_input.pci-0000"},
        PickCase{"platform ranks with pci",
                 std::nullopt,
                 {source("other"), source("usb-camera"), source("platform-sound")},
                 "platform-sound"},
        PickCase{
            "usb before any other wired", std::nullopt, {source("other"), source("cam.usb-1")}, "cam.usb-1"},
        PickCase{
            "equal rank keeps the server order", std::nullopt, {source("first"), source("second")}, "first"},
        PickCase{"only the bluetooth default and a monitor",
                 "bluez_source.headset",
                 {source("speakers.monitor", true), source("bluez_source.headset", false, true)},
                 "bluez_source.headset"},
        PickCase{"a monitor as default is ignored",
                 "speakers.monitor",
                 {source("speakers.monitor", true), source("other")},
                 "other"},
        PickCase{"default names no source",
                 "gone",
                 {source("other"), source("alsa_input.pci-2")},
                 "alsa_input.pci-2"},
        PickCase{"bluetooth only, none the default",
                 std::nullopt,
                 {source("speakers.monitor", true), source("bluez_a", false, true),
                  source("bluez_b", false, true)},
                 "bluez_a"},
        PickCase{"a monitor never ranks, whatever its name",
                 std::nullopt,
                 {source("alsa_output.pci-0.monitor", true), source("other")},
                 "other"},
        PickCase{"only monitors", "speakers.monitor", {source("speakers.monitor", true)}, ""},
        PickCase{"no sources", "mic", {}, ""}),
    brund::test::CaseName{});

// One preferred microphone, or none, with the device and description that must result. The warned
// flag says whether falling back to the default input must be logged.
struct MicCase {
    std::string label;
    std::optional<std::string> preferred;
    std::string device;  // what the stream is opened on; "" the server's default source
    std::string description;
    bool warned = false;

    friend std::ostream& operator<<(std::ostream& out, const MicCase& c) { return out << c.label; }
};

class MicCaptureTarget : public testing::TestWithParam<MicCase> {};

TEST_P(MicCaptureTarget, OpensThePreferredOrTheDefaultMicrophone) {
    const auto& c = GetParam();
    // The server's default is a headset; a built-in microphone ranks first.
    const ServerSummary summary = with_default_source("bluez_source.headset");
    std::vector<SourceEntry> sources = {
        source("speakers.monitor", true, false, "Desk Mic"),
        source("bluez_source.headset", false, true, "Headset"),
        source("alsa_input.pci-0000", false, false, "Built-in Audio"),
        source("usb_mic", false, false, "Desk Mic"),
    };
    // Gives the built-in microphone a format of its own, so the description shows whether rate and
    // channels were taken from the chosen source.
    sources[2].rate = 44100;
    sources[2].channels = 1;
    brund::test::LogCapture log;
    auto target = mic_capture_target(summary, sources, c.preferred);
    ASSERT_TRUE(target) << target.error().message();
    EXPECT_EQ(target->device, c.device);
    EXPECT_EQ(target->description, c.description);
    const std::string warning = c.preferred ? "[warning] preferred microphone " + *c.preferred +
                                                  " not found — using the default input\n"
                                            : "";
    // Compares the complete log, so a case without a warning must log nothing at all.
    EXPECT_EQ(log.text(), c.warned ? warning : "");
}

// A preference matches by name or by description, but not a monitor: Desk Mic is the description
// of both speakers.monitor and usb_mic, and the later usb_mic is taken. An empty preference counts
// as none and gives no warning. A name that matches no microphone falls back to the default choice
// with a warning, and so does the name of a monitor.
INSTANTIATE_TEST_SUITE_P(
    Cases, MicCaptureTarget,
    testing::Values(MicCase{"none preferred", std::nullopt, "alsa_input.pci-0000",
                            "PulseAudio microphone alsa_input.pci-0000 (44100 Hz, 1 ch)"},
                    MicCase{"empty preferred", "", "alsa_input.pci-0000",
                            "PulseAudio microphone alsa_input.pci-0000 (44100 Hz, 1 ch)"},
                    MicCase{"by name", "bluez_source.headset", "bluez_source.headset",
                            "PulseAudio microphone bluez_source.headset (48000 Hz, 2 ch)"},
                    MicCase{"by description", "Headset", "bluez_source.headset",
                            "PulseAudio microphone bluez_source.headset (48000 Hz, 2 ch)"},
                    MicCase{"a monitor's description is no match", "Desk Mic", "usb_mic",
                            "PulseAudio microphone usb_mic (48000 Hz, 2 ch)"},
                    MicCase{"missing", "Studio Mic", "alsa_input.pci-0000",
                            "PulseAudio microphone alsa_input.pci-0000 (44100 Hz, 1 ch)", true},
                    MicCase{"a monitor by name", "speakers.monitor", "alsa_input.pci-0000",
                            "PulseAudio microphone alsa_input.pci-0000 (44100 Hz, 1 ch)", true}),
    brund::test::CaseName{});

TEST(MicCaptureTarget, TheServersOwnDefaultIsOpenedAsTheDefaultSourceButAPreferredOneByName) {
    const ServerSummary summary = with_default_source("built_in");
    const std::vector<SourceEntry> sources = {source("built_in"), source("other")};
    auto chosen = mic_capture_target(summary, sources, std::nullopt);
    ASSERT_TRUE(chosen);
    // The empty device leaves the choice to the server, while the description still names the
    // source that was picked. In the cases above the pick differed from the server's default, so
    // it had to be opened by name.
    EXPECT_EQ(chosen->device, "");
    EXPECT_EQ(chosen->description, "PulseAudio microphone built_in (48000 Hz, 2 ch)");
    auto preferred = mic_capture_target(summary, sources, "built_in");
    ASSERT_TRUE(preferred);
    EXPECT_EQ(preferred->device, "built_in");
}

TEST(MicCaptureTarget, OnlyMonitorsMeanNoMicrophone) {
    const std::vector<SourceEntry> sources = {source("speakers.monitor", true)};
    // Preferring the monitor by name must not get around the rule that a monitor is no microphone.
    for (const auto& preferred :
         {std::optional<std::string>(), std::optional<std::string>("speakers.monitor")}) {
        auto target = mic_capture_target(with_default_source("speakers.monitor"), sources, preferred);
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error().message(), "Microphone input is unavailable: no input device found");
    }
}

TEST(SystemCaptureTarget, RecordsTheMonitorTheSinkNamesOrItsNameWithMonitorAppended) {
    // The sink's own monitor name is used as it is, even though it does not follow the pattern of
    // the sink's name plus .monitor.
    const auto named = system_capture_target("speakers", SinkSummary{"speakers_tap", 44100, 2});
    EXPECT_EQ(named,
              (CaptureTarget{"speakers_tap", 44100, 2, "PulseAudio monitor speakers_tap (44100 Hz, 2 ch)"}));
    // The description shows what the sink reports, before any clamping.
    const auto unnamed = system_capture_target("speakers", SinkSummary{std::nullopt, 250000, 12});
    EXPECT_EQ(unnamed, (CaptureTarget{"speakers.monitor", 250000, 12,
                                      "PulseAudio monitor speakers.monitor (250000 Hz, 12 ch)"}));
}

// Latencies come in microseconds and leave as seconds, so 20000 becomes 0.02, and anything above
// two seconds becomes 2.0.
TEST(CaptureLatency, IsCappedAndUnknownCountsAsNone) {
    const std::vector<std::pair<std::optional<std::uint64_t>, double>> cases = {
        {std::nullopt, 0.0},
        {static_cast<std::uint64_t>(-1), 0.0},
        {0, 0.0},
        {20'000, 0.02},
        {2'000'000, 2.0},
        {5'000'000, 2.0},
        {std::uint64_t{1} << 62, 2.0}};
    for (const auto& [reported, seconds] : cases) {
        EXPECT_DOUBLE_EQ(capture_latency_seconds(reported), seconds) << reported.value_or(0);
    }
}

// A capture clock that answers the given readings in turn.
class ScriptedClock {
public:
    // Needs at least one reading, because the function looks at the front of the queue without
    // checking.
    explicit ScriptedClock(std::deque<double> readings) : readings_(std::move(readings)) {}
    std::function<double()> function() {
        // Captures this, so the clock must outlive the function. The functions of one clock share
        // its queue, and a later call to stamp goes on where the earlier one stopped.
        return [this] {
            const double value = readings_.front();
            // The last reading stays and is repeated, so a script need not know how often the
            // clock is asked.
            if (readings_.size() > 1) readings_.pop_front();
            return value;
        };
    }

private:
    std::deque<double> readings_;
};

TEST(CaptureTimeline, FirstBufferEndsOneLatencyBeforeNowAndLaterOnesFollowTheFramesRead) {
    CaptureTimeline timeline;
    // The first buffer ends at 10.0 - 0.5 = 9.5 and starts 20 ms earlier, at 9.48, which becomes
    // the anchor. The second starts 20 frames after the anchor, at 9.48 + 0.02 = 9.50.
    ScriptedClock clock({10.0, 10.0, 10.02, 10.5});
    // 20 frames at 1000 Hz are 20 ms.
    EXPECT_DOUBLE_EQ(timeline.stamp(0, 20, 1000, 0.5, clock.function()), 9.48);
    EXPECT_DOUBLE_EQ(*timeline.anchor(), 9.48);
    // The latency only places the first buffer.
    EXPECT_DOUBLE_EQ(timeline.stamp(20, 20, 1000, 1.5, clock.function()), 9.50);
    EXPECT_DOUBLE_EQ(*timeline.anchor(), 9.48);
}

TEST(CaptureTimeline, ABufferEndingAfterNowMovesTheAnchorBackForItAndTheBuffersAfterIt) {
    CaptureTimeline timeline;
    ScriptedClock clock({1.0, 1.0, 1.0, 1.0});
    // Without latency the buffer ends now, at 1.0, so its 100 frames start at 0.9 and the anchor
    // is 0.9 as well.
    EXPECT_DOUBLE_EQ(timeline.stamp(0, 100, 1000, 0.0, clock.function()), 0.9);
    // 100 more frames would end at 1.1 while the clock says 1.0.
    EXPECT_DOUBLE_EQ(timeline.stamp(100, 100, 1000, 0.0, clock.function()), 0.9);
    // The overshoot of 0.1 was taken off the anchor, 0.9 - 0.1 = 0.8, and the buffer starts 100
    // frames later, at 0.9.
    EXPECT_DOUBLE_EQ(*timeline.anchor(), 0.8);
    ScriptedClock later({5.0});
    // Starts at 0.8 + 0.2 = 1.0. The clock is now far ahead of the buffer's end, yet the anchor
    // does not move forward again.
    EXPECT_DOUBLE_EQ(timeline.stamp(200, 100, 1000, 0.0, later.function()), 1.0);
    EXPECT_DOUBLE_EQ(*timeline.anchor(), 0.8);
}

TEST(CaptureTimeline, NoBufferIsStampedAsEndingInTheFuture) {
    CaptureTimeline timeline;
    // A clock that runs at half the pace of the audio: every buffer is late.
    double time = 3.0;
    double last_reading = 0.0;
    auto now = [&] {
        last_reading = time;
        time += 0.005;
        return last_reading;
    };
    // Larger than any anchor here, so the first comparison passes.
    double previous_anchor = 1e9;
    for (std::uint64_t i = 0; i < 20; ++i) {
        const double start = timeline.stamp(i * 480, 480, 48000, 0.1, now);
        // A buffer of 480 frames at 48000 Hz lasts 0.01 s, so this is its end, held against the
        // latest time the timeline was given. The tiny margin absorbs rounding.
        EXPECT_LE(start + 0.01, last_reading + 1e-12) << i;
        EXPECT_LE(*timeline.anchor(), previous_anchor) << i;
        previous_anchor = *timeline.anchor();
    }
}

// Drives an output watch with chosen times and a server answer that each test sets. It records
// every question in asked, so a test can tell a check that stayed silent from one that asked and
// found nothing to do.
class OutputWatchCheck : public testing::Test {
protected:
    const Clock::time_point opened = Clock::time_point() + 100s;
    OutputWatch watch{"speakers", "unix:/run/test/native", opened};
    std::vector<std::optional<std::string>> asked;
    AudioResult<ServerSummary> answer = ServerSummary{};

    // Times count from the opening of the stream, not from the previous check. The watch is kept
    // between calls, so a test must call this with rising times.
    ReopenReason check_at(Clock::duration since_open) {
        return output_watch_check(watch, opened + since_open,
                                  [this](const std::optional<std::string>& server) {
                                      asked.push_back(server);
                                      return answer;
                                  });
    }
    void answer_default_sink(std::string sink) {
        ServerSummary summary;
        summary.default_sink = std::move(sink);
        answer = summary;
    }
};

// The first wait runs from the opening and the next from the last question: 1999 ms is too early,
// 2 s asks, 3999 ms is again 1 ms short, and 4 s asks. The question goes to the server the watch
// was made with.
TEST_F(OutputWatchCheck, AsksAtMostEveryTwoSeconds) {
    answer_default_sink("speakers");
    EXPECT_EQ(check_at(1999ms), std::nullopt);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(check_at(2s), std::nullopt);
    EXPECT_EQ(asked, (std::vector<std::optional<std::string>>{"unix:/run/test/native"}));
    EXPECT_EQ(check_at(3999ms), std::nullopt);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(check_at(4s), std::nullopt);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(OutputWatchCheck, AnotherDefaultOutputAsksForAReopen) {
    answer_default_sink("headphones");
    // A value is the reason for the reopen, and nullopt means that the current stream goes on.
    EXPECT_EQ(check_at(2500ms), "default output changed to headphones");
    // The stream is replaced as a whole; the watch keeps the sink it began with.
    EXPECT_EQ(watch.sink, "speakers");
}

TEST_F(OutputWatchCheck, AnUnreachableServerOrNoDefaultOutputKeepsReading) {
    // Neither a failed question nor an answer without a default sink says that the output has
    // changed, so neither may end a working stream. The second question at 4 s shows that a
    // failure does not stop the watch.
    answer = std::unexpected(AudioError::backend("cannot connect to the audio server"));
    EXPECT_EQ(check_at(2s), std::nullopt);
    answer = ServerSummary{};
    EXPECT_EQ(check_at(4s), std::nullopt);
    EXPECT_EQ(asked.size(), 2u);
}

TEST(CaptureClock, IsSharedAndNeverNegative) {
    const auto origin = capture_clock_origin();
    // Asking again must not move the origin, or times from different captures could not be
    // compared.
    EXPECT_EQ(capture_clock_origin(), origin);
    // A time point before the origin is raised to zero instead of giving -1.
    EXPECT_EQ(capture_clock_seconds(origin - 1s), 0.0);
    EXPECT_DOUBLE_EQ(capture_clock_seconds(origin + 1500ms), 1.5);
    const double before = capture_clock_now();
    const double after = capture_clock_now();
    EXPECT_GE(before, 0.0);
    EXPECT_GE(after, before);
}

}  // namespace
}  // namespace norv

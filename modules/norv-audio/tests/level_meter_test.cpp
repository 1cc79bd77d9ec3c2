/*
 * Pins down how channel loudness turns into a mono mix and into display levels. The downmix tests
 * feed interleaved buffers through a DownmixState, which carries smoothed loudness and active
 * flags from one buffer to the next, so the order of calls within a test decides its result. The
 * loudness test checks how whole frames, NaN and a channel count of zero are measured. The
 * LevelMeter tests push readings in with update, read them back with readings, and check when the
 * callback fires by passing in time points rather than sleeping.
 */
#include "norv-audio/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Interleaves per-channel signals of equal length.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
    // The first channel sets the frame count, so the list must not be empty and no channel may be
    // shorter than the first. {1, 2} and {3, 4} give 1, 3, 2, 4.
    std::vector<float> out;
    for (std::size_t f = 0; f < channels[0].size(); ++f) {
        for (const auto& channel : channels) out.push_back(channel[f]);
    }
    return out;
}

std::vector<float> tone(float amplitude, std::size_t frames = 960) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = amplitude * std::sin(0.05f * static_cast<float>(i));
    return out;
}

std::vector<float> constant(float value, std::size_t frames = 960) {
    return std::vector<float>(frames, value);
}

// ---- active channels ------------------------------------------------------------

struct ActiveCase {
    const char* what;
    std::vector<float> smoothed;  // empty: the first buffer
    std::vector<std::uint8_t> active;
    std::vector<float> rms;
    std::vector<std::uint8_t> expected;
};

// With a loudest channel of 1.0, joining needs 0.125 and staying needs 0.0625. Quiet signals also
// meet a fixed floor: 0.0003 is an eighth of 0.0024 and still stays out, while 0.00031 joins. The
// floor for leaving is lower: 0.00014 is a tenth of 0.0014, above its sixteenth, and yet leaves,
// while 0.00016 stays.
TEST(DownmixActiveChannels, JoinAtAnEighthAndLeaveUnderASixteenth) {
    // Powers of two smooth to themselves exactly (0.7x + 0.3x == x), so
    // those cases sit on the bounds; the others keep a margin.
    const std::vector<ActiveCase> cases = {
        {"first buffer: an eighth of the loudest joins", {}, {}, {1.0f, 0.125f}, {1, 1}},
        {"first buffer: under an eighth stays out", {}, {}, {1.0f, 0.1249f}, {1, 0}},
        {"first buffer: the floor must be passed", {}, {}, {0.0024f, 0.0003f}, {1, 0}},
        {"first buffer: just above the floor joins", {}, {}, {0.0024f, 0.00031f}, {1, 1}},
        {"first buffer: silence joins nothing", {}, {}, {0.0f, 0.0f}, {0, 0}},
        {"a sixteenth of the loudest stays", {1.0f, 0.0625f}, {1, 1}, {1.0f, 0.0625f}, {1, 1}},
        {"under a sixteenth leaves", {1.0f, 0.06f}, {1, 1}, {1.0f, 0.06f}, {1, 0}},
        {"between the bounds an active channel stays", {1.0f, 0.1f}, {1, 1}, {1.0f, 0.1f}, {1, 1}},
        {"between the bounds an inactive channel stays out", {1.0f, 0.1f}, {1, 0}, {1.0f, 0.1f}, {1, 0}},
        {"an inactive channel at an eighth joins", {1.0f, 0.125f}, {1, 0}, {1.0f, 0.125f}, {1, 1}},
        {"near silence leaves whatever the loudest",
         {0.0014f, 0.00014f},
         {1, 1},
         {0.0014f, 0.00014f},
         {1, 0}},
        {"above the leaving floor stays", {0.0016f, 0.00016f}, {1, 1}, {0.0016f, 0.00016f}, {1, 1}},
        {"NaN is no loudest channel", {nan, 0.001f}, {0, 0}, {nan, 0.001f}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DownmixState state{c.smoothed, c.active};
        EXPECT_EQ(state.update_active_channels(c.rms), c.expected);
        EXPECT_EQ(state.active, c.expected);
    }
}

TEST(DownmixActiveChannels, SmoothingKeepsSevenTenths) {
    DownmixState state{{1.0f, 0.0f}, {1, 0}};
    // Loudness becomes 0.7 * 1.0 + 0.3 * 0.0 = 0.7 and 0.7 * 0.0 + 0.3 * 1.0 = 0.3; an eighth of
    // 0.7 is 0.0875, so the second channel joins.
    state.update_active_channels(std::vector<float>{0.0f, 1.0f});
    EXPECT_FLOAT_EQ(state.smoothed_rms[0], 0.7f);
    EXPECT_FLOAT_EQ(state.smoothed_rms[1], 0.3f);
    // Still loud enough after one quiet buffer; the newcomer joins at once.
    EXPECT_EQ(state.active, (std::vector<std::uint8_t>{1, 1}));
}

TEST(DownmixActiveChannels, ChannelCountChangeStartsAfresh) {
    DownmixState state;
    state.update_active_channels(std::vector<float>{1.0f, 1.0f});
    ASSERT_EQ(state.active, (std::vector<std::uint8_t>{1, 1}));
    // A channel between the bounds would have stayed active; after the
    // change it is judged from inactive, and nothing is blended.
    EXPECT_EQ(state.update_active_channels(std::vector<float>{1.0f, 0.1f, 0.0f}),
              (std::vector<std::uint8_t>{1, 0, 0}));
    // Blending with the old 1.0 would have given 0.73 for the second channel.
    EXPECT_EQ(state.smoothed_rms, (std::vector<float>{1.0f, 0.1f, 0.0f}));
}

// ---- downmix ---------------------------------------------------------------------

TEST(Downmix, SilentRightChannelLeavesTheLeftUnhalved) {
    DownmixState state;
    const auto left = tone(0.5f);
    const auto buffer = interleave({left, constant(0.0f)});
    state.to_mono(buffer, 2);
    EXPECT_EQ(state.to_mono(buffer, 2), left);
}

TEST(Downmix, TwoChannelsBothActiveAreAveraged) {
    DownmixState state;
    const auto mono = state.to_mono(interleave({constant(0.5f, 4), constant(0.25f, 4)}), 2);
    EXPECT_EQ(mono, constant(0.375f, 4));
}

TEST(Downmix, NoActiveChannelGivesThePlainAverage) {
    DownmixState state;
    const auto buffer = interleave({constant(0.0001f, 8), constant(0.0002f, 8)});
    // Both RMS values, 0.0001 and 0.0002, lie under the joining floor, so quiet sound is averaged
    // rather than turned into silence.
    const auto mono = state.to_mono(buffer, 2);
    EXPECT_EQ(state.active, (std::vector<std::uint8_t>{0, 0}));
    ASSERT_EQ(mono.size(), 8u);
    for (float v : mono) EXPECT_FLOAT_EQ(v, 0.00015f);
}

TEST(Downmix, ManyChannelsTakeTheLoudestActiveOneUnscaled) {
    DownmixState state;
    std::vector<std::vector<float>> channels(6, constant(0.0f));
    channels[3] = tone(0.4f);
    channels[1] = tone(0.04f);  // active, but quieter
    EXPECT_EQ(state.to_mono(interleave(channels), 6), channels[3]);
    // Equally loud: the later channel.
    DownmixState fresh;
    std::vector<std::vector<float>> twins = channels;
    // The same wave upside down is exactly as loud as channel 3, and its sign shows which of the
    // two was picked.
    twins[5] = tone(-0.4f);
    EXPECT_EQ(fresh.to_mono(interleave(twins), 6), twins[5]);
}

TEST(Downmix, ManyChannelsNoneActiveAreAveraged) {
    DownmixState state;
    const auto mono =
        state.to_mono(interleave({constant(0.0001f, 4), constant(0.0f, 4), constant(0.0002f, 4)}), 3);
    ASSERT_EQ(mono.size(), 4u);
    for (float v : mono) EXPECT_NEAR(v, 0.0001f, 1e-9);
}

TEST(Downmix, PartialFramesAndSingleChannels) {
    DownmixState state{{0.5f, 0.5f}, {1, 1}};
    // One sample of a two-channel buffer is no whole frame: the mix is empty, and the loudness
    // carried over must not be touched.
    const DownmixState before = state;
    EXPECT_TRUE(state.to_mono(std::vector<float>{0.9f}, 2).empty());
    EXPECT_EQ(state.smoothed_rms, before.smoothed_rms);
    EXPECT_EQ(state.active, before.active);

    // The trailing half frame is dropped.
    EXPECT_EQ(state.to_mono(std::vector<float>{0.5f, 0.5f, 0.25f, 0.25f, 0.9f}, 2),
              (std::vector<float>{0.5f, 0.25f}));

    const std::vector<float> samples = {0.1f, -0.2f, 0.3f};
    DownmixState untouched;
    EXPECT_EQ(untouched.to_mono(samples, 1), samples);
    EXPECT_EQ(untouched.to_mono(samples, 0), samples);
    EXPECT_TRUE(untouched.smoothed_rms.empty());
}

// The track writer downmixes every buffer into the same vector: what it holds
// afterwards is this buffer's downmix alone, whatever the buffer before left.
TEST(Downmix, IntoAReusedBufferHoldsOnlyThisBuffer) {
    const std::vector<float> longer = interleave({tone(0.5f, 960), tone(0.5f, 960)});
    const std::vector<float> shorter = interleave({tone(0.2f, 480), tone(0.1f, 480)});
    // to_mono changes its state, so the two forms need one state each, fed with the same buffers
    // in the same order, or their smoothing would differ.
    DownmixState fresh_state;
    DownmixState reused_state;
    std::vector<float> reused = {7.0f, 7.0f, 7.0f};
    for (const auto* buffer : {&longer, &shorter, &longer}) {
        reused_state.to_mono(*buffer, 2, reused);
        EXPECT_EQ(reused, fresh_state.to_mono(*buffer, 2));
    }
    // Without a whole frame the output is emptied rather than left with the last mix.
    reused_state.to_mono(std::vector<float>{0.9f}, 2, reused);
    EXPECT_TRUE(reused.empty());
    reused_state.to_mono(std::vector<float>{0.1f, 0.2f}, 1, reused);
    EXPECT_EQ(reused, (std::vector<float>{0.1f, 0.2f}));
}

// ---- loudness ----------------------------------------------------------------------

TEST(LoudestChannelRms, IsTheLargestWholeFrameRms) {
    struct Case {
        std::vector<float> samples;
        std::size_t channels;
        float expected;
    };
    // Zero channels count as one: sqrt((9 + 16) / 2) = sqrt(12.5). A NaN channel loses to the 0.5
    // beside it and gives 0 when alone. In the last case the trailing 1.0 belongs to no whole
    // frame, so the right channel's 0.8 wins.
    const std::vector<Case> cases = {
        {{}, 2, 0.0f},
        {{0.5f}, 2, 0.0f},
        {{3.0f, 4.0f}, 0, std::sqrt(12.5f)},
        {{1.0f, 0.0f, -1.0f, 0.0f}, 2, 1.0f},
        {{nan, 0.5f, nan, -0.5f}, 2, 0.5f},
        {{nan, nan}, 1, 0.0f},
        {{0.6f, 0.8f, 0.6f, -0.8f, 1.0f}, 2, 0.8f},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_FLOAT_EQ(loudest_channel_rms(cases[i].samples, cases[i].channels), cases[i].expected)
            << "case " << i;
    }
}

TEST(LevelMeter, DisplayLevelsAndPeaks) {
    struct Case {
        std::optional<float> mic;
        std::optional<float> system;
        float mic_level;
        float system_level;
    };
    // The scale maps -55 dB to 0 and -12 dB to 1 and clamps outside that, hence (dB + 55) / 43.
    // The microphone is shown four times as loud, 12.04 dB more: 0.025 reads like 0.1 on the
    // system track, and 0.07 counts as 0.28, about -11 dB, which is full scale. Zero, negative and
    // NaN readings show 0.
    const std::vector<Case> cases = {
        {0.07f, 0.07f, 1.0f, (20.0f * std::log10(0.07f) + 55.0f) / 43.0f},  // the system's about 0.74
        {0.1f, 0.1f, 1.0f, 35.0f / 43.0f},
        {0.025f, std::nullopt, (20.0f * std::log10(0.1f) + 55.0f) / 43.0f, 35.0f / 43.0f},
        {std::pow(10.0f, -55.0f / 20.0f), std::pow(10.0f, -12.0f / 20.0f), 12.04f / 43.0f, 1.0f},
        {std::nullopt, std::pow(10.0f, -56.0f / 20.0f), 12.04f / 43.0f, 0.0f},
        {0.0f, -1.0f, 0.0f, 0.0f},
        {nan, nan, 0.0f, 0.0f},
    };
    // One meter runs through the cases, so their order matters: an absent reading keeps the level
    // of the case before.
    LevelMeter meter;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        meter.update(cases[i].mic, cases[i].system);
        const LevelReadings r = meter.readings();
        EXPECT_NEAR(r.mic_level, cases[i].mic_level, 1e-4) << "case " << i;
        EXPECT_NEAR(r.system_level, cases[i].system_level, 1e-4) << "case " << i;
    }
    EXPECT_NEAR(display_level(0.07f), 0.742f, 1e-3);
    const LevelReadings r = meter.readings();
    // Peaks hold the raw readings, without the microphone's fourfold gain, and the later NaN does
    // not disturb them.
    EXPECT_FLOAT_EQ(r.mic_peak, 0.1f);
    EXPECT_FLOAT_EQ(r.system_peak, std::pow(10.0f, -12.0f / 20.0f));
}

TEST(LevelMeter, CallbackRunsAtMostEveryFiftyMilliseconds) {
    std::vector<std::pair<float, float>> calls;
    auto callback = std::make_shared<const LevelCallback>(
        [&](float mic, float system) { calls.emplace_back(mic, system); });
    LevelMeter meter(callback);
    const Clock::time_point start{};
    // Buffers 1 ms apart.
    for (int i = 0; i < 50; ++i) {
        meter.update(0.1f, std::nullopt, start + milliseconds(i));
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(1.0f, 0.0f));

    meter.update(std::nullopt, 0.1f, start + milliseconds(49));
    EXPECT_EQ(calls.size(), 1u);
    // The levels of both tracks go with every call.
    meter.update(std::nullopt, 0.1f, start + milliseconds(50));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FLOAT_EQ(calls[1].first, 1.0f);
    EXPECT_FLOAT_EQ(calls[1].second, 35.0f / 43.0f);
    // Skipped updates do not move the clock of the limit.
    meter.update(0.1f, std::nullopt, start + milliseconds(99));
    // Counted from the call at 50 ms, this one is due; counted from the skipped 99 ms it would be
    // 1 ms.
    meter.update(0.1f, std::nullopt, start + milliseconds(100));
    EXPECT_EQ(calls.size(), 3u);
}

TEST(LevelMeter, CallbackMayReadTheMeter) {
    // It runs after the lock is released.
    LevelMeter* self = nullptr;
    float seen = -1;
    auto callback =
        std::make_shared<const LevelCallback>([&](float, float) { seen = self->readings().mic_peak; });
    LevelMeter meter(callback);
    self = &meter;
    meter.update(0.3f, std::nullopt);
    // The 0.3 also shows that the peak is stored before the callback runs.
    EXPECT_FLOAT_EQ(seen, 0.3f);
}

}  // namespace
}  // namespace norv

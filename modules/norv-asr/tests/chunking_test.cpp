/*
 * Checks the step from speech times to chunks of audio. energy_speech_spans finds loud stretches
 * in milliseconds, and chunk_at_silence pads, joins and cuts such spans into chunks counted in
 * samples, 16 to the millisecond. The tracks are made up from zeros and repeatable noise, so each
 * expected cut can be worked out by hand.
 */
#include "norv-asr/chunking.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norv {
namespace {

// In order: the longest chunk (30 s), the widest gap that is still joined (1200 ms), and the
// padding on each side of a span (250 ms).
constexpr ChunkPlan parakeet_plan{30000, 1200, 250};

// The same arguments give the same samples on each run: the seed is fixed and unsigned overflow
// wraps. The top 24 bits divided by 2^24 lie in [0, 1), so samples lie within half the level on
// either side of zero.
std::vector<float> noise(std::size_t n, float level = 0.3F) {
    std::vector<float> samples(n);
    std::uint32_t state = 1;
    for (float& s : samples) {
        state = state * 1664525U + 1013904223U;
        s = level * (static_cast<float>(state >> 8) / 16777216.0F - 0.5F);
    }
    return samples;
}

TEST(ChunkAtSilence, PadsJoinsAndDropsSpans) {
    const std::vector<float> track(80000);  // 5 s
    struct Case {
        const char* what;
        std::vector<SpeechSpan> spans;
        ChunkPlan plan;
        std::vector<Chunk> chunks;
    };
    // The gap is measured after padding: 1700 ms less 2 * 250 is 1200 and joins, 1800 leaves 1300
    // and doesn't. Positions are milliseconds times 16, so 1000-3000 padded to 750-3250 becomes
    // 12000-52000.
    const Case cases[] = {
        {"one padded span", {{1000, 3000}}, parakeet_plan, {{12000, 52000}}},
        {"1700 ms apart join", {{0, 500}, {2200, 2500}}, parakeet_plan, {{0, 44000}}},
        {"1800 ms apart stay apart", {{0, 500}, {2300, 2600}}, parakeet_plan, {{0, 12000}, {32800, 45600}}},
        {"unordered spans are sorted", {{2300, 2600}, {0, 500}}, parakeet_plan, {{0, 12000}, {32800, 45600}}},
        {"negative times count as 0", {{-500, -100}}, {30000, 1200, -5}, {}},
        {"beyond the end is dropped", {{6000, 7000}}, parakeet_plan, {}},
        {"the pad stops at both ends", {{0, 4900}}, parakeet_plan, {{0, 80000}}},
        {"no spans", {}, parakeet_plan, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chunk_at_silence(track, c.spans, c.plan), c.chunks);
    }
    EXPECT_TRUE(chunk_at_silence({}, std::vector<SpeechSpan>{{0, 1000}}, parakeet_plan).empty());
}

TEST(ChunkAtSilence, CutsLongSpeechAtTheQuietestFrameBeforeTheLimit) {
    // 70 s of noise with two quiet frames, one inside each search window.
    std::vector<float> track = noise(70 * 16000);
    const std::size_t first_quiet = 25 * 16000 + 7 * 320;  // frame-aligned within [22 s, 30 s)
    std::fill_n(track.begin() + static_cast<std::ptrdiff_t>(first_quiet), 320, 0.0F);
    // Frames of 320 samples are counted from the chunk's start, and the second chunk starts in the
    // middle of a frame, at first_quiet + 160. The offset is therefore taken from that cut, not
    // from the start of the track.
    const std::size_t second_quiet = first_quiet + 160 + 28 * 16000 + 5 * 320;  // frame-aligned after the cut
    std::fill_n(track.begin() + static_cast<std::ptrdiff_t>(second_quiet), 320, 0.001F);
    const std::vector<SpeechSpan> spans = {{0, 70000}};
    const std::vector<Chunk> chunks = chunk_at_silence(track, spans, parakeet_plan);
    // A cut falls in the middle of the quiet frame, 160 samples in.
    const std::uint64_t cut1 = first_quiet + 160;
    const std::uint64_t cut2 = second_quiet + 160;
    const std::vector<Chunk> expected = {{0, cut1}, {cut1, cut2}, {cut2, 70 * 16000}};
    EXPECT_EQ(chunks, expected);
}

TEST(ChunkAtSilence, EquallyQuietWindowsCutAtTheirFirstFrame) {
    const std::vector<float> silence(40 * 16000);
    const std::vector<SpeechSpan> spans = {{0, 40000}};
    const std::vector<Chunk> chunks = chunk_at_silence(silence, spans, parakeet_plan);
    // The search covers the last 8 s before the 30 s limit, so among equal frames the one at 22 s
    // wins.
    const std::uint64_t cut = 30 * 16000 - 8 * 16000 + 160;
    const std::vector<Chunk> expected = {{0, cut}, {cut, 40 * 16000}};
    EXPECT_EQ(chunks, expected);

    // A limit below one second counts as one second.
    const std::vector<Chunk> short_limit =
        chunk_at_silence(silence, std::vector<SpeechSpan>{{0, 1500}}, {10, 0, 0});
    // With a one-second limit the search starts at half a second: 8000 + 160 = 8160. The 15840
    // samples left fit into one chunk.
    const std::vector<Chunk> one_second = {{0, 8160}, {8160, 24000}};
    EXPECT_EQ(short_limit, one_second);
}

TEST(ChunkAtSilence, OverlappingSpansJoinEvenPastTheLimit) {
    const std::vector<float> silence(50 * 16000);
    const std::vector<SpeechSpan> spans = {{0, 20000}, {19000, 40000}};
    const std::vector<Chunk> chunks = chunk_at_silence(silence, spans, parakeet_plan);
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_EQ(chunks[0].start, 0U);
    // The chunks meet without a gap or a repeated sample.
    EXPECT_EQ(chunks[0].end, chunks[1].start);
    EXPECT_EQ(chunks[1].end, 40250U * 16);
    for (const Chunk& chunk : chunks) {
        EXPECT_LE(chunk.end - chunk.start, 30U * 16000);
    }
}

TEST(EnergySpeechSpans, FindsLoudStretchesWithAMargin) {
    std::vector<float> track(5 * 16000, 0.0F);
    const std::vector<float> loud = noise(16000, 0.5F);
    std::copy(loud.begin(), loud.end(), track.begin() + 32000);  // 2 s .. 3 s
    const std::vector<SpeechSpan> spans = energy_speech_spans(track);
    // The noise lies at 2000-3000 ms and gains 100 ms on each side.
    const std::vector<SpeechSpan> expected = {{1900, 3100}};
    EXPECT_EQ(spans, expected);

    EXPECT_TRUE(energy_speech_spans(std::vector<float>(16000, 0.0F)).empty());
    EXPECT_TRUE(energy_speech_spans({}).empty());
}

}  // namespace
}  // namespace norv

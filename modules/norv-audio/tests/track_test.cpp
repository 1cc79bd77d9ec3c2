/*
 * Feeds made-up capture buffers to a TrackWriter and checks where they end up: the 16 kHz mono WAV
 * file, the chunks sent to live listeners, the shared level meter and track state, and the log.
 * Time comes from the start stamps the tests choose, so long gaps need no waiting. The usual order
 * is push, read the writer's figures, then finish(), which consumes the writer, writes out what
 * the converter still holds and returns the summary. The last tests use TrackState alone.
 */
#include "norv-audio/track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"
#include "capture_fakes.h"
#include "wav_internal.h"

namespace norv {
namespace {

using brund::LogLevel;
using test::LogCapture;
using test::sine;

// One writer with everything it shares, in a folder of its own.
struct Track {
    // Declared before `path`, which is built from it.
    brund::test::TempDir dir;
    LogCapture log;
    // Meter, state and listener list are shared with the writer, so a test can still read them
    // after finish() has consumed it.
    std::shared_ptr<LevelMeter> meter = std::make_shared<LevelMeter>();
    std::shared_ptr<TrackState> state = std::make_shared<TrackState>();
    std::shared_ptr<LiveAudioSubscriberList> live = std::make_shared<LiveAudioSubscriberList>();
    std::filesystem::path path = dir / "track.wav";

    // The file is opened at the output rate; the input rate comes with each buffer and may change
    // on the way.
    TrackWriter writer(TrackKind kind, GapFill gap_fill) {
        auto wav = WavTrackWriter::create(path, track_sample_rate);
        EXPECT_TRUE(wav);
        return TrackWriter(log.env(), std::move(*wav), kind, gap_fill, meter, state, live);
    }
};

// `samples` are interleaved, so a stereo buffer holds two per frame. A `start` of nullopt stands
// for a buffer without a time stamp.
void push(TrackWriter& writer, const std::vector<float>& samples, std::size_t channels, std::uint32_t rate,
          std::optional<double> start) {
    writer.push_buffer(CaptureBuffer{start, samples, channels, rate});
}

// Takes what is queued at the moment and then stops, so a second call returns only what arrived in
// between.
std::vector<LiveAudioChunk> drain(LiveAudioReceiver& receiver) {
    std::vector<LiveAudioChunk> chunks;
    while (auto chunk = receiver.try_receive()) chunks.push_back(std::move(*chunk));
    return chunks;
}

std::vector<float> joined(const std::vector<LiveAudioChunk>& chunks) {
    std::vector<float> out;
    for (const auto& chunk : chunks) out.insert(out.end(), chunk.samples.begin(), chunk.samples.end());
    return out;
}

// The chunks follow each other without holes or overlaps, from sample 0.
void expect_contiguous(const std::vector<LiveAudioChunk>& chunks) {
    std::uint64_t next = 0;
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk.start_sample, next);
        next += chunk.samples.size();
    }
}

// ---- the first buffer and ignored buffers ---------------------------------------

TEST(TrackWriter, FirstBufferIsLoggedOnceWithItsShapeAndLevel) {
    // Two buffers of 960 frames at 48 kHz, 20 ms each, stamped without a gap. Only the first may
    // produce a log line.
    Track track;
    TrackWriter writer = track.writer(TrackKind::Me, GapFill::On);
    // The louder channel has RMS 0.1: -20 dBFS shows as (−20 + 55) / 43.
    std::vector<float> stereo;
    // A constant signal has an RMS equal to its amplitude. Mixing the channels before measuring
    // would give 0.025 and not 0.1, so the test tells the louder channel from the average.
    for (int i = 0; i < 960; ++i) {
        stereo.push_back(0.1f);
        stereo.push_back(-0.05f);
    }
    push(writer, stereo, 2, 48000, 1.0);
    push(writer, stereo, 2, 48000, 1.02);

    EXPECT_EQ(track.log.starting_with("me track first buffer"),
              std::vector<std::string>{
                  "me track first buffer: sampleRate=48000 channels=2 frames=960 level=0.814"});
    // Counts input frames, 2 × 960, and not the 3840 single samples or the converted output.
    EXPECT_EQ(track.state->frames(), 1920u);
    EXPECT_FLOAT_EQ(track.meter->readings().mic_peak, 0.1f);
    EXPECT_EQ(track.meter->readings().system_peak, 0.0f);
    EXPECT_TRUE(track.state->last_buffer_at());
}

TEST(TrackWriter, BufferWithoutAWholeFrameOrRateIsIgnoredEntirely) {
    struct Case {
        const char* what;
        std::vector<float> samples;
        std::size_t channels;
        std::uint32_t rate;
    };
    // One sample spread over two channels makes zero whole frames, so it is treated like an empty
    // buffer.
    const std::vector<Case> cases = {
        {"one sample of a stereo frame", {0.5f}, 2, 48000},
        {"no samples", {}, 1, 48000},
        {"rate 0", std::vector<float>(960, 0.5f), 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Track track;
        TrackWriter writer = track.writer(TrackKind::Others, GapFill::On);
        push(writer, c.samples, c.channels, c.rate, 3.0);
        // The buffer came with the stamp 3.0. If the writer noted the stamp, the rate or the level
        // before rejecting the buffer, one of these checks would show it.
        EXPECT_EQ(writer.accounted_seconds(), 0.0);
        EXPECT_FALSE(writer.input_rate());
        const TrackSummary summary = std::move(writer).finish();
        EXPECT_EQ(summary, TrackSummary{});
        EXPECT_TRUE(track.log.events().empty());
        EXPECT_EQ(track.meter->readings().system_peak, 0.0f);
        EXPECT_FALSE(track.state->last_buffer_at());
    }
}

// The frame count is the number of samples divided by the channels, so a count of zero has to be
// replaced before the division. Taken as mono, 1600 samples are 1600 frames.
TEST(TrackWriter, ChannelCountZeroCountsAsOne) {
    Track track;
    TrackWriter writer = track.writer(TrackKind::Me, GapFill::Off);
    push(writer, sine(440, 0.5, 1600, 16000), 0, 16000, 0.0);
    EXPECT_EQ(track.state->frames(), 1600u);
    EXPECT_EQ(std::move(writer).finish().samples_written, 1600u);
}

// ---- capture gaps ------------------------------------------------------------------

struct GapCase {
    const char* what;
    TrackKind kind;
    GapFill fill;
    std::uint32_t rate;
    double gap;        // between the end of the first buffer and the second
    double silence;    // seconds of silence expected between them
    const char* line;  // the gap line, or none
};

TEST(TrackWriter, CaptureGapsAreFilledWithSilenceUpToTenMinutes) {
    // A gap of exactly 0.25 s is not filled, since only a longer one counts. 8.125 and 0.25 are
    // exact in binary, so that case really hits the limit. Of the 900 s gap only 600 s are filled,
    // and the log line gives both figures.
    const std::vector<GapCase> cases = {
        {"exactly the threshold", TrackKind::Me, GapFill::On, 48000, 0.25, 0, nullptr},
        {"just over it", TrackKind::Me, GapFill::On, 48000, 0.3, 0.3,
         "me capture gap of 0.30s — filling 0.30s with silence (AU-3)"},
        {"several pieces", TrackKind::Me, GapFill::On, 48000, 2.5, 2.5,
         "me capture gap of 2.50s — filling 2.50s with silence (AU-3)"},
        {"longer than ten minutes", TrackKind::Others, GapFill::On, 16000, 900, 600,
         "others capture gap of 900.00s — filling 600.00s with silence (AU-3)"},
        {"overlapping buffers", TrackKind::Others, GapFill::On, 48000, -0.1, 0, nullptr},
        {"a writer that does not fill", TrackKind::Me, GapFill::Off, 48000, 2.5, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Track track;
        TrackWriter writer = track.writer(c.kind, c.fill);
        // Buffers of 1/8 s, so that the first one ends on an exact time.
        const std::size_t frames = c.rate / 8;
        const auto tone = sine(440, 0.5, frames, c.rate);
        push(writer, tone, 1, c.rate, 8.0);
        push(writer, tone, 1, c.rate, 8.125 + c.gap);

        // Two buffers of 0.125 s plus the silence that was really written.
        EXPECT_NEAR(writer.accounted_seconds(), 0.25 + c.silence, 1e-9);
        ASSERT_TRUE(writer.last_end());
        // Follows the stamps and not the audio written: 8.125 + gap + 0.125. This holds even where
        // the silence was capped or switched off.
        EXPECT_NEAR(*writer.last_end(), 8.25 + c.gap, 1e-9);
        const auto gap_lines = track.log.starting_with(std::string(track_kind_name(c.kind)) + " capture gap");
        EXPECT_EQ(gap_lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});

        const TrackSummary summary = std::move(writer).finish();
        const auto silent = static_cast<std::uint64_t>(std::llround(c.silence * 16000));
        // Each tone of 1/8 s gives 2000 samples at 16 kHz; a gap of 2.5 s adds 40000.
        EXPECT_EQ(summary.samples_written, 4000 + silent);
        if (silent > 0) {
            // The silence sits between the two tones, clear of the
            // converter's ringing at its edges.
            const auto samples = test::read_track(track.path);
            // Has to stop the test on a mismatch, because subspan() past the end is undefined.
            ASSERT_EQ(samples.size(), summary.samples_written);
            // Leaves out 200 samples at either edge. The shortest filled gap, 0.3 s, is 4800
            // samples, so 4400 remain to be measured.
            const std::span<const float> middle = std::span(samples).subspan(2000 + 200, silent - 400);
            EXPECT_LT(test::rms(middle), 1e-4);
            // A sine of amplitude 0.5 has an RMS of 0.5 / √2, about 0.354.
            EXPECT_NEAR(test::rms(std::span(samples).subspan(200, 1600)), 0.354, 0.01);
            EXPECT_NEAR(test::rms(std::span(samples).subspan(2000 + silent + 200, 1600)), 0.354, 0.01);
        }
    }
}

// Each buffer is 0.05 s long. The first has no stamp to start from, so the end stays unknown; the
// second sets it to 2.05 and the third moves it on to 2.1. All three count as audio, which gives
// 0.15 s.
TEST(TrackWriter, UnstampedBuffersAdvanceTheEndWithoutAGapCheck) {
    Track track;
    TrackWriter writer = track.writer(TrackKind::Me, GapFill::On);
    const auto tone = sine(440, 0.5, 800, 16000);
    push(writer, tone, 1, 16000, std::nullopt);
    EXPECT_FALSE(writer.last_end());
    push(writer, tone, 1, 16000, 2.0);
    push(writer, tone, 1, 16000, std::nullopt);
    ASSERT_TRUE(writer.last_end());
    EXPECT_DOUBLE_EQ(*writer.last_end(), 2.1);
    EXPECT_DOUBLE_EQ(writer.accounted_seconds(), 0.15);
    EXPECT_EQ(std::move(writer).finish().samples_written, 2400u);
}

// ---- the start estimate and drift ---------------------------------------------------

TEST(TrackWriter, StartEstimateMovesEarlierOnlyWithinTheFirstFiveSeconds) {
    struct Stamped {
        std::optional<double> start;
        std::size_t frames;  // at 16000 Hz
    };
    struct Case {
        const char* what;
        std::vector<Stamped> buffers;
        std::optional<double> expected;
    };
    // Each stamp, less the audio since the first stamp, is a guess at the start, and the earliest
    // guess wins: 100.01 - 0.02 = 99.99. After 79680 frames, 4.98 s, the guess 104.9 - 4.98 =
    // 99.92 still counts. After 80000 frames, exactly 5 s, 99.9 no longer does. Unstamped audio
    // before the first stamp is not subtracted.
    const std::vector<Case> cases = {
        {"no stamped buffer", {{std::nullopt, 320}}, std::nullopt},
        {"the first stamp", {{100.0, 320}}, 100.0},
        {"a buffer stamped early moves it earlier", {{100.0, 320}, {100.01, 320}}, 99.99},
        {"a buffer stamped late does not", {{100.0, 320}, {100.5, 320}}, 100.0},
        {"after five seconds nothing moves it", {{100.0, 80000}, {104.9, 320}}, 100.0},
        {"just before five seconds it still moves", {{100.0, 79680}, {104.9, 320}}, 100.0 - 0.08},
        {"unstamped audio before the first stamp", {{std::nullopt, 320}, {100.0, 320}}, 100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Track track;
        TrackWriter writer = track.writer(TrackKind::Me, GapFill::Off);
        for (const auto& buffer : c.buffers)
            push(writer, std::vector<float>(buffer.frames), 1, 16000, buffer.start);
        const TrackSummary summary = std::move(writer).finish();
        ASSERT_EQ(summary.first_buffer_at.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_NEAR(*summary.first_buffer_at, *c.expected, 1e-9);
        }
        // The shared state has to show the same estimate as the summary, also when there is none.
        EXPECT_EQ(track.state->first_buffer_at(), summary.first_buffer_at);
    }
}

// The stamps leave 2 µs between buffers, far below the gap limit, so no silence is added and the
// difference remains as drift.
TEST(TrackWriter, DriftIsHowMuchLongerTheClockRanThanTheAudio) {
    Track track;
    TrackWriter writer = track.writer(TrackKind::Others, GapFill::On);
    // 500 buffers of 20 ms whose stamps advance 20.002 ms each: the capture
    // clock runs 100 ppm fast.
    const std::vector<float> buffer(320, 0.0f);
    for (int i = 0; i < 500; ++i) push(writer, buffer, 1, 16000, 10.0 + i * 0.020002);
    const TrackSummary summary = std::move(writer).finish();
    ASSERT_TRUE(summary.drift);
    // From the first stamp to the end of the last buffer: 9.980998 + 0.02 = 10.000998 s against 10
    // s of audio. That is about 0.998 ms, or 99.8 ppm of the clock's span.
    const double span = 499 * 0.020002 + 0.02;
    EXPECT_NEAR(summary.drift->drift_ms, (span - 10.0) * 1000, 1e-6);
    EXPECT_NEAR(summary.drift->drift_ppm, (span - 10.0) / span * 1e6, 1e-3);
    EXPECT_NEAR(summary.drift->drift_ppm, 99.8, 0.05);
}

// Without a buffer there is no start, no drift and no warning, and the file holds its header
// alone.
TEST(TrackWriter, WriterThatNeverGotABufferSumsUpEmpty) {
    Track track;
    const TrackSummary summary = (track.writer(TrackKind::Others, GapFill::On)).finish();
    EXPECT_EQ(summary, TrackSummary{});
    EXPECT_EQ(std::filesystem::file_size(track.path), wav_header_bytes);
}

// ---- conversion, file and live audio --------------------------------------------------

TEST(TrackWriter, StereoToneBecomesAMonoSixteenKilohertzTrackAndLiveAudio) {
    Track track;
    // Both listeners join before the first buffer, so each must receive the whole track from
    // sample 0.
    auto first = channel_bounded_1024(*track.live);
    auto second = channel_bounded_1024(*track.live);
    TrackWriter writer = track.writer(TrackKind::Others, GapFill::On);
    // The last argument of sine() moves the tone on by the frames already sent, so the blocks join
    // without a jump in phase. 50 blocks of 20 ms make one second: 48000 frames in, 16000 samples
    // out.
    for (std::size_t i = 0; i < 50; ++i)
        push(writer, sine(440, 0.5, 960, 48000, 2, i * 960), 2, 48000, i * 0.02);
    const TrackSummary summary = std::move(writer).finish();

    EXPECT_EQ(summary.frames, 48000u);
    EXPECT_EQ(summary.samples_written, 16000u);
    const auto samples = test::read_track(track.path);
    ASSERT_EQ(samples.size(), 16000u);
    // Drops 800 samples, 50 ms, at either end, where the converter starts up and runs out.
    const auto steady = std::span(samples).subspan(800, 14400);
    EXPECT_NEAR(test::tone_frequency(steady, 16000), 440.0, 0.5);
    EXPECT_NEAR(test::rms(steady), 0.5 / std::sqrt(2.0), 0.005);
    EXPECT_GT(track.meter->readings().system_peak, 0.35f);
    EXPECT_EQ(track.meter->readings().mic_peak, 0.0f);

    for (LiveAudioReceiver* receiver : {&first, &second}) {
        const auto chunks = drain(*receiver);
        expect_contiguous(chunks);
        const auto live = joined(chunks);
        ASSERT_EQ(live.size(), samples.size());
        // The file may differ from the live samples by its rounding to 16 bits, so one step of
        // 1/32768 is allowed.
        for (std::size_t i = 0; i < live.size(); ++i) ASSERT_NEAR(live[i], samples[i], 1.0 / 32768) << i;
        for (const auto& chunk : chunks) EXPECT_TRUE(chunk.others);
    }
}

// Input already at the track's rate must not go through a filter.
TEST(TrackWriter, SixteenKilohertzInputPassesThroughUnchanged) {
    Track track;
    auto receiver = channel_bounded_1024(*track.live);
    TrackWriter writer = track.writer(TrackKind::Me, GapFill::Off);
    std::vector<float> all;
    for (std::size_t i = 0; i < 10; ++i) {
        const auto block = sine(1000, 0.25, 320, 16000, 1, i * 320);
        all.insert(all.end(), block.begin(), block.end());
        push(writer, block, 1, 16000, i * 0.02);
    }
    const TrackSummary summary = std::move(writer).finish();
    EXPECT_EQ(summary.samples_written, all.size());
    // Compared for exact equality, unlike the other tones: even slight filtering would change the
    // floats.
    EXPECT_EQ(joined(drain(receiver)), all);
}

TEST(TrackWriter, RateChangeWritesTheOldConvertersTailFirst) {
    Track track;
    auto receiver = channel_bounded_1024(*track.live);
    TrackWriter writer = track.writer(TrackKind::Me, GapFill::On);
    // 5 × 960 frames at 48 kHz last 0.1 s, so the first buffer at 44.1 kHz, stamped 0.1, follows
    // without a gap.
    for (std::size_t i = 0; i < 5; ++i)
        push(writer, sine(440, 0.5, 960, 48000, 1, i * 960), 1, 48000, i * 0.02);
    // Emptied just before the change, so that the next drain shows only what the first buffer at
    // the new rate set off.
    const auto before = drain(receiver);
    push(writer, sine(440, 0.5, 882, 44100), 1, 44100, 0.1);
    EXPECT_EQ(writer.input_rate(), 44100u);
    const auto at_change = drain(receiver);
    for (std::size_t i = 1; i < 5; ++i)
        push(writer, sine(440, 0.5, 882, 44100, 1, i * 882), 1, 44100, 0.1 + i * 0.02);
    const TrackSummary summary = std::move(writer).finish();
    auto after = drain(receiver);

    // 4800 samples at 48 kHz make 1600 at 16 kHz, all of them out before the
    // first sample that came from 44.1 kHz.
    ASSERT_FALSE(at_change.empty());
    // The first chunk after the change must be exactly what the old converter still held. If new
    // audio came first or were mixed in, the sum would not be 1600.
    EXPECT_EQ(joined(before).size() + at_change.front().samples.size(), 1600u);
    std::vector<LiveAudioChunk> all = before;
    all.insert(all.end(), at_change.begin(), at_change.end());
    all.insert(all.end(), after.begin(), after.end());
    expect_contiguous(all);
    // The second half is 5 × 882 = 4410 frames at 44.1 kHz, again 0.1 s and so 1600 samples.
    EXPECT_EQ(summary.samples_written, 1600u + 1600u);
    EXPECT_EQ(joined(all).size(), summary.samples_written);
    EXPECT_TRUE(track.log.messages(LogLevel::Error).empty());
}

TEST(TrackWriter, FailingWritesAreLoggedEachTimeAndWarnedOnceWhileListenersGetEveryChunk) {
    Track track;
    auto receiver = channel_bounded_1024(*track.live);
    auto wav = WavTrackWriter::create(track.path, track_sample_rate);
    ASSERT_TRUE(wav);
    // Brings the file to 11 bytes below its limit without writing gigabytes, so no chunk in this
    // test fits any more. This has to happen before the file moves into the writer.
    wav_track_grow_for_test(*wav, wav_max_data_bytes - 11);
    TrackWriter writer(track.log.env(), std::move(*wav), TrackKind::Me, GapFill::On, track.meter, track.state,
                       track.live);
    // A sample takes two bytes, so this is the number of samples the file seems to hold.
    const std::uint64_t position = (wav_max_data_bytes - 11) / 2;
    for (std::size_t i = 0; i < 20; ++i)
        push(writer, sine(440, 0.5, 960, 48000, 1, i * 960), 1, 48000, i * 0.02);
    const TrackSummary summary = std::move(writer).finish();

    const auto chunks = drain(receiver);
    ASSERT_FALSE(chunks.empty());
    // A failed write does not advance the position, so every chunk reports the same start.
    for (const auto& chunk : chunks) EXPECT_EQ(chunk.start_sample, position);
    // Listeners still get everything: 20 × 960 frames at 48 kHz make 6400 samples at 16 kHz.
    EXPECT_EQ(joined(chunks).size(), 6400u);
    const std::string failure = "WAV track reached the 4 GiB RIFF limit; further audio is not recorded";
    // One error line for each chunk that failed, while the summary below carries a single warning.
    EXPECT_EQ(track.log.messages(LogLevel::Error),
              std::vector<std::string>(chunks.size(), "me track write failed: " + failure));
    EXPECT_EQ(summary.warnings, std::vector<std::string>{"Writing me failed: " + failure});
    EXPECT_EQ(summary.samples_written, position);
}

// ---- the shared record ------------------------------------------------------------------

TEST(TrackState, WarningsAreKeptOnceEachAndAtMostSixteen) {
    // Offers 20 different warnings and repeats "warning 0" each time. The first 16 are kept in
    // order; later ones are dropped and push out none of the earlier ones.
    TrackState state;
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        state.warn_once_key("warning " + std::to_string(i));
        state.warn_once_key("warning 0");
        if (i < 16) expected.push_back("warning " + std::to_string(i));
    }
    EXPECT_EQ(state.health_warnings(), expected);
}

TEST(TrackState, BufferAgeIsTheTimeSinceTheLastBufferAndNeverNegative) {
    using namespace std::chrono_literals;
    TrackState state;
    const auto now = std::chrono::steady_clock::now();
    // Before the first buffer there is no age at all, which is different from an age of zero.
    EXPECT_FALSE(state.buffer_age(now));
    state.set_last_buffer_at(now);
    EXPECT_EQ(state.buffer_age(now + 600ms), std::chrono::steady_clock::duration(600ms));
    // The caller's time may be earlier than the last buffer's; the age then stops at zero.
    EXPECT_EQ(state.buffer_age(now - 1s), std::chrono::steady_clock::duration::zero());
}

}  // namespace
}  // namespace norv

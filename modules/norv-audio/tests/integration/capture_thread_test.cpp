/*
 * Runs the capture thread against a private sound server and checks one recorded track for the
 * output and one for the microphone. Each test subscribes a live listener, hands a WAV-backed
 * track writer to the thread, and waits for the start reply before sending sound. It then raises
 * the stop flag and compares the returned summary, the file and what the listener heard. The
 * listener has to subscribe before the thread starts, or it could miss the first samples and the
 * sizes would differ.
 */
#include "norv-audio/capture_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "capture_fakes.h"
#include "pulse_daemon.h"

namespace norv {
namespace {

using std::chrono::milliseconds;
using test::PulseDaemon;

class CaptureOnServer : public test::PulseDaemonSuite<> {};

// The stretch of a track where a tone plays: the first to the last sample
// louder than `threshold`.
std::span<const float> loud_part(const std::vector<float>& samples, float threshold) {
    // Only the ends are trimmed, because a sine falls below the threshold around each zero
    // crossing. With a threshold of 0.3, {0, 0.5, 0.1, 0.5, 0} gives first 1 and last 4, so three
    // samples. If nothing is loud, the result is an empty span at the end. The span points into
    // `samples` and is invalid once that vector reallocates.
    std::size_t first = 0;
    while (first < samples.size() && std::abs(samples[first]) < threshold) ++first;
    std::size_t last = samples.size();
    while (last > first && std::abs(samples[last - 1]) < threshold) --last;
    return std::span(samples).subspan(first, last - first);
}

TEST_F(CaptureOnServer, ToneIntoTheOutputArrivesInTheOthersTrackAtSixteenKilohertz) {
    brund::test::TempDir dir;
    test::LogCapture log;
    auto state = std::make_shared<TrackState>();
    auto live = std::make_shared<LiveAudioSubscriberList>();
    auto listener = channel_bounded_1024(*live);
    auto wav = WavTrackWriter::create(dir / "others.wav", track_sample_rate);
    ASSERT_TRUE(wav);
    TrackWriter writer(log.env(), std::move(*wav), TrackKind::Others, GapFill::On,
                       std::make_shared<LevelMeter>(), state, live);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = capture_start_channel();
    auto thread = capture_thread_spawn(log.env(), "system", system_capture_opener(server()),
                                       std::move(writer), stop, std::move(sender));
    ASSERT_TRUE(thread) << thread.error().message();
    auto reply = receiver.receive_for(capture_start_limit);
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(**reply, "PulseAudio monitor norv_test_sink.monitor (48000 Hz, 2 ch)");

    // One second of stereo at 48 kHz, which should become 16000 samples in the track.
    auto player = daemon().play(test::sine(440.0, 0.5, 48000, 48000, 2), 48000, 2);
    ASSERT_TRUE(player) << player.error();
    ASSERT_TRUE(player->wait_for(milliseconds(5000)).value_or(std::nullopt));
    // Until the live listener heard the whole tone and a tenth of a second of
    // the quiet after it.
    std::vector<float> heard;
    auto tone_passed = [&] {
        while (auto chunk = listener.try_receive()) {
            EXPECT_TRUE(chunk->others);
            heard.insert(heard.end(), chunk->samples.begin(), chunk->samples.end());
        }
        // Measured again on each poll, since the insert above may have moved the samples. Until
        // something loud arrives the span is empty at the end of `heard`, and `after` is 0.
        const auto tone = loud_part(heard, 0.3f);
        const auto after = heard.data() + heard.size() - (tone.data() + tone.size());
        // 15600 is the shortest tone the length check below accepts, 16000 less 400.
        return tone.size() >= 15600 && after >= 1600;
    };
    ASSERT_TRUE(brund::test::wait_until(tone_passed));
    stop->store(true);
    const TrackSummary summary = std::move(*thread).finish();

    EXPECT_TRUE(summary.warnings.empty());
    EXPECT_GE(summary.frames, 48000u);
    // Frames are counted at the device's 48 kHz and samples at 16 kHz, so 48000 frames make about
    // 16000 samples.
    EXPECT_NEAR(static_cast<double>(summary.samples_written), summary.frames / 3.0, 40);
    EXPECT_TRUE(summary.first_buffer_at);
    const auto samples = test::read_track(dir / "others.wav");
    ASSERT_EQ(samples.size(), summary.samples_written);
    const auto tone = loud_part(samples, 0.3f);
    ASSERT_NEAR(static_cast<double>(tone.size()), 16000, 400);
    // Leaves out 0.1 s at the start and keeps 0.8 s. The 14400 samples this needs fit in the
    // shortest accepted tone, 15600.
    const auto middle = tone.subspan(1600, 12800);
    EXPECT_NEAR(test::tone_frequency(middle, 16000), 440.0, 1.0);
    EXPECT_NEAR(test::rms(middle), 0.5 / std::sqrt(2.0), 0.01);

    // The live listener heard exactly the track.
    while (auto chunk = listener.try_receive()) {
        EXPECT_TRUE(chunk->others);
        heard.insert(heard.end(), chunk->samples.begin(), chunk->samples.end());
    }
    ASSERT_EQ(heard.size(), samples.size());
    for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_NEAR(heard[i], samples[i], 1.0 / 32768) << i;
}

// A microphone that goes silent does not hold up the stop: the thread ends
// well within the stopper's limit, and the track keeps what came before.
TEST_F(CaptureOnServer, AStopWhileTheMicrophoneSendsNothingEndsAtOnce) {
    brund::test::TempDir dir;
    test::LogCapture log;
    auto state = std::make_shared<TrackState>();
    auto live = std::make_shared<LiveAudioSubscriberList>();
    auto listener = channel_bounded_1024(*live);
    auto wav = WavTrackWriter::create(dir / "me.wav", track_sample_rate);
    ASSERT_TRUE(wav);
    TrackWriter writer(log.env(), std::move(*wav), TrackKind::Me, GapFill::On, std::make_shared<LevelMeter>(),
                       state, live);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = capture_start_channel();
    auto thread = capture_thread_spawn(log.env(), "mic", mic_capture_opener(server(), std::nullopt),
                                       std::move(writer), stop, std::move(sender));
    ASSERT_TRUE(thread) << thread.error().message();
    auto reply = receiver.receive_for(capture_start_limit);
    ASSERT_TRUE(reply && *reply);

    // A tenth of a second at 16 kHz; 8192 / 32768 is the 0.25 looked for in the file.
    const std::vector<std::int16_t> spoken(1600, 8192);
    ASSERT_TRUE(daemon().write_microphone(spoken));
    std::size_t heard = 0;
    // Stopping before the listener has heard the 1600 samples could cut the track short and spoil
    // the exact count below.
    ASSERT_TRUE(brund::test::wait_until([&] {
        while (auto chunk = listener.try_receive()) heard += chunk->samples.size();
        return heard >= spoken.size();
    }));
    // Nothing more comes from the device.
    stop->store(true);
    auto stopped = std::move(*thread).stop(milliseconds(2000));
    ASSERT_TRUE(stopped) << "the capture thread waited on the silent microphone";
    EXPECT_TRUE(stopped->warnings.empty());
    // Equal to the sample, although gap filling is on: the silent wait before the stop adds
    // nothing to the track.
    EXPECT_EQ(stopped->samples_written, spoken.size());
    const auto samples = test::read_track(dir / "me.wav");
    ASSERT_EQ(samples.size(), spoken.size());
    EXPECT_TRUE(std::ranges::all_of(samples, [](float x) { return std::abs(x - 0.25f) < 1e-3f; }));
    EXPECT_EQ(log.messages(brund::LogLevel::Error), std::vector<std::string>{});
}

}  // namespace
}  // namespace norv

// Meeting recordings and the self-test against a private sound server: what
// plays into its output must come out of others.wav, what is written into its
// microphone out of me.wav, and the health warnings must notice a microphone
// that stops delivering.
#include "norv-audio/meeting_recorder.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "capture_fakes.h"
#include "microphone_feed.h"
#include "norv-audio/journal.h"
#include "norv-audio/live_audio.h"
#include "norv-audio/self_test.h"
#include "norv-audio/wav.h"
#include "pulse_daemon.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::MicrophoneFeed;
using test::PulseDaemon;
using ::testing::Contains;
using ::testing::Not;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that does
// not open gives an empty vector, which loud_tone turns into a zero Tone, so the caller's own
// checks fail as well.
std::vector<float> track_samples(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    EXPECT_TRUE(reader) << path;
    if (!reader) return {};
    EXPECT_EQ(reader->sample_rate(), 16000u);
    EXPECT_EQ(reader->channels(), 1u);
    auto samples = reader->read_float_frames(reader->frames());
    return samples ? *samples : std::vector<float>{};
}

// The loud stretch of a track: how much of it is loud (20 ms blocks above
// `threshold` RMS), and the tone's frequency and level inside it, less 100 ms
// at either end. Blocks a loaded machine dropped are not counted.
struct Tone {
    double seconds = 0;
    double frequency = 0;
    double rms = 0;
};

Tone loud_tone(const std::vector<float>& samples, double threshold) {
    constexpr std::size_t block = 320;
    // With no loud block these values stay put and `last` is not beyond `first`, so the early
    // return gives a zero Tone.
    std::size_t first = samples.size(), last = 0, loud = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        if (test::rms(std::span(samples).subspan(at, block)) > threshold) {
            first = std::min(first, at);
            last = at + block;
            ++loud;
        }
    }
    Tone tone;
    if (last <= first + 3200) return tone;
    // The 3200 samples are the 100 ms left out at either end. A full 2 s tone has 100 loud blocks:
    // (100 * 320 - 3200) / 16000 = 1.8.
    tone.seconds = static_cast<double>(loud * block - 3200) / 16000.0;
    // Medians over 100 ms windows: on a busy machine the sound server may
    // drop a few milliseconds of playback, which must not move the measure.
    const auto inside = std::span(samples).subspan(first + 1600, last - first - 3200);
    std::vector<double> frequencies, levels;
    // A last window shorter than 1600 samples is left out. The 28800 samples inside a 2 s tone
    // make 18 windows.
    for (std::size_t at = 0; at + 1600 <= inside.size(); at += 1600) {
        frequencies.push_back(test::tone_frequency(inside.subspan(at, 1600), 16000));
        levels.push_back(test::tone_level(inside.subspan(at, 1600), 16000));
    }
    // Reorders the vector it is given. For an even count it takes the upper of the two middle
    // values, so index 9 of 18.
    const auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    };
    tone.frequency = median(frequencies);
    tone.rms = median(levels);
    return tone;
}

class MeetingRecording : public test::PulseDaemonSuite<> {
protected:
    brund::test::TempDir temp_;
    brund::Env env_ = brund::Env::for_test();
    // Must stay below temp_: members are initialised in the order they are declared, and this one
    // reads temp_.
    std::filesystem::path folder_ = temp_ / "rec-meeting";

    // Points the recorder at the suite's private server instead of the machine's default one.
    RecorderOptions options() const {
        RecorderOptions o;
        o.audio_server = server();
        return o;
    }
};

TEST_F(MeetingRecording, EachTrackHoldsWhatItsSourcePlayed) {
    // The microphone's tone differs from the output's in pitch and level, so swapped or mixed
    // tracks would fail the checks below.
    MicrophoneFeed feed(daemon(), 440.0, 0.25);
    ASSERT_TRUE(feed.open());

    const auto start_began = Clock::now();
    auto recorder = meeting_recorder_start(env_, folder_, options());
    const double start_ms = milliseconds_since(start_began);
    ASSERT_TRUE(recorder) << recorder.error().message();
    EXPECT_EQ(recorder->system_description(), "PulseAudio monitor norv_test_sink.monitor (48000 Hz, 2 ch)");

    const auto tone = test::sine(1000.0, 0.5, 2 * 48000, 48000, 2);
    auto player = daemon().play(tone, 48000, 2);
    ASSERT_TRUE(player) << player.error();
    auto played = player->wait_for(5s);
    ASSERT_TRUE(played && *played);
    // 0.3 s more of the output's monitor, so the tone's end is in the track.
    const std::uint64_t at_end = recorder->system_state()->frames();
    // system_state counts frames at the output's 48 kHz, so 14400 of them are the 0.3 s. Waiting
    // on the count rather than a fixed time holds on a slow machine too.
    ASSERT_TRUE(
        brund::test::wait_until([&] { return recorder->system_state()->frames() >= at_end + 14400; }));
    EXPECT_TRUE(recorder->health_warnings().empty());

    const auto stop_began = Clock::now();
    auto finished = recorder->stop();
    const double stop_ms = milliseconds_since(stop_began);
    ASSERT_TRUE(finished) << finished.error().message();
    std::cout << "start latency " << start_ms << " ms, stop latency " << stop_ms << " ms\n";
    RecordProperty("start_latency_ms", std::to_string(start_ms));
    RecordProperty("stop_latency_ms", std::to_string(stop_ms));
    EXPECT_LT(start_ms, 2000.0);
    EXPECT_LT(stop_ms, 1000.0);

    EXPECT_TRUE(finished->has_system_audio);
    EXPECT_TRUE(finished->warnings.empty());
    const Tone others = loud_tone(track_samples(folder_ / "others.wav"), 0.1);
    EXPECT_NEAR(others.seconds, 1.8, 0.1);
    EXPECT_NEAR(others.frequency, 1000.0, 5.0);
    // A sine's RMS is its amplitude divided by the square root of two: about 0.354 here and 0.177
    // for the microphone.
    EXPECT_NEAR(others.rms, 0.5 / std::numbers::sqrt2, 0.02);
    const Tone me = loud_tone(track_samples(folder_ / "me.wav"), 0.05);
    // Only a lower bound, because the feed plays on while the recording runs and that length
    // varies.
    EXPECT_GT(me.seconds, 1.5);
    EXPECT_NEAR(me.frequency, 440.0, 3.0);
    EXPECT_NEAR(me.rms, 0.25 / std::numbers::sqrt2, 0.01);

    // The two tracks started close together, and the journal holds what the
    // stop measured.
    EXPECT_LT(std::abs(finished->inter_track_offset_ms), 2000);
    auto entry = journal_entry_read(folder_);
    ASSERT_TRUE(entry);
    // The journal keeps seconds and the stop reports milliseconds, so 125 ms must read back as
    // exactly 0.125.
    EXPECT_EQ(entry->inter_track_offset_seconds,
              static_cast<double>(finished->inter_track_offset_ms) / 1000.0);
}

// What one live subscription heard of each track, checked as it comes:
// every chunk of a track starts where the one before it ended.
struct HeardTracks {
    // Index 0 is the microphone's track and index 1 the others', in each of these arrays.
    std::vector<float> samples[2];
    // Where the subscription joined each track. It may lie past 0, as the recording is already
    // running by then.
    std::optional<std::uint64_t> first[2];
    std::uint64_t next[2] = {0, 0};
    bool contiguous = true;

    // Drains what is queued without waiting, so it can be called again and again. A chunk that
    // starts at 320 with 160 samples sets `next` to 480, and the following chunk of that track has
    // to start there.
    void take(LiveAudioReceiver& live) {
        while (auto chunk = live.try_receive()) {
            const int track = chunk->others ? 1 : 0;
            if (!first[track]) {
                first[track] = chunk->start_sample;
            } else if (chunk->start_sample != next[track]) {
                contiguous = false;
            }
            next[track] = chunk->start_sample + chunk->samples.size();
            samples[track].insert(samples[track].end(), chunk->samples.begin(), chunk->samples.end());
        }
    }
};

TEST_F(MeetingRecording, OneSubscriptionHearsBothTracksAsTheyAreWritten) {
    MicrophoneFeed feed(daemon(), 440.0, 0.25);
    ASSERT_TRUE(feed.open());
    auto started = meeting_recorder_start(env_, folder_, options());
    ASSERT_TRUE(started) << started.error().message();
    // Held in an optional so that the test can destroy the recorder while the subscription lives
    // on.
    std::optional<Recorder> recorder(std::move(*started));
    LiveAudioReceiver live = channel_bounded_1024(*recorder->live_subscribers());

    auto player = daemon().play(test::sine(1000.0, 0.5, 48000, 48000, 2), 48000, 2);
    ASSERT_TRUE(player) << player.error();
    auto played = player->wait_for(5s);
    ASSERT_TRUE(played && *played);
    HeardTracks heard;
    // One call to take() serves both tracks, since their chunks arrive on the same subscription.
    // The wait ends with a second of each, 16000 samples.
    ASSERT_TRUE(brund::test::wait_until([&] {
        heard.take(live);
        return heard.samples[0].size() >= 16000 && heard.samples[1].size() >= 16000;
    }));
    ASSERT_TRUE(recorder->stop());
    // The recorder and its track writers go, and the list with them: what is
    // queued still comes, then the feed ends.
    recorder.reset();
    heard.take(live);
    EXPECT_TRUE(live.disconnected());
    EXPECT_FALSE(live.receive_for(10ms));

    EXPECT_TRUE(heard.contiguous);
    const std::filesystem::path files[2] = {folder_ / "me.wav", folder_ / "others.wav"};
    for (int track = 0; track < 2; ++track) {
        SCOPED_TRACE(files[track].filename().string());
        const std::vector<float> written = track_samples(files[track]);
        ASSERT_TRUE(heard.first[track]);
        const std::uint64_t from = *heard.first[track];
        // From its first chunk on, the subscription heard the track file's
        // samples, up to the last (16-bit) step.
        ASSERT_EQ(from + heard.samples[track].size(), written.size());
        // If the first chunk started at 4800, heard sample 0 belongs to sample 4800 of the file.
        // The extra 1e-6 leaves room for float rounding.
        for (std::size_t i = 0; i < heard.samples[track].size(); ++i) {
            ASSERT_NEAR(heard.samples[track][i], written[from + i], 1.0 / 32768 + 1e-6) << i;
        }
    }
    EXPECT_NEAR(loud_tone(heard.samples[1], 0.1).frequency, 1000.0, 5.0);
    EXPECT_NEAR(loud_tone(heard.samples[0], 0.05).frequency, 440.0, 3.0);
}

TEST_F(MeetingRecording, HealthWarningsNoticeAMicrophoneThatIsSilentOrStops) {
    // The device exists from the start but gets no samples until resume().
    MicrophoneFeed feed(daemon(), 440.0, 0.25, MicrophoneFeed::Start::paused);
    ASSERT_TRUE(feed.open());
    auto recorder = meeting_recorder_start(env_, folder_, options());
    ASSERT_TRUE(recorder) << recorder.error().message();
    const std::string mic_warning(no_microphone_audio_warning);
    // Tells whether the microphone warning is up. Each look also checks that the system audio
    // warning is absent, so every poll of wait_for guards against a false alarm for the other
    // track.
    auto warned = [&] {
        const auto warnings = recorder->health_warnings();
        EXPECT_THAT(warnings, Not(Contains(std::string(no_system_audio_warning))));
        return std::find(warnings.begin(), warnings.end(), mic_warning) != warnings.end();
    };
    // Polls about every 20 ms until the warning is in the wanted state, and gives up at the limit
    // so that a missing change fails the test instead of hanging it.
    auto wait_for = [&](bool state, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (warned() != state) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };

    // No frame at all: after 3 s.
    ASSERT_TRUE(wait_for(true, 4s));
    // Measured from the recorder's own start instant. The upper bound leaves 500 ms for polling
    // and scheduling.
    const auto no_frames_after = Clock::now() - recorder->started_instant();
    EXPECT_GE(no_frames_after, 3s);
    EXPECT_LT(no_frames_after, 3500ms);
    // Shows that this was the case of no frame at all, not of a stream gone stale.
    EXPECT_EQ(recorder->mic_state()->frames(), 0u);

    feed.resume();
    ASSERT_TRUE(wait_for(false, 2s));

    // Frames that stop: 5 s after the last one.
    feed.pause();
    ASSERT_TRUE(wait_for(true, 8s));
    const auto last = recorder->mic_state()->last_buffer_at();
    ASSERT_TRUE(last);
    // The last buffer's time is the reference, not the call to pause(), because a little sound may
    // still arrive after it.
    const auto stale_after = Clock::now() - *last;
    EXPECT_GE(stale_after, 5s);
    EXPECT_LT(stale_after, 5500ms);

    // A microphone that delivers nothing keeps its read waiting; feed it so
    // the stop need not give up on the thread.
    feed.resume();
    auto finished = recorder->stop();
    ASSERT_TRUE(finished) << finished.error().message();
}

TEST_F(MeetingRecording, TheSelfTestHearsItsToneAndLeavesNothingBehind) {
    MicrophoneFeed feed(daemon(), 440.0, 0.25);
    ASSERT_TRUE(feed.open());
    int spawned = 0;
    const auto env = env_.with_spawner([&](const brund::SpawnOptions& options) {
        ++spawned;
        return brund::spawn(options);
    });
    struct Case {
        const char* name;
        SystemAudioSource source;
        double duration;
        double least_seconds;  // what the test must take at least
    };
    // The second case asks for 0.1 s but must still take at least 0.5 s, so a request that is too
    // short is lengthened.
    for (const Case c : {Case{"tone", SystemAudioSource::DefaultOutput, 1.0, 1.0},
                         Case{"system off, too short", SystemAudioSource::Off, 0.1, 0.5}}) {
        SCOPED_TRACE(c.name);
        SelfTestOptions options;
        options.audio_server = server();
        options.duration_seconds = c.duration;
        options.system_audio_source = c.source;
        const auto began = Clock::now();
        const SelfTestReport report = run_self_test(env, temp_.path(), options);
        const double took = milliseconds_since(began) / 1000.0;
        EXPECT_FALSE(report.error) << *report.error;
        EXPECT_GE(took, c.least_seconds);
        // The extra 1.5 s covers starting and stopping the recording.
        EXPECT_LT(took, c.least_seconds + 1.5);
        EXPECT_GT(report.mic_frames, 0u);
        // The feed's tone has an RMS of 0.25 / sqrt(2), about 0.177, which leaves a clear margin
        // over 0.1.
        EXPECT_GT(report.mic_peak, 0.1f);
        if (c.source == SystemAudioSource::Off) {
            EXPECT_EQ(report.system_frames, 0u);
            EXPECT_EQ(report.system_peak, 0.0f);
        } else {
            EXPECT_GT(report.system_frames, 0u);
            // The tone's RMS is 0.1 / sqrt(2).
            EXPECT_NEAR(report.system_peak, 0.0707f, 0.01f);
        }
        // Checked inside the loop, so each case proves that it removed its own folder.
        EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
    }
    // With a server given no speech program speaks.
    EXPECT_EQ(spawned, 0);
}

TEST_F(MeetingRecording, OnTheDefaultServerTheSelfTestSpeaksOrElsePlaysItsTone) {
    if (!std::filesystem::exists("/usr/bin/espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
    MicrophoneFeed feed(daemon(), 440.0, 0.25);
    // The recording's streams and the speech program find the server the
    // same way, through PULSE_SERVER.
    brund::test::ScopedEnv pulse_server("PULSE_SERVER", daemon().server().c_str());
    // An empty folder as PATH, in which no speech program can be found.
    const brund::test::TempDir no_programs;
    struct Case {
        const char* name;
        std::string path;
        bool speaks;
    };
    for (const Case& c :
         {Case{"espeak-ng", "/usr/bin:/bin", true}, Case{"no speech program", no_programs.path(), false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> started;
        const auto env = brund::Env::for_test({{"PATH", c.path},
                                               {"HOME", (daemon().folder() / "home").string()},
                                               {"XDG_RUNTIME_DIR", (daemon().folder() / "runtime").string()},
                                               {"PULSE_SERVER", daemon().server()}})
                             .with_spawner([&](const brund::SpawnOptions& options) {
                                 // Notes the program only when it really started, so a failed
                                 // attempt does not count in the case without a speech program.
                                 auto child = brund::spawn(options);
                                 if (child) started.push_back(options.program);
                                 return child;
                             });
        // audio_server stays unset, which is what sends the self-test to the default server and
        // lets it speak.
        SelfTestOptions options;
        options.duration_seconds = 2.0;
        const auto began = Clock::now();
        const SelfTestReport report = run_self_test(env, temp_.path(), options);
        EXPECT_GE(milliseconds_since(began), 2000.0);
        EXPECT_FALSE(report.error) << *report.error;
        EXPECT_GT(report.system_frames, 0u);
        if (c.speaks) {
            EXPECT_EQ(started, std::vector<std::string>{"espeak-ng"});
            // Speech has no fixed level, so it need only be audible; the tone in the other case is
            // held to its RMS of 0.0707.
            EXPECT_GT(report.system_peak, 0.01f);
        } else {
            EXPECT_TRUE(started.empty());
            EXPECT_NEAR(report.system_peak, 0.0707f, 0.01f);
        }
        EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
    }
}

TEST_F(MeetingRecording, ASelfTestThatCannotRecordReportsWhyAndLeavesNoFolder) {
    SelfTestOptions options;
    // A socket path that nothing created, so connecting fails.
    options.audio_server = "unix:" + (temp_ / "nobody-listens").string();
    options.duration_seconds = 0.5;
    const SelfTestReport report = run_self_test(env_, temp_.path(), options);
    ASSERT_TRUE(report.error);
    // The microphone's failure is what gets reported, though the output is out of reach as well.
    EXPECT_TRUE(report.error->starts_with("Microphone input is unavailable: ")) << *report.error;
    EXPECT_EQ(report.mic_frames, 0u);
    EXPECT_EQ(report.system_frames, 0u);
    EXPECT_EQ(report.mic_peak, 0.0f);
    EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
}

class RecordingWithoutMicrophone : public test::PulseDaemonSuite<false> {};

TEST_F(RecordingWithoutMicrophone, FailsAsMicrophoneUnavailableAndCleansUp) {
    brund::test::TempDir temp;
    const auto folder = temp / "new" / "rec-1";
    RecorderOptions options;
    options.audio_server = server();
    const auto began = Clock::now();
    auto recorder = meeting_recorder_start(brund::Env::for_test(), folder, std::move(options));
    const double took_ms = milliseconds_since(began);
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error().kind(), AudioError::Kind::MicrophoneUnavailable);
    EXPECT_EQ(recorder.error().message(), "Microphone input is unavailable: no input device found");
    // The recorder creates both missing levels and on failure takes back only the recording's own
    // folder, leaving the parent.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(temp / "new"));
    EXPECT_LT(took_ms, 2000.0);
}

}  // namespace
}  // namespace norv

/*
 * Tests the capture loop, and the thread that runs it, by playing scripted devices into a real
 * track writer and a WAV file in a temporary folder. Most loop tests call capture_stream_loop on
 * the test's own thread, so the whole result is ready when the call returns; the thread tests go
 * through capture_thread_spawn and finish(). The script is the shared state: it holds the opens to
 * play, the stop flag and the counters a test polls before it raises that flag. Results are
 * checked from several sides: the start channel's reply, the returned TrackSummary, the log lines
 * and the finished file.
 */
#include "norv-audio/capture_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/temp_dir.h"
#include "capture_fakes.h"
#include "norv-audio/wav.h"

namespace norv {
namespace {

using brund::LogLevel;
using std::chrono::milliseconds;
using test::Buffer;
using test::Clock;
using test::Fail;
using test::Hang;
using test::OpenStream;
using test::Reopen;
using test::SetStop;
using test::Throw;

// A capture source played from a script, with the track it writes.
struct Source {
    // Members are destroyed in reverse order, so the folder, declared first, is removed after
    // everything below it is gone.
    brund::test::TempDir dir;
    test::LogCapture log;
    std::shared_ptr<test::Script> script = std::make_shared<test::Script>();
    std::shared_ptr<TrackState> state = std::make_shared<TrackState>();
    std::shared_ptr<LevelMeter> meter = std::make_shared<LevelMeter>();
    std::shared_ptr<LiveAudioSubscriberList> live = std::make_shared<LiveAudioSubscriberList>();
    std::filesystem::path path = dir / "me.wav";

    // Queues the results of successive opens, in the order the loop is to meet them. The lock is
    // taken because the opener can run on a capture thread.
    void opens(std::vector<test::Open> opens) {
        std::lock_guard lock(script->mutex);
        for (auto& open : opens) script->opens.push_back(std::move(open));
    }
    // Each call creates the WAV at the same path, so a test takes one writer, either here or
    // through context(). The meter, state and subscriber list are shared with the writer, not
    // handed over.
    TrackWriter writer() {
        auto wav = WavTrackWriter::create(path, track_sample_rate);
        EXPECT_TRUE(wav);
        return TrackWriter(log.env(), std::move(*wav), TrackKind::Me, GapFill::On, meter, state, live);
    }
    // The loop gets the script's own stop flag. That lets a SetStop step end the loop from inside
    // a stream, which the tests that run the loop on their own thread depend on to return at all.
    CaptureThreadContext context(std::optional<CaptureStartSender> start_reply) {
        return CaptureThreadContext{log.env(), std::make_shared<SharedTrackWriter>(writer()),
                                    std::move(start_reply), script->stop_flag, test::scripted_opener(script)};
    }
    // The capture loop's own lines, in order.
    std::vector<std::string> capture_lines() const { return log.starting_with("capture "); }
};

// `count` buffers of 20 ms at 16 kHz, stamped back to back from `start`.
std::vector<test::Step> buffers(std::size_t count, double start) {
    // 320 samples at 16 kHz last 20 ms, so a stream that is to follow without a gap must start at
    // start + count * 0.02: three buffers from 0.0 are followed at 0.06.
    return test::sine_buffers(count, 320, 16000, 1, start);
}

// Appends the step that ends a stream's script, such as a failure, a stop or a hang, after its
// audio.
std::vector<test::Step> then(std::vector<test::Step> steps, test::Step last) {
    steps.push_back(std::move(last));
    return steps;
}

// The start channel's answer as text: "opened: {description}", "error:
// {message}", "closed" or "timed out".
std::string reply_of(CaptureStartReceiver& receiver, milliseconds limit = milliseconds(0)) {
    // The default limit of zero suits tests where the loop has already returned, since a reply is
    // then waiting or will not come. The outer result says whether there was a reply, the inner
    // one whether the open worked.
    auto reply = receiver.receive_for(limit);
    if (!reply) return reply.error() == CaptureStartMissing::Closed ? "closed" : "timed out";
    if (!*reply) return "error: " + reply->error().message();
    return "opened: " + **reply;
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// ---- the loop ----------------------------------------------------------------------

TEST(CaptureStreamLoop, StopBeforeTheStartOpensNothing) {
    Source source;
    // The flag is up before the loop runs, so the queue of opens can stay empty. The sender is
    // dropped unused, which the receiver sees as "closed" rather than as a timeout.
    source.script->stop_flag->store(true);
    auto [sender, receiver] = capture_start_channel();
    const TrackSummary summary = capture_stream_loop(source.context(std::move(sender)));

    EXPECT_EQ(reply_of(receiver, milliseconds(1000)), "closed");
    EXPECT_EQ(source.script->open_count(), 0);
    EXPECT_EQ(summary, TrackSummary{});
    // The file is still a finished WAV: a header with no samples after it.
    EXPECT_EQ(std::filesystem::file_size(source.path), wav_header_bytes);
}

TEST(CaptureStreamLoop, FirstOpenFailingEndsTheLoopAndTellsTheStarter) {
    Source source;
    // Only a failure of the first open is final. Once a stream has been open, a failed open is
    // retried, as the next test shows.
    source.opens({AudioError::microphone_unavailable("no input device")});
    auto [sender, receiver] = capture_start_channel();
    const TrackSummary summary = capture_stream_loop(source.context(std::move(sender)));

    const std::string text = "Microphone input is unavailable: no input device";
    EXPECT_EQ(reply_of(receiver), "error: " + text);
    EXPECT_EQ(source.script->open_count(), 1);
    // The starter and the summary get the same text, while the loop logs no line of its own for
    // this case.
    EXPECT_EQ(summary.warnings, std::vector<std::string>{text});
    EXPECT_TRUE(source.capture_lines().empty());
}

TEST(CaptureStreamLoop, LostDeviceIsReopenedUntilItReturnsAndTheGapIsFilled) {
    Source source;
    // The first stream covers 1.0 s to 1.1 s on the device clock, the second starts at 4.0 s. The
    // gap follows from these stamps, not from the real time the reopening takes.
    source.opens({
        OpenStream{"device A", then(buffers(5, 1.0), Fail{"read failed: device gone"})},
        AudioError::microphone_unavailable("unplugged"),
        AudioError::microphone_unavailable("unplugged"),
        OpenStream{"device A again", then(buffers(5, 4.0), SetStop{})},
    });
    auto [sender, receiver] = capture_start_channel();
    const TrackSummary summary = capture_stream_loop(source.context(std::move(sender)));

    const std::string failed = "Audio backend error: read failed: device gone";
    const std::string unplugged = "Microphone input is unavailable: unplugged";
    EXPECT_EQ(source.capture_lines(), (std::vector<std::string>{
                                          "capture opened: device A",
                                          "capture stream failed: " + failed,
                                          "capture reopen failed: " + unplugged,
                                          "capture reopen failed: " + unplugged,
                                          "capture opened: device A again",
                                      }));
    // Losing the stream is logged as an error, and each failed reopen as a warning.
    EXPECT_EQ(source.log.messages(LogLevel::Error),
              std::vector<std::string>{"capture stream failed: " + failed});
    EXPECT_EQ(source.log.messages(LogLevel::Warn).size(), 2u);
    // The log repeats "unplugged" for both attempts, but the summary lists a repeated warning
    // once.
    EXPECT_EQ(summary.warnings, (std::vector<std::string>{failed, unplugged}));

    // 0.5 s after the failure, then one attempt a second.
    const auto opened = source.script->open_times();
    // The size is asserted first because the lines below index into the vector.
    ASSERT_EQ(opened.size(), 4u);
    // Measured from open to open, so it includes playing the first script; the tolerance of 0.25 s
    // leaves room for that and for a busy machine.
    EXPECT_NEAR(seconds_between(opened[0], opened[1]), 0.5, 0.25);
    EXPECT_NEAR(seconds_between(opened[1], opened[2]), 1.0, 0.25);
    EXPECT_NEAR(seconds_between(opened[2], opened[3]), 1.0, 0.25);

    // One track: 2.9 s of silence between the two streams' audio.
    EXPECT_EQ(source.log.starting_with("me capture gap"),
              std::vector<std::string>{"me capture gap of 2.90s — filling 2.90s with silence (AU-3)"});
    // frames counts what the device delivered, samples_written also the silence: 2.9 s * 16000 =
    // 46400 samples on top of 10 * 320 = 3200.
    EXPECT_EQ(summary.frames, 10u * 320u);
    EXPECT_EQ(summary.samples_written, 10u * 320u + 46400u);
    // The starter is answered once, by the first open; the later one does not change the reply.
    EXPECT_EQ(reply_of(receiver), "opened: device A");
}

TEST(CaptureStreamLoop, ReopenRequestOpensTheNextStreamAtOnce) {
    Source source;
    // The second stream starts at 0.06 s, just where three buffers of 20 ms end, so no silence is
    // added and the samples come to exactly 6 * 320.
    source.opens({
        OpenStream{"output one", then(buffers(3, 0.0), Reopen{"default output changed to two"})},
        OpenStream{"output two", then(buffers(3, 0.06), SetStop{})},
    });
    auto [sender, receiver] = capture_start_channel();
    const TrackSummary summary = capture_stream_loop(source.context(std::move(sender)));

    EXPECT_EQ(source.capture_lines(), (std::vector<std::string>{
                                          "capture opened: output one",
                                          "capture stream reopening: default output changed to two",
                                          "capture opened: output two",
                                      }));
    const auto opened = source.script->open_times();
    ASSERT_EQ(opened.size(), 2u);
    // The bound is below the 0.5 s wait that follows a failure, so a requested reopen that took
    // the failure path would be caught here.
    EXPECT_LT(seconds_between(opened[0], opened[1]), 0.2);
    // A requested reopen is not a fault and leaves no warning in the summary.
    EXPECT_TRUE(summary.warnings.empty());
    EXPECT_EQ(summary.samples_written, 6u * 320u);
    EXPECT_EQ(source.script->live_streams.load(), 0);
}

TEST(CaptureStreamLoop, StarterThatStoppedWaitingDoesNotStopTheCapture) {
    Source source;
    source.opens({OpenStream{"device A", then(buffers(4, 0.0), SetStop{})}});
    // The receiver is moved into a scope that ends before the loop starts, so the reply to the
    // successful open has nobody to take it.
    auto [sender, receiver] = capture_start_channel();
    { auto gone = std::move(receiver); }
    const TrackSummary summary = capture_stream_loop(source.context(std::move(sender)));

    EXPECT_EQ(source.capture_lines(), std::vector<std::string>{"capture opened: device A"});
    EXPECT_EQ(summary.frames, 4u * 320u);
}

TEST(CaptureStreamLoop, StopDuringAReopenWaitEndsTheLoopPromptly) {
    Source source;
    // The stream fails with its first step, and no further open is queued, so the reopen about 0.5
    // s later fails too.
    source.opens({OpenStream{"device A", {Fail{"read failed: gone"}}}});
    auto [sender, receiver] = capture_start_channel();
    std::optional<TrackSummary> summary;
    Clock::time_point ended;
    // The loop needs its own thread here, because the test must raise the flag while the loop is
    // waiting. The lambda is mutable so that the context can be moved out of it.
    std::thread loop([&, context = source.context(std::move(sender))]() mutable {
        summary = capture_stream_loop(std::move(context));
        ended = Clock::now();
    });
    // The first reopen failed: the loop waits a second before the next.
    ASSERT_TRUE(test::eventually([&] { return source.script->open_count() == 2; }));
    // Lets the loop get from the failed open into its one-second wait before the stop is raised.
    std::this_thread::sleep_for(milliseconds(100));
    const auto stopped_at = Clock::now();
    source.script->stop_flag->store(true);
    // The join comes before summary and ended are read, since the loop's thread writes both.
    loop.join();

    // About 0.9 s of the wait was left, so ending within 0.1 s shows that the wait itself watches
    // the flag.
    EXPECT_LT(seconds_between(stopped_at, ended), 0.1);
    EXPECT_EQ(source.script->open_count(), 2);
    ASSERT_TRUE(summary);
}

TEST(SleepUnlessStopped, ReturnsAtOnceWhenStoppedAndAfterTheDurationOtherwise) {
    std::atomic<bool> stop{true};
    auto start = Clock::now();
    // True means the sleep was cut short by a stop, false that the full duration passed.
    EXPECT_TRUE(sleep_unless_stopped(stop, std::chrono::seconds(5)));
    EXPECT_LT(seconds_between(start, Clock::now()), 0.005);

    stop = false;
    start = Clock::now();
    EXPECT_FALSE(sleep_unless_stopped(stop, milliseconds(50)));
    const double slept = seconds_between(start, Clock::now());
    EXPECT_GE(slept, 0.05);
    EXPECT_LT(slept, 0.09);
}

// ---- threads -------------------------------------------------------------------------

TEST(CaptureThread, ThreadThatEndsPromptlyIsJoinedWithoutTheLongWait) {
    Source source;
    source.opens({OpenStream{"monitor", buffers(10, 0.0)}});
    auto [sender, receiver] = capture_start_channel();
    auto thread = capture_thread_spawn(source.log.env(), "system", test::scripted_opener(source.script),
                                       source.writer(), source.script->stop_flag, std::move(sender));
    ASSERT_TRUE(thread) << thread.error().message();
    EXPECT_EQ(thread->name(), "norv-capture-system");
    EXPECT_EQ(reply_of(receiver, capture_start_limit), "opened: monitor");
    // Waits until all ten buffers are in before stopping; a stop raised sooner could leave fewer
    // than the 3200 samples expected below.
    ASSERT_TRUE(test::eventually([&] { return source.script->buffers.load() == 10; }));

    source.script->stop_flag->store(true);
    const auto start = Clock::now();
    const TrackSummary summary = std::move(*thread).finish();
    // Well below the stop limit and below a reopen's wait, with room for a loaded machine.
    EXPECT_LT(seconds_between(start, Clock::now()), std::chrono::duration<double>(reopen_retry_wait).count());
    EXPECT_EQ(summary.frames, 3200u);
    EXPECT_EQ(summary.samples_written, 3200u);
    EXPECT_EQ(test::read_track(source.path).size(), 3200u);
    {
        // The OS name is cut to Linux's 15 bytes.
        std::lock_guard lock(source.script->mutex);
        EXPECT_EQ(source.script->opener_thread_name, "norv-capture-sy");
    }
}

TEST(CaptureThread, FailureInsideTheThreadBecomesTheEmptySummaryAndAFinishedFile) {
    Source source;
    source.opens({OpenStream{"device A", then(buffers(5, 0.0), Throw{})}});
    auto [sender, receiver] = capture_start_channel();
    auto thread = capture_thread_spawn(source.log.env(), "mic", test::scripted_opener(source.script),
                                       source.writer(), source.script->stop_flag, std::move(sender));
    ASSERT_TRUE(thread);
    // The thread must have ended by itself before the stop is raised, so that the result comes
    // from the exception and not from a normal stop.
    ASSERT_TRUE(test::eventually([&] { return thread->finished(); }));
    source.script->stop_flag->store(true);
    const TrackSummary summary = std::move(*thread).finish();

    // The frames stay at zero although audio was written: a crashed thread yields an otherwise
    // empty summary with one warning.
    TrackSummary expected;
    expected.warnings = {std::string(device_stopped_responding)};
    EXPECT_EQ(summary, expected);
    EXPECT_EQ(source.log.messages(LogLevel::Error),
              (std::vector<std::string>{"norv-capture-mic failed: scripted failure",
                                        "capture thread crashed or hung"}));
    // The five buffers before the exception are kept, and the file can be read as a complete
    // track.
    EXPECT_EQ(test::read_track(source.path).size(), 5u * 320u);
    EXPECT_EQ(source.script->live_streams.load(), 0);
}

TEST(CaptureThread, HungThreadIsGivenUpAfterFiveSecondsAndItsTrackNoLongerChanges) {
    Source source;
    // Stamped 0.2 s, where the ten buffers of 20 ms end, so this buffer would simply extend the
    // track if the writer still took it.
    Buffer late{test::sine(440, 0.5, 320, 16000), 1, 16000, 0.2};
    source.opens({OpenStream{"device A", then(buffers(10, 0.0), Hang{milliseconds(10'000), late})}});
    auto [sender, receiver] = capture_start_channel();
    auto thread = capture_thread_spawn(source.log.env(), "mic", test::scripted_opener(source.script),
                                       source.writer(), source.script->stop_flag, std::move(sender));
    ASSERT_TRUE(thread);
    ASSERT_EQ(reply_of(receiver, capture_start_limit), "opened: device A");
    ASSERT_TRUE(test::eventually([&] { return source.script->buffers.load() == 10; }));

    source.script->stop_flag->store(true);
    const auto start = Clock::now();
    const TrackSummary summary = std::move(*thread).finish();
    const double waited = seconds_between(start, Clock::now());

    // The lower bound shows that finish() gives the thread its full five seconds, the upper one
    // that it does not wait for the ten-second hang.
    EXPECT_GE(waited, 5.0);
    EXPECT_LT(waited, 6.0);
    TrackSummary expected;
    expected.warnings = {std::string(device_stopped_responding)};
    EXPECT_EQ(summary, expected);
    EXPECT_EQ(source.log.messages(LogLevel::Error),
              (std::vector<std::string>{"capture thread did not stop within 5s",
                                        "capture thread crashed or hung"}));

    // The file was finished when the stop gave up: a complete track.
    const std::string finished = brund::test::read_file(source.path);
    EXPECT_EQ(test::read_track(source.path).size(), 3200u);

    // The device wakes up and delivers once more; the thread then ends.
    source.script->release();
    ASSERT_TRUE(test::eventually([&] { return source.script->live_streams.load() == 0; }));
    // The eleventh buffer did arrive, so the unchanged file below means it was refused, not that
    // it was lost on the way.
    EXPECT_EQ(source.script->buffers.load(), 11);
    EXPECT_EQ(brund::test::read_file(source.path), finished);
    // The thread's last references go with it.
    ASSERT_TRUE(test::eventually([&] { return source.script.use_count() == 1; }));
}

TEST(CaptureThread, ThreadThatCannotStartIsAnIoErrorAndReleasesWhatItWasGiven) {
    Source source;
    // The starter drops the thread's function without running it, so what that function holds must
    // be let go by destruction alone.
    const brund::Env env = source.log.env().with_thread_starter(
        [](std::string_view, std::function<void()>) -> std::expected<std::thread, std::error_code> {
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    auto [sender, receiver] = capture_start_channel();
    auto thread = capture_thread_spawn(env, "mic", test::scripted_opener(source.script), source.writer(),
                                       source.script->stop_flag, std::move(sender));

    ASSERT_FALSE(thread);
    EXPECT_EQ(thread.error().kind(), AudioError::Kind::Io);
    EXPECT_EQ(thread.error().message(), "I/O error: Resource temporarily unavailable (os error 11)");
    // The sender is gone, so a starter learns of the failure at once instead of waiting for its
    // time limit.
    EXPECT_EQ(reply_of(receiver), "closed");
    // One reference is left, the one in source: neither the opener nor the function kept the
    // script alive.
    EXPECT_EQ(source.script.use_count(), 1);
    EXPECT_EQ(test::read_track(source.path).size(), 0u);
}

}  // namespace
}  // namespace norv

/*
 * Runs microphone recorders against a scripted microphone and checks the file, outcome, log lines
 * and levels they leave behind. A test queues what each open of the microphone gives, either a
 * stream with its buffers or an error, and then starts a quick note or a dictation in a temporary
 * folder. Recording goes on in a thread of its own, so the tests that count frames wait until the
 * script has handed out its buffers before they stop or drop the recorder.
 */
#include "norv-audio/mic_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"
#include "capture_fakes.h"

namespace norv {
namespace {

using brund::LogLevel;
using std::chrono::milliseconds;
using test::Fail;
using test::OpenStream;

// Each buffer lasts a fiftieth of a second, which is 320 frames at 16000 Hz and 960 at 48000 Hz;
// the frame counts expected below are multiples of these.
std::vector<test::Step> buffers(std::size_t count, std::uint32_t rate = 16000, std::size_t channels = 1) {
    return test::sine_buffers(count, rate / 50, rate, channels, 0.0);
}

// A quick-note folder and a scripted microphone.
struct Note {
    // Must stay the first member: folder and path are built from it, and it is destroyed after the
    // others.
    brund::test::TempDir dir;
    test::LogCapture log;
    std::shared_ptr<test::Script> script = std::make_shared<test::Script>();
    std::filesystem::path folder = dir / "note-1";
    std::filesystem::path path = folder / "note.wav";

    // Appends to the queue under the script's mutex, because the script is shared with the opener
    // that a recorder uses.
    void opens(std::vector<test::Open> opens) {
        std::lock_guard lock(script->mutex);
        for (auto& open : opens) script->opens.push_back(std::move(open));
    }
    MicRecorderOptions options() { return MicRecorderOptions{{}, {}, test::scripted_opener(script)}; }
    AudioResult<QuickNoteRecorder> start(std::shared_ptr<const LevelCallback> callback = nullptr) {
        return quick_note_recorder_start(log.env(), folder, options(), std::move(callback));
    }
};

TEST(MicRecorder, NoteThatExistsIsRefusedAndLeftAlone) {
    Note note;
    std::filesystem::create_directories(note.folder);
    brund::test::write_file(note.path, "earlier note");
    auto recorder = note.start();

    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error().kind(), AudioError::Kind::Io);
    EXPECT_EQ(recorder.error().message(), "I/O error: " + note.path.string() + " already exists");
    EXPECT_EQ(brund::test::read_file(note.path), "earlier note");
    // The existing file is noticed before the microphone is opened, so a refused note does not
    // touch the device.
    EXPECT_EQ(note.script->open_count(), 0);
}

TEST(MicRecorder, MicrophoneThatDoesNotOpenLeavesNoFile) {
    struct Case {
        const char* what;
        AudioError error;
        std::string message;
    };
    // Both errors must arrive as MicrophoneUnavailable. The first keeps its message, while the
    // backend error is wrapped, so its own prefix follows the microphone's.
    const std::vector<Case> cases = {
        {"microphone missing", AudioError::microphone_unavailable("no input device"),
         "Microphone input is unavailable: no input device"},
        {"sound server refusing", AudioError::backend("connection refused"),
         "Microphone input is unavailable: Audio backend error: connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Note note;
        note.opens({c.error});
        auto recorder = note.start();
        ASSERT_FALSE(recorder);
        EXPECT_EQ(recorder.error().kind(), AudioError::Kind::MicrophoneUnavailable);
        EXPECT_EQ(recorder.error().message(), c.message);
        EXPECT_FALSE(std::filesystem::exists(note.path));
        // Only the file must be absent; the folder that the start created stays.
        EXPECT_TRUE(std::filesystem::is_directory(note.folder));
    }
}

TEST(MicRecorder, ThreadThatCannotStartRemovesItsFileSoTheSameNoteCanBeRetried) {
    Note note;
    // With this environment no thread can be started, so the start fails after the file's path has
    // been settled but before anything is recorded.
    const brund::Env refusing = note.log.env().with_thread_starter(
        [](std::string_view, std::function<void()>) -> std::expected<std::thread, std::error_code> {
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    auto refused = quick_note_recorder_start(refusing, note.folder, note.options(), nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AudioError::Kind::Io);
    EXPECT_FALSE(std::filesystem::exists(note.path));

    // The retry takes the same path, and a file left by the refused start would make it fail as
    // already existing.
    note.opens({OpenStream{"microphone", buffers(5)}});
    auto retried = note.start();
    ASSERT_TRUE(retried) << retried.error().message();
    ASSERT_TRUE(test::eventually([&] { return note.script->buffers.load() == 5; }));
    EXPECT_EQ(retried->stop().frames, 5u * 320u);
}

TEST(MicRecorder, StopRightAfterTheStartIsAnEmptyNoteWithoutError) {
    Note note;
    note.opens({OpenStream{"microphone", {}}});
    auto recorder = note.start();
    ASSERT_TRUE(recorder) << recorder.error().message();
    const QuickNoteOutcome outcome = recorder->stop();

    EXPECT_EQ(outcome.path, note.path);
    EXPECT_EQ(outcome.frames, 0u);
    EXPECT_FALSE(outcome.warning);
    EXPECT_EQ(test::read_track(note.path).size(), 0u);
    // Compares the whole list, so a second line from the recorder would fail as well.
    EXPECT_EQ(note.log.starting_with("QuickNoteRecorder"),
              std::vector<std::string>{"QuickNoteRecorder stopped: 0 frames"});

    // A second stop has nothing left to stop.
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(recorder->stop().frames, 0u);
}

TEST(MicRecorder, RecordsTheMicrophoneAndShowsItsLevel) {
    Note note;
    note.opens({OpenStream{"microphone", buffers(25, 48000, 2)}});
    struct Levels {
        std::mutex mutex;
        float mic = 0;
        // Starts at a value other than the expected 0, so the check at the end also proves that
        // the callback ran.
        float system = -1;
    };
    auto levels = std::make_shared<Levels>();
    auto callback = std::make_shared<const LevelCallback>([levels](float mic, float system) {
        std::lock_guard lock(levels->mutex);
        // Keeps the highest level, since a later call may report a lower one.
        levels->mic = std::max(levels->mic, mic);
        levels->system = system;
    });
    auto recorder = note.start(callback);
    ASSERT_TRUE(recorder) << recorder.error().message();
    ASSERT_TRUE(test::eventually([&] { return note.script->buffers.load() == 25; }));
    const QuickNoteOutcome outcome = recorder->stop();

    // Frames are counted at the microphone's rate, 25 * 960 = 24000, while the file is at 16000 Hz
    // and so holds 24000 / 3 = 8000 samples.
    EXPECT_EQ(outcome.frames, 25u * 960u);
    const auto samples = test::read_track(note.path);
    EXPECT_EQ(samples.size(), 8000u);
    // Leaves out 400 samples, or 25 ms, at each end so that edge effects of the rate change do not
    // count. A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
    EXPECT_NEAR(test::rms(std::span(samples).subspan(400, 7200)), 0.354, 0.01);
    std::lock_guard lock(levels->mutex);
    EXPECT_EQ(levels->mic, 1.0f);  // 0.354 RMS is well above -12 dBFS after the microphone gain
    EXPECT_EQ(levels->system, 0.0f);
}

TEST(MicRecorder, FirstWarningOfTheTrackReachesTheOutcome) {
    Note note;
    // One buffer and a failed read, then a failed open, then a stream that stays silent: two
    // warnings, of which the outcome carries the earlier.
    note.opens({
        OpenStream{"microphone", {buffers(3)[0], Fail{"read failed: device gone"}}},
        AudioError::microphone_unavailable("unplugged"),
        OpenStream{"microphone", {}},
    });
    auto recorder = note.start();
    ASSERT_TRUE(recorder) << recorder.error().message();
    // The third open happens only after both failures, so stopping now cannot cut off the second
    // warning.
    ASSERT_TRUE(test::eventually([&] { return note.script->open_count() == 3; }));
    const QuickNoteOutcome outcome = recorder->stop();

    EXPECT_EQ(outcome.warning, "Audio backend error: read failed: device gone");
    EXPECT_EQ(recorder->state()->health_warnings().size(), 2u);
}

TEST(MicRecorder, DroppedRecorderEndsItsThreadAndFinishesItsFile) {
    Note note;
    note.opens({OpenStream{"microphone", buffers(10)}});
    {
        auto recorder = note.start();
        ASSERT_TRUE(recorder) << recorder.error().message();
        ASSERT_TRUE(test::eventually([&] { return note.script->buffers.load() == 10; }));
    }
    // Nothing waits here, so the destructor itself must have closed the stream, finished the file
    // and logged the same line as a stop.
    EXPECT_EQ(note.script->live_streams.load(), 0);
    EXPECT_EQ(test::read_track(note.path).size(), 3200u);
    EXPECT_EQ(note.log.starting_with("QuickNoteRecorder"),
              std::vector<std::string>{"QuickNoteRecorder stopped: 3200 frames"});
}

TEST(MicRecorder, DictationHearsEveryChunkFromTheFirstOne) {
    Note note;
    note.opens({OpenStream{"microphone", buffers(50, 48000, 2)}});
    const auto path = note.dir / "dictation.wav";
    auto started = dictation_recorder_start(note.log.env(), path, note.options(), nullptr);
    ASSERT_TRUE(started) << started.error().message();
    auto& [recorder, live] = *started;
    ASSERT_TRUE(test::eventually([&] { return note.script->buffers.load() == 50; }));
    (void)recorder.stop();

    std::vector<float> heard;
    // The chunks are read only after the stop, so the receiver must have kept them all. Each must
    // start where the previous one ended, which rules out gaps, overlaps and a lost beginning.
    while (auto chunk = live.try_receive()) {
        EXPECT_EQ(chunk->start_sample, heard.size());
        EXPECT_FALSE(chunk->others);
        heard.insert(heard.end(), chunk->samples.begin(), chunk->samples.end());
    }
    EXPECT_TRUE(live.disconnected());
    const auto written = test::read_track(path);
    ASSERT_EQ(heard.size(), written.size());
    ASSERT_EQ(written.size(), 16000u);
    // Allows one step of a 16-bit sample, the precision lost by writing the file.
    for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_NEAR(heard[i], written[i], 1.0 / 32768) << i;
}

}  // namespace
}  // namespace norv

/*
 * Drives the recorder from start to stop with sine streams in place of sound devices, and checks
 * the tracks, the journal and the warnings it leaves. A FakeStream delivers buffers in real time
 * with stamps on the capture clock, so tests wait for frame counts with wait_until instead of
 * fixed sleeps. The fixture supplies a fresh folder and an Env whose log lines go to a LogBook.
 * Around these runs stand direct tests of the health rules, the track offset, the removal of
 * recording files and the journal's offset update.
 */
#include "norv-audio/meeting_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "norv-audio/journal.h"
#include "norv-audio/recording_lock.h"
#include "norv-audio/recovery.h"
#include "norv-audio/wav.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using brund::test::wait_until;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- the health rules ----------------------------------------------------------

struct HealthCase {
    const char* name;
    HealthSnapshot snapshot;
    // In the order the warnings must come: system, microphone, meeting app.
    std::vector<std::string_view> expected;
};

// Breaks none of the rules, whatever the elapsed time, so a case's warnings come from its own
// change alone.
HealthSnapshot healthy(Clock::duration elapsed) {
    HealthSnapshot s;
    s.elapsed = elapsed;
    s.mic_last_buffer_age = 20ms;
    s.system_last_buffer_age = 20ms;
    s.mic_frames = 48000;
    s.system_frames = 48000;
    s.mic_peak = 0.1f;
    s.system_peak = 0.1f;
    s.has_system_track = true;
    return s;
}

// Takes the snapshot by value: the change lands in a copy, and cases stay independent.
template <class Change>
HealthSnapshot with(HealthSnapshot s, Change change) {
    change(s);
    return s;
}

TEST(AudioHealthWarnings, FollowTheRulesInWholeSeconds) {
    const auto system = no_system_audio_warning;
    const auto mic = no_microphone_audio_warning;
    const auto app_only = meeting_app_only_unavailable_warning;
    // A system track with zero peak is warned about after 1 s if no frames came, and after 20 s if
    // frames came but were silent. A microphone gets 3 s to deliver its first frames and no
    // warning for silence. On either track a last buffer 5 s old counts as stalled, while one of
    // 4.9 s still passes.
    const HealthCase cases[] = {
        {"healthy", healthy(60s), {}},
        {"silent system before 1 s",
         with(healthy(999ms), [](auto& s) { s.system_peak = 0, s.system_frames = 0; }),
         {}},
        {"system without frames after 1 s",
         with(healthy(1s), [](auto& s) { s.system_peak = 0, s.system_frames = 0; }),
         {system}},
        {"silent system with frames at 19.9 s",
         with(healthy(19900ms), [](auto& s) { s.system_peak = 0; }),
         {}},
        {"silent system with frames at 20 s",
         with(healthy(20s), [](auto& s) { s.system_peak = 0; }),
         {system}},
        {"NaN system peak is not silence",
         with(healthy(30s),
              [](auto& s) {
                  // NaN compares unequal to 0, so this peak does not count as silence, even with
                  // no frames and 30 s gone.
                  s.system_peak = std::numeric_limits<float>::quiet_NaN();
                  s.system_frames = 0;
              }),
         {}},
        {"system buffer 4.9 s old",
         with(healthy(60s), [](auto& s) { s.system_last_buffer_age = 4900ms; }),
         {}},
        {"system buffer 5 s old",
         with(healthy(60s), [](auto& s) { s.system_last_buffer_age = 5s; }),
         {system}},
        {"no system track",
         with(healthy(60s),
              [](auto& s) {
                  // Silence and missing frames at 60 s would raise the warning if there were a
                  // system track.
                  s.has_system_track = false;
                  s.system_peak = 0;
                  s.system_frames = 0;
                  s.system_last_buffer_age.reset();
              }),
         {}},
        {"mic without frames at 2.9 s",
         with(healthy(2900ms), [](auto& s) { s.mic_frames = 0, s.mic_last_buffer_age.reset(); }),
         {}},
        {"mic without frames at 3 s",
         with(healthy(3s), [](auto& s) { s.mic_frames = 0, s.mic_last_buffer_age.reset(); }),
         {mic}},
        {"mic buffer 5 s old", with(healthy(60s), [](auto& s) { s.mic_last_buffer_age = 5s; }), {mic}},
        {"silent mic with frames", with(healthy(60s), [](auto& s) { s.mic_peak = 0; }), {}},
        {"both, system first",
         with(healthy(60s),
              [](auto& s) {
                  s.mic_last_buffer_age = 7s;
                  s.system_last_buffer_age = 6s;
              }),
         {system, mic}},
        {"meeting app only, last",
         with(healthy(60s),
              [](auto& s) { s.meeting_app_only_substituted = true, s.mic_last_buffer_age = 9s; }),
         {mic, app_only}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> expected(c.expected.begin(), c.expected.end());
        EXPECT_EQ(audio_health_warnings(c.snapshot), expected);
    }
}

TEST(TrackOffset, RoundsHalfAwayFromZeroAndSaturates) {
    struct Case {
        double system, mic;
        std::int64_t ms;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The offset is the system stamp less the microphone's, in milliseconds. 0.0025 s is 2.5 ms
    // and becomes 3, its negative -3. NaN and infinity give 0. 1e300 s goes to the limit of the
    // 64-bit range, because converting an out-of-range double to an integer is undefined.
    const Case cases[] = {
        {10.25, 10.0, 250},
        {10.0, 10.25, -250},
        {0.0025, 0.0, 3},
        {0.0, 0.0025, -3},
        {nan, 1.0, 0},
        {inf, 1.0, 0},
        {1e300, 0.0, std::numeric_limits<std::int64_t>::max()},
        {-1e300, 0.0, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(track_offset_ms(c.system, c.mic), c.ms) << c.system << " - " << c.mic;
    }
}

// ---- recordings from streams of the test's own ----------------------------------

// Collects log lines from every thread; a thread may log after the test.
class LogBook {
public:
    brund::Env env() {
        // The sink owns a share of the lines, not a pointer to this object, so a late log call
        // still finds them after the LogBook is gone.
        return brund::Env::for_test().with_log_sink([lines = lines_](const brund::LogEvent& event) {
            std::lock_guard lock(lines->mutex);
            lines->events.push_back(event);
        });
    }
    // Matches any part of the message, and may be called while the recorder's threads are still
    // logging.
    bool has(brund::LogLevel level, std::string_view text) const {
        std::lock_guard lock(lines_->mutex);
        for (const auto& e : lines_->events) {
            if (e.level == level && e.message.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<brund::LogEvent> events;
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

struct FakeSource {
    double frequency = 440.0;
    // The peak of the sine; its RMS is this over the square root of two, 0.212 for 0.3.
    float amplitude = 0.3f;
    std::uint32_t rate = 48000;
    std::size_t channels = 2;
    // Added to every stamp: a track that starts this much later.
    double stamp_shift = 0.0;
    // Buffers after which the stream goes quiet (reads deliver nothing).
    std::size_t buffers = std::numeric_limits<std::size_t>::max();
    // The capture time of the first frame; none: when the first read ends,
    // less one buffer.
    std::optional<double> origin = std::nullopt;
};

// Delivers 20 ms buffers of a sine in real time, stamped on the capture
// clock.
class FakeStream : public CaptureStream {
public:
    explicit FakeStream(FakeSource source) : source_(source) {}

    // Sleeps until its deadline, then calls back on the calling thread with one buffer. Deadlines
    // move by 20 ms from the last deadline, not from now, so a slow callback does not slow the
    // stream over time; a late reader catches up.
    AudioResult<ReopenReason> read(const CaptureCallback& callback) override {
        const std::size_t frames = source_.rate / 50;
        if (!next_) next_ = Clock::now();
        *next_ += 20ms;
        std::this_thread::sleep_until(*next_);
        // Checked after the sleep, so a stream that has gone quiet still takes 20 ms a read and
        // does not make the reader spin.
        if (delivered_ >= source_.buffers) return ReopenReason{};
        std::vector<float> samples(frames * source_.channels);
        for (std::size_t i = 0; i < frames; ++i) {
            // Time counts from the stream's first frame, so the sine runs on without a jump
            // between buffers.
            const double t = static_cast<double>(position_ + i) / source_.rate;
            const auto value = static_cast<float>(source_.amplitude *
                                                  std::sin(2 * std::numbers::pi * source_.frequency * t));
            for (std::size_t c = 0; c < source_.channels; ++c) samples[i * source_.channels + c] = value;
        }
        position_ += frames;
        ++delivered_;
        CaptureBuffer buffer;
        // Set once. Later stamps follow from the frame count and stay evenly spaced however late a
        // read wakes up.
        if (!source_.origin) source_.origin = capture_clock_now() - 0.02;
        // position_ already points past this buffer; taking the frames off again gives its first
        // frame. The third buffer starts 1920 / 48000 = 0.04 s after the origin.
        buffer.start =
            *source_.origin + static_cast<double>(position_ - frames) / source_.rate + source_.stamp_shift;
        buffer.samples = samples;
        buffer.channels = source_.channels;
        buffer.rate = source_.rate;
        callback(buffer);
        return ReopenReason{};
    }
    // to_string prints six decimals, so 440 reads 440.000000 in the log texts the tests expect.
    std::string description() const override { return "fake " + std::to_string(source_.frequency) + " Hz"; }

private:
    FakeSource source_;
    std::optional<Clock::time_point> next_;
    std::uint64_t position_ = 0;
    std::size_t delivered_ = 0;
};

CaptureOpener fake_opener(FakeSource source) {
    // Each call builds a stream from its own copy of the source, so a reopened one starts over at
    // frame zero.
    return [source]() -> AudioResult<std::unique_ptr<CaptureStream>> {
        return std::make_unique<FakeStream>(source);
    };
}

CaptureOpener failing_opener(AudioError error) {
    return [error]() -> AudioResult<std::unique_ptr<CaptureStream>> { return std::unexpected(error); };
}

// The two frequencies differ so that descriptions and logs tell the tracks apart.
RecorderOptions fake_options(FakeSource mic = {}, FakeSource system = {.frequency = 1000.0}) {
    RecorderOptions options;
    options.mic_opener = fake_opener(mic);
    options.system_opener = fake_opener(system);
    return options;
}

std::vector<std::string> file_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // A directory lists its entries in no set order; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The samples of a finished track, checking that its header covers the file.
std::vector<float> track_samples(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    // ASSERT macros need a void function, so a failure is recorded here and the function then
    // returns no samples.
    EXPECT_TRUE(reader) << path;
    if (!reader) return {};
    EXPECT_EQ(reader->sample_rate(), 16000u);
    EXPECT_EQ(reader->channels(), 1u);
    // The data must end exactly where the file ends, so a header with a stale length fails here.
    EXPECT_EQ(reader->header().data_offset + reader->header().data_len, std::filesystem::file_size(path));
    auto samples = reader->read_float_frames(reader->frames());
    EXPECT_TRUE(samples);
    return samples ? *samples : std::vector<float>{};
}

class MeetingRecorder : public ::testing::Test {
protected:
    // The order matters: members are built top to bottom, and env_ needs logs_ as folder_ needs
    // temp_. The recording folder is not created, which leaves that to the recorder.
    brund::test::TempDir temp_;
    LogBook logs_;
    brund::Env env_ = logs_.env();
    std::filesystem::path folder_ = temp_ / "recordings" / "rec-1";
};

TEST_F(MeetingRecorder, RefusesAFolderThatHoldsATrackAndCreatesNothing) {
    struct Case {
        std::string_view existing;
        SystemAudioSource source;
    };
    // The second case shows that the other track's file blocks the start even with system audio
    // off, when the recording itself would not write one.
    for (const Case c : {Case{me_track_file_name, SystemAudioSource::DefaultOutput},
                         Case{others_track_file_name, SystemAudioSource::Off}}) {
        SCOPED_TRACE(c.existing);
        std::filesystem::create_directories(folder_);
        brund::test::write_file(folder_ / c.existing, "kept");
        auto options = fake_options();
        options.system_audio_source = c.source;
        auto recorder = meeting_recorder_start(env_, folder_, std::move(options));
        ASSERT_FALSE(recorder);
        ASSERT_EQ(recorder.error().kind(), AudioError::Kind::Io);
        EXPECT_EQ(recorder.error().io_error()->code, EEXIST);
        EXPECT_EQ(recorder.error().message(),
                  "I/O error: " + folder_.string() + " already contains " + std::string(c.existing));
        EXPECT_EQ(file_names(folder_), std::vector<std::string>{std::string(c.existing)});
        EXPECT_EQ(brund::test::read_file(folder_ / c.existing), "kept");
        std::filesystem::remove_all(folder_);
    }
}

TEST_F(MeetingRecorder, HoldsItsFolderAgainstRecoveryUntilTheTracksAreFinal) {
    auto recorder = meeting_recorder_start(env_, folder_, fake_options());
    ASSERT_TRUE(recorder) << recorder.error().message();
    // Frames are counted at the source's rate, so 48000 means one second.
    ASSERT_TRUE(wait_until([&] { return recorder->mic_state()->frames() >= 48000; }, 20s));
    // A start's recovery finds the journal but leaves the live recording alone.
    EXPECT_TRUE(recover_orphans(env_, folder_.parent_path()).empty());
    // The outer result says the attempt worked; the empty inner one says that someone else holds
    // the lock.
    auto busy = RecordingLock::try_acquire(folder_);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(*busy);

    auto finished = recorder->stop();
    ASSERT_TRUE(finished) << finished.error().message();
    // After the stop the lock is free and the journal still there, so recovery picks the folder
    // up.
    const auto recovered = recover_orphans(env_, folder_.parent_path());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].folder, folder_);
    EXPECT_TRUE(recovered[0].notes.empty());
}

TEST_F(MeetingRecorder, RefusesAFolderSomeoneElseHolds) {
    std::filesystem::create_directories(folder_);
    auto held = RecordingLock::acquire(folder_);
    ASSERT_TRUE(held);
    auto recorder = meeting_recorder_start(env_, folder_, fake_options());
    ASSERT_FALSE(recorder);
    ASSERT_EQ(recorder.error().kind(), AudioError::Kind::Io);
    EXPECT_EQ(recorder.error().io_error()->code, EWOULDBLOCK);
    // Refused before a file is made; holding the lock leaves no file in the folder either.
    EXPECT_TRUE(file_names(folder_).empty());
}

TEST_F(MeetingRecorder, RecordsBothTracksAndKeepsTheirOffsetInTheJournal) {
    // The system track's first buffer is stamped a quarter second later.
    const double origin = capture_clock_now();
    auto options = fake_options({.frequency = 440.0, .origin = origin},
                                {.frequency = 1000.0, .stamp_shift = 0.25, .origin = origin});
    options.app_bundle_id = "us.zoom.xos";
    options.title = "Weekly";
    auto recorder = meeting_recorder_start(env_, folder_, std::move(options));
    ASSERT_TRUE(recorder) << recorder.error().message();
    EXPECT_EQ(recorder->system_description(), "fake 1000.000000 Hz");
    EXPECT_TRUE(recorder->start_warnings().empty());
    EXPECT_TRUE(
        logs_.has(brund::LogLevel::Info, "Recording started in " + folder_.string() +
                                             " — mic: fake 440.000000 Hz; system: fake 1000.000000 Hz"));

    const bool journal_has_offset = wait_until(
        [&] {
            auto entry = journal_entry_read(folder_);
            return entry && entry->inter_track_offset_seconds == 0.25;
        },
        20s);
    EXPECT_TRUE(journal_has_offset);
    const auto levels = recorder->live_levels();
    // A sine of 0.3 has an RMS of about 0.212, or -13.5 dB, which the meter's scale puts near 0.97
    // for the system track.
    EXPECT_GT(levels.mic, 0.5f);
    EXPECT_GT(levels.system, 0.5f);
    EXPECT_TRUE(recorder->health_warnings().empty());
    // Over a second of audio on each track, played in real time: the
    // recording lasts at least that.
    ASSERT_TRUE(wait_until(
        [&] { return recorder->mic_state()->frames() > 48000 && recorder->system_state()->frames() > 48000; },
        20s));

    auto finished = recorder->stop();
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_EQ(finished->inter_track_offset_ms, 250);
    EXPECT_TRUE(finished->warnings.empty());
    EXPECT_TRUE(finished->has_system_audio);
    EXPECT_EQ(finished->system_track_path, folder_ / "others.wav");
    EXPECT_EQ(finished->mic_track_path, folder_ / "me.wav");
    auto entry = journal_entry_read(folder_);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->app_bundle_id, "us.zoom.xos");
    EXPECT_EQ(entry->title, "Weekly");
    EXPECT_EQ(entry->started_at, finished->started_at);
    EXPECT_DOUBLE_EQ(entry->inter_track_offset_seconds,
                     static_cast<double>(finished->inter_track_offset_ms) / 1000.0);
    EXPECT_GE(finished->duration_seconds, 1);

    // Each track holds its own source, resampled to 16 kHz.
    for (const auto& [name, amplitude] : {std::pair{"me.wav", 0.3}, std::pair{"others.wav", 0.3}}) {
        const auto samples = track_samples(folder_ / name);
        // More than 48000 source frames at 48 kHz shrink by three to more than 16000.
        EXPECT_GT(samples.size(), 16000u) << name;
        double sum = 0;
        // The first quarter is skipped, so what the start of a track holds does not weigh on the
        // RMS.
        for (std::size_t i = samples.size() / 4; i < samples.size(); ++i) sum += samples[i] * samples[i];
        EXPECT_NEAR(std::sqrt(sum / (samples.size() - samples.size() / 4)), amplitude / std::numbers::sqrt2,
                    0.02)
            << name;
    }
}

TEST_F(MeetingRecorder, WithoutAJournalThreadTheStopStillWritesTheOffset) {
    const auto env = env_.with_thread_starter(
        [](std::string_view name, std::function<void()> body) -> std::expected<std::thread, std::error_code> {
            // Only the journal's thread fails to start, with the error a system out of threads
            // gives; the others run as usual, and the recording must start all the same.
            if (name == "norv-recording-journal")
                return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        });
    const double origin = capture_clock_now();
    // A negative shift stamps the system track 40 ms early, hence -40 ms and -0.04 s below.
    auto recorder = meeting_recorder_start(
        env, folder_, fake_options({.origin = origin}, {.stamp_shift = -0.04, .origin = origin}));
    ASSERT_TRUE(recorder) << recorder.error().message();
    // Once both tracks delivered, the offset is known; only the stop writes it.
    ASSERT_TRUE(wait_until(
        [&] { return recorder->mic_state()->frames() >= 9600 && recorder->system_state()->frames() >= 9600; },
        20s));
    // Still the value written at the start, although both tracks have delivered.
    EXPECT_EQ(journal_entry_read(folder_)->inter_track_offset_seconds, 0.0);
    auto finished = recorder->stop();
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_EQ(finished->inter_track_offset_ms, -40);
    EXPECT_EQ(journal_entry_read(folder_)->inter_track_offset_seconds, -0.04);
}

TEST_F(MeetingRecorder, WithSystemAudioOffRecordsTheMicrophoneAlone) {
    auto options = fake_options();
    options.system_audio_source = SystemAudioSource::Off;
    auto recorder = meeting_recorder_start(env_, folder_, std::move(options));
    ASSERT_TRUE(recorder) << recorder.error().message();
    EXPECT_FALSE(recorder->has_system_track());
    EXPECT_FALSE(recorder->system_track_path());
    EXPECT_TRUE(logs_.has(brund::LogLevel::Info, "; system: off"));
    // 1.3 s of microphone audio, played in real time, is over the second after
    // which a silent system track is warned about.
    ASSERT_TRUE(wait_until([&] { return recorder->mic_state()->frames() >= 62400; }, 20s));
    // No system track, so no warning about its silence.
    EXPECT_TRUE(recorder->health_warnings().empty());

    auto finished = recorder->stop();
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_EQ(finished->inter_track_offset_ms, 0);
    EXPECT_FALSE(finished->system_track_path);
    EXPECT_FALSE(finished->has_system_audio);
    EXPECT_EQ(file_names(folder_), (std::vector<std::string>{"me.wav", "recording.json"}));
    EXPECT_EQ(journal_entry_read(folder_)->inter_track_offset_seconds, 0.0);
}

TEST_F(MeetingRecorder, ASystemStreamThatFailsLeavesARecordingOfTheMicrophone) {
    auto options = fake_options();
    // The opener fails on each call, and the start succeeds all the same: the text goes to the
    // start warnings, the log and, at the end, the finished recording.
    options.system_opener = failing_opener(AudioError::system_audio_unavailable("no default output"));
    auto recorder = meeting_recorder_start(env_, folder_, std::move(options));
    ASSERT_TRUE(recorder) << recorder.error().message();
    const std::string text = "System audio capture is unavailable: no default output";
    EXPECT_FALSE(recorder->system_description());
    EXPECT_EQ(recorder->start_warnings(), std::vector<std::string>{text});
    EXPECT_TRUE(
        logs_.has(brund::LogLevel::Error, "system audio unavailable, recording microphone only: " + text));
    EXPECT_TRUE(logs_.has(brund::LogLevel::Info, "; system: off"));
    // The start warning is not repeated here; what appears after a second is the rule for a system
    // track without frames, because the track itself still exists.
    EXPECT_TRUE(wait_until([&] { return recorder->health_warnings().size() == 1; }, 20s));
    EXPECT_THAT(recorder->health_warnings(), Contains(std::string(no_system_audio_warning)));
    ASSERT_TRUE(wait_until([&] { return recorder->mic_state()->frames() > 0; }, 20s));

    auto finished = recorder->stop();
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_THAT(finished->warnings, Contains(text));
    EXPECT_FALSE(finished->has_system_audio);
    ASSERT_TRUE(finished->system_track_path);
    // The file is there with a valid header and no samples.
    EXPECT_TRUE(track_samples(*finished->system_track_path).empty());
    EXPECT_FALSE(track_samples(finished->mic_track_path).empty());
}

TEST_F(MeetingRecorder, AMicrophoneThatFailsEndsTheStartAndRemovesWhatItCreated) {
    struct Case {
        const char* name;
        AudioError error;
        bool folder_existed;
        std::string message;
    };
    // Whatever the opener's error, the caller sees MicrophoneUnavailable. An error of that kind
    // keeps its text; another kind has its full message put behind the microphone prefix.
    const Case cases[] = {
        {"unavailable, new folder", AudioError::microphone_unavailable("no input device found"), false,
         "Microphone input is unavailable: no input device found"},
        {"other error, folder there", AudioError::backend("connection refused"), true,
         "Microphone input is unavailable: Audio backend error: connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder_existed) std::filesystem::create_directories(folder_);
        auto options = fake_options();
        options.mic_opener = failing_opener(c.error);
        auto recorder = meeting_recorder_start(env_, folder_, std::move(options));
        ASSERT_FALSE(recorder);
        EXPECT_EQ(recorder.error().kind(), AudioError::Kind::MicrophoneUnavailable);
        EXPECT_EQ(recorder.error().message(), c.message);
        // A folder the start made goes again; one that was there stays, without the files the
        // start put in it.
        if (c.folder_existed) {
            EXPECT_TRUE(file_names(folder_).empty());
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder_));
        }
        std::filesystem::remove_all(folder_);
    }
}

TEST_F(MeetingRecorder, AStopWithoutAudioIsNoAudioAndLeavesTheFiles) {
    // Both streams open but deliver no buffer, which is no failure at the start and shows at the
    // stop.
    auto recorder = meeting_recorder_start(env_, folder_, fake_options({.buffers = 0}, {.buffers = 0}));
    ASSERT_TRUE(recorder) << recorder.error().message();
    auto finished = recorder->stop();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind(), AudioError::Kind::NoAudio);
    // The error does not clean up: both tracks and the journal stay.
    EXPECT_EQ(file_names(folder_), (std::vector<std::string>{"me.wav", "others.wav", "recording.json"}));
}

TEST_F(MeetingRecorder, AStopWithinTheFirstSecondLastsZeroSeconds) {
    // The recording's length is on the Env's clock, which the test moves.
    auto nanos = std::make_shared<std::atomic<std::uint32_t>>(0);
    // The second is fixed and only the nanoseconds move. The value is atomic because the clock may
    // be read on the recorder's threads while the test changes it.
    const brund::Env env = env_.with_clock([nanos] { return brund::UtcTime{1'700'000'000, nanos->load()}; });
    auto recorder = meeting_recorder_start(env, folder_, fake_options());
    ASSERT_TRUE(recorder) << recorder.error().message();
    ASSERT_TRUE(wait_until([&] { return recorder->mic_state()->frames() > 0; }, 20s));
    // 0.999999999 s is cut to 0; rounding would give 1.
    nanos->store(999'999'999);
    auto finished = recorder->stop();
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_EQ(finished->duration_seconds, 0);
}

TEST_F(MeetingRecorder, AJournalThatCannotBeWrittenFailsTheStartWithItsReason) {
    // A folder where the journal's temporary file should go.
    std::filesystem::create_directories(folder_ / "recording.json.tmp");
    // Opening a directory for writing fails with EISDIR, error 21 on Linux, which the message
    // carries through.
    auto recorder = meeting_recorder_start(env_, folder_, fake_options());
    ASSERT_FALSE(recorder);
    ASSERT_EQ(recorder.error().kind(), AudioError::Kind::Io);
    EXPECT_EQ(recorder.error().io_error()->code, EISDIR);
    EXPECT_EQ(recorder.error().message(),
              "I/O error: the crash journal could not be written: Is a directory (os error 21)");
    EXPECT_TRUE(
        logs_.has(brund::LogLevel::Error, "could not write the recording journal in " + folder_.string()));
    // Neither track is left, and the folder stays since the start did not create it.
    EXPECT_EQ(file_names(folder_), std::vector<std::string>{"recording.json.tmp"});
}

TEST_F(MeetingRecorder, MeetingAppOnlyRecordsAllSystemAudioAndSaysSo) {
    auto options = fake_options();
    options.system_audio_source = SystemAudioSource::MeetingAppOnly;
    options.meeting_app_pid = 4242;
    auto recorder = meeting_recorder_start(env_, folder_, std::move(options));
    ASSERT_TRUE(recorder) << recorder.error().message();
    const std::string text(meeting_app_only_unavailable_warning);
    EXPECT_TRUE(recorder->has_system_track());
    EXPECT_EQ(recorder->start_warnings(), std::vector<std::string>{text});
    EXPECT_TRUE(
        logs_.has(brund::LogLevel::Warn, "meeting-app-only capture (pid Some(4242)) is Windows-only"));
    ASSERT_TRUE(wait_until([&] { return recorder->system_state()->frames() > 0; }, 20s));
    EXPECT_EQ(recorder->health_warnings(), std::vector<std::string>{text});

    auto finished = recorder->stop();
    ASSERT_TRUE(finished) << finished.error().message();
    // The text was among the start and health warnings too, yet appears once in the result.
    EXPECT_EQ(finished->warnings, std::vector<std::string>{text});
    EXPECT_TRUE(finished->has_system_audio);
}

TEST_F(MeetingRecorder, LevelsShowOnlyTracksThatDeliver) {
    // The system stream goes quiet after 0.2 s.
    auto recorder = meeting_recorder_start(env_, folder_, fake_options({}, {.buffers = 10}));
    ASSERT_TRUE(recorder) << recorder.error().message();
    ASSERT_TRUE(wait_until([&] { return recorder->system_state()->frames() >= 9600; }, 20s));
    // The system level goes once its last buffer is too old, while the
    // microphone's stays.
    EXPECT_TRUE(wait_until(
        [&] {
            const auto levels = recorder->live_levels();
            return levels.mic > 0.5f && levels.system == 0.0f;
        },
        20s));
    // The meter keeps a track's last level, so hiding a stopped track is the work of live_levels.
    EXPECT_GT(recorder->meter()->readings().system_level, 0.5f);
}

TEST_F(MeetingRecorder, LiveListenersGetTheSamplesOfBothTracks) {
    auto recorder = meeting_recorder_start(env_, folder_, fake_options());
    ASSERT_TRUE(recorder) << recorder.error().message();
    auto receiver = channel_bounded_1024(*recorder->live_subscribers());
    // The sample position at which each track's next chunk should start; 0 means none seen yet,
    // since the listener joins a running recording and may miss its beginning.
    std::uint64_t next[2] = {0, 0};
    bool contiguous = true;
    while (next[0] < 8000 || next[1] < 8000) {
        // The time limit fails the test if chunks stop coming, where receive would hang.
        auto chunk = receiver.receive_for(2s);
        ASSERT_TRUE(chunk);
        auto& expected = next[chunk->others ? 1 : 0];
        if (expected != 0 && chunk->start_sample != expected) contiguous = false;
        expected = chunk->start_sample + chunk->samples.size();
    }
    EXPECT_TRUE(contiguous);
    ASSERT_TRUE(recorder->stop());
}

TEST_F(MeetingRecorder, DroppingARunningRecorderFinishesItsTracks) {
    {
        auto recorder = meeting_recorder_start(env_, folder_, fake_options());
        ASSERT_TRUE(recorder) << recorder.error().message();
        ASSERT_TRUE(wait_until([&] { return recorder->mic_state()->frames() >= 48000; }, 20s));
    }
    // The destructor at the end of the block takes the place of stop, so the tracks are complete
    // by the time the log is read.
    EXPECT_TRUE(logs_.has(brund::LogLevel::Info, "Recording stopped: mic frames="));
    // One second gives about 16000 samples; the slack of 1000, or 62.5 ms, covers a system track a
    // few buffers behind the microphone that was waited for.
    EXPECT_GE(track_samples(folder_ / "me.wav").size(), 15000u);
    EXPECT_GE(track_samples(folder_ / "others.wav").size(), 15000u);
}

// Runs `body` in a child process of its own mount namespace with a tmpfs of
// `size` mounted on `mount_point`; the child's failures are the test's. Skips
// where a mount namespace cannot be had (not root).
template <class Body>
void on_small_disk(const std::filesystem::path& mount_point, std::string_view size, Body body) {
    std::filesystem::create_directories(mount_point);
    // Told apart from the 0 and 1 that a finished body gives, so a missing privilege skips the
    // test instead of failing it.
    constexpr int unavailable_status = 77;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors or exit handlers, so it cannot
    // delete the parent's temp folder or go on with the remaining tests.
    if (child == 0) {
        const std::string options = "size=" + std::string(size);
        // The order counts: first a namespace of its own, then private propagation, then the
        // mount. Mounted earlier, the tmpfs could spread to the rest of the system.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(unavailable_status);
        // A failed ASSERT in the body leaves just the body; HasFailure then turns it into status 1
        // for the parent.
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal killed the child, so a crash fails the test too.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == unavailable_status) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the recording on the small disk failed (see above)";
}

TEST_F(MeetingRecorder, ADiskThatFillsIsWarnedAtOnceAndLeavesConsistentFiles) {
    const std::filesystem::path disk = temp_ / "disk";
    // 96 KiB is 98304 bytes, which both tracks together, at 64000 bytes a second, use up after
    // about 1.5 s.
    on_small_disk(disk, "96k", [&] {
        const std::filesystem::path folder = disk / "rec-1";
        auto recorder = meeting_recorder_start(env_, folder, fake_options());
        ASSERT_TRUE(recorder) << recorder.error().message();
        // Two tracks of 32000 bytes a second fill the disk within two seconds.
        auto write_failure = [&] {
            for (const std::string& warning : recorder->health_warnings())
                if (warning.starts_with("Writing ") && warning.find(" failed: ") != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(wait_until(write_failure, 10s)) << "no write failure among the live warnings";

        auto finished = recorder->stop();
        // A full disk does not fail the stop: what was written is kept, and the failure is a
        // warning.
        ASSERT_TRUE(finished) << finished.error().message();
        EXPECT_THAT(finished->warnings, Contains(HasSubstr("failed: ")));
        EXPECT_EQ(file_names(folder), (std::vector<std::string>{"me.wav", "others.wav", "recording.json"}));
        EXPECT_TRUE(journal_entry_read(folder));
        // track_samples checks that each header covers its file exactly.
        EXPECT_FALSE(track_samples(folder / "me.wav").empty());
        EXPECT_FALSE(track_samples(folder / "others.wav").empty());
    });
}

// ---- the files ------------------------------------------------------------------------

TEST(RemoveRecordingFiles, RemovesOnlyWhatARecordingMakes) {
    brund::test::TempDir temp;
    struct Case {
        // Whether the recorder made the folder, and whether it recorded a system track.
        bool created, system;
        std::vector<std::string> left;
        bool folder_left;
    };
    // The folder goes only if the recorder made it and nothing is left inside. In the third case
    // others.wav is not this recording's, so it stays and keeps the folder.
    const Case cases[] = {
        {true, true, {}, false},
        {false, true, {}, true},
        {true, false, {"others.wav"}, true},
    };
    for (const auto& c : cases) {
        const auto folder = temp / "rec";
        for (const char* name : {"me.wav", "others.wav", "recording.json"})
            brund::test::write_file(folder / name, "x");
        remove_recording_files(c.created, folder, c.system);
        EXPECT_EQ(std::filesystem::exists(folder), c.folder_left);
        if (c.folder_left) {
            EXPECT_EQ(file_names(folder), c.left);
        }
        std::filesystem::remove_all(folder);
    }
    // A folder with other files stays, and so do they.
    const auto folder = temp / "busy";
    brund::test::write_file(folder / "notes.txt", "mine");
    brund::test::write_file(folder / "me.wav", "x");
    remove_recording_files(true, folder, true);
    EXPECT_EQ(file_names(folder), std::vector<std::string>{"notes.txt"});
}

TEST(UpdateJournalOffset, RewritesOnlyTheOffsetOfAReadableJournal) {
    brund::test::TempDir temp;
    // The offset starts at 0 and the time has a few nanoseconds, so comparing whole entries shows
    // a lost field or digit.
    const JournalEntry entry{brund::UtcTime{1'700'000'000, 5}, "app", "title", 0.0};
    ASSERT_TRUE(recording_sidecar_write(entry, temp.path()));
    ASSERT_TRUE(journal_set_track_offset(temp.path(), -1234));
    auto read = journal_entry_read(temp.path());
    ASSERT_TRUE(read);
    auto expected = entry;
    expected.inter_track_offset_seconds = -1.234;
    EXPECT_EQ(*read, expected);

    const auto empty = temp / "empty";
    std::filesystem::create_directories(empty);
    // No journal is no error, and none is created.
    EXPECT_TRUE(journal_set_track_offset(empty, 5));
    EXPECT_FALSE(std::filesystem::exists(empty / "recording.json"));
}

TEST(UpdateJournalOffset, StoresTheMillisecondsAsSeconds) {
    const std::vector<std::pair<std::int64_t, double>> cases = {
        {1500, 1.5}, {-250, -0.25}, {0, 0.0}, {1, 0.001}, {86'400'000, 86'400.0}};
    for (const auto& [ms, seconds] : cases) {
        brund::test::TempDir temp;
        // Starting from 9.0 makes the zero case prove something: an update that wrote nothing
        // would leave the 9.
        ASSERT_TRUE(recording_sidecar_write(JournalEntry{brund::UtcTime{1'700'000'000, 0}, {}, {}, 9.0},
                                            temp.path()));
        ASSERT_TRUE(journal_set_track_offset(temp.path(), ms)) << ms;
        const auto read = journal_entry_read(temp.path());
        ASSERT_TRUE(read) << ms;
        // Exact equality: the seconds must come back from the file as the very double they were.
        EXPECT_EQ(read->inter_track_offset_seconds, seconds) << ms;
    }
}

TEST(UpdateJournalOffset, AnUnreadableJournalIsLeftAsItIs) {
    // The first is no JSON; the second parses but lacks the start time a journal needs.
    for (const char* text : {"not json", "{\"title\":\"no start time\"}"}) {
        brund::test::TempDir temp;
        brund::test::write_file(temp / "recording.json", text);
        // Reported as success, with the text kept byte for byte and no temporary file left.
        EXPECT_TRUE(journal_set_track_offset(temp.path(), 1500)) << text;
        EXPECT_EQ(brund::test::read_file(temp / "recording.json"), text);
        EXPECT_FALSE(std::filesystem::exists(temp / "recording.json.tmp"));
    }
}

}  // namespace
}  // namespace norv

/*
 * Runs the import of an audio file into a meeting against a real temporary database and recordings
 * folder. The fixture writes a source file and a row in Processing, then drives the import
 * coroutine to its end on the state's runtime, and the tests compare the returned track, the files
 * left in the folder and the stored row. A separate test closes one state's shutdown gate to show
 * that a second state is unaffected. The last test goes through the whole background job, with
 * scripted speech and summary services in place of real ones.
 */
#include "norv-app/processing/audio_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "app_test_state.h"
#include "brund-test/child_process.h"
#include "meeting_rows.h"
#include "norv-app/processing/quit_resume.h"
#include "processing_fakes.h"
#include "tone_wav.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every test gets its own state and temporary folder, so rows and files do not carry over between
// tests.
class MeetingAudioImport : public ::testing::Test {
protected:
    // Also sets `folder` as a side effect, so it has to be called before a test builds a path from
    // `folder`.
    std::int64_t imported_meeting(const std::string& bytes) {
        folder = app.state->folders.recordings_dir() / "rec-import";
        fs::create_directories(folder);
        brund::test::write_file(folder / "source.audio", bytes);
        return test::store_meeting(app.state->db,
                                   {.status = MeetingStatus::Processing, .recording_path = folder.string()});
    }

    // Blocks the test thread until the coroutine has finished, so files and row can be checked
    // straight afterwards. An empty result means there is no track to go on with.
    std::optional<fs::path> run(fs::path audio, std::int64_t id) {
        return app.runtime->block_on(import_audio_to_meeting(std::move(audio), app.state, id));
    }

    test::AppTestState app;
    fs::path folder;
};

TEST_F(MeetingAudioImport, DecodesTheSourceIntoTheMicrophoneTrackAndSetsTheLength) {
    // 1.5005 s at 48 kHz: the end is truncated to the millisecond.
    const auto id = imported_meeting(test::tone_wav(48'000, 72'024));
    const auto track = run(folder / "source.audio", id);
    // Fatal on a mismatch, because the path is dereferenced for stat() below.
    ASSERT_EQ(track, folder / "me.wav");
    EXPECT_FALSE(fs::exists(folder / "source.audio"));
    // The exact listing also catches a temporary file left behind by the decoding.
    EXPECT_EQ(brund::test::names_in(folder), std::vector<std::string>{"me.wav"});
    struct stat st {};
    ASSERT_EQ(::stat(track->c_str(), &st), 0);
    // Only the owner may read or write the decoded recording.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto meeting = test::stored_meeting(app.state->db, id);
    ASSERT_TRUE(meeting.ended_at);
    // The nanosecond parts are subtracted as signed 64-bit numbers, since the end may have the
    // smaller one: from 10.8 s to 12.3 s gives 2 * 1000 + (-500) = 1500.
    const auto millis =
        (meeting.ended_at->seconds - meeting.started_at.seconds) * 1000 +
        (static_cast<std::int64_t>(meeting.ended_at->nanos) - meeting.started_at.nanos) / 1'000'000;
    EXPECT_EQ(millis, 1500);
    // The stored duration is in whole seconds and rounded down, so 1.5 s becomes 1.
    EXPECT_EQ(meeting.duration_seconds, 1);
}

// The source must survive the failure, since a retry has nothing else to decode. The row keeps the
// stage that failed as well as the text for the user.
TEST_F(MeetingAudioImport, AFileThatIsNoAudioFailsTheMeetingAndStaysForARetry) {
    const auto id = imported_meeting("this is not audio at all, just some text bytes");
    EXPECT_EQ(run(folder / "source.audio", id), std::nullopt);
    EXPECT_TRUE(fs::exists(folder / "source.audio"));
    EXPECT_FALSE(fs::exists(folder / "me.wav"));
    const auto meeting = test::stored_meeting(app.state->db, id);
    EXPECT_EQ(meeting.status, MeetingStatus::Failed);
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Transcribing);
    EXPECT_EQ(meeting.processing_error, std::string(unreadable_audio_text));
}

// The path is handed back without a look at the file: me.m4a is not even created here. The whole
// row is compared, so a changed end time or status would show, and the source.audio beside it must
// stay.
TEST_F(MeetingAudioImport, AnyOtherFileIsTranscribedAsItIs) {
    const auto id = imported_meeting("not read");
    const auto before = test::stored_meeting(app.state->db, id);
    EXPECT_EQ(run(folder / "me.m4a", id), folder / "me.m4a");
    EXPECT_EQ(test::stored_meeting(app.state->db, id), before);
    EXPECT_TRUE(fs::exists(folder / "source.audio"));
}

// The quit of the state's own gate; another state's decoding goes on.
TEST(MeetingAudioImportQuit, AQuitDuringDecodingLeavesTheMeetingToResume) {
    test::AppTestState app;
    test::AppTestState other;
    const fs::path folder = app.state->folders.recordings_dir() / "rec-quit";
    fs::create_directories(folder);
    brund::test::write_file(folder / "source.audio", test::tone_wav(16'000, 16'000));
    const auto id = test::store_meeting(
        app.state->db,
        {.status = MeetingStatus::Processing, .engine = "whisper", .recording_path = folder.string()});
    const fs::path other_folder = other.state->folders.recordings_dir() / "rec-on";
    fs::create_directories(other_folder);
    brund::test::write_file(other_folder / "source.audio", test::tone_wav(16'000, 16'000));
    const auto other_id = test::store_meeting(
        other.state->db,
        {.status = MeetingStatus::Processing, .engine = "whisper", .recording_path = other_folder.string()});

    // The gate is closed before the import starts, so the outcome does not depend on how fast the
    // decoding runs.
    app.state->speech_shutdown().begin();
    EXPECT_FALSE(app.runtime->block_on(import_audio_to_meeting(folder / "source.audio", app.state, id)));
    const auto meeting = test::stored_meeting(app.state->db, id);
    // A quit is stored as a failure with its own text and the engine of the run, and the source
    // stays in place, which is what a later resume needs. No half-written me.wav may remain.
    EXPECT_EQ(meeting.status, MeetingStatus::Failed);
    EXPECT_EQ(meeting.processing_error, std::string(quit_text::interrupted_run));
    EXPECT_EQ(meeting.attempted_transcription_engine, "whisper");
    EXPECT_TRUE(fs::exists(folder / "source.audio"));
    EXPECT_FALSE(fs::exists(folder / "me.wav"));

    // The second state's gate was not touched, so the same kind of import runs through. This would
    // fail if the gate were shared by the whole process.
    EXPECT_TRUE(other.runtime->block_on(
        import_audio_to_meeting(other_folder / "source.audio", other.state, other_id)));
    EXPECT_TRUE(fs::exists(other_folder / "me.wav"));
}

}  // namespace
}  // namespace norv

namespace norv {
namespace {

TEST(MeetingAudioImportJob, AnImportedFileBecomesAProcessedMeeting) {
    // The test keeps its own pointer to the engine so that it can read the call count after the
    // job.
    auto engine = std::make_shared<test::ScriptedEngine>(
        std::vector<EngineSegment>{test::spoken(100, 900, "the imported words")});
    ai::GeneratedSummary summary;
    summary.summary_markdown = "## Summary\nImported.";
    summary.model = "scripted";
    test::AppTestOptions options;
    // Local backend and Whisper together decide the engine name that is expected in the row below.
    options.settings.backend = AiBackendKind::Local;
    options.settings.transcription_engine = TranscriptionEngineSetting::Whisper;
    options.speech = test::scripted_speech(engine);
    options.ai = test::scripted_ai(std::make_shared<test::ScriptedSummaryBackend>(summary),
                                   std::make_shared<test::ScriptedChat>("{}"));
    test::AppTestState app(std::move(options));
    const fs::path folder = app.state->folders.recordings_dir() / "rec-imported";
    fs::create_directories(folder);
    // 44,100 samples at 44.1 kHz are exactly one second, hence the duration of 1 below.
    brund::test::write_file(folder / "source.audio", test::tone_wav(44'100, 44'100));
    const auto id = test::store_meeting(app.state->db, {.title = "Imported · 1.1.2025",
                                                        .status = MeetingStatus::Processing,
                                                        .recording_path = folder.string()});

    spawn_import_audio_job(app.state, id, folder / "source.audio");
    // The job runs in the background, so the checks must wait for it. Fatal, because an unfinished
    // job would make them meaningless.
    ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));

    // The import yields a single track, so the engine is asked once.
    EXPECT_EQ(engine->calls.load(), 1);
    const auto meeting = test::stored_meeting(app.state->db, id);
    EXPECT_EQ(meeting.status, MeetingStatus::Ready);
    EXPECT_EQ(meeting.attempted_transcription_engine, "whisper");
    EXPECT_EQ(meeting.duration_seconds, 1);
    EXPECT_TRUE(fs::exists(folder / "me.wav"));
    EXPECT_FALSE(fs::exists(folder / "source.audio"));
    const auto segments = fetch_segments(app.state->db, id).value();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "the imported words");
    // Handed to the suite first unfinished, then finished.
    const auto published = app.suite->published();
    // With fewer than two entries, front and back would be the same one, or there would be none to
    // read.
    ASSERT_GE(published.size(), 2u);
    EXPECT_FALSE(published.front().completed);
    EXPECT_TRUE(published.back().completed);
}

}  // namespace
}  // namespace norv

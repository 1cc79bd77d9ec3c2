/*
 * Checks what the next run of the app picks up after a quit. Meetings are stored as a quit, a
 * crash or a near match would leave them, then resume_interrupted_processing is called and the
 * outcome is read from the database, the engine's call count and the log. A meeting is resumed
 * when its error is exactly the text written at quit, and a folder with a journal is recovered
 * into the meeting already saved for it. The work goes on after the call, so the tests poll until
 * it is done.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "meeting_rows.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-app/state/localize.h"
#include "norv-audio/journal.h"
#include "processing_fakes.h"
#include "tone_wav.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tries 2000 times with 10 ms between, so it gives up after about 20 s. The predicate runs on the
// test's own thread.
template <typename Predicate>
bool eventually(Predicate done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Resume, RecoveredRecordingsIdleMeetingsAndOnlyQuitRunsAreResumed) {
    auto engine = std::make_shared<test::ScriptedEngine>(
        std::vector<EngineSegment>{test::spoken(100, 900, "words said before the quit")});
    ai::GeneratedSummary summary;
    summary.summary_markdown = "## Summary\nResumed.";
    summary.model = "scripted";
    // Declared before the app, so it is destroyed after it and can still take what the app logs
    // while shutting down.
    brund::test::EnvLog log;
    test::AppTestOptions options;
    options.env = log.env;
    options.settings.backend = AiBackendKind::Local;
    options.speech = test::scripted_speech(engine);
    options.ai = test::scripted_ai(std::make_shared<test::ScriptedSummaryBackend>(summary),
                                   std::make_shared<test::ScriptedChat>("{}"));
    test::AppTestState app(std::move(options));
    auto& db = app.state->db;
    const fs::path recordings = app.state->folders.recordings_dir();

    // The last run quit with a stopped recording not yet saved: saved as
    // failed, its journal kept.
    const fs::path stopped = recordings / "rec-stopped";
    fs::create_directories(stopped);
    // 32000 samples at 16000 per second are 2 s, which agrees with the duration and the end time
    // given below.
    brund::test::write_file(stopped / "me.wav", test::tone_wav(16000, 32000));
    JournalEntry journal;
    journal.started_at = brund::UtcTime{1'700'000'000, 0};
    journal.app_bundle_id = "com.example.call";
    // This journal is what makes the folder count as orphaned; the other folders in this test have
    // none.
    ASSERT_TRUE(recording_sidecar_write(journal, stopped));
    FinishedRecording recording;
    recording.folder = stopped;
    recording.mic_track_path = stopped / "me.wav";
    recording.started_at = journal.started_at;
    recording.ended_at = {journal.started_at.seconds + 2, 0};
    recording.duration_seconds = 2;
    auto saved = save_unprocessed_on_quit(*app.state, recording, MeetingAppRef{"com.example.call", "Call"},
                                          app.state->current_settings());
    ASSERT_TRUE(saved) << saved.error().message;
    // A stopped recording gets its own text, different from that of a run that was cut off, and
    // comes back through its journal.
    EXPECT_EQ(test::stored_meeting(db, *saved).processing_error, std::string(quit_text::recording_saved));

    // A run the quit cut off, one a crash left, and one that differs by a
    // character from the quit's text.
    auto meeting_with_track = [&](const std::string& name, const std::string& error) {
        const fs::path folder = recordings / name;
        fs::create_directories(folder);
        brund::test::write_file(folder / "me.wav", test::tone_wav(16000, 16000));
        return test::store_meeting(db, {.status = MeetingStatus::Failed,
                                        .stage = ProcessingStage::Transcribing,
                                        .error = error,
                                        .recording_path = folder.string()});
    };
    const auto interrupted = meeting_with_track("rec-interrupted", std::string(quit_text::interrupted_run));
    const auto crashed = meeting_with_track("rec-crashed", std::string(quit_text::ended_run));
    // One added space is enough to rule the meeting out, so the stored text must be equal as a
    // whole, not merely begin the same way.
    const auto almost = meeting_with_track("rec-almost", std::string(quit_text::interrupted_run) + " ");

    resume_interrupted_processing(app.state);

    ASSERT_TRUE(eventually([&] {
        return test::stored_meeting(db, *saved).status == MeetingStatus::Ready &&
               test::stored_meeting(db, interrupted).status == MeetingStatus::Ready;
    })) << "resumed meetings did not finish";
    ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));
    // One call for each of the two resumed meetings, which have one track each. A third would mean
    // that the crashed or the almost matching meeting had been run too.
    EXPECT_EQ(engine->calls.load(), 2);
    // The journal is gone once the meeting is done, so the next start does not find the folder
    // orphaned again.
    EXPECT_FALSE(recording_sidecar_exists(stopped));
    // The recovered folder completed the meeting saved at quit: no second one.
    int for_folder = 0;
    const auto all = fetch_meetings(db).value();
    for (const auto& meeting : all) {
        // Meetings are counted by folder path, since a recovery that stored a new row would give
        // it another id but the same path.
        if (meeting.recording_path == stopped.string()) ++for_folder;
    }
    EXPECT_EQ(for_folder, 1);
    EXPECT_EQ(test::stored_meeting(db, crashed).status, MeetingStatus::Failed);
    EXPECT_EQ(test::stored_meeting(db, almost).status, MeetingStatus::Failed);
    EXPECT_EQ(log.count("Found 1 orphaned recording(s) — attempting recovery"), 1);
    EXPECT_EQ(
        log.count("Resuming processing of meeting " + std::to_string(interrupted) + " (interrupted by quit)"),
        1);
}

TEST(Resume, AQuitMarkedInGermanIsResumedInEnglish) {
    // The error was stored in the language in use at quit, so the German wording must be
    // recognised while the app now runs in English.
    const auto found = german_text(quit_text::interrupted_run);
    ASSERT_TRUE(found.has_value());
    const std::string german = *found;
    brund::test::EnvLog log;
    test::AppTestOptions options;
    options.env = log.env;
    test::AppTestState app(std::move(options));
    const auto folder = app.state->folders.recordings_dir() / "rec-de";
    fs::create_directories(folder);
    brund::test::write_file(folder / "me.wav", test::tone_wav(16000, 1600));
    const auto id = test::store_meeting(
        app.state->db, {.status = MeetingStatus::Failed, .error = german, .recording_path = folder.string()});
    resume_interrupted_processing(app.state);
    // Checked without polling: the line has to be written before the call returns, even though the
    // processing goes on afterwards.
    EXPECT_EQ(log.count("Resuming processing of meeting " + std::to_string(id) + " (interrupted by quit)"),
              1);
    // Waits only for the claim to be given up, so that no job is still running when the app state
    // is destroyed; how the run ends does not matter here.
    ASSERT_TRUE(eventually([&] { return processing_meeting_ids(*app.state).empty(); }));
}

TEST(Resume, ARecoveredFolderKeepsItsTimesAndApplication) {
    RecoveredRecording recovered;
    recovered.folder = "/r/rec-1";
    recovered.me_path = "/r/rec-1/me.wav";
    recovered.started_at = {1000, 500'000'000};
    struct Case {
        brund::UtcTime end;
        std::int64_t seconds;
    };
    // From 1000.5 s to 1091.4 s is 90.9 s, cut to 90 whole seconds. An end equal to the start
    // gives 0, and so does an end 100.5 s before it.
    for (const Case c : {Case{{1000, 500'000'000}, 0}, Case{{1091, 400'000'000}, 90}, Case{{900, 0}, 0}}) {
        recovered.ended_at = c.end;
        EXPECT_EQ(recording_from_recovered(recovered).duration_seconds, c.seconds);
    }
    // Without a bundle id there is no application at all, not one with an empty name.
    EXPECT_FALSE(app_from_recovered(recovered));
    recovered.app_bundle_id = "org.unknown.app";
    // With no title set, the bundle id also serves as the display name.
    EXPECT_EQ(app_from_recovered(recovered)->display_name, "org.unknown.app");
    recovered.title = "";
    // An empty title still counts as set, so the name stays empty and does not fall back to the
    // bundle id.
    EXPECT_EQ(app_from_recovered(recovered)->display_name, "");
}

}  // namespace
}  // namespace norv

// Quick notes from the microphone to a titled note with its task.
#include "norv-app/sessions/quick_note.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "brund-support/text.h"
#include "dictation_fakes.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::DictationFixture;

// Tests script the transcription with transcript(), run one note from start to end with
// record_note() and then judge the outcome by the rows that notes() reads back from the database,
// by the recordings folder and by the captured log. The app state, the backends and the log come
// from the base fixture.
class QuickNoteTest : public DictationFixture {
protected:
    fs::path recordings() const { return app.state->folders.recordings_dir(); }

    // Keeps only rows of kind Note, so a meeting of another kind in the same database never counts
    // towards the sizes the tests check.
    std::vector<Meeting> notes() {
        auto all = fetch_meetings(app.state->db);
        EXPECT_TRUE(all.has_value());
        std::vector<Meeting> out;
        for (Meeting& m : *all) {
            if (m.kind == MeetingKind::Note) out.push_back(std::move(m));
        }
        return out;
    }

    // Records for `length`, saves, and waits until its processing ended.
    void record_note(std::chrono::milliseconds length) {
        // A refused start fails the test but returns from this helper only; the calling test goes
        // on to its own checks.
        ASSERT_TRUE(start_quick_note(app.state, false));
        // Real time has to pass here, because a note that is finished straight after its start is
        // refused as too short. The callers use 600 and 700 ms.
        std::this_thread::sleep_for(length);
        finish_quick_note(app.state);
        wait_processed();
    }

    // Polls every 5 ms for at most 20 s. An empty set of pending ids is taken as the end, so the
    // note has to be pending by the time finish_quick_note returns; otherwise the wait would end
    // before the processing began.
    void wait_processed() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (app.state->pending_processing_ids().empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "the note was not processed";
    }

    bool status_quick_note_locked() {
        auto status = app.state->lock_status();
        return status->quick_note.active && status->quick_note.locked;
    }

    void transcript(std::vector<std::string> texts) {
        // The texts are captured by copy, since the backend is called long after this function has
        // returned.
        backends.transcribe = [texts](std::shared_ptr<AppState>, TrackTranscriptionRequest) {
            return test::scripted_transcript(texts);
        };
        install();
    }
};

TEST_F(QuickNoteTest, ANoteWithATaskWordBecomesAReadyNoteWithThatTask) {
    transcript({"Todo: order the", "new chairs"});
    record_note(std::chrono::milliseconds(700));
    const auto saved = notes();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0].status, MeetingStatus::Ready);
    EXPECT_EQ(saved[0].title, "Todo: order the new chairs");
    ASSERT_TRUE(saved[0].recording_path.has_value());
    EXPECT_TRUE(fs::exists(fs::path(*saved[0].recording_path) / "note.wav"));
    // The mask drops the special bits, leaving rwx for owner, group and others. Equality with
    // owner_all means mode 0700, so nobody else can read the audio.
    EXPECT_EQ(fs::status(*saved[0].recording_path).permissions() & fs::perms::all, fs::perms::owner_all);
    auto items = fetch_action_items(app.state->db, *saved[0].id);
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 1U);
    EXPECT_EQ((*items)[0].text, "Order the new chairs");
    EXPECT_EQ((*items)[0].assignee, "Me");
    EXPECT_EQ(log.count("dictated task saved"), 1);
}

TEST_F(QuickNoteTest, ATooShortNoteLeavesNothingAndSaysSo) {
    // Started locked and finished without a pause, so hardly any audio exists. Neither a row nor a
    // folder may stay behind, and the user gets a message instead.
    ASSERT_TRUE(start_quick_note(app.state, true));
    EXPECT_TRUE(status_quick_note_locked());
    finish_quick_note(app.state);
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(last_error(), "The recording was too short to save.");
    EXPECT_TRUE(fs::is_empty(recordings()));
}

TEST_F(QuickNoteTest, AQuickNoteIsRefusedWhileADictationRuns) {
    ASSERT_EQ(try_start_dictation(app.state, true), DictationStart::Started);
    EXPECT_FALSE(start_quick_note(app.state, false));
    EXPECT_EQ(log.count("Quick note ignored \u2014 a dictation is running"), 1);
    // Ends the capture this test began, so that it does not run on into the teardown.
    stop_dictation_capture(*app.state);
}

TEST_F(QuickNoteTest, ASilentNoteVanishesOnItsFirstRunButStaysReadyOnARetry) {
    // A transcript of one blank counts as no speech.
    transcript({" "});
    record_note(std::chrono::milliseconds(600));
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(fs::is_empty(recordings())) << "its folder went with it";

    // A retried note without speech keeps its row.
    Meeting note;
    note.title = "Quick note";
    note.kind = MeetingKind::Note;
    note.status = MeetingStatus::Failed;
    note.template_id = "general";
    auto id = insert_meeting(app.state->db, note);
    ASSERT_TRUE(id.has_value());
    // The retry is called directly on the failed row, with false as its last argument. No audio is
    // created under note-x; the scripted backend ignores its request and answers with the blank
    // text again.
    auto run = process_quick_note(recordings() / "note-x" / "note.wav", app.state->current_settings(),
                                  app.state, *id, false);
    // Blocks until the coroutine is done, so this run needs no wait_processed().
    app.runtime->block_on(std::move(run));
    const auto kept = notes();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept[0].status, MeetingStatus::Ready);
}

TEST_F(QuickNoteTest, AFailedTranscriptionMarksTheNoteFailedAndSaysWhy) {
    backends.transcribe = [](std::shared_ptr<AppState>, TrackTranscriptionRequest) {
        return test::failing_transcript("engine broke");
    };
    install();
    record_note(std::chrono::milliseconds(600));
    const auto saved = notes();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0].status, MeetingStatus::Failed);
    // The row keeps the engine's text unchanged, while the error shown to the user only has to
    // contain it.
    EXPECT_EQ(saved[0].processing_error, "engine broke");
    ASSERT_TRUE(last_error().has_value());
    EXPECT_NE(last_error()->find("engine broke"), std::string::npos);
}

TEST_F(QuickNoteTest, DeletingAudioRemovesTheNoteFolderButKeepsTranscriptAndTitle) {
    change_settings([](AppSettings& s) { s.delete_audio_after_transcription = true; });
    transcript({"A long thought about the quarterly planning of the whole team and more"});
    record_note(std::chrono::milliseconds(600));
    const auto saved = notes();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0].recording_path, std::nullopt);
    EXPECT_TRUE(fs::is_empty(recordings()));
    // The limit counts characters, not bytes: the ellipsis takes three bytes in UTF-8 but counts
    // once, which leaves at most 48 characters of text before it. The transcript has 70, so it has
    // to be cut.
    EXPECT_LE(brund::char_count(saved[0].title), 49U);
    EXPECT_TRUE(saved[0].title.ends_with("\u2026")) << saved[0].title;
    auto segments = fetch_segments(app.state->db, *saved[0].id);
    ASSERT_TRUE(segments.has_value());
    EXPECT_EQ(segments->size(), 1U);
}

// Guards the check made before a folder is deleted. A folder passes only if it exists, is a real
// directory directly inside the recordings folder and is named "note-" plus a UUID.
TEST(RemovableNoteFolder, OnlyANoteFolderDirectlyInsideTheRecordingsFolder) {
    brund::test::TempDir dir;
    const fs::path recordings = dir.path() / "recordings";
    const std::string uuid = "0a1b2c3d-0000-4000-8000-000000000000";
    for (const std::string& sub :
         std::vector<std::string>{"note-" + uuid, "rec-" + uuid, "note-nope", "deep/note-" + uuid}) {
        fs::create_directories(recordings / sub);
    }
    fs::create_directories(dir.path() / "elsewhere" / ("note-" + uuid));
    // Makes a folder outside reachable through a path that begins with the recordings folder;
    // comparing path prefixes alone would accept it.
    fs::create_directory_symlink(dir.path() / "elsewhere", recordings / "linked");
    const std::string other = "1a1b2c3d-0000-4000-8000-000000000000";
    // This link sits in the right place under a valid note name, but leads outside, so the name
    // and the parent alone must not be enough.
    fs::create_directory_symlink(dir.path() / "elsewhere" / ("note-" + uuid), recordings / ("note-" + other));
    // The two paths with ".." show that the place a path leads to counts, not its spelling:
    // leaving and re-entering the recordings folder still ends at the note, while a note folder
    // followed by ".." ends at the recordings folder itself and must be refused.
    const std::vector<std::pair<fs::path, bool>> cases = {
        {recordings / ("note-" + uuid), true},
        {recordings / ("rec-" + uuid), false},
        {recordings / "note-nope", false},
        {recordings / "deep" / ("note-" + uuid), false},
        {dir.path() / "elsewhere" / ("note-" + uuid), false},
        {recordings / "linked" / ("note-" + uuid), false},
        {recordings / ("note-" + other), false},
        {recordings / ".." / "recordings" / ("note-" + uuid), true},
        {recordings / ("note-" + uuid) / "..", false},
        {recordings / "missing", false},
    };
    for (const auto& [folder, expected] : cases) {
        EXPECT_EQ(is_removable_note_folder(recordings, folder), expected) << folder;
    }
}

}  // namespace
}  // namespace norv

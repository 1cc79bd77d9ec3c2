/*
 * Runs call_import_process against a real test database and a fake host, one full pass per run().
 * A test offers a recap or an audio hand-off, sets errors on the host to make a step fail, and
 * then compares the outcome, the stored meeting and the host's list of calls. Running again with
 * the same id plays the next scan, which must resume or finish the same meeting. The order of the
 * steps is part of what is checked: the hand-off may go only after the result is published, and
 * the completion is announced after that.
 */
#include "norv-app/processing/call_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "app_test_state.h"
#include "call_fakes.h"
#include "meeting_rows.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using Kind = CallImportOutcome::Kind;

// The mask drops the file type and keeps the permission bits. If stat fails, the expectation
// records it and the zeroed struct gives 0, which matches none of the expected modes.
unsigned import_mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

class CallImport : public ::testing::Test {
protected:
    // The given duration, 61,500 ms, is deliberately shorter than the end of the last segment at
    // 90,000 ms, so a test can tell which of the two the import uses.
    CallHandoff recap() {
        CallHandoff call;
        call.call_uuid = "6ba7b810-9dad-41d1-80b4-00c04fd43001";
        call.participants = {"Ada", "Bo"};
        call.started_at = brund::UtcTime{1'700'000'000, 0};
        call.duration_ms = 61'500;
        call.speakers = {{"s1", "Ada"}, {"s2", "Bo"}};
        call.segments = {{"s1", 0, 1000, "hello"}, {"s2", 1000, 90'000, "hi Ada"}};
        call.engagement_id = "eng-7";
        return call;
    }
    // Writes the track files into the folder of the current id, so a test that changes id must do
    // so before calling this.
    CallHandoff audio() {
        CallHandoff call;
        call.call_uuid = "6ba7b810-9dad-41d1-80b4-00c04fd43001";
        call.audio = true;
        call.participants = {"Ada"};
        const fs::path dir = host.handoff_dir(id);
        fs::create_directories(dir);
        for (const char* name : {"a.wav", "b.wav"}) brund::test::write_file(dir / name, "RIFF");
        // The last field is the file's size in bytes and has to match what was written: 4 for
        // "RIFF".
        call.tracks = {{"me", dir / "a.wav", "", 2000, true, 4},
                       {"others_1", dir / "b.wav", "Ada", 3000, false, 4}};
        return call;
    }
    CallImportOutcome run() { return app.runtime->block_on(call_import_process(app.state->db, host, id)); }
    Meeting stored(std::int64_t meeting_id) { return test::stored_meeting(app.state->db, meeting_id); }
    // Joins the segments in the order the database returns them, each as "label:text" with a space
    // after it, the last one included.
    std::string transcript(std::int64_t meeting_id) {
        const auto segments = fetch_segments(app.state->db, meeting_id).value();
        std::string out;
        for (const auto& s : segments) out += s.speaker_label + ":" + s.text + " ";
        return out;
    }

    test::AppTestState app;
    test::FakeCallHost host{app.state->folders.recordings_dir()};
    // Differs from the call_uuid inside the hand-offs on purpose. The meeting takes this id as its
    // uuid, while the media folder is named from call_uuid, so mixing up the two would show.
    std::string id = "6ba7b810-9dad-41d1-80b4-00c04fd430c1";
};

TEST_F(CallImport, ARecapBecomesAReadyMeetingAndItsHandoffGoesOnlyAtTheEnd) {
    host.offer(id, recap());
    const auto outcome = run();
    ASSERT_EQ(outcome.kind, Kind::Imported) << describe(outcome);
    EXPECT_TRUE(outcome.confirmed);
    const Meeting meeting = stored(outcome.meeting_id);
    EXPECT_EQ(meeting.status, MeetingStatus::Ready);
    EXPECT_EQ(meeting.uuid, id);
    EXPECT_EQ(meeting.app_source, std::string(quav_app_source));
    EXPECT_EQ(meeting.language, "de");
    EXPECT_EQ(meeting.attendees, (std::vector<std::string>{"Ada", "Bo"}));
    // The last segment outlasts the given duration.
    EXPECT_EQ(meeting.duration_seconds, 90);
    // The end is the start plus the longer duration: 1,700,000,000 + 90 seconds.
    EXPECT_EQ(meeting.ended_at, (brund::UtcTime{1'700'000'090, 0}));
    EXPECT_FALSE(meeting.recording_path);
    EXPECT_EQ(transcript(outcome.meeting_id), "s1:hello s2:hi Ada ");
    // The exact order matters. Removal follows publishing and the project, so a failure before it
    // leaves the hand-off for another try, and the webhook waits until the folder is gone.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"summarize ", "title", "publish", "project eng-7",
                                                    "remove", "webhook", "changed"}));
    EXPECT_FALSE(fs::exists(host.handoff_dir(id)));
    // With the meeting ready and the hand-off gone, another pass does none of the work again.
    EXPECT_EQ(run().kind, Kind::AlreadyImported);
}

TEST_F(CallImport, AnAudioHandoffIsTranscribedIntoAPrivateFolderAndItsResultGivenBack) {
    host.offer(id, audio());
    host.removal_error = "busy";  // keeps the folder to look at
    const auto outcome = run();
    // A hand-off that cannot be removed does not undo the import, so the outcome is still
    // Imported.
    ASSERT_EQ(outcome.kind, Kind::Imported) << describe(outcome);
    const fs::path folder = call_media_folder(host.recordings, "6ba7b810-9dad-41d1-80b4-00c04fd43001");
    EXPECT_EQ(stored(outcome.meeting_id).recording_path, folder.string());
    // Folder and tracks are open to their owner alone, whatever permissions the hand-off's own
    // files had.
    EXPECT_EQ(import_mode_of(folder), 0700u);
    EXPECT_EQ(import_mode_of(folder / "audio" / "me.wav"), 0600u);
    EXPECT_EQ(import_mode_of(folder / "audio" / "others_1.wav"), 0600u);
    EXPECT_EQ(host.count("transcribe"), 2);
    EXPECT_EQ(transcript(outcome.meeting_id), "others_1:words of others_1 me:words of me ");
    EXPECT_TRUE(fs::exists(host.handoff_dir(id) / "meeting.norv"));
    EXPECT_TRUE(fs::exists(folder / "quav-call-result"));
    EXPECT_EQ(host.count("processed"), 1);
}

TEST_F(CallImport, AFailedStepKeepsTheMeetingFailedAndTheHandoffForTheNextScan) {
    // The last field counts the transcriptions of the second run: 2 when both tracks must be done
    // again, 0 when the first run already stored its transcript.
    struct Case {
        const char* name;
        bool transcription_fails;
        ProcessingStage stage;
        int transcriptions_on_resume;
    };
    const Case cases[] = {
        {"transcription", true, ProcessingStage::Transcribing, 2},
        // The stored transcript is reused by the resumed import.
        {"summary", false, ProcessingStage::Summarizing, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference is the index of the case, so the ids end in a000 and a001 and
        // each case gets a meeting of its own.
        id = std::string("6ba7b810-9dad-41d1-80b4-00000000a00") +
             std::to_string(&c - cases);  // hand-offs are named by uuid
        host.calls.clear();
        host.offer(id, audio());
        // audio() sets a fixed call_uuid. Replacing it gives each case its own media folder as
        // well, so nothing kept by the first case can help the second.
        host.handoff.call_uuid = id;
        if (c.transcription_fails)
            host.transcribe_error = "engine down";
        else
            host.summary_error = "model busy";
        const auto failed = run();
        ASSERT_EQ(failed.kind, Kind::Failed) << describe(failed);
        const Meeting meeting = stored(failed.meeting_id);
        EXPECT_EQ(meeting.status, MeetingStatus::Failed);
        EXPECT_EQ(meeting.processing_stage, c.stage);
        // The stored error is a fixed opening followed by the text of the step that failed.
        EXPECT_EQ(meeting.processing_error, std::string("The call could not be imported: ") +
                                                (c.transcription_fails ? "engine down" : "model busy"));
        EXPECT_TRUE(fs::exists(host.handoff_dir(id) / "manifest.json"));
        EXPECT_EQ(host.count("publish") + host.count("webhook") + host.count("remove"), 0);

        host.transcribe_error.reset();
        host.summary_error.reset();
        host.calls.clear();
        const auto resumed = run();
        // The same meeting id shows that the resumed import continues the failed meeting instead
        // of adding a second one.
        EXPECT_EQ(resumed, (CallImportOutcome{Kind::Imported, failed.meeting_id, true}));
        EXPECT_EQ(host.count("transcribe"), c.transcriptions_on_resume);
        EXPECT_FALSE(fs::exists(host.handoff_dir(id)));
    }
}

// A quit is not the call's failure: nothing more is written, and the next
// start resumes the import from the stage the quit found.
TEST_F(CallImport, AQuitStopsTheImportWithoutFailingTheMeeting) {
    struct Case {
        const char* name;
        bool in_transcription;
        ProcessingStage stage;
        int transcriptions_on_resume;
    };
    const Case cases[] = {
        {"transcription", true, ProcessingStage::Transcribing, 2},
        {"summary", false, ProcessingStage::Summarizing, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        id = std::string("6ba7b810-9dad-41d1-80b4-00000000b00") + std::to_string(&c - cases);
        host.calls.clear();
        host.logs.clear();
        host.offer(id, audio());
        host.handoff.call_uuid = id;
        // The text a quit carries is never what decides.
        auto& error = c.in_transcription ? host.transcribe_error : host.summary_error;
        auto& kind = c.in_transcription ? host.transcribe_error_kind : host.summary_error_kind;
        // The same text as in the failure test above. The kind alone turns the outcome from Failed
        // into Stopped.
        error = "engine down";
        kind = ProcessingErrorKind::Quit;
        const auto stopped = run();
        ASSERT_EQ(stopped.kind, Kind::Stopped) << describe(stopped);
        EXPECT_EQ(describe(stopped), "Stopped { meeting_id: " + std::to_string(stopped.meeting_id) + " }");
        const Meeting meeting = stored(stopped.meeting_id);
        // The meeting stays in Processing at the stage it had reached, with no error, which is
        // what sets a quit apart from a failure in the database.
        EXPECT_EQ(meeting.status, MeetingStatus::Processing);
        EXPECT_EQ(meeting.processing_stage, c.stage);
        EXPECT_FALSE(meeting.processing_error) << *meeting.processing_error;
        EXPECT_TRUE(std::ranges::none_of(host.logs, [](const std::string& l) {
            return l.starts_with("error");
        })) << ::testing::PrintToString(host.logs);
        EXPECT_TRUE(fs::exists(host.handoff_dir(id) / "manifest.json"));
        EXPECT_EQ(host.count("publish") + host.count("webhook") + host.count("remove"), 0);

        error.reset();
        kind = ProcessingErrorKind::Failed;
        host.calls.clear();
        const auto resumed = run();
        EXPECT_EQ(resumed, (CallImportOutcome{Kind::Imported, stopped.meeting_id, true}));
        EXPECT_EQ(host.count("transcribe"), c.transcriptions_on_resume);
    }
}

TEST_F(CallImport, TheCompletionIsAnnouncedOnceHoweverOftenTheHandoffIsFinished) {
    // The host's calls are not cleared between the runs of this test, so each count below is the
    // total since the first run.
    host.offer(id, recap());
    host.publish_confirmed = false;
    const auto unconfirmed = run();
    EXPECT_EQ(unconfirmed.kind, Kind::Imported);
    EXPECT_FALSE(unconfirmed.confirmed);
    EXPECT_EQ(stored(unconfirmed.meeting_id).status, MeetingStatus::Ready);
    // Without a confirmed publish the later steps are held back, although the meeting itself is
    // already Ready.
    EXPECT_EQ(host.count("project") + host.count("webhook") + host.count("remove"), 0);

    // Published, but the hand-off cannot be removed: no announcement yet.
    host.publish_confirmed = true;
    host.removal_error = "read-only";
    EXPECT_EQ(run(), (CallImportOutcome{Kind::TailRan, unconfirmed.meeting_id, false}));
    EXPECT_EQ(host.count("publish"), 2);
    EXPECT_EQ(host.count("webhook"), 0);

    host.removal_error.reset();
    EXPECT_EQ(run(), (CallImportOutcome{Kind::TailRan, unconfirmed.meeting_id, true}));
    // The confirmed publish of the second run is remembered. This run repeats the removal and then
    // announces, so publish stays at 2 and the webhook reaches 1.
    EXPECT_EQ(host.count("publish"), 2);
    EXPECT_EQ(host.count("project"), 1);
    EXPECT_EQ(host.count("webhook"), 1);
    EXPECT_FALSE(fs::exists(host.handoff_dir(id)));
    EXPECT_EQ(run().kind, Kind::AlreadyImported);
    EXPECT_EQ(host.count("webhook"), 1);
}

TEST_F(CallImport, AnUnusableHandoffCreatesNothing) {
    auto far_future = recap();
    // The start lies 5 seconds below the largest value, so adding the call's 90 seconds would
    // overflow. Such a hand-off is refused as unusable before a meeting is made.
    far_future.started_at = brund::UtcTime{std::numeric_limits<std::int64_t>::max() - 5, 0};
    struct Case {
        const char* call_id;
        std::optional<CallHandoff> offered;
    };
    const Case cases[] = {
        {"../escape", std::nullopt},
        {"no-manifest", std::nullopt},
        {"far-future", far_future},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call_id);
        // The first two ids are never offered: one would lead out of the hand-off root, the other
        // has no manifest to read.
        if (c.offered) host.offer(c.call_id, *c.offered);
        EXPECT_EQ(app.runtime->block_on(call_import_process(app.state->db, host, c.call_id)).kind,
                  Kind::ManifestUnavailable);
        EXPECT_TRUE(host.calls.empty());
    }
    EXPECT_TRUE(fetch_meetings(app.state->db).value().empty());
}

TEST_F(CallImport, AnEmptyEngagementAssignsNoProjectAndAMissingStartIsNow) {
    auto call = recap();
    // An empty id counts as no project at all, so the host is not asked to assign one.
    call.engagement_id = "";
    call.started_at.reset();
    host.offer(id, call);
    const auto outcome = run();
    ASSERT_EQ(outcome.kind, Kind::Imported);
    EXPECT_EQ(host.count("project"), 0);
    // A hand-off without a start takes the time from the host's clock, not from the system's.
    EXPECT_EQ(stored(outcome.meeting_id).started_at, host.now());
}

}  // namespace
}  // namespace norv

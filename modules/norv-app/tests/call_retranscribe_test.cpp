/*
 * Runs finished or failed calls through processing again, at two levels. The first fixture drives
 * retranscribe_call directly with a fake host, which records the transcribe, summarize, publish,
 * webhook and processed steps and can be told to fail. The second goes through
 * retry_meeting_processing and the application's job queue with a fake suite, where the choice
 * between a new import and a new run over the stored tracks is made. In both, the result is read
 * back from the meeting row, since status, stage and error text there are what a later retry
 * starts from.
 */
#include "norv-app/processing/call_retranscribe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_test_state.h"
#include "call_fakes.h"
#include "meeting_rows.h"
#include "norv-app/processing/call_import.h"
#include "norv-app/processing/queue.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-storage/repo_context.h"
#include "processing_fakes.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CallRetranscribe : public ::testing::Test {
protected:
    // A call meeting whose last run stored its transcript and failed in the summary.
    std::int64_t call_meeting(const std::vector<std::string>& tracks,
                              const std::string& uuid = "6ba7b810-9dad-41d1-80b4-00c04fd43011") {
        // The media folder is named "quav-" plus the call id, so each meeting made in one test
        // needs its own uuid to keep its tracks apart.
        const fs::path media = host.recordings / ("quav-" + uuid);
        fs::create_directories(media / "audio");
        for (const auto& name : tracks) brund::test::write_file(media / "audio" / name, "RIFF");
        // A failed meeting that stopped at Summarizing and has a stored segment counts as having a
        // reusable transcript. With another stage, the Retry case that expects no transcription
        // would not hold.
        const auto id = test::store_meeting(app.state->db, {.status = MeetingStatus::Failed,
                                                            .stage = ProcessingStage::Summarizing,
                                                            .recording_path = media.string(),
                                                            .app_source = std::string(quav_app_source),
                                                            .uuid = uuid,
                                                            .with_segment = true});
        MeetingContextItem item;
        item.meeting_id = id;
        item.source = "quav";
        item.external_id = "m1";
        item.text = "the agenda link";
        EXPECT_TRUE(upsert_context_items(app.state->db, id, std::span(&item, 1)));
        return id;
    }
    bool logged(const std::string& line) const {
        return std::ranges::find(host.logs, line) != host.logs.end();
    }

    test::AppTestState app;
    test::FakeCallHost host{app.state->folders.recordings_dir()};
};

TEST_F(CallRetranscribe, TheModeDecidesWhetherTheStoredTranscriptIsReused) {
    struct Case {
        RetryMode mode;
        int transcriptions;
    };
    // Retry goes straight to the summary with the stored transcript. Regenerate transcribes me.wav
    // and others_1.wav, hence 2; notes.txt lies in the same folder but is not taken as a track.
    for (const auto& c : {Case{RetryMode::Retry, 0}, Case{RetryMode::Regenerate, 2}}) {
        SCOPED_TRACE(c.transcriptions);
        // The host is shared by both cases, so without this the counts of the second would include
        // the calls of the first.
        host.calls.clear();
        const auto id =
            call_meeting({"me.wav", "others_1.wav", "notes.txt"}, "call-" + std::to_string(c.transcriptions));
        auto done = app.runtime->block_on(retranscribe_call(app.state->db, host, id, c.mode));
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(host.count("transcribe"), c.transcriptions);
        EXPECT_EQ(host.count("summarize"), 1);
        // Transcriptions are recorded before the summary, so their number is the index of the
        // summary call: 0 for Retry, 2 for Regenerate. That entry has to contain the stored chat
        // text, which shows that the context reaches the summary in both modes.
        EXPECT_NE(host.calls[static_cast<std::size_t>(c.transcriptions)].find("the agenda link"),
                  std::string::npos);
        const Meeting meeting = test::stored_meeting(app.state->db, id);
        EXPECT_EQ(meeting.status, MeetingStatus::Ready);
        EXPECT_FALSE(meeting.processing_stage);
        EXPECT_EQ(host.count("publish") + host.count("webhook"), 2);
        // quav already collected the hand-off: only logged.
        EXPECT_TRUE(logged("error call " + std::to_string(id) +
                           ": the result package for quav could not be written again: the shared container "
                           "is not available"));
    }
}

TEST_F(CallRetranscribe, TheResultIsGivenBackAgainWhileTheHandoffIsThere) {
    const auto id = call_meeting({"me.wav"});
    fs::create_directories(host.handoff_dir("6ba7b810-9dad-41d1-80b4-00c04fd43011"));
    // A marker from an earlier delivery. A plain delivery would stop at it, but a retranscription
    // writes the package again, sends the event once and leaves the marker as it was.
    brund::test::write_file(
        host.recordings / "quav-6ba7b810-9dad-41d1-80b4-00c04fd43011" / "quav-call-result", "first");
    ASSERT_TRUE(app.runtime->block_on(retranscribe_call(app.state->db, host, id, RetryMode::Regenerate)));
    EXPECT_TRUE(fs::exists(host.handoff_dir("6ba7b810-9dad-41d1-80b4-00c04fd43011") / "meeting.norv"));
    EXPECT_EQ(host.count("processed"), 1);
    EXPECT_EQ(brund::test::read_file(host.recordings / "quav-6ba7b810-9dad-41d1-80b4-00c04fd43011" /
                                     "quav-call-result"),
              "first");
}

TEST_F(CallRetranscribe, AFailureIsStoredOnTheMeetingAsItIs) {
    const auto no_tracks = call_meeting({"notes.txt"}, "call-a");
    const auto summary_fails = call_meeting({"me.wav"}, "call-b");
    struct Case {
        std::int64_t id;
        const char* summary_error;
        const char* error;
        ProcessingStage stage;
    };
    // The order of the rows matters: summary_error stays set on the shared host once a row has set
    // it, so the row without one has to run first. That row also shows that Retry needs a track on
    // disk even though the stored transcript could be reused, and that the stored stage then moves
    // from Summarizing back to Transcribing.
    const Case cases[] = {
        {no_tracks, nullptr, "The recording for this meeting is no longer available.",
         ProcessingStage::Transcribing},
        {summary_fails, "model busy", "model busy", ProcessingStage::Summarizing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        if (c.summary_error) host.summary_error = c.summary_error;
        auto done = app.runtime->block_on(retranscribe_call(app.state->db, host, c.id, RetryMode::Retry));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, c.error);
        const Meeting meeting = test::stored_meeting(app.state->db, c.id);
        EXPECT_EQ(meeting.status, MeetingStatus::Failed);
        EXPECT_EQ(meeting.processing_stage, c.stage);
        EXPECT_EQ(meeting.processing_error, c.error);
    }
    // Counted over both failures: neither a missing recording nor a failed summary lets anything
    // be published or given back to quav.
    EXPECT_EQ(host.count("publish") + host.count("webhook") + host.count("processed"), 0);
    auto gone = app.runtime->block_on(retranscribe_call(app.state->db, host, 987654, RetryMode::Retry));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "This meeting no longer exists.");
}

TEST_F(CallRetranscribe, AQuitIsStoredAsARunsQuitAndReportedAsAQuit) {
    const auto id = call_meeting({"me.wav"});
    // The message differs on purpose from what is stored in the end. For an error of kind Quit the
    // meeting gets the general quit text instead of "model busy", while the caller still receives
    // the kind and can tell a quit from a real failure.
    host.summary_error = "model busy";
    host.summary_error_kind = ProcessingErrorKind::Quit;
    auto done = app.runtime->block_on(retranscribe_call(app.state->db, host, id, RetryMode::Regenerate));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ProcessingErrorKind::Quit);
    const Meeting meeting = test::stored_meeting(app.state->db, id);
    EXPECT_EQ(meeting.status, MeetingStatus::Failed);
    EXPECT_EQ(meeting.processing_stage, ProcessingStage::Summarizing);
    EXPECT_EQ(meeting.processing_error, std::string(quit_during_processing_text));
    EXPECT_EQ(host.count("publish") + host.count("webhook") + host.count("processed"), 0);
}

// The retry of the application, with the suite side of calls.
class CallRetry : public ::testing::Test {
protected:
    // The row has no segments, so a transcript found later must come from the run under test.
    // Without a folder the recording path stays unset and with_tracks has no effect; with a folder
    // but no tracks the path is set and the audio folder is empty.
    std::int64_t call_meeting(bool with_folder, bool with_tracks, const std::string& uuid = "call-9") {
        test::MeetingRow row{
            .status = MeetingStatus::Failed, .app_source = std::string(quav_app_source), .uuid = uuid};
        if (with_folder) {
            const fs::path media = app.state->folders.recordings_dir() / ("quav-" + uuid);
            fs::create_directories(media / "audio");
            if (with_tracks) brund::test::write_file(media / "audio" / "me.wav", "RIFF");
            row.recording_path = media.string();
        }
        return test::store_meeting(app.state->db, row);
    }
    ProcessingResult<void> retry(std::int64_t id, RetryMode mode) {
        return retry_meeting_processing(app.state, id, std::nullopt, mode, process_quick_note, suite);
    }

    test::AppTestState app;
    std::shared_ptr<test::FakeSuite> suite = std::make_shared<test::FakeSuite>();
};

TEST_F(CallRetry, ACallWithoutTracksOrHandoffCannotBeProcessedAgain) {
    const auto no_folder = call_meeting(false, false);
    const auto no_tracks = call_meeting(true, false, "6ba7b810-9dad-41d1-80b4-00c04fd430110");
    ASSERT_NE(no_folder, no_tracks);
    struct Case {
        std::int64_t id;
        RetryMode mode;
        const char* error;
    };
    // Retry gives one answer for both meetings because neither has a hand-off or a track.
    // Regenerate tells them apart: the first has no recording path at all, the second has a path
    // with nothing usable behind it.
    const Case cases[] = {
        {no_folder, RetryMode::Retry,
         "The hand-off of this call is no longer available, so it cannot be imported again."},
        {no_tracks, RetryMode::Retry,
         "The hand-off of this call is no longer available, so it cannot be imported again."},
        // Declined: the general retry answers.
        {no_folder, RetryMode::Regenerate, "No recording available to regenerate this meeting."},
        {no_tracks, RetryMode::Regenerate, "The recording for this meeting is no longer available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto result = retry(c.id, c.mode);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        // A refused retry must not leave a job behind, or the meeting would still be processed
        // after the user was told it cannot be.
        EXPECT_EQ(pending_processing_count(*app.state, c.id), 0u);
    }
}

TEST_F(CallRetry, TwoRetriesOfACallQueueOneJob) {
    const auto id = call_meeting(true, true);
    // Holding the processing lock keeps the first job pending while the second retry arrives.
    // Without it the first job could be over by then, and a count of 1 would prove nothing.
    auto busy = app.state->processing_lock.try_lock();
    ASSERT_TRUE(busy.owns());
    ASSERT_TRUE(retry(id, RetryMode::Regenerate));
    ASSERT_TRUE(retry(id, RetryMode::Regenerate));
    EXPECT_EQ(test::stored_meeting(app.state->db, id).status, MeetingStatus::Processing);
    EXPECT_EQ(pending_processing_count(*app.state, id), 1u);
    // Has to come before the wait: the queued job needs this lock, so the queue could not become
    // idle while the test holds it.
    busy.release();
    ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));
    // The stored "track" is not audio: the job fails, and says so on the meeting.
    EXPECT_EQ(test::stored_meeting(app.state->db, id).status, MeetingStatus::Failed);
}

TEST_F(CallRetry, ARetryWhileTheHandoffIsThereImportsItAgain) {
    const auto id = call_meeting(true, true);
    // The folder name has to match the default uuid of call_meeting, since the hand-off is found
    // by call id. The manifest on disk can be an empty object because the segments come from the
    // fake suite's handoff.
    const fs::path dir = call_handoff_root(suite->folder.path()) / "call-9";
    fs::create_directories(dir);
    brund::test::write_file(dir / "manifest.json", "{}");
    suite->handoff.call_uuid = "call-9";
    suite->handoff.segments = {{"s1", 0, 1000, "quav's words"}};
    ASSERT_TRUE(retry(id, RetryMode::Retry));
    // The import job is queued from the retry itself; it fails later, in the
    // summary, which this state has no backend for.
    std::vector<TranscriptSegment> segments;
    // One idle queue is not taken as proof that the import has stored its segments, so the test
    // looks again after a short pause. The pauses add up to at most 10 seconds (400 times 25 ms),
    // and the loop ends as soon as a segment appears.
    for (int i = 0; i < 400 && segments.empty(); ++i) {
        ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s));
        segments = fetch_segments(app.state->db, id).value();
        if (segments.empty()) std::this_thread::sleep_for(25ms);
    }
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "quav's words");
}

}  // namespace
}  // namespace norv

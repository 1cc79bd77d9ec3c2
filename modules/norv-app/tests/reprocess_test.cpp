/*
 * Checks what a request to process a stored meeting again does: refuse it, queue it once, or leave
 * it to whoever already holds the meeting. The fixture stores a meeting with a folder of test
 * audio, and retry_meeting_processing claims it and queues a job. The scripted engine service
 * notes which engine was asked for and then fails, so a transcription ends right there and the
 * list of requests shows what was run. Jobs run after the call returns, so wait_idle must come
 * before the list or the final status is read.
 */
#include "norv-app/processing/reprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>

#include "app_test_state.h"
#include "meeting_rows.h"
#include "norv-app/processing/queue.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-app/state/processing_claim.h"
#include "norv-app/state/speech_services.h"
#include "state_services.h"
#include "tone_wav.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The engines asked for, in order; none is ever given, so each run fails
// right after choosing its engine.
struct EngineRequests {
    std::mutex mutex;
    std::vector<TranscriptionEngineSetting> settings;
    // Returns a copy made under the lock, so the caller can compare it while a job may still be
    // adding to the list.
    std::vector<TranscriptionEngineSetting> taken() {
        std::lock_guard lock(mutex);
        return settings;
    }
};

class Reprocess : public ::testing::Test {
protected:
    Reprocess() {
        auto speech = std::make_shared<SpeechServices>();
        // Captures a copy of the shared pointer, so the list lives as long as the service. The
        // callable is a coroutine and its captures stay in the lambda object, which therefore has
        // to outlive its running tasks.
        speech->engine = [requests = requests](TranscriptionEngineSetting setting, std::optional<std::string>,
                                               std::vector<std::string>, std::vector<std::string>,
                                               PhaseSink) -> AsrTask<std::shared_ptr<TranscriptionEngine>> {
            {
                // The inner block frees the lock before the coroutine ends, so it covers nothing
                // but the push.
                std::lock_guard lock(requests->mutex);
                requests->settings.push_back(setting);
            }
            co_return std::unexpected(AsrError::unavailable("no engine in this test"));
        };
        test::use_services(app, speech);
    }

    // Stores a meeting whose folder holds one file for each given name. The number in the folder
    // name goes up with each call, so two meetings in one test never share a folder.
    std::int64_t meeting_with(const std::vector<std::string>& files, test::MeetingRow row = {}) {
        const fs::path folder = app.state->folders.recordings_dir() / ("rec-" + std::to_string(++count));
        fs::create_directories(folder);
        for (const auto& name : files) {
            // Both kinds of content last 0.1 s: 1600 samples at 16 kHz, or 4800 at 48 kHz. Even
            // "notes.txt" gets sound in it, so it is the name that makes it unusable as a
            // recording.
            brund::test::write_file(folder / name, name == "note.wav" || name.ends_with(".wav")
                                                       ? test::tone_wav(16'000, 1600)
                                                       : test::tone_wav(48'000, 4800));
        }
        row.recording_path = folder.string();
        // A row left as Ready is stored as Failed, so the meeting looks like one whose processing
        // did not succeed.
        if (row.status == MeetingStatus::Ready) row.status = MeetingStatus::Failed;
        return test::store_meeting(app.state->db, row);
    }

    // A failed ASSERT in a helper returns from the helper only; the test goes on after it, with
    // the failure recorded.
    void wait_idle() { ASSERT_TRUE(wait_for_processing_idle(*app.state, 20s)); }

    bool in_processing_set(std::int64_t id) {
        auto status = app.state->lock_status();
        return status->processing_meetings.contains(id);
    }

    test::AppTestState app;
    std::shared_ptr<EngineRequests> requests = std::make_shared<EngineRequests>();
    int count = 0;
};

TEST_F(Reprocess, RefusesWhatCannotBeProcessedAgain) {
    const auto no_folder = test::store_meeting(app.state->db, {.status = MeetingStatus::Failed});
    const auto no_audio = meeting_with({"notes.txt"});
    const auto note_without_audio = meeting_with({}, {.kind = MeetingKind::Note});
    struct Case {
        const char* name;
        std::int64_t id;
        RetryMode mode;
        const char* error;
    };
    // The id 987654 is never stored. The other texts depend on what is missing, the folder or the
    // audio in it, and then on the mode or on whether the meeting is a note.
    const Case cases[] = {
        {"gone", 987654, RetryMode::Retry, "This meeting no longer exists."},
        {"no_folder_retry", no_folder, RetryMode::Retry, "No recording available to retry this meeting."},
        {"no_folder_regenerate", no_folder, RetryMode::Regenerate,
         "No recording available to regenerate this meeting."},
        {"no_audio", no_audio, RetryMode::Retry, "The recording for this meeting is no longer available."},
        {"note_without_audio", note_without_audio, RetryMode::Retry,
         "The recording for this note is no longer available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = retry_meeting_processing(app.state, c.id, std::nullopt, c.mode);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        // A refused request leaves no claim behind.
        EXPECT_FALSE(in_processing_set(c.id));
        EXPECT_EQ(pending_processing_count(*app.state, c.id), 0u);
    }
    // The refusal must also leave the stored row as it was, not stuck in Processing with no job to
    // end it.
    EXPECT_EQ(test::stored_meeting(app.state->db, no_audio).status, MeetingStatus::Failed);
}

TEST_F(Reprocess, AMeetingIsQueuedOnceWhateverIsAskedWhileItWaits) {
    const auto id = meeting_with({"me.wav"});
    // A running job keeps the queue from moving while the requests come in.
    auto busy = app.state->processing_lock.try_lock();
    ASSERT_TRUE(busy.owns());
    ASSERT_TRUE(retry_meeting_processing(app.state, id, std::nullopt, RetryMode::Retry));
    // The stored status changes when the request is accepted, while the job itself is still
    // blocked by the lock.
    EXPECT_EQ(test::stored_meeting(app.state->db, id).status, MeetingStatus::Processing);
    // Repeated requests report success but add no job, even the one that names another engine and
    // mode. The count stays at 1 and so does the number of engine requests afterwards.
    ASSERT_TRUE(retry_meeting_processing(app.state, id, std::nullopt, RetryMode::Retry));
    ASSERT_TRUE(
        retry_meeting_processing(app.state, id, TranscriptionEngineSetting::Whisper, RetryMode::Regenerate));
    EXPECT_EQ(pending_processing_count(*app.state, id), 1u);
    busy.release();
    wait_idle();
    EXPECT_EQ(requests->taken().size(), 1u);
    EXPECT_FALSE(in_processing_set(id));
    // The engine is refused, so the single run ends as Failed; this shows that it did run and gave
    // its claim back.
    EXPECT_EQ(test::stored_meeting(app.state->db, id).status, MeetingStatus::Failed);
}

TEST_F(Reprocess, TheEndOfAJobNeverFreesAnotherRequestsClaim) {
    const auto id = meeting_with({"me.wav"});
    // Someone else (a waiting summary, say) holds the meeting.
    auto other = take_processing_meeting(app.state, id);
    ASSERT_TRUE(other);
    for (auto mode : {RetryMode::Retry, RetryMode::Regenerate}) {
        // The request succeeds although the meeting is held elsewhere, but it must neither start a
        // job nor touch the claim.
        ASSERT_TRUE(retry_meeting_processing(app.state, id, std::nullopt, mode));
    }
    wait_idle();
    EXPECT_TRUE(requests->taken().empty());
    // If a job had taken over the claim and dropped it at its end, the id would be gone from the
    // set while its holder still relied on it.
    EXPECT_TRUE(in_processing_set(id));
    other->release();
    EXPECT_FALSE(in_processing_set(id));
}

TEST_F(Reprocess, TheModeDecidesWhatIsRedone) {
    test::MeetingRow summarizing{.stage = ProcessingStage::Summarizing, .language = "de"};
    const auto summary_failed = meeting_with({"me.wav", "others.wav"}, summarizing);
    AppSettings settings = app.state->current_settings();
    // Set to something other than the Whisper passed below, so the list shows whether an engine
    // came from the request or from the settings.
    settings.transcription_engine = TranscriptionEngineSetting::Parakeet;
    app.state->store_settings(settings);

    // A retry after a failed summary redoes the summary only: no engine.
    ASSERT_TRUE(retry_meeting_processing(app.state, summary_failed, std::nullopt, RetryMode::Retry));
    wait_idle();
    EXPECT_TRUE(requests->taken().empty());
    // Puts the meeting back to a failed summary after the run above. The regenerate then starts
    // from the same stage as the retry did, and only the mode can explain the different result.
    ASSERT_TRUE(set_processing_state(app.state->db, summary_failed, ProcessingStage::Summarizing,
                                     std::nullopt, std::string("failed")));

    // A regenerate transcribes again, with its own engine.
    ASSERT_TRUE(retry_meeting_processing(app.state, summary_failed, TranscriptionEngineSetting::Whisper,
                                         RetryMode::Regenerate));
    wait_idle();
    EXPECT_EQ(requests->taken(), std::vector{TranscriptionEngineSetting::Whisper});

    const auto transcribing = meeting_with({"me.wav"}, {.stage = ProcessingStage::Transcribing});
    // No engine is named here, so the one from the settings is used. The list keeps growing
    // through the test, which is why Whisper is still its first entry.
    ASSERT_TRUE(retry_meeting_processing(app.state, transcribing, std::nullopt, RetryMode::Retry));
    wait_idle();
    EXPECT_EQ(requests->taken(),
              (std::vector{TranscriptionEngineSetting::Whisper, TranscriptionEngineSetting::Parakeet}));
}

TEST_F(Reprocess, AnImportNeverDecodedIsDecodedByTheRetry) {
    const auto id = meeting_with({"source.audio"});
    const fs::path folder = *test::stored_meeting(app.state->db, id).recording_path;
    ASSERT_TRUE(retry_meeting_processing(app.state, id, std::nullopt, RetryMode::Retry));
    wait_idle();
    // The decoded track takes the place of the source file, and the run then goes on to ask for an
    // engine as any other transcription would.
    EXPECT_TRUE(fs::exists(folder / "me.wav"));
    EXPECT_FALSE(fs::exists(folder / "source.audio"));
    EXPECT_EQ(requests->taken().size(), 1u);
}

TEST_F(Reprocess, ANoteGoesToTheQuickNoteProcessingAsARepeatedRun) {
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> runs;
    };
    auto seen = std::make_shared<Seen>();
    // The parameters are taken by value because this is a coroutine: its frame keeps its own
    // copies, while references could dangle by the time it runs.
    const QuickNoteProcessor processor = [seen](fs::path track, AppSettings, std::shared_ptr<AppState>,
                                                std::int64_t id, bool first_run) -> brund::Task<void> {
        std::lock_guard lock(seen->mutex);
        seen->runs.push_back(track.filename().string() + " " + std::to_string(id) +
                             (first_run ? " first" : " again"));
        co_return;
    };
    const auto id = meeting_with({"note.wav"}, {.kind = MeetingKind::Note});
    ASSERT_TRUE(retry_meeting_processing(app.state, id, std::nullopt, RetryMode::Retry, processor));
    wait_idle();
    // Read without the mutex, as the queue is idle by now. The word "again" stands for first_run
    // being false, so a retried note is not treated as a new one.
    EXPECT_EQ(seen->runs, std::vector<std::string>{"note.wav " + std::to_string(id) + " again"});
    EXPECT_FALSE(in_processing_set(id));
}

}  // namespace
}  // namespace norv

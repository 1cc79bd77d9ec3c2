/*
 * Checks the functions that change the shared status of an app state: processing stage and
 * progress, the sets of busy and stale meetings, shortcuts, warnings and errors. Many of them
 * return whether something changed or was held, and the tests pin those answers as well as the
 * stored fields. Calls within a test build on each other, so their order is part of what is
 * tested. The status is read through lock_status, in short scopes wherever another status call
 * follows.
 */
#include <gtest/gtest.h>

#include "app_test_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/status.h"
#include "norv-core/events.h"

namespace norv {
namespace {

// The answer compares with the stage already stored: setting the same text twice gives true and
// then false.
TEST(StatusOps, StageReportsWhetherItChanged) {
    test::AppTestState app;
    EXPECT_TRUE(set_processing_stage(*app.state, "Summarizing…"));
    EXPECT_FALSE(set_processing_stage(*app.state, "Summarizing…"));
    EXPECT_TRUE(set_processing_stage(*app.state, "Transcribing…"));
}

TEST(StatusOps, DownloadShowsItsPercentageUntilItIsComplete) {
    test::AppTestState app;
    TranscriptionProgressReport report;
    report.meeting_id = 4;
    report.phase = TranscriptionPhase::ModelDownload;
    report.fraction = 0.42F;
    report.download_percent = 42;
    apply_transcription_progress(*app.state, report);
    {
        auto status = app.state->lock_status();
        EXPECT_EQ(status->processing_stage, "Downloading model… 42%");
        EXPECT_TRUE(status->model.is_preparing);
        // Compared with a float, as 0.42F widened to double is not the same number as 0.42.
        EXPECT_EQ(status->model.download_progress, 0.42F);
        // The overall progress stays empty during a download, which has its own field.
        EXPECT_FALSE(status->processing_progress.has_value());
    }
    // The phase is still the download, but at a fraction of 1.0 the text moves on to loading the
    // model.
    report.fraction = 1.0F;
    report.download_percent = 100;
    apply_transcription_progress(*app.state, report);
    EXPECT_EQ(app.state->lock_status()->processing_stage, "Loading transcription model…");

    // Past the download: the model is ready and the overall progress shows.
    report.phase = TranscriptionPhase::MicrophoneTranscription;
    // Fraction and overall differ on purpose: 0.3 in the status proves that the overall value is
    // shown and not the 0.5 of this phase.
    report.fraction = 0.5F;
    report.overall = 0.3;
    apply_transcription_progress(*app.state, report);
    {
        auto status = app.state->lock_status();
        EXPECT_EQ(status->processing_stage, "Transcribing…");
        EXPECT_FALSE(status->model.is_preparing);
        EXPECT_FALSE(status->model.download_progress.has_value());
        EXPECT_EQ(status->processing_progress, 0.3);
    }
    clear_processing_stage(*app.state);
    auto status = app.state->lock_status();
    // One check covers three fields: the expression is false only if the meeting, the stage and
    // the progress are all empty.
    EXPECT_FALSE(status->processing_meeting_id || status->processing_stage || status->processing_progress);
}

TEST(StatusOps, MeetingSetsAnswerWhatTheyHeld) {
    test::AppTestState app;
    AppState& state = *app.state;
    EXPECT_FALSE(release_processing_meeting(state, 3));
    EXPECT_TRUE(claim_processing_meeting(state, 3));
    // A second claim is refused while the first one holds, so the answer tells a caller whether
    // the meeting is its own to process.
    EXPECT_FALSE(claim_processing_meeting(state, 3));
    mark_stale_summary(state, 5);
    set_processing_meeting(state, 8, "Summarizing…");
    // Busy means claimed (3) or set as the processing meeting (8). A stale summary alone does not
    // make meeting 5 busy.
    EXPECT_EQ(busy_meeting_ids(state), (std::set<std::int64_t>{3, 8}));
    // The first flag is the stale summary, the second the running work.
    EXPECT_EQ(meeting_work_flags(state, 3), (MeetingWorkFlags{false, true}));
    EXPECT_EQ(meeting_work_flags(state, 5), (MeetingWorkFlags{true, false}));
    clear_stale_summary(state, 5);
    EXPECT_TRUE(release_processing_meeting(state, 3));
    EXPECT_EQ(meeting_work_flags(state, 5), (MeetingWorkFlags{}));
}

TEST(StatusOps, RestartBlockerPutsCaptureBeforeProcessing) {
    test::AppTestState app;
    AppState& state = *app.state;
    EXPECT_EQ(restart_blocker(state), RestartBlocker::None);
    set_processing_meeting(state, 2, "Transcribing…");
    EXPECT_EQ(restart_blocker(state), RestartBlocker::Processing);
    begin_dictation_view(state, brund::UtcTime{1767261600, 0}, false);
    // Set by hand, since no real capture runs here. Meeting 2 is still being processed, so the
    // changed answer shows that capture is looked at first.
    state.lock_status()->dictation.active = true;
    EXPECT_EQ(restart_blocker(state), RestartBlocker::Recording);
}

// Storing a status returns whether some shortcut can still work, not whether this one does. A
// pending panel shortcut is enough for true, even though the quick note one is unavailable.
TEST(StatusOps, ShortcutsWorkWhileAnyOneCanFire) {
    test::AppTestState app;
    AppState& state = *app.state;
    ShortcutStatus unavailable;
    unavailable.status = ShortcutState::Unavailable;
    unavailable.path = ShortcutPath::Portal;
    EXPECT_FALSE(store_shortcut_status(state, ShortcutKind::QuickNote, unavailable));
    EXPECT_TRUE(state.lock_status()->quick_note.hotkey_failed);
    ShortcutStatus pending;
    pending.status = ShortcutState::Pending;
    pending.path = ShortcutPath::Portal;
    EXPECT_TRUE(store_shortcut_status(state, ShortcutKind::Panel, pending));
    EXPECT_TRUE(shortcut_status_unchanged(state, ShortcutKind::Panel, pending));
    // The command is part of the comparison, so a status that differs in nothing else counts as
    // changed.
    pending.command = "norv --panel";
    EXPECT_FALSE(shortcut_status_unchanged(state, ShortcutKind::Panel, pending));
    set_shortcut_triggers(state, ShortcutKind::Panel, "Super+N", std::nullopt);
    EXPECT_EQ(state.lock_status()->shortcuts.panel.trigger, "Super+N");
    ShortcutStatus active;
    active.status = ShortcutState::Active;
    store_shortcut_status(state, ShortcutKind::QuickNote, active);
    // The failed mark follows the latest status and goes away once the shortcut is active.
    EXPECT_FALSE(state.lock_status()->quick_note.hotkey_failed);
}

TEST(StatusOps, HealthWarningAgesTheRecapAndSaysWhenToSend) {
    test::AppTestState app;
    AppState& state = *app.state;
    EXPECT_FALSE(set_recording_health_warning(state, std::nullopt));
    EXPECT_TRUE(set_recording_health_warning(state, "No sound"));
    EXPECT_FALSE(set_recording_health_warning(state, "No sound"));
    // With an age on the recap, even a repeated warning answers true, because the age itself
    // moved. The call adds two seconds, 10 to 12; without an age the same warning gave false
    // above.
    state.lock_status()->recap.updated_seconds_ago = 10;
    EXPECT_TRUE(set_recording_health_warning(state, "No sound"));
    EXPECT_EQ(state.lock_status()->recap.updated_seconds_ago, 12);
}

// A recording with no known app matches whichever app is asked about; once its app is known, the
// ids must be equal. When nothing is recorded there is no match.
TEST(StatusOps, RecordingMatchesAnAppOnlyWhileRecording) {
    test::AppTestState app;
    AppState& state = *app.state;
    EXPECT_FALSE(recording_matches_app(state, "us.zoom.Zoom"));
    state.lock_status()->recording.state = RecordingState::Recording;
    EXPECT_TRUE(recording_matches_app(state, "us.zoom.Zoom"));
    state.lock_status()->recording.app = MeetingAppRef{"com.slack.Slack", "Slack"};
    EXPECT_FALSE(recording_matches_app(state, "us.zoom.Zoom"));
    EXPECT_TRUE(recording_matches_app(state, "com.slack.Slack"));
}

TEST(StatusOps, OnlyTheUserErrorEmits) {
    test::AppTestState app;
    AppState& state = *app.state;
    report_processing_failure(state, "disk full");
    EXPECT_EQ(state.lock_status()->last_error, "Processing failed: disk full");
    set_model_download_error(state, "no network", true);
    set_model_readiness(state, true, false);
    // Setting the model's readiness removed the download error stored just before.
    EXPECT_FALSE(state.lock_status()->model.download_error.has_value());
    EXPECT_EQ(app.events->count(event_name::snapshot), 0u);
    // The user error is stored and sent in one step, which takes the count from 0 to 1; the calls
    // before it changed the status silently.
    report_user_error(state, "Could not save settings: denied");
    EXPECT_EQ(app.events->count(event_name::snapshot), 1u);
    clear_last_error(state);
    EXPECT_FALSE(state.lock_status()->last_error.has_value());
}

}  // namespace
}  // namespace norv

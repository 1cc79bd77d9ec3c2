#include "norv-app/state/snapshot.h"

#include <cmath>
#include <utility>

#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-storage/repository.h"

namespace norv {

namespace {

std::string status_text_of(const StatusRecord& status) {
    if (status.model.is_preparing) {
        if (status.model.download_progress && *status.model.download_progress < 1.0) {
            const long percent = std::lround(*status.model.download_progress * 100.0);
            return localize("Downloading model… %@", {std::to_string(percent) + "%"});
        }
        return localize("Preparing model…");
    }
    switch (status.recording.state) {
        case RecordingState::Idle:
            if (status.pending_app) return localize("%@ detected", {status.pending_app->display_name});
            return localize("Ready");
        case RecordingState::Recording:
            return localize("Recording…");
        case RecordingState::Stopping:
            return localize("Finishing…");
    }
    return localize("Ready");
}

// Everything the snapshot shows but the lists.
void copy_shown_status(AppState& state, AppSnapshot& snapshot) {
    snapshot.settings = state.current_settings();
    {
        auto locked = state.lock_status();
        const StatusRecord& status = *locked;
        snapshot.recording = status.recording;
        snapshot.recap = status.recap;
        snapshot.processing_meeting_id = status.processing_meeting_id;
        snapshot.processing_stage = status.processing_stage;
        snapshot.processing_progress = status.processing_progress;
        snapshot.stale_summary_meeting_ids.assign(status.stale_summary_meetings.begin(),
                                                  status.stale_summary_meetings.end());
        snapshot.model = status.model;
        snapshot.quick_note = status.quick_note;
        snapshot.dictation = status.dictation;
        snapshot.pending_app = status.pending_app;
        snapshot.last_error = status.last_error;
        snapshot.status_text = status_text_of(status);
        snapshot.is_capture_blocked_by_onboarding =
            !snapshot.settings.has_completed_onboarding || status.capture_blocked;
    }
    snapshot.needs_onboarding =
        state.env.variable("NORV_FIRST_VALUE_PREVIEW") == "1" || !snapshot.settings.has_completed_onboarding;
    snapshot.app_version = NORV_VERSION;
    snapshot.store_build = false;
}

std::int64_t open_task_count_of(const StateLists& lists) {
    std::int64_t open = 0;
    for (const auto& item : lists.action_items)
        if (!item.done) ++open;
    return open;
}

}  // namespace

AppSnapshot state_snapshot(AppState& state) {
    AppSnapshot snapshot;
    copy_shown_status(state, snapshot);
    auto lists = state.lock_lists();
    snapshot.meetings = lists->meetings;
    snapshot.people = lists->people;
    snapshot.custom_templates = lists->custom_templates;
    snapshot.open_task_count = open_task_count_of(*lists);
    return snapshot;
}

std::expected<void, std::string> write_state_snapshot(AppState& state, KeptSnapshot& kept) {
    AppSnapshot& snapshot = kept.snapshot;
    copy_shown_status(state, snapshot);
    // The lists are written where they are, under their lock, not copied:
    // with 2,000 meetings the copy cost as much as the writing. They are
    // lent to the snapshot for the writer and given back, however it ends,
    // before the lock is let go.
    auto lists = state.lock_lists();
    struct Lent {
        StateLists& lists;
        AppSnapshot& snapshot;
        void swap() {
            std::swap(lists.meetings, snapshot.meetings);
            std::swap(lists.people, snapshot.people);
            std::swap(lists.custom_templates, snapshot.custom_templates);
        }
        ~Lent() { swap(); }
    } lent{*lists, snapshot};
    lent.swap();
    snapshot.open_task_count = open_task_count_of(*lists);
    return write_app_snapshot(snapshot, kept.text);
}

void refresh_meetings(AppState& state) {
    auto meetings = fetch_meetings(state.db);
    if (!meetings) {
        state.log_warn("list_meetings: " + meetings.error().message());
    } else {
        auto items = fetch_all_action_items(state.db);
        auto people = fetch_people(state.db);
        auto lists = state.lock_lists();
        lists->meetings = std::move(*meetings);
        if (items) lists->action_items = std::move(*items);
        if (people) lists->people = std::move(*people);
    }
    emit_snapshot(state);
}

void show_unstored_outcome(AppState& state, std::int64_t meeting_id, const ShownOutcome& outcome) {
    {
        auto lists = state.lock_lists();
        for (Meeting& meeting : lists->meetings) {
            if (meeting.id != meeting_id) continue;
            meeting.status = outcome.status;
            meeting.processing_stage = outcome.stage;
            meeting.processing_error = outcome.error;
        }
    }
    emit_snapshot(state);
}

}  // namespace norv

/*
 * Builds the `AppSnapshot` that describes the whole application state, and patches a meeting's
 * outcome into the list it shows. `fill_snapshot` copies settings, capabilities and secret flags
 * first, then takes the status lock for the rest. `state_snapshot` returns a fresh object, while
 * `write_state_snapshot` refills a kept one and serializes it. The large lists are shared by
 * reference, so they must be replaced whole and never edited in place; `show_unstored_outcome`
 * follows that rule.
 */
#include "norv-app/state/snapshot.h"

#include <cmath>
#include <utility>

#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"

namespace norv {

// Gives no text unless a model is being prepared. An unknown fraction, or one that has reached
// 1.0, shows as preparing instead of downloading.
std::optional<std::string> model_status_text(const StatusRecord& status) {
    if (!status.model.is_preparing) return std::nullopt;
    if (status.model.download_progress && *status.model.download_progress < 1.0) {
        // Rounds to the nearest whole percent: 0.426 gives "43%". From 0.995 on it already reads
        // "100%" although the download is still running.
        const long percent = std::lround(*status.model.download_progress * 100.0);
        return localize("Downloading model… %@", {std::to_string(percent) + "%"});
    }
    return localize("Preparing model…");
}

namespace {

// The order sets the priority: model preparation hides the recording state, which hides a detected
// app, and "Ready" is left for when none applies.
std::string status_text_of(const StatusRecord& status, const std::optional<std::string>& model_text) {
    if (model_text) return *model_text;
    switch (status.recording.state) {
        case RecordingState::Recording:
            return localize("Recording…");
        case RecordingState::Stopping:
            return localize("Finishing…");
        case RecordingState::Idle:
            break;
    }
    if (!status.pending_app) return localize("Ready");
    return localize("%@ detected", {status.pending_app->display_name});
}

// Fills `snapshot` from the state. Each lock is taken alone and only for a
// copy; the status mutex last, for the status fields and the lists'
// references.
void fill_snapshot(AppState& state, AppSnapshot& snapshot) {
    snapshot.settings = state.current_settings();
    const bool onboarded = snapshot.settings.has_completed_onboarding;
    // The variable forces the onboarding view even for a user who has finished it. It does not
    // affect the capture block below, which goes by the saved setting and the status flag.
    snapshot.needs_onboarding = state.env.variable("NORV_FIRST_VALUE_PREVIEW") == "1" || !onboarded;
    snapshot.capabilities = state.capabilities();
    const SecretStore& secrets = *state.secrets;
    // Only the presence of each key goes into the snapshot; the value read is discarded at once.
    snapshot.secrets.anthropic = secrets.read(SecretKind::AnthropicApiKey).has_value();
    snapshot.secrets.eleven_labs = secrets.read(SecretKind::ElevenLabsApiKey).has_value();
    snapshot.secrets.open_ai = secrets.read(SecretKind::OpenAiApiKey).has_value();
    snapshot.secrets.open_ai_compatible = secrets.read(SecretKind::OpenAiCompatibleApiKey).has_value();
    if (state.calendar_feeds)
        snapshot.calendar_feeds = state.calendar_feeds->feed_statuses(snapshot.settings.calendar_ics_urls);
    else
        snapshot.calendar_feeds.clear();
    {
        auto locked = state.lock_status();
        const StatusRecord& status = *locked;
        snapshot.is_capture_blocked_by_onboarding = !onboarded || status.onboarding_blocks_capture;
        const std::optional<std::string> model_text = model_status_text(status);
        snapshot.model = status.model;
        // Must follow the copy of `status.model`, which would otherwise overwrite the text.
        // Without a preparation text the copied one stays.
        if (model_text) snapshot.model.status_text = model_text;
        snapshot.recording = status.recording;
        snapshot.recap = status.recap;
        snapshot.meetings = status.meetings;
        snapshot.people = status.people;
        snapshot.project_tree = status.project_tree;
        snapshot.custom_templates = status.custom_templates;
        snapshot.processing_meeting_id = status.processing_meeting_id;
        snapshot.processing_stage = status.processing_stage;
        snapshot.processing_progress = status.processing_progress;
        snapshot.graph_revision = status.graph_revision;
        snapshot.open_task_count = status.open_task_count;
        snapshot.stale_summary_meeting_ids.assign(status.stale_summary_meetings.begin(),
                                                  status.stale_summary_meetings.end());
        snapshot.quick_note = status.quick_note;
        // The shortcut records hold the current hotkey state, so it is laid over the copied view;
        // swapping these two lines would lose it. Dictation below works the same way.
        snapshot.quick_note.hotkey = status.shortcuts.quick_note;
        snapshot.dictation = status.dictation;
        snapshot.dictation.hotkey = status.shortcuts.dictation;
        snapshot.shortcuts.record_meeting = status.shortcuts.record_meeting;
        snapshot.shortcuts.panel = status.shortcuts.panel;
        snapshot.pending_app = status.pending_app;
        snapshot.status_text = status_text_of(status, model_text);
        snapshot.available_ollama_models = status.available_ollama_models;
        snapshot.last_error = status.last_error;
    }
    snapshot.app_version = NORV_VERSION;
    snapshot.store_build = false;
}

}  // namespace

AppSnapshot state_snapshot(AppState& state) {
    AppSnapshot snapshot;
    fill_snapshot(state, snapshot);
    return snapshot;
}

// Refills the same snapshot and text on each call, so two calls must not use one `kept` at the
// same time. Fields that do not apply have to be cleared in `fill_snapshot`, or values from the
// previous call would remain.
std::expected<void, std::string> write_state_snapshot(AppState& state, KeptSnapshot& kept) {
    fill_snapshot(state, kept.snapshot);
    // The result is held back until the lists are released, so that happens after a failed write
    // as well.
    auto written = write_app_snapshot(kept.snapshot, kept.text);
    // The lists stay the state's: a later refresh frees the old ones.
    kept.snapshot.meetings.reset();
    kept.snapshot.people.reset();
    kept.snapshot.project_tree.reset();
    kept.snapshot.custom_templates.reset();
    return written;
}

void show_unstored_outcome(AppState& state, std::int64_t meeting_id, const ShownOutcome& outcome) {
    // Copied and replaced whole, since a snapshot being written may hold the
    // old list; copied again when a refresh replaced it meanwhile.
    for (;;) {
        // The lock lasts only for this statement, so the copying and editing below don't hold up
        // other threads. Keeping `before` also preserves the list for the comparison later.
        SharedList<Meeting> before = state.lock_status()->meetings;
        std::vector<Meeting> changed = *before;
        for (Meeting& meeting : changed) {
            if (meeting.id != meeting_id) continue;
            meeting.status = outcome.status;
            meeting.processing_stage = outcome.stage;
            meeting.processing_error = outcome.error;
        }
        SharedList<Meeting> shared = share_list(std::move(changed));
        {
            auto status = state.lock_status();
            // Storing is allowed only if the list is still the one that was copied. If a refresh
            // has put in another, storing would undo it, so the loop starts over from the new
            // list.
            if (status->meetings == before) {
                // The swap leaves the old list in `shared`, which is destroyed after the lock has
                // been released.
                std::swap(status->meetings, shared);
                break;
            }
        }
    }
    emit_snapshot(state);
}

}  // namespace norv

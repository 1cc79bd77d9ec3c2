/*
 * Finishes a processed meeting: it may ask the AI for a title, then publishes the meeting, records
 * its final stage and emits the completion webhook, and it also builds and shows desktop notices
 * about the result. The title step runs in the coroutine, while the finishing steps go to a
 * blocking worker once the title is settled, so they see the stored one. A shutdown request is
 * checked between steps, and whatever has not started by then is left undone.
 */
#include "norv-app/processing/naming.h"

#include <fmt/format.h>

#include "norv-ai/title.h"
#include "norv-app/processing/queue.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/services.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {

namespace {

// The order matters: the webhook goes last, after the meeting was published and its stage written.
// A failed stage write is logged and does not hold the webhook back. Both arguments are taken by
// value because the call runs on another thread.
void publish_and_finish(std::shared_ptr<AppState> state, NamingInput input) {
    if (state->speech_shutdown().requested()) return;
    publish_meeting_to_suite(*state, input.meeting_id, true);
    if (state->speech_shutdown().requested()) return;
    log_if_failed(*state, fmt::format("kept stage of meeting {}", input.meeting_id),
                  set_processing_state(state->db, input.meeting_id, input.stage_to_keep,
                                       input.attempted_engine, std::nullopt));
    if (state->speech_shutdown().requested()) return;
    webhook_emit_meeting(*state, WebhookEventKind::MeetingCompleted, input.meeting_id);
}

}  // namespace

brund::Task<void> name_meeting_step(std::shared_ptr<AppState> state, NamingInput input) {
    if (state->speech_shutdown().requested()) co_return;
    // A title is generated only if the current one was automatic, processing completed in full,
    // and validate returns nothing for the configuration. In all other cases the step goes
    // straight on to publishing.
    if (input.title_is_automatic && input.outcome == ProcessingOutcome::Complete &&
        !state->ai.validate(input.config)) {
        set_naming_status(*state, input.meeting_id, localize(stage_text::naming));
        auto provider = state->ai.chat_provider(input.config, ai::ChatPurpose::Titling);
        // Checked again because setting up the provider takes place before the request, and a quit
        // in between should not start a network call.
        if (state->speech_shutdown().requested()) co_return;
        ai::TitleOutcome titled = co_await ai::generate_meeting_title(state->db, input.settings,
                                                                      std::move(provider), input.meeting_id);
        // A failed title is logged and nothing more, so the meeting keeps its present title and is
        // still published.
        if (const auto* stored = std::get_if<ai::TitleOutcome::Stored>(&titled.value))
            state->log_info(fmt::format("AI title for meeting {}: {}", input.meeting_id, stored->title));
        else if (const auto* failed = std::get_if<ai::TitleOutcome::Failed>(&titled.value))
            state->log_info("AI title skipped: " + failed->message);
    }
    if (state->speech_shutdown().requested()) co_return;
    // The bound call owns its own state pointer and the input, so neither depends on this frame.
    // The input is moved from here on and must not be read again.
    auto finish = std::bind(publish_and_finish, state, std::move(input));
    co_await brund::spawn_blocking(std::move(finish));
}

std::pair<std::string, std::string> processing_notification_text(ProcessedNotice notice,
                                                                 std::string_view title) {
    switch (notice) {
        case ProcessedNotice::Ready:
            return {localize("Meeting ready"), localize("“%@” has its transcript and summary.", {title})};
        case ProcessedNotice::TranscriptReady:
            return {
                localize("Transcript ready"),
                localize("“%@” is transcribed. The summary follows once the built-in model is downloaded.",
                         {title})};
        case ProcessedNotice::Failed:
            return {
                localize("Processing failed"),
                localize("“%@” could not be processed. Open norv to retry — the audio is safe.", {title})};
    }
    // Reached only for a value outside the enum; the caller then gets two empty strings.
    return {};
}

void notify_meeting_processed(AppState& state, std::int64_t meeting_id, ProcessedNotice notice) {
    // Stays silent when a norv window has focus, when the meeting can't be read or no longer
    // exists, and for plain notes.
    if (windows_have_focus(state)) return;
    auto meeting = fetch_meeting(state.db, meeting_id);
    if (!meeting || !*meeting) return;
    if ((*meeting)->kind == MeetingKind::Note) return;
    auto [title, body] = processing_notification_text(notice, (*meeting)->title);
    show_notification(state, std::move(title), std::move(body));
}

}  // namespace norv

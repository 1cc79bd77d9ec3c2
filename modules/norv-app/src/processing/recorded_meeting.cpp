/*
 * Turns a finished recording into a stored meeting and sees it through processing.
 * save_recorded_meeting builds the row, inserts it, claims the id as pending, marks the meeting as
 * processing and shows it; a calendar match may then replace title and attendees before a
 * MeetingRun goes to run_meeting_processing. The insert has to come first because the later steps
 * work on the row's id. The " · " in a generated title doubles as the mark of an automatic title,
 * so the title builder and the test before the run depend on each other.
 */
#include "norv-app/processing/recorded_meeting.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <ctime>

#include "brund-support/uuid.h"
#include "norv-app/processing/meeting_context.h"
#include "norv-app/processing/queue.h"
#include "norv-app/processing/run.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-app/state/test_build.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-audio/journal.h"
#include "norv-core/records_json.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {

namespace {

// Empty text counts as blank, and white space is judged by Unicode, not just ASCII. Malformed
// UTF-8 counts as content.
bool blank_unicode(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // U8_NEXT moves i past the character it reads, which is why the loop has no step of its
        // own, and it sets c below zero for malformed bytes.
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

struct SavedMeeting {
    std::int64_t id = 0;
    std::optional<std::string> uuid;
};

// Steps up to the navigation: what must hold before the meeting is shown.
std::expected<SavedMeeting, std::string> store_recording(AppState& state, const Meeting& meeting,
                                                         const FinishedRecording& recording,
                                                         DedupeByFolder dedupe) {
    // The folder lookup may return the id of a meeting stored earlier, whose title and uuid then
    // differ from `meeting`. An empty path is kept out of it, as it would be the same key for
    // unrelated recordings.
    auto inserted = dedupe == DedupeByFolder::On && meeting.recording_path && !meeting.recording_path->empty()
                        ? insert_meeting_for_folder(state.db, meeting, recording.folder)
                        : insert_meeting(state.db, meeting);
    if (!inserted)
        return std::unexpected(localize_storage_error("Could not save the meeting: %@", inserted.error()));
    return SavedMeeting{*inserted, std::nullopt};
}

}  // namespace

// Joins the app name, or "Meeting" without an app, to the local start time: 14:07 reads "14:07" in
// German and "2:07 PM" otherwise. If the time cannot be converted, the date part stays empty.
std::string meeting_date_title(const std::optional<MeetingAppRef>& app, brund::UtcTime started_at) {
    const std::string name = app ? app->display_name : std::string("Meeting");
    const std::time_t seconds = static_cast<std::time_t>(started_at.seconds);
    std::tm local{};
    char date[64] = {};
    if (localtime_r(&seconds, &local) != nullptr)
        std::strftime(date, sizeof date,
                      ui_language_is_german() ? "%d.%m.%Y, %H:%M" : "%b %-d, %Y at %-I:%M %p", &local);
    // Other code searches for this separator to recognise an automatic title, so it cannot change
    // here alone.
    return name + " · " + date;
}

// Blank entries do not count, so a list holding nothing else skips the calendar lookup.
bool calendar_sources_configured(const AppSettings& settings) {
    for (const auto& url : settings.calendar_ics_urls)
        if (!blank_unicode(url)) return true;
    return false;
}

// A best-effort hand-off that reports nothing to its caller. It reads the row again, so the link
// carries the stored title and times.
void send_meeting_to_wesk(AppState& state, std::int64_t meeting_id, const std::optional<std::string>& uuid) {
    auto read = fetch_meeting(state.db, meeting_id);
    if (!read || !*read) return;
    const Meeting& meeting = **read;
    // The end falls back in steps: the stored end, then start plus duration, then the start
    // itself. A start at 1000 s with a duration of 90 s and no end gives 1090 s.
    brund::UtcTime end = meeting.started_at;
    if (meeting.ended_at)
        end = *meeting.ended_at;
    else if (meeting.duration_seconds)
        end.seconds += *meeting.duration_seconds;
    const std::string id = uuid ? *uuid : std::to_string(meeting_id);
    const std::string link = time_tracking_meeting_link(id, meeting.started_at, end, meeting.title);
    // Comes before the desktop is touched, so a refused test build opens no link.
    if (refuse_in_test_build(state, side_effect::wesk_hand_off)) return;
    if (!state.desktop) return;
    auto opened = state.desktop->open_with_default_handler(link);
    if (opened)
        state.log_info(fmt::format("Sent meeting {} to Wesk", meeting_id));
    else
        state.log_info("Wesk hand-off unavailable: " + opened.error());
}

// Builds the row without storing it. The status is Ready here, so a caller that still has work to
// do, or that gives the work up, must set another status after the insert.
Meeting meeting_from_recording(const AppState& state, const FinishedRecording& recording,
                               const std::optional<MeetingAppRef>& app, const AppSettings& settings) {
    Meeting meeting;
    meeting.uuid = brund::new_uuid_v4();
    meeting.created_at = state.env.now();
    meeting.kind = MeetingKind::Meeting;
    meeting.status = MeetingStatus::Ready;
    meeting.title = meeting_date_title(app, recording.started_at);
    meeting.started_at = recording.started_at;
    meeting.ended_at = recording.ended_at;
    // Rounded down to whole seconds: 10.9 s to 12.1 s gives 12 - 10 - 1 = 1. A clock that went
    // backwards would give a negative number, which becomes 0.
    meeting.duration_seconds =
        std::max<std::int64_t>(0, recording.ended_at.seconds - recording.started_at.seconds -
                                      (recording.ended_at.nanos < recording.started_at.nanos ? 1 : 0));
    // Takes the id from the template that was looked up, so the row names the same template that
    // save_recorded_meeting puts into the run.
    meeting.template_id = template_by_id(state, settings.default_template_id).id;
    if (app) meeting.app_source = app->id;
    meeting.language = settings.language;
    meeting.recording_path = recording.folder.string();
    meeting.inter_track_offset_ms = recording.inter_track_offset_ms;
    return meeting;
}

// The arguments are taken by value because the coroutine uses them after its waits, when the
// caller's objects may be gone.
brund::Task<void> save_recorded_meeting(std::shared_ptr<AppState> state, FinishedRecording recording,
                                        std::optional<MeetingAppRef> app, AppSettings settings,
                                        DedupeByFolder dedupe) {
    // Nothing has been stored or removed yet, so the folder stays as it is for the recovery at the
    // next start.
    if (state->speech_shutdown().requested()) {
        state->log_info(fmt::format("Processing of {} left to the next start — norv is quitting",
                                    recording.folder.string()));
        co_return;
    }
    const Template summary_template = template_by_id(*state, settings.default_template_id);
    const Meeting meeting = meeting_from_recording(*state, recording, app, settings);

    auto store = [state, meeting, recording, dedupe] {
        return store_recording(*state, meeting, recording, dedupe);
    };
    auto stored = co_await brund::spawn_blocking(std::move(store));
    // Two layers can fail: the outer one is the background call itself, the inner one the insert
    // with a text already made for the user.
    if (!stored) {
        report_user_error(*state, localize("Could not save the meeting: %@", {stored.error().description()}));
        co_return;
    }
    if (!*stored) {
        report_user_error(*state, std::move(stored->error()));
        co_return;
    }
    const std::int64_t id = (*stored)->id;
    // Held until the run has ended, so the quit code can see that this meeting still has work in
    // progress.
    PendingProcessingGuard claim = claim_pending_processing(state, id);

    auto prepare = [state, id, recording, settings] {
        const std::string engine(json_name(settings.transcription_engine));
        log_if_failed(*state, fmt::format("processing status of meeting {}", id),
                      set_meeting_status(state->db, id, MeetingStatus::Processing));
        // The empty error also clears the text of a meeting that was saved at a quit and is now
        // found again by its folder.
        log_if_failed(
            *state, fmt::format("transcribing state of meeting {}", id),
            set_processing_state(state->db, id, ProcessingStage::Transcribing, engine, std::nullopt));
        show_processing_stage(*state, id, stage_text::transcribing);
        save_meeting_context_and_screenshots(*state, id, recording.folder);
        warn_missing_system_audio(*state, id, recording.warnings);
        // The list is refreshed before the navigation, so the new meeting is in it when the view
        // moves there.
        refresh_meetings(*state);
        emit_navigate(*state, id, "meetings");
        // The stored uuid is asked for instead of using meeting.uuid, since the row may be an
        // older one. If this fails, the link uses the row id.
        auto uuid = ensure_meeting_uuid(state->db, id);
        std::optional<std::string> known = uuid ? std::optional<std::string>(*uuid) : std::nullopt;
        publish_meeting_to_suite(*state, id, false);
        if (settings.send_to_wesk) send_meeting_to_wesk(*state, id, known);
        // Removed only after the meeting is stored and marked. If the program ends before this
        // step, the journal is still in the folder.
        std::error_code ignored;
        std::filesystem::remove(recording.folder / journal_file_name, ignored);
    };
    co_await brund::spawn_blocking(std::move(prepare));

    if (calendar_sources_configured(settings) && state->calendar) {
        auto enrich = [state, started = recording.started_at, settings] {
            return state->calendar->enrich(started, settings);
        };
        auto found =
            co_await state->speech_shutdown().unless_shutdown(brund::spawn_blocking(std::move(enrich)));
        // The three tests are, in order: no shutdown cut the wait short, the background call
        // succeeded, and a calendar entry matched. Otherwise the meeting keeps its title.
        if (found && *found && **found) {
            const CalendarMatch match = ***found;
            auto write = [state, id, match] {
                auto written = set_title_and_attendees(state->db, id, match.title, match.attendees);
                if (!written)
                    state->log_error(fmt::format("Calendar enrichment failed for meeting {}: {}", id,
                                                 written.error().message()));
                refresh_meetings(*state);
            };
            co_await brund::spawn_blocking(std::move(write));
        }
    }

    // The calendar step or a reused row may hold another title and other attendees than the row
    // built above, so the run takes them from the database. If the read fails, the built title is
    // used with no attendees.
    auto reread = [db = state->db, id] { return fetch_meeting(db, id); };
    auto current = co_await brund::spawn_blocking(std::move(reread));
    std::string title = meeting.title;
    std::vector<std::string> attendees;
    if (current && *current && **current) {
        title = (**current)->title;
        attendees = (**current)->attendees;
    }

    MeetingRun run;
    run.meeting_id = id;
    run.mic_track = recording.mic_track_path;
    run.system_track = recording.system_track_path;
    run.settings = std::move(settings);
    run.summary_template = summary_template;
    run.attendees = std::move(attendees);
    run.title_is_automatic = title.find(" · ") != std::string::npos;
    run.summary_only = false;
    co_await run_meeting_processing(state, std::move(run));
    claim.release();
}

// A recording that has just ended is inserted as a new row, without the folder lookup that
// recovered recordings need.
void spawn_finish_recording_job(std::shared_ptr<AppState> state, FinishedRecording recording,
                                std::optional<MeetingAppRef> app, AppSettings settings) {
    auto body = save_recorded_meeting(state, std::move(recording), std::move(app), std::move(settings),
                                      DedupeByFolder::Off);
    spawn_processing_job(state, "finish recording", std::move(body));
}

}  // namespace norv

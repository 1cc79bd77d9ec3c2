/*
 * Takes an imported audio file through decoding, storage and the hand-over to normal meeting
 * processing. The spawned job decodes the source into a track beside it, marks the meeting as
 * transcribing, publishes it, looks for a calendar match and then starts the processing run with
 * the meeting as stored at that moment. Blocking work runs through spawn_blocking, so the
 * coroutine does not hold up its thread. A shutdown during decoding leaves the meeting retryable,
 * while a file that cannot be decoded marks it as failed.
 */
#include "norv-app/processing/audio_import.h"

#include <cmath>
#include <system_error>

#include "norv-app/processing/queue.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-app/processing/recorded_meeting.h"
#include "norv-app/processing/run.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/services.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-asr/temp_files.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace fs = std::filesystem;

// The source is deleted last, once the track has its final name. Any earlier failure or a crash
// leaves the source in place, so the import can be run again.
std::expected<DecodedImport, AsrError> import_audio_file_blocking(const brund::Env& env,
                                                                  const fs::path& source,
                                                                  const ShutdownGate& gate) {
    auto folder = private_temp_folder(env);
    if (!folder) return std::unexpected(folder.error());
    auto decoded = audio_import(source, *folder, gate);
    if (!decoded) return std::unexpected(decoded.error());

    const fs::path track = source.parent_path() / "me.wav";
    // The part file lies in the same folder as the track, so the rename stays within one file
    // system and replaces the track in one step. The decoded file may be on another file system,
    // where a rename would fail, hence the copy.
    const fs::path part = source.parent_path() / ".me.wav.part";
    std::error_code ec;
    // The decoded file is 0600, and the copy keeps its mode.
    fs::copy_file(decoded->wav_path, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(part, track, ec);
    // Clean-up uses its own error code so that ec still holds the result of the copy or rename
    // when it is tested below.
    std::error_code ignored;
    fs::remove(decoded->wav_path, ignored);
    if (ec) {
        fs::remove(part, ignored);
        return std::unexpected(AsrError::io(brund::IoError::from_error_code(ec, "store " + track.string())));
    }
    fs::remove(source, ignored);
    return DecodedImport{track, decoded->duration_seconds};
}

// Returns the track to process, or nullopt when the job must stop; in that case the meeting's
// state has already been written here.
brund::Task<std::optional<fs::path>> import_audio_to_meeting(fs::path audio, std::shared_ptr<AppState> state,
                                                             std::int64_t meeting_id) {
    // Any other file name means there is nothing to decode, and the path is passed on as it is.
    if (audio.filename() != imported_source_name) co_return audio;

    // The closure owns copies of the environment and path and a share of the shutdown object, so
    // they outlive the work on the other thread.
    auto decode = [env = state->env, audio, shutdown = state->shared_speech_shutdown()] {
        return import_audio_file_blocking(env, audio, shutdown_gate_of(*shutdown));
    };
    auto joined = co_await brund::spawn_blocking(std::move(decode));
    // A failure of the blocking task itself is turned into an internal AsrError, so one error path
    // below handles both.
    std::expected<DecodedImport, AsrError> decoded =
        joined ? std::move(*joined) : std::unexpected(AsrError::internal(joined.error().description()));

    if (decoded) {
        if (auto meeting = fetch_meeting(state->db, meeting_id); meeting && *meeting) {
            // Rounded down to whole milliseconds before the nanoseconds are computed: 12.3456 s
            // gives 12345 ms and an end 12,345,000,000 ns after the start. The stored duration is
            // cut to 12 s.
            const auto millis = static_cast<std::int64_t>(std::floor(decoded->seconds * 1000.0));
            const auto end = brund::add_nanos((*meeting)->started_at, millis * 1'000'000);
            if (end) {
                log_if_failed(*state, fmt::format("end of imported meeting {}", meeting_id),
                              set_meeting_end(state->db, meeting_id, *end,
                                              static_cast<std::int64_t>(decoded->seconds)));
            }
        }
        // The track is returned even if the meeting could not be read or its end not stored, since
        // the audio itself is complete.
        co_return decoded->track;
    }
    // Once a shutdown is requested, any error counts as an interruption, so a good file is not
    // marked as unreadable because the app was closing.
    if (decoded.error().kind() == AsrError::Kind::Cancelled || state->speech_shutdown().requested()) {
        mark_processing_retryable(*state, meeting_id);
        co_return std::nullopt;
    }
    state->log_error("Imported audio of meeting " + std::to_string(meeting_id) +
                     " could not be decoded: " + decoded.error().message());
    log_if_failed(*state, fmt::format("failed status of imported meeting {}", meeting_id),
                  set_meeting_status(state->db, meeting_id, MeetingStatus::Failed));
    log_if_failed(*state, fmt::format("failed state of imported meeting {}", meeting_id),
                  set_processing_state(state->db, meeting_id, ProcessingStage::Transcribing, std::nullopt,
                                       localize(unreadable_audio_text)));
    clear_processing_stage(*state);
    refresh_meetings(*state);
    co_return std::nullopt;
}

namespace {

// The guard is a parameter so that it lives in the coroutine frame and holds the claim until the
// job ends, on the early returns too.
brund::Task<void> import_audio_job(std::shared_ptr<AppState> state, std::int64_t meeting_id, fs::path audio,
                                   PendingProcessingGuard guard) {
    if (state->speech_shutdown().requested()) {
        mark_processing_retryable(*state, meeting_id);
        co_return;
    }
    // Taken once before the long decode, so a change of settings meanwhile does not affect this
    // job.
    AppSettings settings = state->current_settings();
    auto track = co_await import_audio_to_meeting(audio, state, meeting_id);
    if (!track) co_return;

    // The state is written before the meeting is published and read again at the end, so the
    // caller gets the meeting as these steps left it.
    auto hand_over = [state, meeting_id, settings] {
        log_if_failed(
            *state, fmt::format("transcribing state of imported meeting {}", meeting_id),
            set_processing_state(state->db, meeting_id, ProcessingStage::Transcribing,
                                 std::string(json_name(settings.transcription_engine)), std::nullopt));
        show_processing_stage(*state, meeting_id, stage_text::transcribing);
        refresh_meetings(*state);
        auto uuid = ensure_meeting_uuid(state->db, meeting_id);
        publish_meeting_to_suite(*state, meeting_id, false);
        if (settings.send_to_wesk) {
            send_meeting_to_wesk(*state, meeting_id, uuid ? std::optional<std::string>(*uuid) : std::nullopt);
        }
        return fetch_meeting(state->db, meeting_id);
    };
    auto handed = co_await brund::spawn_blocking(std::move(hand_over));
    // Three layers are tested in turn: whether the task ran, whether the read succeeded and
    // whether the meeting exists.
    if (!handed || !*handed || !**handed) {
        state->log_error("Phone recording: meeting " + std::to_string(meeting_id) + " is gone");
        clear_processing_stage(*state);
        co_return;
    }
    const brund::UtcTime started = (**handed)->started_at;

    if (calendar_sources_configured(settings) && state->calendar) {
        auto enrich = [state, started, settings] { return state->calendar->enrich(started, settings); };
        // The lookup is optional and is raced against shutdown, so a slow calendar does not hold
        // up closing the app.
        auto found =
            co_await state->speech_shutdown().unless_shutdown(brund::spawn_blocking(std::move(enrich)));
        if (found && *found && **found) {
            auto write = [state, meeting_id, match = ***found] {
                auto written = set_title_and_attendees(state->db, meeting_id, match.title, match.attendees);
                if (!written) {
                    state->log_error("Calendar enrichment failed for meeting " + std::to_string(meeting_id) +
                                     ": " + written.error().message());
                }
                refresh_meetings(*state);
            };
            co_await brund::spawn_blocking(std::move(write));
        }
    }

    // Read again because the calendar step may have changed the title and attendees since the
    // hand-over.
    auto reread = [db = state->db, meeting_id] { return fetch_meeting(db, meeting_id); };
    auto current = co_await brund::spawn_blocking(std::move(reread));
    std::optional<Meeting> meeting;
    if (current && *current && **current) meeting = ***current;
    MeetingRun run;
    run.meeting_id = meeting_id;
    run.mic_track = *track;
    run.summary_template = template_by_id(*state, meeting ? meeting->template_id : std::string());
    if (meeting) run.attendees = meeting->attendees;
    // A title containing this separator is taken to be generated; without a meeting the flag stays
    // false.
    run.title_is_automatic = meeting && meeting->title.find(" · ") != std::string::npos;
    // The meeting's own language replaces the one in the settings, even when the meeting has none
    // set.
    settings.language = meeting ? meeting->language : std::nullopt;
    run.settings = std::move(settings);
    co_await run_meeting_processing(state, std::move(run));
    (void)guard;
}

}  // namespace

void spawn_import_audio_job(const std::shared_ptr<AppState>& state, std::int64_t meeting_id, fs::path audio) {
    // The claim is made before the job is spawned and then moved into it, so it also covers the
    // time until the job first runs.
    auto guard = claim_pending_processing(state, meeting_id);
    spawn_processing_job(state, "import_audio",
                         import_audio_job(state, meeting_id, std::move(audio), std::move(guard)));
}

}  // namespace norv

/*
 * Records short voice notes and turns them into stored notes with tasks. Starting checks that
 * nothing else is capturing, makes a private folder and puts the session in the state's slot.
 * Finishing empties the slot, stops the recorder, inserts a meeting row and spawns a job. The job
 * transcribes the track, saves text and title, then looks for tasks and may delete the audio. The
 * row goes from Processing to Ready or Failed, and both shutdown signals are watched on the way.
 */
#include "norv-app/sessions/quick_note.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "brund-ai/http.h"
#include "brund-support/text.h"
#include "brund-support/uuid.h"
#include "norv-ai/backend_selection.h"
#include "norv-ai/quick_note_tasks.h"
#include "norv-app/processing/queue.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/live_recording.h"
#include "norv-app/sessions/own_tasks.h"
#include "norv-app/sessions/session_backends.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/services.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-core/events.h"
#include "norv-core/quick_note.h"
#include "norv-core/templates.h"
#include "norv-core/vocabulary.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_templates.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

bool note_quitting(const AppState& state) {
    return state.quit.quitting() || state.speech_shutdown().requested();
}

// Errors are dropped on purpose of the error_code overload: a folder that is already gone or
// cannot be removed does not stop the caller.
void remove_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// Built-in templates win over custom ones with the same id. An unknown id or a failed database
// read ends at the general template, so there is a result in each case.
Template default_template(AppState& state, const AppSettings& settings) {
    for (Template& t : builtin_templates()) {
        if (t.id == settings.default_template_id) return t;
    }
    if (auto custom = fetch_custom_templates(state.db)) {
        for (Template& t : *custom) {
            if (t.id == settings.default_template_id) return t;
        }
    }
    return general_template();
}

// The arguments are taken by value because the coroutine runs on after its caller has returned.
// The guard is held until processing is over, which keeps the note claimed for the whole job.
brund::Task<void> quick_note_job(std::filesystem::path track, AppSettings settings,
                                 std::shared_ptr<AppState> state, std::int64_t note_id,
                                 PendingProcessingGuard guard) {
    co_await process_quick_note(std::move(track), std::move(settings), std::move(state), note_id, true);
    guard.release();
}

}  // namespace

bool quick_note_is_running(AppState& state) {
    auto held_note = state.lock_quick_note_slot();
    return (*held_note) != nullptr;
}

// Returns true only once the microphone is recording and the session is stored. Refusals give
// false, some with just a log line; microphone and folder failures are also reported to the user.
bool start_quick_note(const std::shared_ptr<AppState>& state, bool locked) {
    // Held across a whole start, so two starts at once cannot both capture.
    std::lock_guard start_lock(state->dictation().quick_note_start_mutex);
    if (state->quit.quitting()) return false;
    const AppSettings settings = state->current_settings();
    bool onboarding_open = false;
    bool recording_busy = false;
    {
        // The flags are copied out so that the status lock is free again before the slot is locked
        // further down.
        auto status = state->lock_status();
        onboarding_open = status->onboarding_blocks_capture;
        recording_busy = status->recording.state != RecordingState::Idle;
    }
    if (!settings.has_completed_onboarding || onboarding_open) return false;
    // Together with the start lock this makes check and store one step: a second start waits, then
    // finds the session in the slot and gives up.
    if (quick_note_is_running(*state)) return false;
    if (dictation_is_running(*state)) {
        state->log_info("Quick note ignored \u2014 a dictation is running");
        return false;
    }
    if (recording_busy || state->recording_self_test) {
        state->log_info("Quick note ignored \u2014 a recording is already in progress");
        return false;
    }
    // The "note-" prefix and the UUID are what is_removable_note_folder looks for later. Change
    // one without the other and the audio folders are no longer deleted.
    const fs::path folder = state->folders.recordings_dir() / ("note-" + brund::new_uuid_v4());
    MicRecorderOptions options;
    options.preferred_microphone = settings.microphone_device;
    options.opener = session_microphone(*state, settings);
    // The recorder is stored in the state's own slot, so a strong pointer kept in its callback
    // would form a cycle and the state could not be freed.
    std::weak_ptr<AppState> weak = state;
    auto level_callback = std::make_shared<const LevelCallback>([weak](float mic, float) {
        auto held = weak.lock();
        if (held) emit_quick_note_level(*held, mic);
    });
    // The note's voice stays readable by the user alone, from its first byte.
    std::error_code made;
    // Only the parent chain may exist already. The note's own folder is made with mkdir, which
    // sets the mode at creation and fails on an existing path, so a note does not start in a
    // folder someone else made.
    fs::create_directories(folder.parent_path(), made);
    if (!made && ::mkdir(folder.c_str(), 0700) != 0) made = std::error_code(errno, std::generic_category());
    if (made) {
        const std::string text = made.message();
        state->log_error("Quick note: could not start microphone: " + text);
        report_user_error(*state, localize("Could not start the quick note: %@", {text}));
        return false;
    }
    auto recorder =
        quick_note_recorder_start(state->env, folder, std::move(options), std::move(level_callback));
    if (!recorder) {
        const std::string text = recorder.error().message();
        state->log_error("Quick note: could not start microphone: " + text);
        // The folder was made above and no row points at it yet, so it is removed here.
        remove_folder(folder);
        report_user_error(*state, localize("Could not start the quick note: %@", {text}));
        return false;
    }
    const brund::UtcTime started_at = state->env.now();
    // Two clocks are kept: the steady one measures the length, the wall clock gives the times that
    // are stored and shown.
    auto session = std::make_shared<QuickNoteSession>(
        QuickNoteSession{std::move(*recorder), folder, std::chrono::steady_clock::now(), started_at, locked});
    {
        auto held_note = state->lock_quick_note_slot();
        (*held_note) = std::move(session);
    }
    {
        auto status = state->lock_status();
        status->quick_note.active = true;
        status->quick_note.started_at = started_at;
        status->quick_note.locked = locked;
    }
    emit_snapshot(*state);
    state->log_info(fmt::format("Quick note recording started (locked: {})", locked ? "true" : "false"));
    return true;
}

// Ends the running note, if there is one, and hands its track to processing. Calling it with no
// note running does nothing.
void finish_quick_note(const std::shared_ptr<AppState>& state) {
    std::shared_ptr<QuickNoteSession> session;
    {
        auto held_note = state->lock_quick_note_slot();
        // The slot is emptied under its lock, so of two calls at once only one gets the session
        // and the other returns below.
        session = std::exchange((*held_note), nullptr);
    }
    if (!session) return;
    {
        // The status is cleared before the recorder is stopped, so the interface shows the end at
        // once even if stopping takes a while.
        auto status = state->lock_status();
        status->quick_note.active = false;
        status->quick_note.locked = false;
        status->quick_note.started_at.reset();
    }
    (void)emit_event(*state, event_name::levels, write_audio_levels(AudioLevels{}));
    emit_snapshot(*state);
    // Taken before stop(), so the time spent stopping does not push a very short note over the
    // limit.
    const auto length = std::chrono::steady_clock::now() - session->monotonic_start;
    const QuickNoteOutcome stopped = session->recorder.stop();
    const brund::UtcTime ended_at = state->env.now();
    const double seconds = std::chrono::duration<double>(length).count();
    state->log_info(
        fmt::format("Quick note recording stopped ({:.1f}s, {} frames)", seconds, stopped.frames));

    std::optional<std::string> refusal;
    // A recorder warning comes before the length test, so the user sees the real cause. Without
    // one, 499 ms is refused, while 500 ms passes if frames arrived.
    if (stopped.warning) {
        refusal = localize("Quick note failed: %@", {*stopped.warning});
    } else if (length < std::chrono::milliseconds(500) || stopped.frames == 0) {
        refusal = localize("The recording was too short to save.");
    }
    if (refusal) {
        remove_folder(session->folder);
        report_user_error(*state, *refusal);
        return;
    }

    const AppSettings settings = state->current_settings();
    Meeting note;
    note.title = localize("Quick note");
    note.started_at = session->started_at;
    note.ended_at = ended_at;
    // The wall clock can be set back during a note; the lower bound keeps the stored duration from
    // going negative.
    note.duration_seconds = std::max<std::int64_t>(0, ended_at.seconds - session->started_at.seconds);
    note.template_id = settings.default_template_id;
    note.language = settings.language;
    note.kind = MeetingKind::Note;
    note.status = MeetingStatus::Processing;
    note.recording_path = session->folder.string();
    note.created_at = ended_at;
    auto inserted = insert_meeting(state->db, note);
    if (!inserted) {
        report_user_error(*state, localize("Could not save the note: %@", {inserted.error().message()}));
        return;
    }
    refresh_meetings(*state);
    spawn_quick_note_job(state, stopped.path, settings, *inserted);
}

// Starts or ends a note on a thread of its own, so the caller does not wait for the microphone or
// the recorder.
void request_quick_note_toggle(const std::shared_ptr<AppState>& state) {
    if (!state->current_settings().enable_quick_notes) {
        state->log_info("--quick-note ignored \u2014 quick notes are turned off");
        return;
    }
    state->log_info("quick note toggled from the command line");
    // The mark is made before the thread starts and lives in its closure, so it covers the whole
    // toggle and goes away when the closure does.
    auto thread = state->env.start_thread("norv-quick-note",
                                          [state, mark = std::make_shared<DictationThreadMark>(*state)] {
                                              {
                                                  auto status = state->lock_status();
                                                  // This stops both directions of the toggle, and the
                                                  // lock ends with the block before the calls below
                                                  // take it again.
                                                  if (status->onboarding_blocks_capture) return;
                                              }
                                              if (quick_note_is_running(*state)) {
                                                  finish_quick_note(state);
                                              } else {
                                                  (void)start_quick_note(state, true);
                                              }
                                          });
    if (!thread) {
        state->log_error("quick note: toggle thread not started: " + thread.error().message());
        return;
    }
    thread->detach();
}

void spawn_quick_note_job(const std::shared_ptr<AppState>& state, std::filesystem::path track,
                          AppSettings settings, std::int64_t note_id) {
    // The note is claimed before the job is spawned, and the guard moves into the job, so there is
    // no gap in which it is unclaimed.
    PendingProcessingGuard guard = claim_pending_processing(state, note_id);
    spawn_processing_job(
        state, "quick note",
        quick_note_job(std::move(track), std::move(settings), state, note_id, std::move(guard)));
}

// Decides whether a folder may be deleted whole. It must be a real directory directly inside the
// recordings folder, named "note-" plus a UUID. "recordings/old/note-<uuid>" fails on its parent
// and "recordings/note-old" on its name. Any filesystem error means no.
bool is_removable_note_folder(const fs::path& recordings_dir, const fs::path& folder) {
    std::error_code ec;
    // Both paths are resolved before they are compared, so a link somewhere above the recordings
    // folder does not make a true child look foreign.
    const fs::path root = fs::weakly_canonical(recordings_dir, ec);
    if (ec) return false;
    // The folder itself must not be a link: removing through one would reach
    // whatever it points at.
    const auto status = fs::symlink_status(folder, ec);
    if (ec || !fs::is_directory(status)) return false;
    const fs::path canonical = fs::weakly_canonical(folder, ec);
    if (ec || canonical.parent_path() != root) return false;
    const std::string name = canonical.filename().string();
    // The 5 is the length of "note-"; the rest of the name must parse as a UUID.
    return name.starts_with("note-") && canonical_uuid(std::string_view(name).substr(5)).has_value();
}

// Runs a note from track to finished row. first_run matters only when no speech is found: a first
// run discards the note, a retry keeps it.
brund::Task<void> process_quick_note(std::filesystem::path track, AppSettings settings,
                                     std::shared_ptr<AppState> state, std::int64_t note_id, bool first_run) {
    begin_quick_note_processing(*state, note_id);
    emit_snapshot(*state);
    const std::string engine_name(json_name(settings.transcription_engine));

    // Two layers: an empty optional means the work did not run or shutdown cut it off, an error
    // inside means the engine failed. The branches below treat them differently.
    std::optional<std::expected<std::vector<TranscriptSegment>, AsrError>> transcribed;
    if (!note_quitting(*state)) {
        TrackTranscriptionRequest request;
        request.track = track;
        request.engine = settings.transcription_engine;
        request.api_key = transcription_api_key(*state, settings.transcription_engine);
        request.language = settings.language;
        request.vocabulary = custom_vocabulary_terms(settings);
        request.progress = processing_status_closure(state);
        const SessionBackends& backends = state->sessions;
        // A transcriber set in the session backends takes the place of the standard one.
        AsrTask<std::vector<TranscriptSegment>> work = backends.transcribe
                                                           ? backends.transcribe(state, std::move(request))
                                                           : session_transcribe(state, std::move(request));
        // Gives an empty result when shutdown comes first, and transcribed then stays empty.
        auto raced = co_await state->speech_shutdown().unless_shutdown(std::move(work));
        if (raced) transcribed = std::move(*raced);
    }

    // Each way out from here on has to call this, or the note goes on being shown as in
    // processing.
    const auto done = [&] {
        end_quick_note_processing(*state);
        refresh_meetings(*state);
        emit_meeting_changed(*state, note_id);
    };

    if (!transcribed || !*transcribed) {
        // Quitting is not the user's problem to solve, so it is logged and stored with its own
        // message but not reported as an error. Both branches store the Transcribing stage, which
        // records where the note stopped.
        if (note_quitting(*state)) {
            state->log_info(
                fmt::format("Quick note {}: transcription stopped \u2014 norv is quitting", note_id));
            log_if_failed(*state, fmt::format("quit status of quick note {}", note_id),
                          set_meeting_status(state->db, note_id, MeetingStatus::Failed));
            log_if_failed(*state, fmt::format("quit state of quick note {}", note_id),
                          set_processing_state(state->db, note_id, ProcessingStage::Transcribing, engine_name,
                                               localize("norv quit while this meeting was being processed. "
                                                        "Processing continues on the next start.")));
        } else {
            // The work can be cut off without an error of its own, and then this fixed text is
            // stored in place of one.
            const std::string error =
                transcribed ? transcribed->error().message() : std::string("the transcription was stopped");
            state->log_error(fmt::format("Quick note {} processing failed: {}", note_id, error));
            log_if_failed(*state, fmt::format("failed status of quick note {}", note_id),
                          set_meeting_status(state->db, note_id, MeetingStatus::Failed));
            log_if_failed(
                *state, fmt::format("failed state of quick note {}", note_id),
                set_processing_state(state->db, note_id, ProcessingStage::Transcribing, engine_name, error));
            report_note_transcription_failure(*state, error);
        }
        done();
        co_return;
    }

    std::vector<TranscriptSegment> segments = std::move(**transcribed);
    std::string note_text;
    for (TranscriptSegment& segment : segments) {
        // The segments come from the engine without their note, so the id is set before they are
        // stored. The texts "buy" and "milk" join to "buy milk".
        segment.meeting_id = note_id;
        if (!note_text.empty()) note_text += ' ';
        note_text += segment.text;
    }
    note_text = std::string(brund::trim(note_text));

    if (note_text.empty()) {
        if (first_run) {
            state->log_info(fmt::format("Quick note {} discarded \u2014 no speech recognized", note_id));
            RepositoryContext context{state->db, state->folders.recordings_dir()};
            log_if_failed(*state, fmt::format("removal of quick note {}", note_id),
                          delete_meeting_with_media(context, note_id));
            const fs::path folder = track.parent_path();
            // If deleting the row already took the folder along, the check fails and nothing more
            // happens.
            if (is_removable_note_folder(state->folders.recordings_dir(), folder)) remove_folder(folder);
        } else {
            log_if_failed(*state, fmt::format("ready status of quick note {}", note_id),
                          set_meeting_status(state->db, note_id, MeetingStatus::Ready));
        }
        done();
        co_return;
    }

    // The transcript is stored before title and status, so a failed write leaves the note Failed
    // rather than Ready with no text.
    if (auto stored = replace_transcript(state->db, note_id, segments); !stored) {
        log_if_failed(*state, fmt::format("failed status of quick note {}", note_id),
                      set_meeting_status(state->db, note_id, MeetingStatus::Failed));
        report_note_transcription_failure(*state, stored.error().message());
        done();
        co_return;
    }
    log_if_failed(
        *state, fmt::format("title of quick note {}", note_id),
        set_meeting_title(state->db, note_id, quick_note_title(note_text, 48, localize("Quick note"))));
    // Ready is set before the search for tasks, so the note can be read while a model is still
    // working and a trouble there does not take it back.
    log_if_failed(*state, fmt::format("ready status of quick note {}", note_id),
                  set_meeting_status(state->db, note_id, MeetingStatus::Ready));
    // Clears the stage and error text that an earlier failed try may have left on the row.
    log_if_failed(*state, fmt::format("cleared state of quick note {}", note_id),
                  set_processing_state(state->db, note_id, std::nullopt, engine_name, std::nullopt));

    // A note that is itself a dictated task is saved directly and needs no model. Other notes go
    // to the configured summary backend; if none can be built, the note simply gets no tasks.
    if (auto task = quick_note_task_text(note_text)) {
        save_quick_note_tasks(*state, note_id, *task, note_text);
    } else {
        ai::BackendLinks links(state->env);
        links.transport = brund::ai::shared_ai_http_client(state->env);
        auto backend = ai::summary_backend_from_settings(
            settings, secret_store_read(*state, SecretKind::AnthropicApiKey),
            secret_store_read(*state, SecretKind::OpenAiCompatibleApiKey), links);
        if (backend) {
            ai::QuickNoteExtraction job{*backend,
                                        state->db,
                                        note_id,
                                        default_template(*state, settings),
                                        custom_vocabulary_terms(settings),
                                        own_person_name(*state)};
            // A shutdown here loses only the tasks: text and title are already stored, and the
            // rest of the function still runs.
            auto extracted = co_await state->speech_shutdown().unless_shutdown(
                ai::extract_quick_note_tasks(std::move(job), state->env));
            if (!extracted) {
                state->log_info(
                    fmt::format("Quick note {}: task extraction skipped \u2014 norv is quitting", note_id));
            }
        }
    }

    // Reached only after the transcript was stored. The failure paths return earlier and keep the
    // audio, so a retry has something to work on.
    if (settings.delete_audio_after_transcription) {
        const fs::path folder = track.parent_path();
        // The track's path may come from the database on a retry: only a
        // note folder of the recordings folder is removed whole.
        if (is_removable_note_folder(state->folders.recordings_dir(), folder)) {
            remove_folder(folder);
            // The path is cleared after the folder is removed, so the row does not point at audio
            // that is gone.
            log_if_failed(*state, fmt::format("recording path of quick note {}", note_id),
                          set_recording_path(state->db, note_id, std::nullopt));
        } else {
            state->log_warn(
                fmt::format("Quick note {}: audio kept — {} is not a note folder", note_id, folder.string()));
        }
    }
    state->log_info(fmt::format("Quick note {} ready ({} segments)", note_id, segments.size()));
    done();
}

void save_quick_note_tasks(AppState& state, std::int64_t note_id, const std::string& task_text,
                           const std::string& note_text) {
    PayloadItem item;
    item.kind = ActionItemKind::Task;
    item.text = task_text;
    // Uses the name of the person marked as the user, or "Me" when nobody is marked or the lookup
    // fails.
    item.assignee = own_person_name(state).value_or("Me");
    item.source_quote = note_text;
    const std::vector<PayloadItem> items = {item};
    if (auto merged = merge_meeting_action_items(state.db, note_id, items); !merged) {
        state.log_error(fmt::format("Quick note {}: task not saved: {}", note_id, merged.error().message()));
        return;
    }
    state.log_info(fmt::format("Quick note {}: dictated task saved", note_id));
    // Announcing needs database ids, which the merge result is not used for, so the items are read
    // back. Those that are not tasks are dropped in announce_task_event.
    auto stored = fetch_action_items(state.db, note_id);
    if (!stored) return;
    for (const ActionItem& stored_item : *stored) {
        if (stored_item.id) announce_task_event(state, TaskEvent::Created, *stored_item.id);
    }
}

}  // namespace norv

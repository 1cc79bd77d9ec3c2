/*
 * Takes a meeting recording from the start request to the hand-over for processing. A start marks
 * the status as recording, takes a new generation number and leaves opening the recorder to a
 * blocking task, which stores it in the recording slot. A monitor thread, a feed thread and
 * perhaps a live session then work from that slot. A stop marks the status, empties the slot,
 * moves the generation and spawns the finishing task. Background work that finds its generation
 * outdated ends itself. The status and slot locks are taken in turn, not nested, and snapshots go
 * out after they are released.
 */
#include "norv-app/sessions/recording.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <bit>
#include <chrono>
#include <thread>
#include <utility>

#include "brund-support/uuid.h"
#include "norv-app/sessions/live_recording.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"
#include "norv-app/state/session_services.h"
#include "norv-app/state/status.h"
#include "norv-audio/meeting_recorder.h"
#include "norv-core/events.h"

namespace norv {

namespace {

using namespace std::chrono_literals;

constexpr auto level_interval = 50ms;
constexpr auto health_interval = 2s;
// Also bounds how long a silent feed takes to notice a stop, because the generation is checked
// after each wait.
constexpr auto feed_poll = 200ms;

void emit_levels(AppState& state, const AudioLevels& levels) {
    (void)emit_event(state, "norv://levels", write_audio_levels(levels));
}

// Compares bit patterns, not values: a NaN level equals itself here, where == would report a
// change on every tick.
bool same_levels(const RecorderLevels& a, const RecorderLevels& b) {
    return std::bit_cast<std::uint32_t>(a.mic) == std::bit_cast<std::uint32_t>(b.mic) &&
           std::bit_cast<std::uint32_t>(a.system) == std::bit_cast<std::uint32_t>(b.system);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        // The separator depends on what is already in the result, so "a" and "b" give two lines
        // with no newline at either end, and an empty list gives an empty string.
        if (!out.empty()) out.push_back('\n');
        out += line;
    }
    return out;
}

// Thread body that polls the recorder until its generation is over. It holds no reference to the
// recording between ticks, so it can't keep a stopped recorder alive.
void recording_monitor(const std::shared_ptr<AppState>& state, std::uint64_t generation) {
    auto last_check = std::chrono::steady_clock::now();
    // Empty at first, so the first tick sends its levels even if they are zero.
    std::optional<RecorderLevels> last_sent;
    for (;;) {
        std::this_thread::sleep_for(level_interval);
        if (state->recording_generation.load() != generation) return;
        RecorderLevels levels;
        std::optional<std::vector<std::string>> warnings;
        const auto now = std::chrono::steady_clock::now();
        {
            // The recorder is used only under this lock. A stop takes the record out of the slot
            // under the same lock, so it can't pull the recorder away in the middle of a read.
            auto held_recording = state->lock_recording_slot();
            const auto& slot = (*held_recording);
            if (!slot || slot->generation != generation || !slot->recorder) return;
            levels = slot->recorder->levels();
            // True on the first tick at or past 2 s since the last check, roughly every fortieth
            // tick. On the other ticks warnings stays empty and the loop goes back to sleep below.
            if (now - last_check >= health_interval) warnings = slot->recorder->health_warnings();
        }
        if (!last_sent || !same_levels(*last_sent, levels)) {
            emit_levels(*state, AudioLevels{levels.mic, levels.system, 0, 0});
            last_sent = levels;
        }
        if (!warnings) continue;
        last_check = now;
        std::optional<std::string> health;
        // No warnings leaves health empty, which differs from an earlier text and so clears it
        // from the status. An unchanged text causes no event.
        if (!warnings->empty()) health = joined(*warnings);
        bool changed = false;
        {
            auto status = state->lock_status();
            if (status->recording.health_warning != health) {
                status->recording.health_warning = std::move(health);
                changed = true;
            }
            // The step of 2 is health_interval in seconds, as this code runs once per health
            // check. Change the two together.
            if (status->recap.updated_seconds_ago) {
                *status->recap.updated_seconds_ago += 2;
                changed = true;
            }
        }
        if (changed) emit_recording_live(*state);
    }
}

// Thread body that moves live audio from the recorder's channel to the transcriber's queues. It
// keeps receiving even while there is no live session, so chunks from before the session are
// dropped and don't pile up in the channel.
void live_feed(const std::shared_ptr<AppState>& state, std::uint64_t generation,
               LiveAudioReceiver& receiver) {
    for (;;) {
        std::optional<LiveAudioChunk> chunk = receiver.receive_for(feed_poll);
        if (state->recording_generation.load() != generation) return;
        if (!chunk) {
            // No chunk means either a quiet 200 ms or a closed channel; only the closed channel
            // ends the feed.
            if (receiver.disconnected()) return;
            continue;
        }
        if (chunk->samples.empty()) continue;
        std::shared_ptr<LiveInputsHandle> handle;
        {
            auto held_recording = state->lock_recording_slot();
            if ((*held_recording) && (*held_recording)->generation == generation) {
                // Copying the shared pointer lets the slot lock go before the handle's own mutex
                // is taken, so the two are not held together.
                handle = (*held_recording)->live_inputs;
            }
        }
        if (!handle) continue;  // the live session does not run (yet)
        std::shared_ptr<LiveChunkQueue> queue;
        {
            std::lock_guard lock(handle->mutex);
            // inputs is null once take() has emptied the handle; the chunk is then dropped.
            if (handle->inputs) queue = chunk->others ? handle->inputs->system() : handle->inputs->mic();
        }
        // Pushed with neither lock held. The shared pointer keeps the queue alive even if the
        // finishing task takes the transcriber at this moment.
        if (queue) queue->push(chunk->samples);
    }
}

void spawn_background_threads(const std::shared_ptr<AppState>& state, std::uint64_t generation,
                              LiveAudioReceiver receiver) {
    // Both threads are detached and nobody joins them. Each shares ownership of the state and ends
    // by itself when the generation moves, so a failed thread start is only logged and the
    // recording goes on without it.
    auto monitor = state->env.start_thread("norv-rec-levels",
                                           [state, generation] { recording_monitor(state, generation); });
    if (monitor) {
        monitor->detach();
    } else {
        state->log_error("recording monitor not started: " + monitor.error().message());
    }
    // The shared pointer keeps the closure copyable even if the receiver can only be moved, and
    // lets a lambda that is not mutable pass on a receiver that live_feed may change.
    auto feed = state->env.start_thread(
        "norv-live-feed",
        [state, generation, receiver = std::make_shared<LiveAudioReceiver>(std::move(receiver))] {
            live_feed(state, generation, *receiver);
        });
    if (feed) {
        feed->detach();
    } else {
        state->log_error("live feed not started: " + feed.error().message());
    }
}

brund::Task<void> run_recorder_start(std::shared_ptr<AppState> state, RecorderStartTask task) {
    // Mutable because the task is moved out when the job runs, so the job is good for one run.
    auto job = [state, task = std::move(task)]() mutable { start_recorder_task(state, std::move(task)); };
    auto done = co_await brund::spawn_blocking(std::move(job));
    if (!done) state->log_error("recorder start task failed: " + done.error().description());
}

// The caller must hold the status lock. has_system_audio is left as it is; reset_recording_status
// clears that one itself.
void reset_recording_fields(RecordingStatus& recording) {
    recording.app.reset();
    recording.last_captured_context_title.reset();
    recording.health_warning.reset();
    recording.captured_context_count = 0;
    recording.started_at.reset();
    recording.is_capturing_screenshot = false;
    recording.state = RecordingState::Idle;
}

LiveRecap fresh_recap(std::optional<std::string> placeholder) {
    LiveRecap recap;
    recap.placeholder = std::move(placeholder);
    return recap;
}

void close_recorder_and_emit(AppState& state) {
    session_services(state)->windows->close_window("recorder");
    emit_snapshot(state);
}

// abort_recording_start for the start of `generation` only: once a stop has
// set the status to stopping (it does so before it moves the counter), the
// stop and its finishing task own the status, and a newer start its own.
void abort_start_of(AppState& state, std::uint64_t generation, std::string message) {
    {
        // The check and the reset share one hold, so no stop can change the state between them.
        // The windows and the snapshot follow after the lock is released.
        auto status = state.lock_status();
        if (status->recording.state != RecordingState::Recording ||
            state.recording_generation.load() != generation) {
            return;
        }
        reset_recording_fields(status->recording);
        status->last_error = std::move(message);
    }
    close_recorder_and_emit(state);
}

void log_drop(AppState& state) {
    state.log_info(
        "Recording start dropped — it was stopped or the app began to quit while the microphone dialog was "
        "open");
}

}  // namespace

std::unique_ptr<LiveTranscriber> LiveInputsHandle::take() {
    // live_feed reads inputs under the same mutex, so after this it finds either the whole
    // transcriber or null. A second call returns null.
    std::lock_guard lock(mutex);
    return std::move(inputs);
}

std::int64_t recording_offset_ms(brund::UtcTime start, brund::UtcTime now) {
    // The nanos are widened to signed before subtracting, since the difference may be negative.
    // From 10 s 900,000,000 ns to 12 s 100,000,000 ns gives 2000 - 800 = 1200 ms. A clock that
    // went backwards gives 0.
    const std::int64_t ms =
        (now.seconds - start.seconds) * 1000 +
        (static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(start.nanos)) / 1000000;
    return ms < 1 ? 0 : ms;
}

// Returns copies, so the caller needs no lock afterwards. It is empty until start_recorder_task
// has stored a recorder, even though the status already says recording.
std::optional<ActiveRecordingFolder> active_recording_folder(AppState& state) {
    auto held_recording = state.lock_recording_slot();
    if (!(*held_recording)) return std::nullopt;
    return ActiveRecordingFolder{(*held_recording)->folder, (*held_recording)->started_at};
}

// Does the quick part of a start: checks, status, windows and the generation number. The recorder
// itself is opened later by start_recorder_task, so the status shows a recording before any audio
// is captured, and a failure there has to undo it.
void start_meeting_recording(const std::shared_ptr<AppState>& state) {
    if (state->quit.quitting()) {
        state->log_info("startRecording ignored — norv is quitting");
        return;
    }
    const auto services = session_services(*state);
    AppSettings settings = state->current_settings();
    bool onboarding_open = false;
    bool idle = false;
    {
        // Both flags are read in one hold, but the lock is gone when they are used. The idle
        // result is therefore only a first filter, and the state is checked again where it is set.
        auto status = state->lock_status();
        onboarding_open = status->onboarding_blocks_capture;
        idle = status->recording.state == RecordingState::Idle;
    }
    if (!settings.has_completed_onboarding || onboarding_open) {
        services->windows->show_onboarding_window();
        return;
    }
    if (!idle || state->recording_self_test.load()) return;
    services->finish_quick_note(state);
    services->stop_dictation_capture(state);

    std::optional<MeetingAppRef> app;
    {
        auto status = state->lock_status();
        app = status->pending_app;
    }
    const brund::UtcTime started_at = state->env.now();
    // Read again after the quick note and the dictation have been ended, so the recording uses the
    // settings as they are now.
    settings = state->current_settings();
    state->detection_prompt_counter.fetch_add(1);
    services->windows->close_window("detection");
    {
        auto status = state->lock_status();
        // A start that raced another one past the idle check loses here.
        if (status->recording.state != RecordingState::Idle) return;
        RecordingStatus& recording = status->recording;
        recording.state = RecordingState::Recording;
        recording.started_at = started_at;
        recording.app = app;
        recording.captured_context_count = 0;
        recording.last_captured_context_title.reset();
        recording.health_warning.reset();
        recording.is_capturing_screenshot = false;
        // A first guess from the settings; start_recorder_task replaces it with whether the
        // recorder really has a system track.
        recording.has_system_audio = settings.system_audio_source != SystemAudioSource::Off;
        status->recap = fresh_recap(localize("Listening…"));
    }
    if (settings.show_recorder_overlay) {
        (void)services->windows->create_overlay_window("recorder", recorder_overlay_width,
                                                       recorder_overlay_height);
    }
    emit_snapshot(*state);
    if (settings.consent_reminder && !settings.show_recorder_overlay) {
        show_notification(*state, "norv", localize("Do all participants know you are recording?"));
    }
    // fetch_add returns the old value, so a counter at 4 becomes 5 and this start is generation 5.
    // The state was set before this number was taken, which is why start_recorder_task checks
    // both.
    const std::uint64_t generation = state->recording_generation.fetch_add(1) + 1;

    RecorderStartTask task;
    task.request.folder = state->folders.recordings_dir() / ("rec-" + brund::new_uuid_v4());
    task.request.microphone = settings.microphone_device;
    if (app) {
        task.request.app_id = app->id;
        task.request.app_display_name = app->display_name;
    }
    task.request.system_audio_source = settings.system_audio_source;
    // Moved only after the id and the display name were copied into the request above.
    task.app = std::move(app);
    task.generation = generation;
    task.started_at = started_at;
    asio::co_spawn(state->executor, run_recorder_start(state, std::move(task)), asio::detached);
}

// Runs on a blocking thread, as opening the recorder can last as long as the microphone dialog is
// open. The generation is checked before opening, to save the work, and again when storing,
// because a stop may have come in the meantime.
void start_recorder_task(const std::shared_ptr<AppState>& state, RecorderStartTask task) {
    const auto services = session_services(*state);
    bool recording = false;
    {
        auto status = state->lock_status();
        recording = status->recording.state == RecordingState::Recording;
    }
    if (state->recording_generation.load() != task.generation || !recording || state->quit.quitting()) {
        log_drop(*state);
        return;
    }
    if (task.request.app_id)
        task.request.app_process_id = services->meeting_app_process_id(*task.request.app_id);

    auto started = services->start_recorder(task.request);
    if (!started) {
        const std::string text = audio_error_text(started.error());
        state->log_error("Could not start recording: " + text);
        // Undoes the status only if this start still owns it; the error text is logged in either
        // case.
        abort_start_of(*state, task.generation, localize("Could not start recording: %@", {text}));
        return;
    }
    std::unique_ptr<RunningRecorder> recorder = std::move(*started);
    state->log_info(task.app ? "Recording started (" + task.app->display_name + ")" : "Recording started");
    // Subscribed while the recorder is still held locally; once it is in the slot it may be used
    // only under the slot lock. The track flag is read here too, since the clean-up below needs it
    // after the recorder is gone.
    LiveAudioReceiver receiver = recorder->subscribe_live_audio();
    const bool has_system_track = recorder->has_system_track();

    // Declared outside the locked block so that stopping or destroying a recorder happens after
    // the slot lock is released and doesn't hold up the monitor or a stop.
    std::shared_ptr<ActiveRecording> replaced;
    std::unique_ptr<RunningRecorder> unwanted;
    {
        auto held_recording = state->lock_recording_slot();
        // The stop moves the counter under this lock as it empties the slot,
        // so a recorder stored here is always one a stop will find.
        if (state->recording_generation.load() != task.generation) {
            unwanted = std::move(recorder);
        } else {
            auto record = std::make_shared<ActiveRecording>();
            record->folder = task.request.folder;
            record->recorder = std::move(recorder);
            record->app = task.app;
            record->generation = task.generation;
            record->started_at = task.started_at;
            replaced = std::exchange((*held_recording), std::move(record));
        }
    }
    if (unwanted) {
        log_drop(*state);
        // Nobody wants this recording any more: nothing may keep capturing,
        // and nothing of it may come back as an interrupted recording.
        (void)unwanted->stop();
        unwanted.reset();
        // Comes after the recorder was stopped and destroyed, so it can no longer write into the
        // folder.
        remove_recording_files(true, task.request.folder, has_system_track);
        return;
    }
    replaced.reset();  // a left-over record's recorder stops as it goes
    {
        auto status = state->lock_status();
        // If the counter has not moved yet, the reset of a later stop is still to come and will
        // overwrite this value. If it has moved, the field belongs to the stop or to a newer
        // start.
        if (state->recording_generation.load() == task.generation) {
            status->recording.has_system_audio = has_system_track;
        }
    }
    emit_snapshot(*state);
    // A stop may already have emptied the slot. The threads then see the moved generation after
    // their first wait and return.
    spawn_background_threads(state, task.generation, std::move(receiver));
    const AppSettings settings = state->current_settings();
    if (services->live_models_installed(*state, settings.focus_transcription_engine)) {
        start_live_session(state, task.generation);
    }
}

// Resets without asking who owns the status, unlike abort_start_of, so the caller must know that
// no stop or newer start is using it.
void abort_recording_start(AppState& state, std::string message) {
    {
        auto status = state.lock_status();
        reset_recording_fields(status->recording);
        status->last_error = std::move(message);
    }
    close_recorder_and_emit(state);
}

void start_live_session(const std::shared_ptr<AppState>& state, std::uint64_t generation) {
    {
        auto held_recording = state->lock_recording_slot();
        const auto& slot = (*held_recording);
        if (!slot || slot->generation != generation || slot->live_inputs || slot->live_session_requested)
            return;
        // Set under the lock that checked it, so two calls for one recording spawn one session.
        // live_inputs alone would not do, as it may still be empty while the first session is
        // getting ready.
        slot->live_session_requested = true;
    }
    asio::co_spawn(state->executor, live_recording_session(state, generation), asio::detached);
}

// Ends the recording in a fixed order: first the status, then the slot and the counter, then the
// finishing task. abort_start_of relies on the status being changed before the counter.
void stop_meeting_recording(const std::shared_ptr<AppState>& state) {
    {
        auto status = state->lock_status();
        if (status->recording.state != RecordingState::Recording) return;
        // Set here, under the lock that checked it, so two stops at once
        // spawn one finishing task.
        status->recording.state = RecordingState::Stopping;
        status->recording.health_warning.reset();
    }
    std::shared_ptr<ActiveRecording> taken;
    {
        auto held_recording = state->lock_recording_slot();
        // Null if the recorder is still being opened. The finishing task then only resets the
        // status, and start_recorder_task throws its recorder away because the counter has moved.
        taken = std::move((*held_recording));
        (*held_recording).reset();
        state->recording_generation.fetch_add(1);
    }
    // Taken at the stop, so changes made while the recorder is finishing don't affect how this
    // recording is processed.
    AppSettings settings = state->current_settings();
    session_services(*state)->windows->close_window("recorder");
    emit_snapshot(*state);
    asio::co_spawn(state->executor, finish_recording_task(state, std::move(taken), std::move(settings)),
                   asio::detached);
}

// Stops the live transcriber, then the recorder, then sets the status back to idle and hands over
// the result. The record was taken out of the slot, so no other stop can reach it.
brund::Task<void> finish_recording_task(std::shared_ptr<AppState> state,
                                        std::shared_ptr<ActiveRecording> recording, AppSettings settings) {
    if (!recording) {
        reset_recording_status(*state);
        co_return;
    }
    std::unique_ptr<LiveTranscriber> inputs;
    // Taking the transcriber out first cuts off live_feed, which may still be delivering a last
    // chunk.
    if (recording->live_inputs) inputs = recording->live_inputs->take();
    if (inputs) {
        brund::Task<void> finishing = stop_live_transcriber(std::move(inputs));
        co_await std::move(finishing);
    }
    std::unique_ptr<RunningRecorder> recorder = std::move(recording->recorder);
    const std::optional<MeetingAppRef> app = recording->app;
    std::expected<FinishedRecording, std::string> outcome =
        std::unexpected(std::string("no recording handle"));
    if (recorder) {
        // The recorder moves into the job so that both its stop and its destruction happen on the
        // blocking thread and not on the executor.
        auto job = [recorder = std::move(recorder)]() mutable {
            auto stopped = recorder->stop();
            recorder.reset();
            return stopped;
        };
        auto stopped = co_await brund::spawn_blocking(std::move(job));
        // There are two layers of failure: the outer one means the job itself did not complete,
        // the inner one is the recorder's own error. Both end up as text in outcome.
        if (!stopped) {
            outcome = std::unexpected(stopped.error().description());
        } else if (!*stopped) {
            outcome = std::unexpected(audio_error_text(stopped->error()));
        } else {
            outcome = std::move(**stopped);
        }
    }
    // Done before the result is looked at, so a failed stop also leaves the status idle and ready
    // for a new start.
    reset_recording_status(*state);
    if (!outcome) {
        state->log_error("Recording failed: " + outcome.error());
        report_user_error(*state, localize("Recording failed: %@", {outcome.error()}));
        co_return;
    }
    state->log_info("Recording stopped (" + std::to_string(outcome->duration_seconds) + "s)");
    for (const std::string& warning : outcome->warnings) state->log_warn("recording warning: " + warning);
    // Comes last because outcome is moved away here, after its duration and warnings were logged.
    session_services(*state)->hand_to_processing(state, std::move(*outcome), app, std::move(settings));
}

void reset_recording_status(AppState& state) {
    {
        auto status = state.lock_status();
        reset_recording_fields(status->recording);
        status->recording.has_system_audio = false;
        status->recap = fresh_recap(std::nullopt);
    }
    // The monitor ends without a closing event, so default levels are sent here to replace the
    // last ones it reported.
    emit_levels(state, AudioLevels{});
    emit_snapshot(state);
}

}  // namespace norv

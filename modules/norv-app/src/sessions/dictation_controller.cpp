/*
 * Carries one dictation from the running microphone to the inserted text. The controller follows
 * live recognition while the user speaks, waits for the recording that the stop sends, and
 * transcribes the saved audio if the live text cannot be used. The text is then cleaned if that is
 * turned on, typed or copied, and entered in the history. The phases share one run object and must
 * keep their order, since each relies on what earlier ones left there. At the end the outcome is
 * shown in the status, and a timer closes the window unless a newer dictation has begun.
 */
#include <fmt/format.h>

#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "brund-support/text.h"
#include "dictation_internal.h"
#include "norv-ai/backend_selection.h"
#include "norv-ai/dictation_cleanup.h"
#include "norv-app/injection/injection.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/own_tasks.h"
#include "norv-app/sessions/session_backends.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/status.h"
#include "norv-core/dictation_text.h"
#include "norv-core/quick_note.h"
#include "norv-core/vocabulary.h"

namespace norv {
namespace {

bool blank(std::string_view text) {
    return brund::trim(text).empty();
}

std::string_view injection_log_name(InjectionOutcome outcome) {
    switch (outcome) {
        case InjectionOutcome::Inserted:
            return "Inserted";
        case InjectionOutcome::Clipboard:
            return "Clipboard";
        case InjectionOutcome::Failed:
            return "Failed";
        case InjectionOutcome::Skipped:
            return "Skipped";
    }
    return "Skipped";
}

// A write error is ignored here because these are interim saves; the final write in type_remaining
// does log one.
void save_if_kept(const DictationControllerInputs& inputs) {
    if (inputs.folder->kept()) (void)write_dictation_record(inputs.folder->path(), inputs.record);
}

// A failed dictation keeps its audio, and the message says where: a
// temporary folder stays on disk instead of going with the controller.
DictationOutcome failed_outcome(DictationControllerInputs& inputs) {
    DictationOutcome outcome;
    outcome.kind = DictationOutcomeKind::Failed;
    if (inputs.folder->kept()) {
        outcome.message = localize("Dictation failed \u2014 the audio was saved.");
    } else {
        // Must happen while the folder is still held, because its destructor would otherwise
        // delete the audio that the message points to.
        inputs.folder->keep_after_release();
        outcome.message =
            localize("Dictation failed \u2014 the audio was saved in %@.", {inputs.folder->path().string()});
    }
    return outcome;
}

std::string cleanup_status_message(const ai::CleanupFailure& failure) {
    return std::visit(
        [](const auto& reason) -> std::string {
            using T = std::decay_t<decltype(reason)>;
            if constexpr (std::is_same_v<T, ai::CleanupFailure::Unavailable>) {
                return localize("The AI model is not available: %@", {reason.message});
            } else if constexpr (std::is_same_v<T, ai::CleanupFailure::TimedOut>) {
                return localize("The AI model took too long.");
            } else if constexpr (std::is_same_v<T, ai::CleanupFailure::Failed>) {
                return localize("The AI model failed: %@", {reason.message});
            } else {
                return localize("The AI response was unusable.");
            }
        },
        failure.reason);
}

// The lock ends with the inner block, so the snapshot is sent without holding it.
void set_phase(AppState& state, DictationPhase phase) {
    {
        auto status = state.lock_status();
        status->dictation.phase = phase;
    }
    emit_snapshot(state);
}

// Runs until the recorder closes the audio channel, then stops the transcriber. Waiting for that
// blocks this thread and not the controller, which is reading results meanwhile.
void dictation_feed_thread(LiveAudioReceiver audio, std::unique_ptr<LiveTranscriber> session,
                           std::shared_ptr<AppState> state) {
    while (std::optional<LiveAudioChunk> chunk = audio.receive()) {
        if (!chunk->samples.empty()) session->mic()->push(chunk->samples);
    }
    (void)wait_on_runtime(*state, stop_live_transcriber(std::move(session)));
}

// Takes the chunks and throws them away when there is no live session; the audio itself is read
// later from the saved track.
void dictation_drain_thread(LiveAudioReceiver audio) {
    while (audio.receive()) {
    }
}

// The transcription of the saved audio after the release.
std::expected<std::string, std::string> transcribe_after_release(DictationControllerInputs& inputs,
                                                                 const DictationRecording& recording) {
    AppState& state = *inputs.state;
    TrackTranscriptionRequest request;
    request.track = recording.track;
    request.engine = inputs.settings.transcription_engine;
    request.api_key = transcription_api_key(state, request.engine);
    request.language = inputs.settings.language;
    request.vocabulary = custom_vocabulary_terms(inputs.settings);
    const SessionBackends& backends = inputs.state->sessions;
    // A backend set on the app state takes the place of the built-in one; clean_up and
    // open_live_recognition choose theirs the same way.
    auto task = backends.transcribe ? backends.transcribe(inputs.state, std::move(request))
                                    : session_transcribe(inputs.state, std::move(request));
    auto segments = wait_on_runtime(state, std::move(task));
    // The outer result is empty when the wait was cut short, the inner one when the transcription
    // itself failed. Both become plain text for the log and the record.
    if (!segments) return std::unexpected(std::string("the transcription was stopped"));
    if (!*segments) return std::unexpected(segments->error().message());
    std::string text;
    for (const TranscriptSegment& segment : **segments) (void)append_dictation_text(text, segment.text);
    return text;
}

// The cleaned text, or why the raw text stays.
std::expected<std::string, ai::CleanupFailure> clean_up(DictationControllerInputs& inputs,
                                                        const std::string& raw) {
    AppState& state = *inputs.state;
    const SessionBackends& backends = inputs.state->sessions;
    auto provider = backends.cleanup_provider ? backends.cleanup_provider(state, inputs.settings)
                                              : session_cleanup_provider(state, inputs.settings);
    if (!provider)
        return std::unexpected(ai::CleanupFailure{ai::CleanupFailure::Unavailable{provider.error()}});
    auto outcome =
        wait_on_runtime(state, ai::cleanup_dictation_with_timeout(
                                   *provider, raw, inputs.settings.dictation_cleanup,
                                   inputs.settings.dictation_custom_instruction, inputs.settings.backend,
                                   custom_vocabulary_terms(inputs.settings)));
    // An empty outer result means the runtime stopped before the clean-up ended. It is reported as
    // a failure, so the raw text is used.
    if (!outcome) return std::unexpected(ai::CleanupFailure{ai::CleanupFailure::Failed{"stopped"}});
    return std::visit(
        [](auto& value) -> std::expected<std::string, ai::CleanupFailure> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ai::CleanupOutcome::Cleaned>) {
                return std::move(value.text);
            } else if constexpr (std::is_same_v<T, ai::CleanupOutcome::Unchanged>) {
                // Unchanged counts as a failure too: the raw text is what gets typed, and the user
                // is told that the response was unusable.
                return std::unexpected(ai::CleanupFailure{ai::CleanupFailure::Unusable{}});
            } else if constexpr (std::is_same_v<T, ai::CleanupOutcome::TimedOut>) {
                return std::unexpected(ai::CleanupFailure{ai::CleanupFailure::TimedOut{value.seconds}});
            } else {
                return std::unexpected(ai::CleanupFailure{ai::CleanupFailure::Failed{value.message}});
            }
        },
        outcome->value);
}

// One dictation from the start's hand-over to its outcome: the inputs and
// what the phases of the controller learn on the way.
struct DictationRun {
    DictationRun(DictationControllerInputs& given, std::shared_ptr<TextInjector> injector)
        : inputs(given),
          state(*given.state),
          injection(given.state, std::move(injector)),
          kept(given.folder->kept() ? TextKept::InDictationsFolder : TextKept::Nowhere),
          cleanup_on(given.settings.dictation_cleanup != DictationCleanup::Off) {}

    // A reference into the thread's inputs, so the record filled in here and the folder remain
    // with dictation_thread if a phase throws.
    DictationControllerInputs& inputs;
    AppState& state;
    // Moved away by finish_injection, so a path through the controller may finish it once and must
    // not type afterwards.
    InjectionContext injection;
    const TextKept kept;
    const bool cleanup_on;

    std::optional<LiveResultReceiver> results;  // while live recognition runs
    std::optional<std::string> live_error;      // why it did not start
    std::string committed;                      // the final live results joined
    std::string volatile_text;                  // the last non-final result
    // In live typing this holds the final pieces that have not gone out yet; later phases may
    // replace it with the whole text.
    std::string pending;                        // committed pieces not yet typed
    bool waited = false;                        // the wait for the keys' release is done
    // Read when no text came out, where it separates a failed dictation from one without speech.
    bool failed = false;                        // the recorder or the transcription failed
    bool live_text_used = false;
    std::optional<DictationRecording> recording;
    std::string text;       // the recognised text
    std::string to_insert;  // the text, or its cleaned form
    std::optional<ai::CleanupFailure> cleanup_failure;
};

// Prepared at once, so a slow backend gets ready while the user speaks.
std::shared_ptr<TextInjector> prepared_injector(AppState& state) {
    std::shared_ptr<TextInjector> injector = choose_injection_backend(state);
    injector->prepare();
    return injector;
}

void open_live_recognition(DictationRun& run) {
    AppState& state = run.state;
    const SessionBackends& backends = run.inputs.state->sessions;
    auto task = backends.live_session ? backends.live_session(run.inputs.state)
                                      : session_live_session(run.inputs.state);
    auto opened = wait_on_runtime(state, std::move(task));
    // Taken out of the inputs before the branch, since either the feed or the drain needs it. The
    // shared pointer keeps the thread lambdas copyable.
    auto audio = std::make_shared<LiveAudioReceiver>(std::move(run.inputs.audio));
    if (opened && *opened) {
        // Results stay with the controller while the session goes to the feed thread, so reading
        // text and pushing audio do not block each other.
        run.results.emplace(std::move((*opened)->results));
        auto session = std::make_shared<std::unique_ptr<LiveTranscriber>>(std::move((*opened)->session));
        auto feed = state.env.start_thread(
            "norv-dict-feed",
            [audio, session, held = run.inputs.state, mark = std::make_shared<DictationThreadMark>(state)] {
                dictation_feed_thread(std::move(*audio), std::move(*session), held);
            });
        // Without a feed the result stream ends at once.
        if (feed) feed->detach();
        return;
    }
    // Not fatal: with results left empty, follow_live_results returns at once and the saved audio
    // is transcribed after the release.
    run.live_error = opened ? opened->error().message() : std::string("the live session was stopped");
    state.log_warn("dictation: live transcription unavailable (" + *run.live_error +
                   ") \u2014 transcribing after release");
    auto drain = state.env.start_thread("norv-dict-drain",
                                        [audio, mark = std::make_shared<DictationThreadMark>(state)] {
                                            dictation_drain_thread(std::move(*audio));
                                        });
    // Without a drain the recorder drops the chunks nobody takes.
    if (drain) drain->detach();
}

// Shows the live results and, with clean-up off, types the final ones as
// they come: at once when hands-free, after the release for a hold dictation.
void follow_live_results(DictationRun& run) {
    if (!run.results) return;
    // Blocks for the next result and ends when the stream closes, so this loop lasts through the
    // whole recording and the last results after it.
    while (std::optional<LiveSegment> result = run.results->receive()) {
        if (result->is_final) {
            // append_dictation_text extends committed and returns the part it added, so pending
            // collects what is new and nothing is typed twice by this loop.
            if (auto piece = append_dictation_text(run.committed, result->text)) run.pending += *piece;
            // The final result replaces the provisional text shown so far, which would otherwise
            // appear a second time behind it.
            run.volatile_text.clear();
        } else {
            run.volatile_text = result->text;
        }
        emit_dictation_event(run.state, run.committed, run.volatile_text);
        const bool released = run.inputs.released->load();
        // Example: three final results arrive while the key is held, so pending holds all three.
        // The next result after the release types them together. Hands-free, each would have gone
        // out as it came.
        if (!run.pending.empty() && !run.cleanup_on && (released || run.inputs.hands_free)) {
            // Keys still held down from the shortcut would combine with the typed ones. One wait
            // of up to 1.5 seconds is enough, and waited tells type_remaining not to repeat it.
            if (released && !run.waited) {
                run.waited = true;
                run.injection.injector().wait_keys_released(std::chrono::milliseconds(1500), 0);
            }
            type_text(run.injection, run.pending, TextPiece::Chunk);
            run.pending.clear();
        }
    }
}

// False when the recorder went without sending its recording.
bool wait_for_recording(DictationRun& run) {
    try {
        // Blocks until stop_dictation_capture sends the recording. If the session is destroyed
        // without sending it, the broken promise throws here.
        run.recording = run.inputs.recording.get();
    } catch (const std::future_error&) {
        run.state.log_error("dictation: controller lost the recorder");
        return false;
    }
    run.inputs.record.ended_at = run.recording->ended_at;
    run.inputs.record.duration_seconds = std::chrono::duration<double>(run.recording->duration).count();
    return true;
}

// A recording under half a second without any recognised word.
bool too_short(const DictationRun& run) {
    // Example: 300 ms without a word is too short, but 300 ms with a recognised word goes on. Two
    // seconds with no frames and no word are discarded as well.
    const bool long_enough =
        run.recording->duration >= std::chrono::milliseconds(500) && run.recording->frames >= 1;
    return !long_enough && blank(run.committed) && blank(run.volatile_text);
}

// Too short and silent: the folder goes and no record is kept.
DictationOutcome discarded(DictationRun& run) {
    run.state.log_info("Dictation discarded (too short)");
    // Removes the folder even when history is on, together with the first record that the start
    // wrote into it.
    run.inputs.folder->remove_now();
    (void)finish_injection(std::move(run.injection), run.kept);
    return {DictationOutcomeKind::Discarded, std::nullopt};
}

// The record's error, and whether the live text is the dictation's text.
void choose_text_source(DictationRun& run) {
    DictationRecord& record = run.inputs.record;
    // A recorder error comes first: the live text may be incomplete then, so live_text_used stays
    // false and the saved audio is transcribed instead.
    if (run.recording->recorder_error) {
        record.error = *run.recording->recorder_error;
        run.failed = true;
    } else if (run.live_error) {
        // Kept in the record for information, without setting failed, because the transcription
        // after the release can still deliver the text.
        record.error = "live transcription: " + *run.live_error;
    } else {
        run.live_text_used = true;
    }
    save_if_kept(run.inputs);
    run.text = run.committed;
}

void transcribe_saved_audio(DictationRun& run) {
    // With usable live text there is nothing to do, and pending still holds just the pieces that
    // were not typed yet.
    if (run.live_text_used) return;
    AppState& state = run.state;
    std::string text;
    auto transcribed = transcribe_after_release(run.inputs, *run.recording);
    if (transcribed) {
        text = std::move(*transcribed);
    } else {
        state.log_error("dictation: transcription failed: " + transcribed.error());
        run.inputs.record.error = "transcription: " + transcribed.error();
        report_user_error(state, localize("Dictation transcription failed: %@", {transcribed.error()}));
        // The text stays empty, so the controller goes to no_speech, which reports a failure
        // because of this flag.
        run.failed = true;
    }
    // The new transcription replaces the live text instead of being added to it, and pending
    // becomes the whole of it.
    run.committed.clear();
    if (auto piece = append_dictation_text(run.committed, text)) {
        run.pending = *piece;
    } else {
        run.pending.clear();
    }
    run.text = run.committed;
    emit_dictation_event(state, run.committed, "");
}

// The record is kept and counted in the history, with nothing typed.
DictationOutcome no_speech(DictationRun& run) {
    run.state.log_info("Dictation: no speech recognised");
    run.inputs.record.injection = InjectionOutcome::Skipped;
    save_if_kept(run.inputs);
    (void)finish_injection(std::move(run.injection), run.kept);
    record_dictation(run.state, run.inputs.record);
    // An empty text after an error is not silence: the audio may hold words that were not
    // recognised, so the outcome says where it was saved.
    if (run.failed) return failed_outcome(run.inputs);
    return {DictationOutcomeKind::NoSpeech, std::nullopt};
}

void clean_up_text(DictationRun& run) {
    // The raw text is the fallback, so a failed clean-up still gives the user what was said.
    run.to_insert = run.text;
    if (!run.cleanup_on) return;
    set_phase(run.state, DictationPhase::Cleaning);
    auto cleaned = clean_up(run.inputs, run.text);
    if (cleaned) {
        // The record keeps the cleaned text beside the raw one, so a kept dictation shows both.
        run.inputs.record.cleaned_text = *cleaned;
        run.to_insert = std::move(*cleaned);
    } else {
        const std::string shown = cleaned.error().message();
        run.state.log_info("Dictation cleanup skipped: " + shown);
        run.inputs.record.cleanup_error = shown;
        // Remembered for typed_outcome, which shows the reason once the raw text has been
        // inserted.
        run.cleanup_failure = std::move(cleaned.error());
    }
    // Nothing was typed live: live typing needs clean-up off.
    run.pending = run.to_insert;
}

// Types what is still untyped and completes the record with how it went.
void type_remaining(DictationRun& run) {
    set_phase(run.state, DictationPhase::Inserting);
    // Empty when live typing has already sent everything; the injection is still finished below to
    // learn how it went.
    if (!run.pending.empty()) {
        if (!run.waited) run.injection.injector().wait_keys_released(std::chrono::milliseconds(1500), 0);
        type_text(run.injection, run.pending, TextPiece::Final);
    }
    const InjectionSummary summary = finish_injection(std::move(run.injection), run.kept);
    DictationRecord& record = run.inputs.record;
    // Set even when the insertion failed, so a kept record holds the text and save_dictated_task
    // can still read it.
    record.inserted_text = run.to_insert;
    record.injection_method = std::string(to_text(summary.method));
    // Inserted wins over the clipboard, and Failed means that the text reached neither.
    record.injection = summary.inserted       ? InjectionOutcome::Inserted
                       : summary.on_clipboard ? InjectionOutcome::Clipboard
                                              : InjectionOutcome::Failed;
    record.injection_error = summary.error;
    if (run.inputs.folder->kept()) {
        if (auto written = write_dictation_record(run.inputs.folder->path(), record); !written) {
            run.state.log_error("dictation.json not written: " + written.error().display_text());
        }
    }
    run.state.log_info(fmt::format("Dictation done: {} chars, {} via {}",
                                   brund::char_count(record.inserted_text),
                                   injection_log_name(record.injection), to_text(summary.method)));
    record_dictation(run.state, record);
}

void save_dictated_task(DictationRun& run) {
    AppState& state = run.state;
    // Returns nothing for ordinary text, so most of the work here is skipped unless the dictation
    // is worded as a task.
    auto task = quick_note_task_text(run.inputs.record.inserted_text);
    if (!task) return;
    auto created =
        create_own_task(state, *task, own_person_name(state), ActionItemSource::Dictation, std::nullopt);
    if (created) {
        state.log_info("Dictation: task saved");
    } else {
        state.log_info("Dictation: task not saved: " + created.error());
    }
}

DictationOutcome typed_outcome(const DictationRun& run) {
    const InjectionOutcome injection = run.inputs.record.injection;
    if (injection == InjectionOutcome::Failed) {
        DictationOutcome outcome;
        outcome.kind = DictationOutcomeKind::Failed;
        // With a temporary folder the text is not kept on disk, so the message must not send the
        // user looking for it.
        outcome.message = run.inputs.folder->kept()
                              ? localize("Dictation failed \u2014 the text is in norv's dictations folder.")
                              : localize("Dictation failed \u2014 the text could not be typed or copied.");
        return outcome;
    }
    // Checked before the clean-up failure, so raw text that went to the clipboard is reported as
    // copied, since the user must still paste it.
    if (injection == InjectionOutcome::Clipboard) return {DictationOutcomeKind::Copied, std::nullopt};
    if (run.cleanup_failure)
        return {DictationOutcomeKind::InsertedRaw, cleanup_status_message(*run.cleanup_failure)};
    return {DictationOutcomeKind::Inserted, std::nullopt};
}

}  // namespace

brund::Task<void> dictation_window_autoclose(std::shared_ptr<AppState> state, std::uint64_t generation,
                                             std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    std::error_code ec;
    // A timer error lands in ec instead of being thrown, and the checks below decide whether to
    // close.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    bool closed = false;
    // Asked before the status lock, which is taken alone: a start that comes
    // in between bumps the generation under that lock, so the close then
    // does nothing.
    const bool running = dictation_is_running(*state);
    {
        auto status = state->lock_status();
        const DictationWindow& window = status->dictation_window;
        // Example: the dictation ended with generation 8. If a new start has made it 9, this timer
        // belongs to an older window and leaves the new one alone.
        if (!window.busy && window.generation == generation && !running) {
            status->dictation.phase = DictationPhase::Idle;
            status->dictation.message.reset();
            closed = true;
        }
    }
    if (closed) emit_snapshot(*state);
}

DictationOutcome dictation_controller(DictationControllerInputs& inputs) {
    // The injector is prepared here, before the recognition is opened, and inputs must outlive the
    // run, which refers to them.
    DictationRun run(inputs, prepared_injector(*inputs.state));
    open_live_recognition(run);
    follow_live_results(run);
    if (!wait_for_recording(run)) return failed_outcome(inputs);
    if (too_short(run)) return discarded(run);
    choose_text_source(run);
    // Returns at once when the live text is used. It must come before raw_text is set, because it
    // may replace the text.
    transcribe_saved_audio(run);
    inputs.record.raw_text = run.text;
    if (blank(run.text)) return no_speech(run);
    clean_up_text(run);
    // Saves the raw and cleaned text before typing begins, so a kept record has them even if the
    // insertion goes wrong.
    save_if_kept(inputs);
    type_remaining(run);
    save_dictated_task(run);
    return typed_outcome(run);
}

void dictation_thread(DictationControllerInputs inputs) {
    // A pointer of its own, so the state is at hand for the log and the final status whatever the
    // controller does with the inputs.
    std::shared_ptr<AppState> state = inputs.state;
    DictationOutcome outcome;
    try {
        outcome = dictation_controller(inputs);
    } catch (const std::exception& error) {
        state->log_error(std::string("dictation: controller failed: ") + error.what());
        // An exception in any phase ends up as a failed outcome, so the status is still finished
        // and the window does not stay busy.
        outcome = failed_outcome(inputs);
    }
    // A temporary folder is gone before the outcome shows.
    inputs.folder.reset();
    finish_dictation_status(state, outcome);
}

void finish_dictation_status(const std::shared_ptr<AppState>& state, const DictationOutcome& outcome) {
    DictationPhase phase = DictationPhase::Idle;
    switch (outcome.kind) {
        case DictationOutcomeKind::Discarded:
            phase = DictationPhase::Idle;
            break;
        case DictationOutcomeKind::Inserted:
            phase = DictationPhase::Inserted;
            break;
        case DictationOutcomeKind::InsertedRaw:
            phase = DictationPhase::InsertedRaw;
            break;
        case DictationOutcomeKind::Copied:
            phase = DictationPhase::Copied;
            break;
        case DictationOutcomeKind::NoSpeech:
            phase = DictationPhase::NoSpeech;
            break;
        case DictationOutcomeKind::Failed:
            phase = DictationPhase::Failed;
            break;
    }
    std::uint64_t generation = 0;
    {
        auto locked = state->lock_status();
        // The number is read under the same lock that ends the dictation, so the timer started
        // below knows exactly the window it may close.
        generation = ++locked->dictation_window.generation;
        // From here on refusal accepts a new start, even while the outcome is still on show.
        locked->dictation_window.busy = false;
        DictationStatus& status = locked->dictation;
        status.active = false;
        status.started_at.reset();
        status.phase = phase;
        status.message = outcome.message;
    }
    emit_snapshot(*state);
    // A discarded dictation is already back at Idle, so there is no message to leave standing and
    // no timer to run.
    if (outcome.kind == DictationOutcomeKind::Discarded) return;
    // A plain success is shown for 0.9 seconds; outcomes that the user may need to read stay for 4
    // seconds.
    const auto delay = outcome.kind == DictationOutcomeKind::Inserted ? std::chrono::milliseconds(900)
                                                                      : std::chrono::milliseconds(4000);
    asio::co_spawn(state->executor, dictation_window_autoclose(state, generation, delay), asio::detached);
}

}  // namespace norv

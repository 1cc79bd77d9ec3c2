#include <fmt/format.h>

#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <thread>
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

void set_phase(AppState& state, DictationPhase phase) {
    {
        auto status = state.lock_status();
        status->dictation.phase = phase;
    }
    emit_snapshot(state);
}

void dictation_feed_thread(LiveAudioReceiver audio, std::unique_ptr<LiveTranscriber> session,
                           std::shared_ptr<AppState> state) {
    while (std::optional<LiveAudioChunk> chunk = audio.receive()) {
        if (!chunk->samples.empty()) session->mic()->push(chunk->samples);
    }
    (void)wait_on_runtime(*state, stop_live_transcriber(std::move(session)));
}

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
    auto task = backends.transcribe ? backends.transcribe(inputs.state, std::move(request))
                                    : session_transcribe(inputs.state, std::move(request));
    auto segments = wait_on_runtime(state, std::move(task));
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
    if (!outcome) return std::unexpected(ai::CleanupFailure{ai::CleanupFailure::Failed{"stopped"}});
    return std::visit(
        [](auto& value) -> std::expected<std::string, ai::CleanupFailure> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ai::CleanupOutcome::Cleaned>) {
                return std::move(value.text);
            } else if constexpr (std::is_same_v<T, ai::CleanupOutcome::Unchanged>) {
                return std::unexpected(ai::CleanupFailure{ai::CleanupFailure::Unusable{}});
            } else if constexpr (std::is_same_v<T, ai::CleanupOutcome::TimedOut>) {
                return std::unexpected(ai::CleanupFailure{ai::CleanupFailure::TimedOut{value.seconds}});
            } else {
                return std::unexpected(ai::CleanupFailure{ai::CleanupFailure::Failed{value.message}});
            }
        },
        outcome->value);
}

}  // namespace

brund::Task<void> dictation_window_autoclose(std::shared_ptr<AppState> state, std::uint64_t generation,
                                             std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    bool closed = false;
    {
        DictationWindowState& window = dictation_window_state();
        std::lock_guard window_lock(window.mutex);
        if (!window.busy && window.generation == generation && !dictation_is_running(*state)) {
            auto status = state->lock_status();
            status->dictation.phase = DictationPhase::Idle;
            status->dictation.message.reset();
            closed = true;
        }
    }
    if (closed) emit_snapshot(*state);
}

DictationOutcome dictation_controller(DictationControllerInputs& inputs) {
    AppState& state = *inputs.state;
    std::unique_ptr<TextInjector> injector = choose_injection_backend(state);
    injector->prepare();
    InjectionContext injection(inputs.state, std::move(injector));
    const TextKept kept = inputs.folder->kept() ? TextKept::InDictationsFolder : TextKept::Nowhere;

    std::optional<std::string> live_error;
    std::optional<LiveResultReceiver> results;
    {
        const SessionBackends& backends = inputs.state->sessions;
        auto task =
            backends.live_session ? backends.live_session(inputs.state) : session_live_session(inputs.state);
        auto opened = wait_on_runtime(state, std::move(task));
        if (opened && *opened) {
            results.emplace(std::move((*opened)->results));
            auto session = std::make_shared<std::unique_ptr<LiveTranscriber>>(std::move((*opened)->session));
            auto audio = std::make_shared<LiveAudioReceiver>(std::move(inputs.audio));
            auto feed = state.env.start_thread(
                "norv-dictation-feed",
                [audio, session, held = inputs.state, mark = std::make_shared<DictationThreadMark>()] {
                    dictation_feed_thread(std::move(*audio), std::move(*session), held);
                });
            if (feed) feed->detach();
        } else {
            live_error = opened ? opened->error().message() : std::string("the live session was stopped");
            state.log_warn("dictation: live transcription unavailable (" + *live_error +
                           ") \u2014 transcribing after release");
            auto audio = std::make_shared<LiveAudioReceiver>(std::move(inputs.audio));
            try {
                std::thread([audio] { dictation_drain_thread(std::move(*audio)); }).detach();
            } catch (const std::system_error&) {
                // The recorder drops chunks for a listener that is gone.
            }
        }
    }

    const bool cleanup_on = inputs.settings.dictation_cleanup != DictationCleanup::Off;
    std::string committed;
    std::string volatile_text;
    std::string pending;
    bool waited = false;
    if (results) {
        while (std::optional<LiveSegment> result = results->receive()) {
            if (result->is_final) {
                if (auto piece = append_dictation_text(committed, result->text)) pending += *piece;
                volatile_text.clear();
            } else {
                volatile_text = result->text;
            }
            emit_dictation_event(state, committed, volatile_text);
            const bool released = inputs.released->load();
            if (!pending.empty() && !cleanup_on && (released || inputs.hands_free)) {
                if (released && !waited) {
                    waited = true;
                    injection.injector().wait_keys_released(std::chrono::milliseconds(1500), 0);
                }
                type_text(injection, pending, TextPiece::Chunk);
                pending.clear();
            }
        }
    }

    std::optional<DictationRecording> recording;
    try {
        recording = inputs.recording.get();
    } catch (const std::future_error&) {
        state.log_error("dictation: controller lost the recorder");
        return failed_outcome(inputs);
    }

    DictationRecord& record = inputs.record;
    record.ended_at = recording->ended_at;
    record.duration_seconds = std::chrono::duration<double>(recording->duration).count();
    const bool long_enough = recording->duration >= std::chrono::milliseconds(500) && recording->frames >= 1;
    if (!long_enough && blank(committed) && blank(volatile_text)) {
        state.log_info("Dictation discarded (too short)");
        inputs.folder->remove_now();
        (void)finish_injection(std::move(injection), kept);
        return {DictationOutcomeKind::Discarded, std::nullopt};
    }

    bool live_text_used = false;
    bool failed = false;
    if (recording->recorder_error) {
        record.error = *recording->recorder_error;
        failed = true;
    } else if (live_error) {
        record.error = "live transcription: " + *live_error;
    } else {
        live_text_used = true;
    }
    save_if_kept(inputs);

    std::string text = committed;
    if (!live_text_used) {
        auto transcribed = transcribe_after_release(inputs, *recording);
        if (transcribed) {
            text = std::move(*transcribed);
        } else {
            state.log_error("dictation: transcription failed: " + transcribed.error());
            record.error = "transcription: " + transcribed.error();
            report_user_error(state, localize("Dictation transcription failed: %@", {transcribed.error()}));
            failed = true;
            text.clear();
        }
        committed.clear();
        if (auto piece = append_dictation_text(committed, text)) {
            pending = *piece;
        } else {
            pending.clear();
        }
        text = committed;
        emit_dictation_event(state, committed, "");
    }

    record.raw_text = text;
    if (blank(text)) {
        state.log_info("Dictation: no speech recognised");
        record.injection = InjectionOutcome::Skipped;
        save_if_kept(inputs);
        (void)finish_injection(std::move(injection), kept);
        record_dictation(state, record);
        if (failed) return failed_outcome(inputs);
        return {DictationOutcomeKind::NoSpeech, std::nullopt};
    }

    std::string to_insert = text;
    std::optional<ai::CleanupFailure> cleanup_failure;
    if (cleanup_on) {
        set_phase(state, DictationPhase::Cleaning);
        auto cleaned = clean_up(inputs, text);
        if (cleaned) {
            record.cleaned_text = *cleaned;
            to_insert = std::move(*cleaned);
        } else {
            const std::string shown = cleaned.error().message();
            state.log_info("Dictation cleanup skipped: " + shown);
            record.cleanup_error = shown;
            cleanup_failure = std::move(cleaned.error());
        }
        pending = to_insert;
    }
    save_if_kept(inputs);

    set_phase(state, DictationPhase::Inserting);
    if (!pending.empty()) {
        if (!waited) injection.injector().wait_keys_released(std::chrono::milliseconds(1500), 0);
        type_text(injection, pending, TextPiece::Final);
    }
    const InjectionSummary summary = finish_injection(std::move(injection), kept);
    record.inserted_text = to_insert;
    record.injection_method = std::string(to_text(summary.method));
    record.injection = summary.inserted       ? InjectionOutcome::Inserted
                       : summary.on_clipboard ? InjectionOutcome::Clipboard
                                              : InjectionOutcome::Failed;
    record.injection_error = summary.error;
    if (inputs.folder->kept()) {
        if (auto written = write_dictation_record(inputs.folder->path(), record); !written) {
            state.log_error("dictation.json not written: " + written.error().display_text());
        }
    }
    state.log_info(fmt::format("Dictation done: {} chars, {} via {}", brund::char_count(record.inserted_text),
                               injection_log_name(record.injection), to_text(summary.method)));
    record_dictation(state, record);

    if (auto task = quick_note_task_text(record.inserted_text)) {
        auto created =
            create_own_task(state, *task, own_person_name(state), ActionItemSource::Dictation, std::nullopt);
        if (created) {
            state.log_info("Dictation: task saved");
        } else {
            state.log_info("Dictation: task not saved: " + created.error());
        }
    }

    if (record.injection == InjectionOutcome::Failed) {
        DictationOutcome outcome;
        outcome.kind = DictationOutcomeKind::Failed;
        outcome.message = inputs.folder->kept()
                              ? localize("Dictation failed \u2014 the text is in norv's dictations folder.")
                              : localize("Dictation failed \u2014 the text could not be typed or copied.");
        return outcome;
    }
    if (record.injection == InjectionOutcome::Clipboard) return {DictationOutcomeKind::Copied, std::nullopt};
    if (cleanup_failure) return {DictationOutcomeKind::InsertedRaw, cleanup_status_message(*cleanup_failure)};
    return {DictationOutcomeKind::Inserted, std::nullopt};
}

void dictation_thread(DictationControllerInputs inputs) {
    std::shared_ptr<AppState> state = inputs.state;
    DictationOutcome outcome;
    try {
        outcome = dictation_controller(inputs);
    } catch (const std::exception& error) {
        state->log_error(std::string("dictation: controller failed: ") + error.what());
        outcome = failed_outcome(inputs);
    }
    // A temporary folder is gone before the outcome shows.
    inputs.folder.reset();
    finish_dictation_status(state, outcome);
}

void finish_dictation_status(const std::shared_ptr<AppState>& state, const DictationOutcome& outcome) {
    DictationWindowState& window = dictation_window_state();
    std::lock_guard window_lock(window.mutex);
    const std::uint64_t generation = ++window.generation;
    window.busy = false;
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
    {
        auto locked = state->lock_status();
        DictationStatus& status = locked->dictation;
        status.active = false;
        status.started_at.reset();
        status.phase = phase;
        status.message = outcome.message;
    }
    emit_snapshot(*state);
    if (outcome.kind == DictationOutcomeKind::Discarded) return;
    const auto delay = outcome.kind == DictationOutcomeKind::Inserted ? std::chrono::milliseconds(900)
                                                                      : std::chrono::milliseconds(4000);
    asio::co_spawn(state->executor, dictation_window_autoclose(state, generation, delay), asio::detached);
}

}  // namespace norv

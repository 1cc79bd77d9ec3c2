/*
 * Runs the live transcript and recap beside a recording. A coroutine starts the speech engine,
 * stores its inputs in the recording's slot and gives the results to a detached thread. That
 * thread merges each result into a transcript, publishes it through the shared status and now and
 * then asks for a recap. The generation number ties all of this to one recording, so late work
 * does not touch a newer one. The inputs sit in a handle shared by slot and thread, and whoever
 * takes them first shuts the workers down.
 */
#include "norv-app/sessions/live_recording.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "brund-ai/error.h"
#include "norv-app/sessions/live_transcript.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/session_services.h"
#include "norv-core/events.h"

namespace norv {

namespace {

// Blocks the calling thread until the workers have stopped. An empty take means someone else
// already has the inputs and there is nothing left to do.
void finish_inputs_blocking(AppState& state, LiveInputsHandle& handle) {
    std::unique_ptr<LiveTranscriber> inputs = handle.take();
    if (inputs) brund::block_on(state.executor, stop_live_transcriber(std::move(inputs)));
}

void live_session_loop(const std::shared_ptr<AppState>& state, std::uint64_t generation,
                       const std::shared_ptr<LiveInputsHandle>& handle, LiveResultReceiver& results,
                       const std::shared_ptr<const ai::LiveRecapper>& recapper) {
    LiveTranscriptState transcript;
    std::vector<std::string> topics;
    auto last_emit = std::chrono::steady_clock::now();
    auto last_recap = last_emit;
    for (;;) {
        std::optional<LiveSegment> result = results.receive();
        if (!result) {
            // The workers ended; when the finishing task did not take the
            // inputs, finish them here.
            finish_inputs_blocking(*state, *handle);
            return;
        }
        // Results of an older recording are dropped, but the loop keeps receiving: only the end of
        // the channel leads to the return above, which finishes the inputs.
        if (state->recording_generation.load() != generation) continue;
        merge_live_line(transcript, LiveResultLine{result->text, result->speaker, result->is_final});
        std::string rendered = render_live_transcript(transcript);
        std::optional<std::string> speaker = live_current_speaker(transcript);
        const std::size_t rendered_bytes = rendered.size();
        bool expanded = false;
        {
            // The lock covers just these three accesses. It has to be gone before the event below
            // and before the recap request, which can block for long.
            auto status = state->lock_status();
            status->recap.live_transcript = rendered;
            status->recap.current_speaker = std::move(speaker);
            expanded = status->recap.expanded;
        }
        const auto now = std::chrono::steady_clock::now();
        // The status takes in every result, while events are spaced out: a result that comes
        // within live_emit_interval of the last event is stored without one of its own.
        if (now - last_emit > live_emit_interval) {
            last_emit = now;
            emit_recording_live(*state);
        }
        if (!live_recap_due(recapper != nullptr, expanded, now - last_recap, rendered_bytes)) continue;
        // Set before the request, so a failed recap also waits a full interval before the next
        // try, and a slow one counts its own running time towards that interval.
        last_recap = now;
        // Results wait in the channel while the recap is asked for.
        auto answer = brund::block_on(
            state->executor,
            ai::start_live_recap(recapper, topics, std::string(last_chars(rendered, recap_excerpt_chars))));
        if (!answer) {
            // A failed recap costs only this round; the content stored by the last good one stays
            // in the status.
            state->log_info("focus digest skipped: " + brund::ai::ai_error_message(answer.error()));
            continue;
        }
        remember_recap_topic(topics, answer->current_topic);
        store_live_recap(*state, *answer);
    }
}

// The generation is compared under the slot lock, so a request flag that belongs to a newer
// recording is left as it is.
void clear_session_request(AppState& state, std::uint64_t generation) {
    auto held_recording = state.lock_recording_slot();
    if ((*held_recording) && (*held_recording)->generation == generation) {
        (*held_recording)->live_session_requested = false;
    }
}

void emit_live_levels(AppState& state, const AudioLevels& levels) {
    (void)emit_event(state, "norv://levels", write_audio_levels(levels));
}

}  // namespace

// Brings up the live session for one recording. Each exit before the thread runs must either have
// no inputs yet or stop the ones it took.
brund::Task<void> live_recording_session(std::shared_ptr<AppState> state, std::uint64_t generation) {
    const auto services = session_services(*state);
    const AppSettings settings = state->current_settings();
    const LiveMode mode = settings.focus_transcription_engine == FocusEngineSetting::StreamingEnglish
                              ? LiveMode::Streaming
                              : LiveMode::Segments;
    brund::Task<std::expected<LiveStart, AsrError>> starting = services->start_live_engine(state, mode);
    std::expected<LiveStart, AsrError> started = co_await std::move(starting);
    if (!started) {
        state->log_error("Live recap failed to start: " + started.error().message());
        // Cleared before the user can see the failure, so opening the recap
        // in answer to it tries again.
        clear_session_request(*state, generation);
        {
            auto status = state->lock_status();
            status->recap.placeholder = localize("Live transcript unavailable.");
        }
        emit_snapshot(*state);
        co_return;
    }
    auto handle = std::make_shared<LiveInputsHandle>();
    handle->inputs = std::move(started->inputs);
    bool stored = false;
    {
        auto held_recording = state->lock_recording_slot();
        auto& slot = (*held_recording);
        // The recording may have ended or been replaced while the engine was starting. Check and
        // store share one lock, so the handle cannot land in the wrong recording.
        if (slot && slot->generation == generation) {
            slot->live_inputs = handle;
            slot->live_session_requested = false;
            stored = true;
        }
    }
    if (!stored) {
        // The recording went meanwhile: end the workers rather than leave
        // them waiting on inputs nobody feeds.
        std::unique_ptr<LiveTranscriber> inputs = handle->take();
        if (inputs) {
            brund::Task<void> finishing = stop_live_transcriber(std::move(inputs));
            co_await std::move(finishing);
        }
        co_return;
    }
    state->log_info("Live recap: running");
    brund::Task<std::shared_ptr<const ai::LiveRecapper>> choosing =
        services->choose_recap_engine(state, settings);
    // May be null when no engine fits: live_recap_due then answers false, and the transcript runs
    // without recaps.
    std::shared_ptr<const ai::LiveRecapper> recapper = co_await std::move(choosing);

    // The thread outlives this coroutine's locals, so it holds the receiver, the handle and the
    // state through shared pointers of its own.
    auto results = std::make_shared<LiveResultReceiver>(std::move(started->results));
    auto loop = state->env.start_thread("norv-live-loop", [state, generation, handle, results, recapper] {
        try {
            live_session_loop(state, generation, handle, *results, recapper);
        } catch (const std::exception& e) {
            state->log_error(std::string("live session ended: ") + e.what());
        } catch (...) {
            state->log_error("live session ended");
        }
    });
    if (loop) {
        loop->detach();
        co_return;
    }
    state->log_error("Live recap failed to start: " + loop.error().message());
    // Without the thread nobody reads the results, so the workers are stopped here. The slot holds
    // the same handle, so the inputs may already have been taken.
    std::unique_ptr<LiveTranscriber> inputs = handle->take();
    if (inputs) {
        brund::Task<void> finishing = stop_live_transcriber(std::move(inputs));
        co_await std::move(finishing);
    }
}

// Flips the recap panel. Opening it also asks for a live session if a recording is running;
// closing it only changes the status. The two locks are taken one after the other and not nested.
void toggle_live_recap(const std::shared_ptr<AppState>& state) {
    bool was_expanded = false;
    {
        auto status = state->lock_status();
        was_expanded = status->recap.expanded;
        status->recap.expanded = !was_expanded;
    }
    emit_snapshot(*state);
    if (was_expanded) return;
    std::optional<std::uint64_t> generation;
    {
        auto held_recording = state->lock_recording_slot();
        if ((*held_recording)) generation = (*held_recording)->generation;
    }
    if (generation) start_live_session(state, *generation);
}

void store_live_recap(AppState& state, const ai::RecapPayload& recap) {
    {
        // The block ends before the event is sent, so the status lock is not held during the emit.
        auto status = state.lock_status();
        status->recap.content = LiveRecapContent{recap.current_topic, recap.bullets, recap.open_questions};
        status->recap.updated_seconds_ago = 0;
    }
    emit_recording_live(state);
}

void emit_quick_note_level(AppState& state, float level) {
    // The microphone level goes into the third of the four values; the others stay 0 because a
    // quick note reports no other source.
    emit_live_levels(state, AudioLevels{0, 0, level, 0});
}

}  // namespace norv

/*
 * Chooses what a capture session runs on: a microphone opener, a live speech session, batch
 * transcription and the chat provider that cleans up dictated text. Each choice is made afresh
 * from AppState and the settings or request passed in. Failures come back as values: an AsrError
 * from the speech tasks, a plain message from the chat provider.
 */
#include "norv-app/sessions/session_backends.h"

#include <utility>

#include "brund-ai/error.h"
#include "brund-ai/http.h"
#include "norv-ai/backend_selection.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/services.h"
#include "norv-asr/engine_choice.h"
#include "norv-asr/model_store.h"

namespace norv {
CaptureOpener session_microphone(const AppState& state, const AppSettings& settings) {
    if (state.sessions.microphone) return state.sessions.microphone(settings);
    return {};  // the recorder opens the sound server's microphone itself
}

// A coroutine, so it takes the shared pointer by value: its frame then keeps the state alive while
// the start is suspended.
AsrTask<LiveSessionHandle> session_live_session(std::shared_ptr<AppState> state) {
    if (!state->model_store) co_return std::unexpected(AsrError::unavailable("no speech models are set up"));
    co_return co_await dictation_live_start(*state->model_store);
}

AsrTask<std::vector<TranscriptSegment>> session_transcribe(std::shared_ptr<AppState> state,
                                                           TrackTranscriptionRequest request) {
    if (!state->model_store && (request.engine == TranscriptionEngineSetting::Parakeet ||
                                request.engine == TranscriptionEngineSetting::Whisper)) {
        co_return std::unexpected(AsrError::unavailable("no speech models are set up"));
    }
    ModelStore* store = state->model_store.get();
    const TranscriptionEngineSetting engine = request.engine;
    std::optional<std::string> key = request.api_key;
    std::vector<std::string> terms = request.vocabulary;
    PhaseSink progress = request.progress;
    // The factory owns copies of the request's fields, so it does not depend on when the pipeline
    // runs it. It ignores its own argument and reports through the request's progress sink, which
    // the pipeline also receives.
    EngineSource source = [store, engine, key, terms, progress](Progress) {
        return engine_for_setting(engine, key, {}, terms, *store, progress);
    };
    co_return co_await pipeline_transcribe_samples(std::move(source), request.language, request.track,
                                                   request.progress, state->speech_shutdown());
}

std::expected<std::shared_ptr<const brund::ai::ChatProvider>, std::string> session_cleanup_provider(
    AppState& state, const AppSettings& settings) {
    const ai::AiBackendConfig config =
        ai::ai_backend_config(settings, secret_store_read(state, SecretKind::AnthropicApiKey),
                              secret_store_read(state, SecretKind::OpenAiCompatibleApiKey));
    // The check comes before the client and provider are built, so a refused configuration costs
    // no further set-up and its reason is returned as it stands.
    if (auto refused = ai::validate_summary_backend(config, state.env)) return std::unexpected(*refused);
    ai::BackendLinks links(state.env);
    links.transport = brund::ai::shared_ai_http_client(state.env);
    auto provider = ai::build_chat_provider(config, ai::ChatPurpose::CleaningDictation, links);
    if (!provider) return std::unexpected(brund::ai::ai_error_message(provider.error()));
    return *provider;
}

// Engines outside the two cases get nullopt. The default also catches engines added later, so one
// that needs a key must get its own case.
std::optional<std::string> transcription_api_key(const AppState& state, TranscriptionEngineSetting engine) {
    switch (engine) {
        case TranscriptionEngineSetting::ElevenLabs:
            return secret_store_read(state, SecretKind::ElevenLabsApiKey);
        case TranscriptionEngineSetting::OpenAi:
            return secret_store_read(state, SecretKind::OpenAiApiKey);
        default:
            return std::nullopt;
    }
}

}  // namespace norv

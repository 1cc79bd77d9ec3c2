/*
 * Binds the speech engine, the diarizer and the voice detector to one shared model store. Each
 * closure made by `default_speech_services` holds the store and starts a coroutine that loads what
 * is asked for. Without a store, the engine and diarizer return an error, while the voice detector
 * comes back null.
 */
#include "norv-app/state/speech_services.h"

#include "norv-asr/engine_cache.h"
#include "norv-asr/engine_choice.h"
#include "norv-asr/model_store.h"

namespace norv {

namespace {

AsrTask<std::shared_ptr<SpeakerDiarizer>> store_diarizer(std::shared_ptr<ModelStore> store) {
    if (!store) co_return std::unexpected(AsrError::unavailable("No speech model store."));
    auto state = co_await diarizer_cached(*store, Progress());
    if (!state) co_return std::unexpected(std::move(state.error()));
    std::shared_ptr<SpeakerDiarizer> diarizer = std::make_shared<SherpaDiarizer>(std::move(*state));
    co_return diarizer;
}

brund::Task<std::shared_ptr<VoiceActivityDetector>> store_vad(std::shared_ptr<ModelStore> store,
                                                              bool use_vad) {
    // Null means "work without voice detection", so a missing store and a switched-off setting
    // look the same to the caller.
    if (!store || !use_vad) co_return nullptr;
    auto progress = std::make_shared<const PhaseSink>();
    co_return co_await vad_model_path(*store, progress, use_vad);
}

AsrTask<std::shared_ptr<TranscriptionEngine>> store_engine(
    std::shared_ptr<ModelStore> store, TranscriptionEngineSetting setting, std::optional<std::string> api_key,
    std::vector<std::string> name_hints, std::vector<std::string> vocabulary, PhaseSink progress) {
    if (!store) co_return std::unexpected(AsrError::unavailable("No speech model store."));
    co_return co_await engine_for_setting(setting, std::move(api_key), std::move(name_hints),
                                          std::move(vocabulary), *store, std::move(progress));
}

}  // namespace

SpeechServices default_speech_services(std::shared_ptr<ModelStore> store) {
    SpeechServices services;
    // The closures are not coroutines themselves. They pass the store by value into a named
    // coroutine, whose frame then owns it, so a running load survives the destruction of these
    // services.
    services.engine = [store](TranscriptionEngineSetting setting, std::optional<std::string> api_key,
                              std::vector<std::string> name_hints, std::vector<std::string> vocabulary,
                              PhaseSink progress) {
        return store_engine(store, setting, std::move(api_key), std::move(name_hints), std::move(vocabulary),
                            std::move(progress));
    };
    services.diarizer = [store] { return store_diarizer(store); };
    services.vad = [store](bool use_vad) { return store_vad(store, use_vad); };
    return services;
}

}  // namespace norv

/*
 * Turns the user's engine setting into a ready transcription engine behind one common interface.
 * Local settings go through the model cache and may report download progress; cloud settings
 * construct a new engine from the key, the vocabulary and the services. Every engine except
 * Parakeet is wrapped in SilenceTrimEngine, so it receives audio with silence already cut. The
 * shorter overload supplies default services and forwards to the full one.
 */
#include "norv-asr/engine_choice.h"

#include "cloud_engines.h"
#include "norv-asr/engine_cache.h"

namespace norv {

AsrTask<std::shared_ptr<TranscriptionEngine>> engine_for_setting(TranscriptionEngineSetting setting,
                                                                 std::optional<std::string> api_key,
                                                                 std::vector<std::string> extra_terms,
                                                                 std::vector<std::string> terms,
                                                                 ModelStore& store, PhaseSink progress,
                                                                 CloudServices services) {
    // Upload bodies supplied by the caller win; the store's are only the fallback. This must
    // happen before services is moved into a cloud engine.
    if (!services.bodies) services.bodies = store.upload_bodies;
    // Adapts the phase-aware sink to the plain fraction callback the loaders expect, tagging each
    // value as ModelDownload. An empty sink is allowed and simply drops the reports.
    const auto download = [progress](float fraction) {
        if (progress) progress(TranscriptionPhase::ModelDownload, fraction);
    };
    switch (setting) {
        case TranscriptionEngineSetting::Parakeet: {
            Progress boxed(download);
            auto engine = co_await engine_cache_load(store, std::move(boxed));
            if (!engine) co_return std::unexpected(std::move(engine.error()));
            // Returned without the trimming wrapper. The conversion to the base pointer shares
            // ownership of the same transcriber.
            co_return std::shared_ptr<TranscriptionEngine>(std::move(*engine));
        }
        case TranscriptionEngineSetting::Whisper: {
            Progress boxed(download);
            auto engine = co_await whisper_engine_cached(store, std::move(boxed));
            if (!engine) co_return std::unexpected(std::move(engine.error()));
            co_return std::make_shared<SilenceTrimEngine>(std::move(*engine));
        }
        case TranscriptionEngineSetting::ElevenLabs: {
            // A missing key becomes an empty string and raises no error at this point. Only terms
            // is passed on; extra_terms is not used for this engine.
            auto engine = std::make_shared<ElevenLabsEngine>(api_key.value_or(""), std::move(terms),
                                                             store.env, std::move(services));
            co_return std::make_shared<SilenceTrimEngine>(std::move(engine));
        }
        case TranscriptionEngineSetting::OpenAi: {
            auto engine =
                std::make_shared<OpenAiEngine>(api_key.value_or(""), store.env, std::move(services));
            std::vector<std::string> words = std::move(terms);
            // The main terms keep their place at the front: terms {a, b} with extra_terms {c}
            // gives {a, b, c}. Duplicates are not removed.
            words.insert(words.end(), extra_terms.begin(), extra_terms.end());
            engine->set_vocabulary(std::move(words));
            co_return std::make_shared<SilenceTrimEngine>(std::move(engine));
        }
    }
    // Reached only when setting holds a value outside the enumerators handled above, for instance
    // after a cast from a stored integer.
    co_return std::unexpected(AsrError::internal("unknown transcription engine setting"));
}

AsrTask<std::shared_ptr<TranscriptionEngine>> engine_for_setting(TranscriptionEngineSetting setting,
                                                                 std::optional<std::string> api_key,
                                                                 std::vector<std::string> extra_terms,
                                                                 std::vector<std::string> terms,
                                                                 ModelStore& store, PhaseSink progress) {
    CloudServices services;
    // This overload is not a coroutine, yet its locals may go away on return, because the by-value
    // arguments are moved into the other coroutine's frame. The store is still only referenced and
    // must outlive the task.
    return engine_for_setting(setting, std::move(api_key), std::move(extra_terms), std::move(terms), store,
                              std::move(progress), std::move(services));
}

}  // namespace norv

/*
 * Prepares local speech models and runs them off the coroutine's thread. Each loader follows the
 * same path: ensure the model files are installed, capture what construction needs in a builder,
 * then pass that builder to slot_engine with the store's shared lock and the slot for that engine.
 * The transcribers run each job through spawn_blocking and turn join errors into AsrError. Two
 * further helpers wrap loaded engines as callbacks for live use.
 */
#include "norv-asr/engine_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace norv {

namespace {

std::filesystem::path vad_model_of(const ModelStore& store) {
    return store.folders.model_file_path(ModelId::SileroVad, "silero_vad.onnx");
}

}  // namespace

// The language argument is ignored; the decoder receives only the engine, the samples and a
// progress callback.
AsrTask<std::vector<EngineSegment>> ParakeetTranscriber::transcribe(Samples samples,
                                                                    std::optional<std::string>,
                                                                    Progress progress) {
    // The job owns a copy of the engine (its recognizer shared): a dropped
    // caller cannot stop it, and the transcriber may be gone before it ends.
    auto run = [engine = engine_, samples = std::move(samples), progress = std::move(progress)] {
        // Capturing progress by reference is sound because it lives in the job's own closure,
        // which outlasts this call.
        return parakeet_transcribe(engine, *samples, [&progress](float fraction) { progress(fraction); });
    };
    auto result = co_await brund::spawn_blocking(std::move(run));
    if (!result) co_return std::unexpected(asr_error_from_join(result.error()));
    // The outer result only says whether the job ran. The inner one, moved out here, carries the
    // transcription or its own error.
    co_return std::move(*result);
}

AsrTask<EngineTranscript> WhisperTranscriber::transcribe_with_progress(Samples samples,
                                                                       std::optional<std::string> language,
                                                                       Progress progress) {
    // As above; the job also keeps the load check its engine copy points to.
    auto run = [engine = engine_, check = check_, samples = std::move(samples),
                language = std::move(language), progress = std::move(progress)] {
        return whisper_transcribe(engine, *samples, language,
                                  [&progress](float fraction) { progress(fraction); });
    };
    auto result = co_await brund::spawn_blocking(std::move(run));
    if (!result) co_return std::unexpected(asr_error_from_join(result.error()));
    co_return std::move(*result);
}

// The store is held by reference across suspension points, so it must outlive the returned task.
AsrTask<std::shared_ptr<ParakeetTranscriber>> engine_cache_load(ModelStore& store, Progress progress) {
    const std::vector<ModelId> models = {ModelId::ParakeetTdtV3, ModelId::SileroVad};
    // Installation comes first because the builder works from paths to these model files. A
    // failure returns here, before the slot is touched.
    auto installed = co_await ensure_models(store, models, std::move(progress));
    if (!installed) co_return std::unexpected(std::move(installed.error()));

    // Captures copies of the store's members instead of the store itself, so the builder does not
    // depend on the store's lifetime.
    auto build = [folder = store.folders.model_dir_path(ModelId::ParakeetTdtV3), vad = vad_model_of(store),
                  threads = store.threads, env = store.env, check = store.model_check,
                  shutdown =
                      store.shutdown]() -> std::expected<std::shared_ptr<ParakeetTranscriber>, AsrError> {
        const auto started = std::chrono::steady_clock::now();
        // The check pointer is dereferenced here, so the store must carry a model check before
        // this loader is used.
        auto engine = parakeet_recognizer_config(folder, vad, threads, env, *check, shutdown);
        if (!engine) return std::unexpected(std::move(engine.error()));
        // Taken after the error return, so only successful loads are timed and logged.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        env.log({brund::LogLevel::Info, fmt::format("Parakeet loaded in {:.1f}s", took.count()), {}, {}});
        return std::make_shared<ParakeetTranscriber>(std::move(*engine));
    };
    co_return co_await slot_engine(store.cache->slots_lock(), store.cache->slots().parakeet,
                                   std::move(build));
}

AsrTask<std::shared_ptr<WhisperTranscriber>> whisper_engine_cached(ModelStore& store, Progress progress) {
    const std::vector<ModelId> models = {ModelId::WhisperTurbo, ModelId::SileroVad};
    auto installed = co_await ensure_models(store, models, std::move(progress));
    if (!installed) co_return std::unexpected(std::move(installed.error()));

    // Assembled from the store's current settings on each call, before slot_engine is consulted.
    WhisperEngine engine{
        .model_folder = store.folders.model_dir_path(ModelId::WhisperTurbo),
        .vad = std::make_shared<SileroDetector>(vad_model_of(store), engine_vad_params, store.shutdown),
        .threads = std::min(2 * store.threads, 8),
        .env = store.env,
        .shutdown = store.shutdown};
    auto make = [engine = std::move(engine),
                 check =
                     store.model_check]() -> std::expected<std::shared_ptr<WhisperTranscriber>, AsrError> {
        // The lambda is not mutable, so its captured engine is const and gets copied into the
        // transcriber. The copy shares the detector through its shared_ptr.
        return std::make_shared<WhisperTranscriber>(engine, check);
    };
    co_return co_await slot_engine(store.cache->slots_lock(), store.cache->slots().whisper, std::move(make));
}

AsrTask<std::shared_ptr<DiarizerState>> diarizer_cached(ModelStore& store, Progress progress) {
    const std::vector<ModelId> models = {ModelId::PyannoteSegmentation, ModelId::SpeakerEmbedding};
    auto installed = co_await ensure_models(store, models, std::move(progress));
    if (!installed) co_return std::unexpected(std::move(installed.error()));

    auto make = [folders = store.folders, threads = store.threads, check = store.model_check,
                 shutdown = store.shutdown]() -> std::expected<std::shared_ptr<DiarizerState>, AsrError> {
        // The count is raised to at least 1 before the unsigned cast; otherwise -1 would turn into
        // 4294967295 threads.
        return diarizer_state_new(folders, static_cast<std::uint32_t>(std::max(threads, 1)), check, shutdown);
    };
    co_return co_await slot_engine(store.cache->slots_lock(), store.cache->slots().diarizer, std::move(make));
}

AsrTask<std::shared_ptr<StreamingRecognizer>> streaming_recognizer_cached(ModelStore& store,
                                                                          Progress progress) {
    const std::vector<ModelId> models = {ModelId::StreamingNemotron};
    auto installed = co_await ensure_models(store, models, std::move(progress));
    if (!installed) co_return std::unexpected(std::move(installed.error()));

    auto build =
        [folder = store.folders.model_dir_path(ModelId::StreamingNemotron),
         name = store.folders.entry(ModelId::StreamingNemotron).display_name, check = store.model_check,
         shutdown = store.shutdown]() -> std::expected<std::shared_ptr<StreamingRecognizer>, AsrError> {
        // The model check must pass before the recognizer is created from the same folder. Its
        // error is returned as is, and no recognizer is built.
        auto checked = check->check(ModelKind::StreamingTransducer, folder, name);
        if (!checked) return std::unexpected(std::move(checked.error()));
        return create_streaming_recognizer(folder, name, *shutdown);
    };
    co_return co_await slot_engine(store.cache->slots_lock(), store.cache->slots().streaming,
                                   std::move(build));
}

// Returns a callback that decodes one stretch of samples at a time and keeps just the text. It
// shares ownership of the transcriber, so the engine stays alive as long as the callback does.
SegmentDecoder live_segment_decoder(std::shared_ptr<const ParakeetTranscriber> engine) {
    return
        [engine = std::move(engine)](std::span<const float> samples) -> std::expected<std::string, AsrError> {
            auto decoded = parakeet_decode_segment(engine->engine(), samples, 0.0);
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            return std::move(decoded->text);
        };
}

// Builds two callbacks: embed turns samples into a voice embedding, and assign matches an
// embedding against the tracker. The caller passes the output of the first to the second.
LiveSpeakers live_speakers(std::shared_ptr<const DiarizerState> state, LiveSpeakerTracker tracker) {
    struct Shared {
        std::mutex mutex;
        LiveSpeakerTracker tracker;
    };
    // The tracker sits behind a shared pointer so that copies of the assign callback update one
    // set of speakers. It also keeps the closure copyable, which a mutex held directly would
    // prevent.
    auto shared = std::make_shared<Shared>();
    shared->tracker = std::move(tracker);
    LiveSpeakers speakers;
    // Embedding runs outside the mutex, so a slow computation does not hold up speaker assignment.
    // The captured pointer keeps the diarizer state alive.
    speakers.embed = [state = std::move(state)](std::span<const float> samples) {
        return compute_voice_embedding(*state, samples);
    };
    speakers.assign = [shared](std::span<const float> embedding) {
        // Assignment takes the tracker by reference, so calls are serialized and each one sees the
        // result of the one before.
        std::lock_guard lock(shared->mutex);
        return assign_live_speaker(shared->tracker, embedding);
    };
    return speakers;
}

}  // namespace norv

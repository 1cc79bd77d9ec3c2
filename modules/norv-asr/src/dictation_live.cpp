/*
 * Starts a microphone-only dictation: a worker thread turns queued samples into results, and the
 * caller gets the session holding that thread together with the receiving end of the result
 * channel.
 */
#include "norv-asr/dictation_live.h"

#include <utility>

#include "norv-asr/engine_cache.h"

namespace norv {

// `shutdown` must not be null, as the worker dereferences it; the captured pointer keeps it alive
// while the worker runs.
std::expected<LiveSessionHandle, AsrError> dictation_live_session_start(
    SegmentDecoder decoder, std::filesystem::path vad_model, const brund::Env& env,
    std::shared_ptr<SpeechShutdown> shutdown) {
    auto [sender, receiver] = live_result_channel();
    auto mic = LiveChunkQueue::create(LiveChunkQueue::dictation_max_samples);
    auto system = LiveChunkQueue::create(dictation_system_max_samples);
    system->close();  // a dictation records the microphone only

    // `mic` is copied, not moved, because the session below needs the same queue. The body moves
    // its captures out, so it can run only once.
    auto body = [queue = mic, decoder = std::move(decoder), vad_model = std::move(vad_model),
                 sender = std::move(sender), env, shutdown = std::move(shutdown)]() mutable {
        run_live_segments(std::move(queue), std::move(decoder), vad_model, std::move(sender), std::nullopt,
                          live_dictation_options, env, *shutdown);
    };
    auto thread = env.start_thread(live_dictation_thread_name, std::move(body));
    if (!thread) return std::unexpected(AsrError::io(brund::IoError::from_error_code(thread.error())));

    auto session = std::make_unique<LiveTranscriber>(std::move(mic), std::move(system));
    session->add_thread(std::move(*thread));
    return LiveSessionHandle{std::move(session), std::move(receiver)};
}

// `store` is read again after the co_await, so it must outlive the task. A failed engine load
// returns before any queue or thread exists.
AsrTask<LiveSessionHandle> dictation_live_start(ModelStore& store) {
    Progress no_download_progress;
    auto engine = co_await engine_cache_load(store, std::move(no_download_progress));
    if (!engine) co_return std::unexpected(std::move(engine.error()));
    co_return dictation_live_session_start(
        live_segment_decoder(std::move(*engine)),
        store.folders.model_file_path(ModelId::SileroVad, "silero_vad.onnx"), store.env, store.shutdown);
}

}  // namespace norv

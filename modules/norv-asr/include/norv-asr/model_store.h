// The root object of the speech side: the models folder, the thread count
// every engine uses, the installer (with its per-model locks and the switch
// that turns model downloads off) and the engine cache with its four slots.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "brund-support/async_mutex.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/cloud_upload.h"
#include "norv-asr/engine.h"
#include "norv-asr/model_catalog.h"
#include "norv-asr/model_check.h"
#include "norv-asr/model_install.h"
#include "norv-asr/speech_shutdown.h"

namespace norv {

class ParakeetTranscriber;
class WhisperTranscriber;
struct DiarizerState;
class StreamingRecognizer;

// What the cache keeps, each shared with every caller it was handed to; a
// model is unloaded when its last holder lets go.
struct EngineSlots {
    std::shared_ptr<WhisperTranscriber> whisper;
    std::shared_ptr<ParakeetTranscriber> parakeet;
    std::shared_ptr<DiarizerState> diarizer;
    std::shared_ptr<StreamingRecognizer> streaming;
};

class EngineCache {
public:
    // Hold the guard of slots_lock() while reading or filling slots().
    brund::AsyncMutex& slots_lock() { return slots_lock_; }
    EngineSlots& slots() { return slots_; }

private:
    brund::AsyncMutex slots_lock_;
    EngineSlots slots_;
};

// Half the processors available, 1 to 8; 2 when the system cannot tell.
int engine_thread_count(std::optional<unsigned> available);

struct ModelStore {
    ModelFolders folders;
    std::shared_ptr<ModelInstaller> installer;
    // Every model's first load in this process goes through it.
    std::shared_ptr<ModelLoadCheck> model_check;
    std::shared_ptr<EngineCache> cache = std::make_shared<EngineCache>();
    int threads = 2;
    brund::Env env;
    // The gate of every engine built here (and of the application state that
    // holds the store); never empty.
    std::shared_ptr<SpeechShutdown> shutdown = std::make_shared<SpeechShutdown>();
    // The cloud engines' upload bodies (cloud_upload.h); never empty.
    std::shared_ptr<UploadBodies> upload_bodies = std::make_shared<UploadBodies>();

    // `threads` from the processors this process may run on; the check
    // program beside the running one unless another is given. An install
    // without its own `cancelled` stops once the store's gate closes.
    static std::shared_ptr<ModelStore> make(std::filesystem::path models_dir, brund::Env env,
                                            ModelCatalog catalog = model_catalog(),
                                            InstallOptions install = {},
                                            std::filesystem::path check_program = model_check_program());
};

// Installs the missing models of `ids` on the blocking pool (see
// ModelInstaller::ensure_models), reporting one fraction for all of them.
AsrTask<void> ensure_models(ModelStore& store, std::vector<ModelId> ids, Progress progress);

// Empties the four slots under their lock. Engines callers still hold keep
// working; the next request builds anew from what is then on disk.
brund::Task<void> engine_cache_clear(ModelStore& store);

// The engine in `slot`, built by `build` on the blocking pool while `lock`
// is held when the slot is empty, so concurrent callers wait and share the
// one result. A failed build leaves the slot empty. `slot` is read and
// written only under `lock`; `build` returns
// std::expected<std::shared_ptr<T>, AsrError>.
template <typename T, typename Build>
AsrTask<std::shared_ptr<T>> slot_engine(brund::AsyncMutex& lock, std::shared_ptr<T>& slot, Build build) {
    auto guard = co_await lock.lock();
    if (slot) co_return slot;
    auto built = co_await brund::spawn_blocking(std::move(build));
    if (!built) co_return std::unexpected(asr_error_from_join(built.error()));
    if (!*built) co_return std::unexpected(std::move(built->error()));
    slot = **built;
    co_return std::move(**built);
}

}  // namespace norv

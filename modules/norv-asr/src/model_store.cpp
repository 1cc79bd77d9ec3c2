/*
 * Assembles a ModelStore from the parts that share its folders, environment and shutdown state,
 * and runs two coroutines on it. Installation goes to a blocking thread, while clearing the cache
 * takes the cache's own slot lock.
 */
#include "norv-asr/model_store.h"

#include <sched.h>

#include <algorithm>

namespace norv {

// Half the processors, held to 1 through 8: 1 gives 0 and is raised to 1, 6 gives 3, 32 gives 16
// and is cut to 8.
int engine_thread_count(std::optional<unsigned> available) {
    if (!available) return 2;
    return static_cast<int>(std::clamp<unsigned>(*available / 2, 1, 8));
}

namespace {

std::optional<unsigned> available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
    const int count = CPU_COUNT(&set);
    if (count <= 0) return std::nullopt;
    return static_cast<unsigned>(count);
}

}  // namespace

std::shared_ptr<ModelStore> ModelStore::make(std::filesystem::path models_dir, brund::Env env,
                                             ModelCatalog catalog, InstallOptions install,
                                             std::filesystem::path check_program) {
    ModelFolders folders(std::move(models_dir), std::move(catalog));
    auto shutdown = std::make_shared<SpeechShutdown>();
    // The callback holds its own shared_ptr, so the shutdown state outlives the move into the
    // store below.
    if (!install.cancelled) install.cancelled = [gate = shutdown] { return gate->requested(); };
    auto installer = std::make_shared<ModelInstaller>(folders, env, std::move(install));
    auto check = std::make_shared<ModelLoadCheck>(env, std::move(check_program));
    return std::make_shared<ModelStore>(ModelStore{
        std::move(folders), std::move(installer), std::move(check), std::make_shared<EngineCache>(),
        engine_thread_count(available_processors()), std::move(env), std::move(shutdown)});
}

AsrTask<void> ensure_models(ModelStore& store, std::vector<ModelId> ids, Progress progress) {
    // The job owns a share of the installer, so it needs no reference to the store while it runs
    // on the other thread.
    auto install = [installer = store.installer, ids = std::move(ids), progress = std::move(progress)] {
        return installer->ensure_models(ids, [&progress](float fraction) { progress(fraction); });
    };
    auto installed = co_await brund::spawn_blocking(std::move(install));
    // A job that failed to complete is reported here; the installer's own failure is inside the
    // value returned next.
    if (!installed) co_return std::unexpected(asr_error_from_join(installed.error()));
    co_return std::move(*installed);
}

brund::Task<void> engine_cache_clear(ModelStore& store) {
    auto guard = co_await store.cache->slots_lock().lock();
    store.cache->slots() = EngineSlots{};
}

}  // namespace norv

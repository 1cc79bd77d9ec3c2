#include "norv-asr/model_store.h"

#include <sched.h>

#include <algorithm>

namespace norv {

brund::AsyncMutex& EngineCache::install_lock(ModelId id) {
    std::lock_guard lock(install_locks_mutex_);
    auto& entry = install_locks_[id];
    if (!entry) entry = std::make_unique<brund::AsyncMutex>();
    return *entry;
}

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
                                             ModelCatalog catalog) {
    return std::make_shared<ModelStore>(
        ModelStore{ModelFolders(std::move(models_dir), std::move(catalog)), std::make_shared<EngineCache>(),
                   engine_thread_count(available_processors()), std::move(env)});
}

brund::Task<void> engine_cache_clear(ModelStore& store) {
    auto guard = co_await store.cache->slots_lock().lock();
    store.cache->slots() = EngineSlots{};
}

}  // namespace norv

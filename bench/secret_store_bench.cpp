// What reading a secret costs: from the store's cache, from the Secret
// Service (the keyring daemon with an unlocked keyring on a private bus,
// as the tests run it) and from the fallback file.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brund-test/temp_dir.h"
#include "norv-app/lifecycle/secret_store.h"
#include "secret_bus.h"

namespace {

using namespace norv;

// One bus and keyring for the whole run, made on first use.
struct Keyring {
    brund::test::TempDir dir;
    test::PrivateBus bus{dir / "bus"};
    test::TestKeyring keyring{bus, dir / "home"};
    brund::Env env = brund::Env::for_test({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});

    static Keyring& get() {
        static Keyring keyring;
        return keyring;
    }
};

void BM_ReadCacheHit(benchmark::State& state) {
    Keyring& k = Keyring::get();
    SystemSecretStore store(k.env, k.dir / "config", secret_service_client(k.env));
    if (!store.write(SecretKind::OpenAiApiKey, "sk-bench-cached")) state.SkipWithError("write failed");
    for (auto _ : state) benchmark::DoNotOptimize(store.read(SecretKind::OpenAiApiKey));
}
BENCHMARK(BM_ReadCacheHit);

// Reference of the cache hit: a copy out of a map under a mutex, the least
// any cache of this shape costs.
void BM_MapLookupUnderMutex(benchmark::State& state) {
    std::mutex mutex;
    std::map<SecretKind, std::optional<std::string>> map{{SecretKind::OpenAiApiKey, "sk-bench-cached"}};
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(map.find(SecretKind::OpenAiApiKey)->second);
    }
}
BENCHMARK(BM_MapLookupUnderMutex);

// An uncached typed read that the keyring answers: the hand-off to the
// client's thread, a new service session and the lookup.
void BM_ReadSecretService(benchmark::State& state) {
    Keyring& k = Keyring::get();
    auto client = secret_service_client(k.env);
    if (!client->store("anthropic-api-key", "sk-bench-ring")) state.SkipWithError("store failed");
    SystemSecretStore store(k.env, k.dir / "config", std::move(client));
    for (auto _ : state) benchmark::DoNotOptimize(store.read_named("anthropic-api-key"));
}
BENCHMARK(BM_ReadSecretService)->Unit(benchmark::kMicrosecond);

// Reference of the round trip: what the same read costs without a service,
// from the fallback file of four keys (a store without a bus reads it at
// once).
void BM_ReadFallbackFile(benchmark::State& state) {
    brund::test::TempDir dir;
    const brund::Env no_bus = brund::Env::for_test();
    SystemSecretStore store(no_bus, dir / "config", secret_service_client(no_bus));
    (void)write_secret_fallback_file(store.fallback_path(), {{"anthropic-api-key", "sk-ant-file"},
                                                             {"elevenlabs-api-key", "el-file"},
                                                             {"openai-api-key", "sk-file"},
                                                             {"openai-compatible-api-key", "oc-file"}});
    for (auto _ : state) benchmark::DoNotOptimize(store.read_named("anthropic-api-key"));
}
BENCHMARK(BM_ReadFallbackFile)->Unit(benchmark::kMicrosecond);

}  // namespace

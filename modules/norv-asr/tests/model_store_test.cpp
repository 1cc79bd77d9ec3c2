/*
 * Covers how the model store sizes its engines, installs models and caches loaded engines. The
 * store tests build a ModelStore over a temporary directory and run its tasks on a runtime. The
 * engine tests drive slot_engine through one shared lock, slot and builder: a caller that finds
 * the slot filled gets the engine in it, otherwise it builds one. The last test holds the cache's
 * own lock to show that clearing has to queue for it.
 */
#include "norv-asr/model_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

// Integer halving is clamped to 1 through 8: 1 / 2 = 0 is raised to 1, 15 / 2 gives 7, and 32 / 2
// = 16 is cut to 8. An unknown processor count gives 2.
TEST(ModelStoreTest, EnginesUseHalfTheProcessorsFromOneToEight) {
    const std::pair<std::optional<unsigned>, int> cases[] = {
        {std::nullopt, 2}, {1u, 1}, {3u, 1}, {4u, 2}, {15u, 7}, {32u, 8},
    };
    for (const auto& [available, threads] : cases) EXPECT_EQ(engine_thread_count(available), threads);
    brund::test::TempDir dir;
    const auto store = ModelStore::make(dir.path(), brund::Env::for_test());
    // The count depends on the machine running the test, so only the range can be checked.
    EXPECT_GE(store->threads, 1);
    EXPECT_LE(store->threads, 8);
    EXPECT_EQ(store->folders.models_dir(), dir.path());
}

TEST(ModelStoreTest, InstallingInstalledModelsAsksNobodyAndReportsDone) {
    auto started = brund::Runtime::start(brund::Env::for_test(), {.io_threads = 1, .blocking_threads = 1});
    ASSERT_TRUE(started);
    brund::test::TempDir dir;
    auto store = ModelStore::make(dir.path(), brund::Env::for_test());
    const auto& entry = store->folders.entry(ModelId::SileroVad);
    for (const auto& file : entry.required_files) {
        brund::test::write_file(store->folders.model_file_path(ModelId::SileroVad, file), "model");
    }
    store->installer->set_downloads_off(true);  // nothing may be fetched
    std::vector<float> reported;
    std::mutex mutex;
    Progress progress([&](float f) {
        std::lock_guard lock(mutex);
        reported.push_back(f);
    });
    const auto done = (*started)->block_on(ensure_models(*store, {ModelId::SileroVad}, progress));
    ASSERT_TRUE(done) << done.error().message();
    // Exactly one report is expected, the final 1.0, with no earlier steps.
    EXPECT_EQ(reported, std::vector<float>{1.0f});
    // This model has no files in the directory, so the switched-off downloads now turn into an
    // error.
    const auto refused = (*started)->block_on(ensure_models(*store, {ModelId::WhisperTurbo}, Progress()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Model download failed: model downloads are switched off in this build");
}

// A stand-in for a loaded model: counts how often it was built.
struct FakeEngine {
    int generation = 0;
};

// Atomic because builds run on runtime threads while the test thread sets fail and reads builds.
struct Builder {
    std::atomic<int> builds = 0;
    std::atomic<bool> fail = false;
};

// The coroutine keeps only pointers, so lock, slot and builder must outlive the task.
AsrTask<std::shared_ptr<FakeEngine>> request(brund::AsyncMutex* lock, std::shared_ptr<FakeEngine>* slot,
                                             Builder* builder) {
    auto build = [builder]() -> std::expected<std::shared_ptr<FakeEngine>, AsrError> {
        std::this_thread::sleep_for(20ms);  // loading takes a while
        // Counted before the failure check, so a failed build uses up a number too.
        const int generation = ++builder->builds;
        if (builder->fail) return std::unexpected(AsrError::model_load("Parakeet TDT v3"));
        return std::make_shared<FakeEngine>(FakeEngine{generation});
    };
    co_return co_await slot_engine(*lock, *slot, std::move(build));
}

class SlotEngineTest : public ::testing::Test {
protected:
    void SetUp() override { runtime = brund::test::start_runtime(2, 4); }
    std::unique_ptr<brund::Runtime> runtime;
    brund::AsyncMutex lock;
    std::shared_ptr<FakeEngine> slot;
    Builder builder;
};

TEST_F(SlotEngineTest, ConcurrentCallersLoadTheModelOnce) {
    std::vector<std::future<std::expected<std::shared_ptr<FakeEngine>, AsrError>>> results;
    // The 20 ms build gives the 16 tasks time to overlap, so a missing lock would show as extra
    // builds.
    for (int i = 0; i < 16; ++i) results.push_back(runtime->spawn(request(&lock, &slot, &builder)));
    std::shared_ptr<FakeEngine> first;
    for (auto& result : results) {
        auto engine = result.get();
        ASSERT_TRUE(engine);
        if (!first) first = *engine;
        EXPECT_EQ(engine->get(), first.get());
    }
    EXPECT_EQ(builder.builds.load(), 1);
}

TEST_F(SlotEngineTest, AFailedBuildLeavesTheSlotEmptyForTheNextTry) {
    builder.fail = true;
    auto failed = runtime->block_on(request(&lock, &slot, &builder));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AsrError::model_load("Parakeet TDT v3"));
    EXPECT_EQ(slot, nullptr);
    builder.fail = false;  // the model was repaired
    auto repaired = runtime->block_on(request(&lock, &slot, &builder));
    ASSERT_TRUE(repaired);
    // One failed and one successful build; a remembered failure would have left the count at 1.
    EXPECT_EQ(builder.builds.load(), 2);
}

TEST_F(SlotEngineTest, AnEmptiedSlotIsBuiltAnewWhileOldHoldersKeepTheirs) {
    auto old = runtime->block_on(request(&lock, &slot, &builder));
    ASSERT_TRUE(old);
    // This drops only the slot's share; the engine lives on through old.
    slot.reset();  // what clearing the cache does to each slot
    auto fresh = runtime->block_on(request(&lock, &slot, &builder));
    ASSERT_TRUE(fresh);
    EXPECT_EQ((*old)->generation, 1);
    EXPECT_EQ((*fresh)->generation, 2);
}

TEST_F(SlotEngineTest, ClearingWaitsForTheSlotsLock) {
    brund::test::TempDir dir;
    auto store = ModelStore::make(dir.path(), brund::Env::for_test());
    auto held = store->cache->slots_lock().try_lock();
    ASSERT_TRUE(held.owns());
    auto cleared = runtime->spawn(engine_cache_clear(*store));
    // A timeout here means the clearing is still waiting for the held lock.
    EXPECT_EQ(cleared.wait_for(50ms), std::future_status::timeout);
    held.release();
    EXPECT_EQ(cleared.wait_for(5s), std::future_status::ready);
    // The finished clearing must have given the lock back.
    EXPECT_TRUE(store->cache->slots_lock().try_lock().owns());
}

}  // namespace
}  // namespace norv

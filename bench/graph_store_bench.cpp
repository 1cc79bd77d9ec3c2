// Node publishing under catalog.oslock, and the change bus's delay from a
// post to a subscriber's wake-up.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "brund-graph/catalog.h"
#include "brund-graph/change_bus.h"
#include "brund-graph/nodes.h"
#include "brund-test/temp_dir.h"

namespace {

using namespace brund::graph;
using brund::SuiteApp;
using brund::Urn;
using namespace std::chrono_literals;

// Measures two paths of the graph library, each in a temporary folder of its own. The publishing
// benchmark opens its stores once and then times one new node per iteration. The bus benchmark
// posts, sleeps until the subscriber's callback has stored its wake-up time, and collects one
// delay per post. The callback and the benchmark loop share that time and a flag under one mutex,
// and the percentiles are taken after the loop.
void BM_NodePublish(benchmark::State& state) {
    const brund::Env env = brund::Env::for_test();
    brund::test::TempDir dir;
    (void)CoreStore::open(env, dir.path());  // the catalog check reads the core store
    auto store = ProjectionStore::open(env, dir.path(), SuiteApp::Norv).value();
    // Gives each iteration a URN of its own (m0, m1, m2), so no publish in this run replaces an
    // earlier node.
    std::int64_t i = 0;
    for (auto _ : state) {
        Urn urn = Urn::make(SuiteApp::Norv, "meeting", fmt::format("m{}", i++));
        GraphNode node{urn,
                       "meeting",
                       SuiteApp::Norv,
                       "Weekly",
                       std::nullopt,
                       brund::utc_now(),
                       R"({"engagementId":"p1"})",
                       "weekly planning",
                       brund::utc_now()};
        if (!nodes_publish_checked(store, node)) state.SkipWithError("publish failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodePublish)->Unit(benchmark::kMicrosecond);

// Wake-up delay after one post, with the default poll (100 ms) and quiet
// period (200 ms); the quiet period is part of the delay by design.
void BM_ChangeBusDelay(benchmark::State& state) {
    const brund::Env env = brund::Env::for_test();
    brund::test::TempDir dir;
    ChangeBus bus(env, dir.path());
    // Guards woke and seen. The callback captures these locals by reference, so they are declared
    // before sub and outlive it.
    std::mutex m;
    std::condition_variable cv;
    std::chrono::steady_clock::time_point woke;
    bool seen = false;
    auto sub = bus.subscribe(std::nullopt, [&] {
        std::lock_guard g(m);
        woke = std::chrono::steady_clock::now();
        seen = true;
        cv.notify_all();
    });
    std::vector<double> delays;
    for (auto _ : state) {
        {
            // Cleared before the post: clearing it afterwards could erase a wake-up that had
            // already arrived.
            std::lock_guard g(m);
            seen = false;
        }
        // Taken before the post, so the cost of posting is part of the delay.
        auto posted = std::chrono::steady_clock::now();
        bus.post();
        std::unique_lock lock(m);
        // The predicate covers a callback that ran before this wait began, as well as spurious
        // wake-ups.
        cv.wait_for(lock, 3s, [&] { return seen; });
        // Uses the time stored inside the callback, so the time this thread needs to wake up is
        // left out.
        delays.push_back(std::chrono::duration<double, std::milli>(woke - posted).count());
    }
    std::sort(delays.begin(), delays.end());
    // Indexes into the sorted delays: with 40 of them, p50 is index 20 and p95 is index 40 * 95 /
    // 100 = 38, the second largest.
    state.counters["p50_ms"] = delays[delays.size() / 2];
    state.counters["p95_ms"] = delays[std::min(delays.size() - 1, delays.size() * 95 / 100)];
}
// The fixed count decides how many delays the percentiles rest on.
BENCHMARK(BM_ChangeBusDelay)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

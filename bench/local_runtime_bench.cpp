// The local runtime client: one mebibyte frames encoded and decoded, and the
// fast path of connect_or_start (a registered runtime answers the ping)
// against the stand-in runtime of the tests, for one caller and for 16 at once.
#include <benchmark/benchmark.h>

#include <future>
#include <vector>

#include "brund-ai/local_connection.h"
#include "brund-ai/local_frames.h"
#include "brund-support/lock_file.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "integration/stand_in_runtime.h"

namespace {

using namespace brund::ai;
namespace fs = std::filesystem;

void EncodeFrame1MiB(benchmark::State& state) {
    Envelope envelope;
    envelope.token = "t";
    // The size is taken while the token is one letter long, and the + 1 makes up for that letter
    // being replaced. If the envelope measured 60 bytes, the new token would have max_frame_bytes
    // - 59 letters, and 59 other bytes plus those letters give max_frame_bytes exactly.
    envelope.token = std::string(max_frame_bytes - write_envelope(envelope).size() + 1, 't');
    for (auto _ : state) {
        auto frame = encode_frame(envelope);
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * max_frame_bytes));
}
BENCHMARK(EncodeFrame1MiB);

void DecodeFrame1MiB(benchmark::State& state) {
    const std::string head = R"({"type":"complete","text":")";
    // `head` has 27 bytes and the closing quote and brace take 2, so max_frame_bytes - 29 letters
    // fill the body to exactly the limit.
    const std::string body = head + std::string(max_frame_bytes - head.size() - 2, 'a') + "\"}";
    const std::string frame = brund::ai::test::frame_of(body);
    for (auto _ : state) {
        auto reply = decode_frame(frame);
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * max_frame_bytes));
}
BENCHMARK(DecodeFrame1MiB);

// `location` is taken by value so that the coroutine owns its copy while it is suspended. The
// connection itself ends with the coroutine; only the success is passed on.
brund::Task<bool> connect_once(LocalRuntimeLocation location) {
    auto connection = co_await connect_or_start(brund::Env::for_test(), std::move(location));
    co_return connection.has_value();
}

// This process serves as the runtime: it holds runtime.oslock and registers
// the stand-in.
void ConnectFastPath(benchmark::State& state) {
    const auto callers = static_cast<std::size_t>(state.range(0));
    brund::test::TempDir dir;
    LocalRuntimeLocation location{dir / "ai", dir / "runtime", dir / "engine", "norv"};
    brund::test::write_file(location.runtime_program, "");
    brund::test::write_file(location.engine_program, "");
    const fs::path folder = runtime_dir(location.root);
    fs::create_directories(folder);
    auto life = brund::LockFile::try_acquire(folder / "runtime.oslock", {brund::FileAccess::OwnerOnly});
    brund::ai::test::StandInRuntime runtime(
        [](const brund::json::Value&) { return brund::ai::test::StandInRuntime::Answer{}; });
    brund::test::write_file(folder / "runtime.json",
                            runtime.registration_json(static_cast<std::uint32_t>(::getpid())));
    auto async = brund::test::start_runtime(4, 2);
    for (auto _ : state) {
        std::vector<std::future<bool>> calls;
        // All callers are started before the first result is awaited, so their attempts can
        // overlap; with 16 callers one iteration lasts until the slowest is done.
        for (std::size_t i = 0; i < callers; ++i) calls.push_back(async->spawn(connect_once(location)));
        for (auto& call : calls)
            if (!call.get()) state.SkipWithError("no connection");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * callers));
    state.counters["callers"] = static_cast<double>(callers);
}
// Real time is used because the connecting happens on other threads, which this thread's CPU time
// would not show.
BENCHMARK(ConnectFastPath)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

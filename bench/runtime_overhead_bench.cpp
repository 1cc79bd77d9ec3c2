// What brund-ai-runtime adds to a streamed chat answer of the real engine
// with the tiny model: time to the first piece and pieces per second, asked
// of brund-llama-server directly and through the runtime's loopback protocol
// (frames, the connection task, the job queue and the worker). Both paths
// run against an engine that is already up.
#include <benchmark/benchmark.h>

#include <asio/connect.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brund-ai/engine.h"
#include "brund-ai/engine_owner.h"
#include "brund-ai/local_connection.h"
#include "brund-ai/local_frames.h"
#include "brund-ai/runtime_install.h"
#include "brund-ai/runtime_service.h"

namespace {

namespace fs = std::filesystem;
using namespace brund::ai;
using Clock = std::chrono::steady_clock;

fs::path bench_folder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("runtime-overhead-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// The tiny model under <folder>/ai, and a catalogue naming it.
const LocalModel& tiny_model() {
    static const std::string digest = [] {
        std::ifstream in(NORV_TEST_TINY_GGUF, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const fs::path staged = bench_folder() / "tiny.gguf";
        std::ofstream(staged, std::ios::binary) << bytes;
        return *sha256_file_hex_blocking(staged);
    }();
    static const LocalModel model{"tiny",      "tiny", "r",   std::string(40, '0'),
                                  "tiny.gguf", digest, "MIT", fs::file_size(bench_folder() / "tiny.gguf")};
    const fs::path path = bench_folder() / "ai" / "models" / digest / "tiny.gguf";
    fs::create_directories(path.parent_path());
    fs::copy_file(bench_folder() / "tiny.gguf", path, fs::copy_options::overwrite_existing);
    return model;
}

EngineCatalog tiny_catalog() {
    EngineCatalog catalog;
    catalog.models = std::span<const LocalModel>(&tiny_model(), 1);
    catalog.embedding_model_id = "none";
    return catalog;
}

ChatRequest question() {
    ChatRequest request;
    request.system = "You are brief.";
    request.turns = {{ChatRole::User, "Say hello.", false}};
    request.max_tokens = 32;
    return request;
}

struct Timing {
    Clock::time_point start, first, last;
    std::size_t pieces = 0;
    void piece() {
        const auto now = Clock::now();
        if (pieces++ == 0) first = now;
        last = now;
    }
};

void report(benchmark::State& state, const std::vector<Timing>& runs) {
    double first_ms = 0, rate = 0;
    for (const auto& run : runs) {
        first_ms += std::chrono::duration<double, std::milli>(run.first - run.start).count();
        const double span = std::chrono::duration<double>(run.last - run.first).count();
        if (run.pieces > 1 && span > 0) rate += static_cast<double>(run.pieces - 1) / span;
    }
    state.counters["first_piece_ms"] = first_ms / static_cast<double>(runs.size());
    state.counters["pieces_per_s"] = rate / static_cast<double>(runs.size());
}

void BM_StreamDirect(benchmark::State& state) {
    auto runtime = brund::Runtime::start(brund::Env::from_process());
    EngineOptions options{.env = brund::Env::from_process(),
                          .catalog = tiny_catalog(),
                          .extra_engine_arguments = {"--threads", "2"}};
    EngineState engine(NORV_LLAMA_SERVER, bench_folder() / "ai", std::move(options));
    auto started = (*runtime)->block_on(engine_start(engine, "tiny"));
    if (!started) {
        state.SkipWithError(started.error().message().c_str());
        return;
    }
    std::vector<Timing> runs;
    for (auto _ : state) {
        Timing timing;
        timing.start = Clock::now();
        DeltaSink sink = [&timing](std::string_view) { timing.piece(); };
        auto answer = (*runtime)->block_on(engine.chat->complete_stream(question(), sink));
        if (!answer) state.SkipWithError(answer.error().message().c_str());
        runs.push_back(timing);
    }
    report(state, runs);
    (*runtime)->block_on(engine_stop(engine));
}
BENCHMARK(BM_StreamDirect)->Unit(benchmark::kMillisecond)->Iterations(200);

brund::Task<std::expected<void, AiError>> stream_through(std::uint16_t port, std::string token,
                                                         Timing* timing) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    co_await socket.async_connect(endpoint, asio::use_awaitable);
    Envelope envelope;
    envelope.token = std::move(token);
    envelope.action = GenerateAction{"bench", "tiny", question(), std::nullopt, true};
    auto written = co_await write_frame(socket, envelope);
    if (!written) co_return std::unexpected(written.error());
    for (;;) {
        auto reply = co_await read_frame(socket);
        if (!reply) co_return std::unexpected(reply.error());
        if (std::holds_alternative<DeltaReply>(*reply)) {
            timing->piece();
            continue;
        }
        if (auto* failed = std::get_if<FailedReply>(&*reply)) co_return std::unexpected(failed->error);
        co_return std::expected<void, AiError>{};
    }
}

void BM_StreamThroughRuntime(benchmark::State& state) {
    auto runtime =
        brund::Runtime::start(brund::Env::from_process(), {.io_threads = 4, .blocking_threads = 2});
    RuntimeConfig config;
    config.root = bench_folder() / "ai";
    config.engine = NORV_LLAMA_SERVER;
    config.catalog = tiny_catalog();
    config.extra_engine_arguments = {"--threads", "2"};
    auto served = (*runtime)->spawn(runtime_serve(brund::Env::from_process(), config));
    std::optional<Registration> registration;
    for (int i = 0; i < 500 && !registration; ++i) {
        registration = read_runtime_registration(runtime_dir(config.root) / "runtime.json");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!registration) {
        state.SkipWithError("the runtime did not register");
        return;
    }
    // The first request starts the engine; it is not measured.
    Timing warm;
    auto first = (*runtime)->block_on(stream_through(registration->port, registration->token, &warm));
    if (!first) {
        state.SkipWithError(first.error().message().c_str());
        return;
    }
    std::vector<Timing> runs;
    for (auto _ : state) {
        Timing timing;
        timing.start = Clock::now();
        auto answer = (*runtime)->block_on(stream_through(registration->port, registration->token, &timing));
        if (!answer) state.SkipWithError(answer.error().message().c_str());
        runs.push_back(timing);
    }
    report(state, runs);
    (*runtime)->shutdown();
}
BENCHMARK(BM_StreamThroughRuntime)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    // The engine's owner is this program, as it is brund-ai-runtime.
    if (argc >= 3 && std::string_view(argv[1]) == "--engine-owner")
        run_engine_owner(brund::Env::from_process(), argv[2],
                         std::vector<std::string>(argv + 3, argv + argc));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(bench_folder(), ignored);
    return 0;
}

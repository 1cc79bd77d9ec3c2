// What an engine start costs: the digest of the model file (every start
// reads the whole file), on a 1 GB file, and a start of the real engine with
// the tiny model, from engine_start to the engine listing the model. The
// share of the digest in a cold start of a 1 GB model is the first over the
// sum of both.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "brund-ai/engine.h"
#include "brund-ai/engine_owner.h"
#include "brund-ai/local_model_store.h"
#include "brund-ai/runtime_install.h"

namespace {

namespace fs = std::filesystem;
using namespace brund::ai;

fs::path bench_folder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("engine-start-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// A file of `size` bytes of noise, written once per run.
fs::path noise_file(std::uint64_t size) {
    const fs::path path = bench_folder() / ("noise-" + std::to_string(size));
    if (fs::exists(path) && fs::file_size(path) == size) return path;
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, size - written)));
    }
    return path;
}

void BM_ModelFileDigest(benchmark::State& state) {
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
    const fs::path path = noise_file(size);
    const std::string digest = *sha256_file_hex_blocking(path);
    const std::string file = path.filename().string();
    const LocalModel model{"m", "m", "r", std::string(40, '0'), file, digest, "MIT", size};
    for (auto _ : state) {
        auto verified = verify_local_model_blocking(path, model);
        if (!verified) state.SkipWithError("the digest did not match");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ModelFileDigest)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EngineStartToReady(benchmark::State& state) {
    auto runtime = brund::Runtime::start(brund::Env::from_process());
    const fs::path root = bench_folder() / "ai";
    std::ifstream in(NORV_TEST_TINY_GGUF, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fs::path staged = bench_folder() / "tiny.gguf";
    std::ofstream(staged, std::ios::binary) << bytes;
    const std::string digest = *sha256_file_hex_blocking(staged);
    fs::create_directories(root / "models" / digest);
    fs::copy_file(staged, root / "models" / digest / "tiny.gguf", fs::copy_options::overwrite_existing);
    const LocalModel model{"tiny",      "tiny", "r",   std::string(40, '0'),
                           "tiny.gguf", digest, "MIT", bytes.size()};

    EngineOptions options;
    options.env = brund::Env::from_process();
    options.catalog.models = std::span<const LocalModel>(&model, 1);
    options.catalog.embedding_model_id = "none";
    options.extra_engine_arguments = {"--threads", "2"};
    EngineState engine(NORV_LLAMA_SERVER, root, std::move(options));
    for (auto _ : state) {
        auto started = (*runtime)->block_on(engine_start(engine, "tiny"));
        if (!started) state.SkipWithError(started.error().message().c_str());
        state.PauseTiming();
        (*runtime)->block_on(engine_stop(engine));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineStartToReady)->Unit(benchmark::kMillisecond)->Iterations(10);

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

// The model installation pipeline on a synthetic archive of about 500 MB
// served by a loopback server: the fetch into a partial file, the SHA-256
// of the archive and its unpacking, each beside the system tools on the
// same file (sha256sum, bzip2 -d | tar -x). The archive holds int8-like
// bytes (a narrow bell around zero), which bzip2 packs about as tightly as
// real quantised weights. It is made once with the tools and kept in the
// system's temporary folder between runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-http/client.h"
#include "brund-support/spawn.h"
#include "brund-support/unique_fd.h"
#include "brund-test/loopback_http_server.h"
#include "brund-test/program.h"
#include "norv-asr/model_archive.h"
#include "norv-asr/model_fetch.h"

namespace {

namespace fs = std::filesystem;

const std::string top_folder = "bench-model";
const std::vector<std::pair<std::string, std::uint64_t>> model_files = {
    {"encoder.int8.onnx", 600'000'000}, {"decoder.int8.onnx", 24'000'000}, {"joiner.int8.onnx", 12'000'000}};

fs::path work_folder() {
    return fs::temp_directory_path() / "norv-model-install-bench-1";
}

void run(const std::vector<std::string>& command, const fs::path& folder,
         brund::Stdio input = brund::Stdio::null(), brund::Stdio output = brund::Stdio::inherit()) {
    const auto ran =
        brund::test::run_program(command, {.working_folder = folder, .input = input, .output = output});
    if (!ran) throw std::runtime_error(ran.error());
}

// Bytes like quantised weights: most near zero, a few far out.
void write_weights(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    std::array<char, 65536> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double u = (static_cast<double>(i) + 0.5) / static_cast<double>(table.size());
        // The inverse of the logistic distribution's CDF, close enough to a bell.
        const double value = 9.0 * std::log(u / (1.0 - u));
        table[i] = static_cast<char>(static_cast<int>(std::clamp(value, -127.0, 127.0)));
    }
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t written = 0; written < size; written += block.size()) {
        for (std::size_t i = 0; i < block.size(); i += 4) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            for (std::size_t k = 0; k < 4; ++k) block[i + k] = table[(state >> (16 * k)) & 0xffff];
        }
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
    }
}

struct Fixture {
    fs::path folder = work_folder();
    fs::path archive = folder / "model.tar.bz2";
    std::uint64_t size = 0;
    std::unique_ptr<brund::test::LoopbackHttpServer> server;

    Fixture() {
        if (!fs::exists(archive)) {
            fs::remove_all(folder);
            fs::create_directories(folder / "src" / top_folder);
            std::uint64_t seed = 1;
            for (const auto& [name, bytes] : model_files)
                write_weights(folder / "src" / top_folder / name, bytes, seed++);
            std::ofstream(folder / "src" / top_folder / "tokens.txt") << std::string(100000, 't');
            const auto made = brund::test::make_tar_bz2(folder / "src", {top_folder}, archive);
            if (!made) throw std::runtime_error(made.error());
            fs::remove_all(folder / "src");
        }
        size = fs::file_size(archive);
        server = std::make_unique<brund::test::LoopbackHttpServer>();
        server->serve("/model.tar.bz2", {.file = archive, .piece_size = 1 << 20});
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void finish(benchmark::State& state, std::uint64_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["archive_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_FetchToFile(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path target = f.folder / "fetched.part";
    const norv::ModelDownload download{f.server->url("/model.tar.bz2"), "model.tar.bz2", f.size,
                                       std::nullopt};
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(target);
        auto client = brund::http::Client::create({.user_agent = "norv-bench"});
        state.ResumeTiming();
        if (!client || !norv::fetch_to_file(*client, download, target)) state.SkipWithError("fetch failed");
    }
    fs::remove(target);
    finish(state, f.size);
}

void BM_Sha256_Ours(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto digest = norv::file_sha256(f.archive);
        if (!digest) state.SkipWithError("digest failed");
        benchmark::DoNotOptimize(digest);
    }
    finish(state, f.size);
}

void BM_Sha256_Tool(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        run({"sha256sum", f.archive.string()}, f.folder, brund::Stdio::null(), brund::Stdio::null());
    finish(state, f.size);
}

void BM_Extract_Ours(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path out = f.folder / "ours";
    const std::vector<std::string> wanted = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                                             "tokens.txt"};
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        if (!norv::extract_model_archive(f.archive, out, top_folder, wanted))
            state.SkipWithError("unpacking failed");
    }
    fs::remove_all(out);
    finish(state, f.size);
}

// bzip2 -d < archive | tar -x, the two tools joined by a pipe.
void BM_Extract_Tools(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path out = f.folder / "tools";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        brund::UniqueFd archive(::open(f.archive.c_str(), O_RDONLY | O_CLOEXEC));
        auto bzip2 = brund::test::start_program(
            {"bzip2", "-d", "-c"},
            {.input = brund::Stdio::from_fd(archive.get()), .output = brund::Stdio::pipe()});
        if (!bzip2) {
            state.SkipWithError("bzip2 did not start");
            break;
        }
        brund::UniqueFd pipe = std::move(bzip2->output());
        run({"tar", "-x", "-f", "-"}, out, brund::Stdio::from_fd(pipe.get()));
        pipe = brund::UniqueFd();
        auto status = bzip2->wait();
        if (!status || !status->success()) state.SkipWithError("bzip2 failed");
    }
    fs::remove_all(out);
    finish(state, f.size);
}

BENCHMARK(BM_FetchToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256_Tool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Extract_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Extract_Tools)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

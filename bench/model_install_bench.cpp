// The model installation pipeline on a synthetic archive of about 500 MB
// served by a loopback server, beside the system tools on the same file.
// Ours: the fetch into a partial file with the digest taken on the way, the
// check, and the unpacking (lbzip2 from the PATH, as the installer does).
// The reference, in the same run: the same fetch without a digest, then
// `sha256sum` and `lbzip2 -n <cores> -dc | tar -x` (and `bzip2 -dc | tar -x`). The
// single steps are timed too: the fetch, the digest read from the file, and
// the unpacking by either decoder. The archive holds int8-like bytes (a
// narrow bell around zero), which bzip2 packs about as tightly as real
// quantised weights. It is made once with the tools and kept in the
// system's temporary folder between runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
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
#include "brund-support/digest.h"
#include "brund-support/env.h"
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
    std::string sha256;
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
        sha256 = brund::sha256_file_hex(archive).value();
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
        auto digest = brund::Sha256::start();
        state.ResumeTiming();
        // With the digest taken on the way, as the installer fetches.
        if (!client || !digest ||
            !norv::fetch_to_file(*client, download, target, {}, state.range(0) ? &*digest : nullptr))
            state.SkipWithError("fetch failed");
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

const std::vector<std::string> wanted = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                                         "tokens.txt"};

const brund::Env& process_env() {
    static const brund::Env env = brund::Env::from_process();
    return env;
}

void extract_ours(benchmark::State& state, const fs::path& out, const brund::Env* lbzip2_env) {
    Fixture& f = fixture();
    if (!norv::extract_model_archive(f.archive, out, top_folder, wanted, {}, {}, lbzip2_env))
        state.SkipWithError("unpacking failed");
}

// `decoder -d -c < archive | tar -x`, the two tools joined by a pipe.
void extract_tools(benchmark::State& state, const std::string& decoder, const fs::path& out) {
    Fixture& f = fixture();
    fs::create_directories(out);
    brund::UniqueFd archive(::open(f.archive.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<std::string> command = {decoder, "-d", "-c"};
    if (decoder == "lbzip2") {
        // The thread count the installer gives it: lbzip2's own, one per
        // processor of the machine, oversubscribes the pinned cores.
        cpu_set_t allowed;
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            command.insert(command.end(), {"-n", std::to_string(CPU_COUNT(&allowed))});
    }
    auto decoding = brund::test::start_program(
        command, {.input = brund::Stdio::from_fd(archive.get()), .output = brund::Stdio::pipe()});
    if (!decoding) {
        state.SkipWithError((decoder + " did not start").c_str());
        return;
    }
    brund::UniqueFd pipe = std::move(decoding->output());
    run({"tar", "-x", "-f", "-"}, out, brund::Stdio::from_fd(pipe.get()));
    pipe = brund::UniqueFd();
    auto status = decoding->wait();
    if (!status || !status->success()) state.SkipWithError((decoder + " failed").c_str());
}

void BM_Extract_Ours(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path out = f.folder / "ours";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        extract_ours(state, out, state.range(0) ? &process_env() : nullptr);
    }
    fs::remove_all(out);
    finish(state, f.size);
}

void BM_Extract_Tools(benchmark::State& state, const std::string& decoder) {
    Fixture& f = fixture();
    const fs::path out = f.folder / "tools";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        extract_tools(state, decoder, out);
    }
    fs::remove_all(out);
    finish(state, f.size);
}

// The whole install of one archive, alternating ours and the tools' in each
// iteration so both see the same machine; the counters are the means of
// both sides and their ratio, the bound being ours <= 1.2 x the tools'.
void BM_Install_OursAgainstTools(benchmark::State& state, const std::string& decoder) {
    using Clock = std::chrono::steady_clock;
    Fixture& f = fixture();
    const fs::path target = f.folder / "install.part";
    const fs::path ours = f.folder / "ours";
    const fs::path tools = f.folder / "tools";
    const norv::ModelDownload download{f.server->url("/model.tar.bz2"), "model.tar.bz2", f.size, f.sha256};
    const norv::ModelDownload unchecked{download.url, download.file_name, download.size, std::nullopt};
    double ours_s = 0, tools_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(target);
        fs::remove_all(ours);
        fs::remove_all(tools);
        auto client = brund::http::Client::create({.user_agent = "norv-bench"});
        if (!client) {
            state.SkipWithError("no client");
            break;
        }

        auto started = Clock::now();
        auto digest = brund::Sha256::start();
        if (!digest || !norv::fetch_to_file(*client, download, target, {}, &*digest) ||
            !norv::verify_download(target, download, digest->hex().value_or(""))) {
            state.SkipWithError("our fetch or check failed");
            break;
        }
        extract_ours(state, ours, &process_env());
        ours_s += std::chrono::duration<double>(Clock::now() - started).count();

        fs::remove(target);
        started = Clock::now();
        if (!norv::fetch_to_file(*client, unchecked, target)) {
            state.SkipWithError("plain fetch failed");
            break;
        }
        run({"sha256sum", target.string()}, f.folder, brund::Stdio::null(), brund::Stdio::null());
        extract_tools(state, decoder, tools);
        tools_s += std::chrono::duration<double>(Clock::now() - started).count();
        state.ResumeTiming();
    }
    fs::remove(target);
    fs::remove_all(ours);
    fs::remove_all(tools);
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours_s / n;
    state.counters["tools_s"] = tools_s / n;
    state.counters["ours_per_tools"] = ours_s / tools_s;
    state.counters["archive_MB"] = static_cast<double>(f.size) / 1e6;
}

BENCHMARK(BM_FetchToFile)
    ->ArgName("digest")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Sha256_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256_Tool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Extract_Ours)
    ->ArgName("lbzip2")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Extract_Tools, bzip2, "bzip2")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Extract_Tools, lbzip2, "lbzip2")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Install_OursAgainstTools, lbzip2, "lbzip2")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Install_OursAgainstTools, bzip2, "bzip2")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

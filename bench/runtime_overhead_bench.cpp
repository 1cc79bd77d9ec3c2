// What brund-ai-runtime adds to a streamed chat answer of the real engine:
// the time to the first piece and the time per further piece, asked of the
// runtime program over its loopback protocol (frames, the connection task,
// the job queue, the worker and its client of the engine) and, as the
// reference, of brund-llama-server directly by a bare HTTP client sending
// the body the runtime sends. The two are asked in turn, one request each
// per iteration, so both see the same machine; each side has its own engine
// of the same program with the same options and model, already up, and only
// one of them computes at a time.
//
// The model is made as the tests' tiny model is, widened to about 120 MB so
// that the engine computes for real, with a long answer (52 tokens, within
// the limit asked for, so that it ends as answers do). It is made on the
// first run and kept under the build folder (never in git, never in CI).
//
// The runtime is the program's own entry with a catalogue naming that model
// (brund-ai-runtime-tiny): the installed program knows only the published
// models.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brund-ai/engine.h"
#include "brund-ai/local_connection.h"
#include "brund-ai/local_frames.h"
#include "brund-ai/protocol.h"
#include "brund-support/digest.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "brund-support/spawn.h"
#include "brund-support/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using namespace brund::ai;
using Clock = std::chrono::steady_clock;

constexpr int model_megabytes = 110;
constexpr std::uint32_t answer_tokens = 64;
// One engine thread on the two pinned cores leaves the other to whoever
// relays the pieces (the runtime, or the bare client): with two, the
// runtime's work would preempt an engine thread, and the engine's threads
// wait for each other, so its cost would be counted several times over.
const std::vector<std::string> engine_threads = {"--threads", "1"};

// Made once and kept beside the build's other generated models.
fs::path bench_model() {
    const fs::path path = fs::path(NORV_BENCH_MODEL_DIR) / "bench-llama-110mb-long-answer.gguf";
    if (fs::exists(path)) return path;
    fs::create_directories(path.parent_path());
    const fs::path staged = path.string() + ".new";
    auto made =
        brund::spawn({.program = "/usr/bin/python3",
                      .arguments = {NORV_TINY_LLAMA_SCRIPT, "--megabytes", std::to_string(model_megabytes),
                                    "--long-answer", staged.string()},
                      .environment = {"PYTHONPATH=" NORV_GGUF_PY}});
    if (!made) throw std::runtime_error(made.error().message());
    auto status = made->wait();
    if (!status || !status->success()) throw std::runtime_error("the bench model could not be made");
    fs::rename(staged, path);
    return path;
}

fs::path bench_folder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("runtime-overhead-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

struct Model {
    fs::path file;  // where the runtime's store holds it
    std::string sha256;
    std::uint64_t size = 0;
};

// The model in the runtime's store under <folder>/ai, linked rather than copied.
Model placed_model() {
    const fs::path made = bench_model();
    Model model;
    model.sha256 = brund::sha256_file_hex(made).value();
    model.size = fs::file_size(made);
    model.file = bench_folder() / "ai" / "models" / model.sha256 / "bench.gguf";
    fs::create_directories(model.file.parent_path());
    std::error_code linked;
    fs::create_hard_link(made, model.file, linked);
    if (linked) fs::copy_file(made, model.file);
    return model;
}

std::uint16_t free_port() {
    brund::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

brund::UniqueFd connect_loopback(std::uint16_t port) {
    brund::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

struct Timing {
    Clock::time_point start, first, last;
    std::size_t pieces = 0;
    void piece() {
        const auto now = Clock::now();
        if (pieces++ == 0) first = now;
        last = now;
    }
    double first_ms() const { return std::chrono::duration<double, std::milli>(first - start).count(); }
    double per_piece_ms() const {
        return std::chrono::duration<double, std::milli>(last - first).count() /
               static_cast<double>(std::max<std::size_t>(1, pieces - 1));
    }
};

// One plain HTTP/1.1 exchange, the answer's bytes handed on as they come.
template <typename OnBytes>
bool http_exchange(std::uint16_t port, const std::string& request, OnBytes on_bytes) {
    brund::UniqueFd fd = connect_loopback(port);
    if (!fd) return false;
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t wrote = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got < 0) return false;
        if (got == 0) return true;
        on_bytes(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

// The engine without the runtime: the same program, options and model.
class DirectEngine {
public:
    explicit DirectEngine(const Model& model) : port_(free_port()) {
        std::vector<std::string> arguments =
            brund::ai::engine_server_arguments(model.file, port_, "bench", false);
        arguments.insert(arguments.end(), engine_threads.begin(), engine_threads.end());
        auto started = brund::spawn({.program = NORV_LLAMA_SERVER,
                                     .arguments = std::move(arguments),
                                     .environment = {"PATH=/usr/bin:/bin"},
                                     .output = brund::Stdio::null(),
                                     .error_output = brund::Stdio::null()});
        if (!started) throw std::runtime_error(started.error().message());
        child_.emplace(std::move(*started));
        const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        for (int i = 0; i < 1200; ++i) {
            std::string answer;
            if (http_exchange(port_, health, [&](std::string_view bytes) { answer += bytes; }) &&
                answer.starts_with("HTTP/1.1 200"))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the engine did not come up");
    }

    // What the runtime's client of the engine sends for the question.
    bool ask(Timing& timing) const {
        const std::string body =
            R"({"model":"bench","messages":[{"role":"system","content":"You are brief."},)"
            R"({"role":"user","content":"Say hello."}],"max_tokens":)" +
            std::to_string(answer_tokens) +
            R"(,"stream":true,"chat_template_kwargs":{"enable_thinking":false},"cache_prompt":false,)"
            R"("temperature":0.2,"top_p":0.9})";
        const std::string request =
            "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // A piece is an event whose delta has text; the role-only first event is none.
        constexpr std::string_view marker = R"("content":")";
        std::string seen;
        std::size_t scanned = 0;
        return http_exchange(port_, request, [&](std::string_view bytes) {
            seen += bytes;
            for (;;) {
                const auto at = seen.find(marker, scanned);
                if (at == std::string::npos || at + marker.size() >= seen.size()) break;
                if (seen[at + marker.size()] != '"') timing.piece();
                scanned = at + marker.size();
            }
        });
    }

private:
    std::uint16_t port_;
    std::optional<brund::Child> child_;
};

ChatRequest question() {
    ChatRequest request;
    request.system = "You are brief.";
    request.turns = {{ChatRole::User, "Say hello.", false}};
    request.max_tokens = answer_tokens;
    return request;
}

brund::Task<std::expected<void, AiError>> stream_through(std::uint16_t port, std::string token,
                                                         Timing* timing) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    co_await socket.async_connect(endpoint, asio::use_awaitable);
    Envelope envelope;
    envelope.token = std::move(token);
    envelope.action = GenerateAction{"bench", "bench", question(), std::nullopt, true};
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

// The runtime program, its catalogue naming the model; it starts its engine
// on the first request.
class RuntimeProgram {
public:
    explicit RuntimeProgram(const Model& model) {
        const fs::path root = bench_folder() / "ai";
        const fs::path catalog = bench_folder() / "catalog.txt";
        std::ofstream(catalog) << "bench " << model.sha256 << " bench.gguf " << model.size << "\n";
        std::vector<std::string> environment = brund::current_environment();
        environment.push_back("NORV_TEST_RUNTIME_CATALOG=" + catalog.string());
        environment.push_back("NORV_TEST_RUNTIME_ENGINE_ARGS=" + engine_threads[0] + " " + engine_threads[1]);
        auto started = brund::spawn({.program = BRUND_AI_TINY_RUNTIME_PROGRAM,
                                     .arguments = {"--root", root.string(), "--engine", NORV_LLAMA_SERVER},
                                     .environment = std::move(environment),
                                     .output = brund::Stdio::null(),
                                     .error_output = brund::Stdio::null()});
        if (!started) throw std::runtime_error(started.error().message());
        child_.emplace(std::move(*started));
        for (int i = 0; i < 1200 && !registration_; ++i) {
            registration_ = read_runtime_registration(runtime_dir(root) / "runtime.json");
            if (!registration_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!registration_) throw std::runtime_error("the runtime did not register");
    }
    ~RuntimeProgram() {
        if (!child_) return;
        (void)child_->kill(SIGTERM);
        (void)child_->wait_for(std::chrono::seconds(20));
    }

    // The error's message; empty when the answer came.
    std::string ask(brund::Runtime& runtime, Timing& timing) const {
        auto answered = runtime.block_on(stream_through(registration_->port, registration_->token, &timing));
        return answered ? std::string() : answered.error().message();
    }

private:
    std::optional<brund::Child> child_;
    std::optional<Registration> registration_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_DirectAndThroughRuntime(benchmark::State& state) {
    const Model model = placed_model();
    auto runtime =
        brund::Runtime::start(brund::Env::from_process(), {.io_threads = 2, .blocking_threads = 1});
    DirectEngine direct(model);
    RuntimeProgram program(model);
    // One unmeasured answer each: the runtime starts its engine on the first.
    Timing warm_direct, warm_runtime;
    if (!direct.ask(warm_direct)) {
        state.SkipWithError("the engine did not answer");
        return;
    }
    if (const std::string failed = program.ask(**runtime, warm_runtime); !failed.empty()) {
        state.SkipWithError(("the runtime did not answer: " + failed).c_str());
        return;
    }
    std::vector<double> direct_first, runtime_first, direct_piece, runtime_piece;
    std::size_t direct_pieces = 0, runtime_pieces = 0;
    for (auto _ : state) {
        Timing a, b;
        a.start = Clock::now();
        const bool direct_ok = direct.ask(a);
        b.start = Clock::now();
        const bool runtime_ok = program.ask(**runtime, b).empty();
        if (!direct_ok || !runtime_ok || a.pieces < 2 || b.pieces < 2) {
            state.SkipWithError("an answer failed");
            break;
        }
        direct_first.push_back(a.first_ms());
        runtime_first.push_back(b.first_ms());
        direct_piece.push_back(a.per_piece_ms());
        runtime_piece.push_back(b.per_piece_ms());
        direct_pieces += a.pieces;
        runtime_pieces += b.pieces;
    }
    const double n = static_cast<double>(std::max<std::size_t>(1, direct_first.size()));
    state.counters["direct_first_ms"] = median(direct_first);
    state.counters["runtime_first_ms"] = median(runtime_first);
    state.counters["first_ratio"] = median(runtime_first) / median(direct_first);
    state.counters["direct_piece_ms"] = median(direct_piece);
    state.counters["runtime_piece_ms"] = median(runtime_piece);
    state.counters["piece_ratio"] = median(runtime_piece) / median(direct_piece);
    state.counters["direct_pieces"] = static_cast<double>(direct_pieces) / n;
    state.counters["runtime_pieces"] = static_cast<double>(runtime_pieces) / n;
    state.counters["model_MB"] = static_cast<double>(model.size) / 1e6;
    (*runtime)->shutdown();
}
BENCHMARK(BM_DirectAndThroughRuntime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(bench_folder(), ignored);
    return 0;
}

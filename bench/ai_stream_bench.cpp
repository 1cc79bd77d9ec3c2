// The line reader of streamed AI answers on 10 MB in 1-byte and 64 KB
// pieces, and the cost of reading a streamed answer from a loopback server
// that writes as fast as it can: curl -N on the stream, our client's stream
// cut into lines, and the whole OpenAI-compatible stream reader (lines,
// JSON, pieces handed on). Compare the tokens per second of one run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "brund-ai/http.h"
#include "brund-ai/openai_compat.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "brund-support/spawn.h"
#include "brund-test/scripted_http_server.h"

namespace {

using namespace brund::ai;

// Sizes the served answer and also feeds the rate in set_rate, so the two stay in step. The
// closing events are not counted as tokens.
constexpr int stream_tokens = 200000;

// A server-sent-event answer of `tokens` pieces, some with two-byte characters.
std::string event_stream(int tokens) {
    std::string out;
    for (int i = 0; i < tokens; ++i) {
        out += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"";
        // Both texts are six bytes long, so every content event has the same size; the first is
        // used for i = 0, 7, 14 and so on.
        out += (i % 7 == 0) ? "caf\xc3\xa9 " : "token ";
        out += "\"}}]}\n\n";
    }
    out += "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
    return out;
}

void BM_LineBuffer(benchmark::State& state) {
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    std::string text;
    while (text.size() < 10'000'000)
        text += "data: {\"delta\":{\"text\":\"caf\xc3\xa9 au lait, s'il vous pla\xc3\xaet\"}}\n";
    std::size_t lines = 0;
    for (auto _ : state) {
        // A new buffer for each pass, so no rest of a line is carried into the next one.
        LineBuffer buffer;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            // push hands back the lines this piece completed, mostly none with 1-byte pieces,
            // which also split every two-byte character. substr shortens the last piece by itself.
            lines += buffer.push(std::string_view(text).substr(at, piece)).size();
        }
        benchmark::DoNotOptimize(buffer.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    benchmark::DoNotOptimize(lines);
}
BENCHMARK(BM_LineBuffer)->Arg(1)->Arg(65536)->Unit(benchmark::kMillisecond);

// The order of the members matters: the server's handler reads body through this, so body is built
// before the server and destroyed after it. The object must also stay where it is while the server
// runs. The handler ignores the request, so every path gets the same stream.
struct Loopback {
    Loopback()
        : body(event_stream(stream_tokens)),
          server([this](const brund::test::ScriptedHttpServer::Received&) {
              return brund::test::ScriptedHttpServer::streamed(200, {body},
                                                               {{"Content-Type", "text/event-stream"}});
          }),
          runtime(std::move(
              *brund::Runtime::start(brund::Env::for_test(), {.io_threads = 2, .blocking_threads = 2}))),
          client(AiHttpClient::create()) {}

    std::string body;
    brund::test::ScriptedHttpServer server;
    std::unique_ptr<brund::Runtime> runtime;
    std::shared_ptr<AiHttpClient> client;
};

// Built on the first call and then shared by the benchmarks that need the server. They call it
// ahead of their timing loop, so the set-up is not measured.
Loopback& loopback() {
    static Loopback instance;
    return instance;
}

void set_rate(benchmark::State& state) {
    // kIsRate divides by the elapsed time: 5 iterations in 2 s give 1,000,000 / 2 = 500,000 tokens
    // per second. Call it after the loop, when the iteration count is final.
    state.counters["tokens_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * stream_tokens, benchmark::Counter::kIsRate);
}

void BM_StreamCurl(benchmark::State& state) {
    if (!std::filesystem::exists("/usr/bin/curl")) {
        state.SkipWithError("no /usr/bin/curl");
        return;
    }
    const std::string url = loopback().server.url("/v1/chat/completions");
    for (auto _ : state) {
        brund::SpawnOptions options;
        options.program = "/usr/bin/curl";
        // -N turns off curl's output buffering. Each iteration starts a new process, so its
        // start-up is part of the figure.
        options.arguments = {"-N", "-s", "-o", "/dev/null", "-X", "POST", "-d", "{}", url};
        options.output = brund::Stdio::null();
        auto child = brund::spawn(options);
        if (!child || !child->wait()) {
            state.SkipWithError("curl did not run");
            return;
        }
    }
    set_rate(state);
}
BENCHMARK(BM_StreamCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes client and url by value, so the coroutine owns them while it is suspended. The result is
// the number of lines with split, the number of pieces without, and 0 when the stream does not
// open.
brund::Task<std::size_t> read_lines(std::shared_ptr<AiHttpClient> client, std::string url, bool split) {
    HttpRequest request{
        "POST", std::move(url), {{"content-type", "application/json"}}, std::string("{}"), {}};
    AiResult<HttpStream> stream = co_await client->open_stream(std::move(request));
    std::size_t lines = 0;
    if (!stream) co_return lines;
    LineBuffer buffer;
    for (;;) {
        AiResult<std::optional<std::string>> chunk = co_await stream->next_chunk();
        // The first test is a failed read, the second the regular end of the stream; either one
        // ends the count.
        if (!chunk || !*chunk) break;
        lines += split ? buffer.push(**chunk).size() : 1;
    }
    co_return lines;
}

void BM_StreamLines(benchmark::State& state) {
    Loopback& lb = loopback();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lb.runtime->block_on(
            read_lines(lb.client, lb.server.url("/v1/chat/completions"), state.range(0) != 0)));
    }
    // The rate rests on the tokens served and not on the value read_lines returns, so the runs
    // with and without cutting can be compared.
    set_rate(state);
}
// 0: the pieces as they come; 1: cut into lines.
BENCHMARK(BM_StreamLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamOpenAiCompat(benchmark::State& state) {
    Loopback& lb = loopback();
    auto transport = std::make_shared<ClientTransport>(lb.client);
    OpenAiCompatProvider provider(lb.server.url("/v1"), "", "m", transport, lb.client);
    std::size_t pieces = 0;
    // Holds pieces by reference, which is sound because block_on returns only once the answer is
    // complete. The count adds up over all iterations and serves to keep the sink's work from
    // being optimised away.
    DeltaSink sink = [&pieces](std::string_view) { ++pieces; };
    const ChatRequest request{"", {{ChatRole::User, "q", false}}, 100};
    for (auto _ : state) {
        auto answer = lb.runtime->block_on(provider.complete_stream(request, sink));
        if (!answer) {
            // An answer that fails ends the benchmark with its message, so no rate is reported
            // from a partial run.
            state.SkipWithError(answer.error().message().c_str());
            return;
        }
    }
    set_rate(state);
    benchmark::DoNotOptimize(pieces);
}
BENCHMARK(BM_StreamOpenAiCompat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

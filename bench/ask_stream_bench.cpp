// What the question command adds to a streamed answer of the real local
// runtime: the time to the first piece and the time per further piece as
// the page sees them (norv://ask-stream events of ask_streaming, called
// through the dispatcher as the page calls it, with the meeting read and
// the passages prepared), beside the runtime's client asked directly with
// the request the command prepares for the same question on the same
// meeting. Both run on the runtime program with the tests'
// tiny model (brund-ai-runtime-tiny, brund-llama-server), already started by
// a first request, so the engine's start is counted by neither.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app_test_state.h"
#include "brund-ai/local_runtime.h"
#include "brund-ai/runtime_install.h"
#include "brund-test/temp_dir.h"
#include "meeting_rows.h"
#include "norv-ai/qa.h"
#include "norv-ai/retrieval.h"
#include "norv-app/commands/dispatch.h"
#include "norv-app/shell/app_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/local_date.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Tiny {
    Tiny() {
        const fs::path root = dir.path() / "ai";
        const std::string bytes = brund::test::read_file(NORV_TEST_TINY_GGUF);
        fs::create_directories(root);
        brund::test::write_file(root / "tiny.gguf", bytes);
        const std::string digest = *brund::ai::sha256_file_hex_blocking(root / "tiny.gguf");
        std::ofstream catalog(root / "catalog.txt");
        const fs::path path = root / "models" / digest / "tiny-chat.gguf";
        fs::create_directories(path.parent_path());
        fs::copy_file(root / "tiny.gguf", path);
        catalog << "tiny-chat " << digest << " tiny-chat.gguf " << bytes.size() << '\n';
    }
    brund::Env env() const {
        return brund::Env::for_test(
            {{"PATH", "/usr/bin:/bin"},
             {"HOME", (dir.path() / "home").string()},
             {"NORV_TEST_RUNTIME_CATALOG", (dir.path() / "ai" / "catalog.txt").string()},
             {"NORV_TEST_RUNTIME_IDLE_MS", "600000"},
             {"NORV_TEST_RUNTIME_JOB_MS", "900000"},
             {"NORV_TEST_RUNTIME_ENGINE_ARGS", "--threads 2"}});
    }
    std::shared_ptr<const brund::ai::ChatProvider> provider() const {
        brund::ai::LocalRuntimeConfig config;
        static_cast<brund::ai::LocalRuntimeLocation&>(config) = {
            dir.path() / "ai", BRUND_AI_TINY_RUNTIME_PROGRAM, NORV_LLAMA_SERVER, "norv"};
        config.model_id = "tiny-chat";
        brund::ai::LocalRuntimeTimings timings;
        timings.start_wait = 60s;
        timings.request = 240s;
        return std::make_shared<brund::ai::LocalRuntimeProvider>(env(), config, timings);
    }
    brund::test::TempDir dir;
};

// The arrival times of one answer's pieces.
struct Arrivals {
    std::mutex mutex;
    std::vector<Clock::time_point> at;
    void add() {
        std::lock_guard lock(mutex);
        at.push_back(Clock::now());
    }
};

// Counts the ask-stream events the page would get.
class TimedEvents final : public norv::EventSink {
public:
    std::expected<void, std::string> emit(std::string_view name, std::string_view) override {
        if (name == "norv://ask-stream") arrivals.add();
        return {};
    }
    Arrivals arrivals;
};

// One side's time to its first piece and per further piece, summed over
// the iterations.
struct Side {
    double first_us = 0;
    double each_us = 0;
    std::size_t pieces = 0;

    void add(Clock::time_point start, const std::vector<Clock::time_point>& at) {
        if (at.empty()) return;
        first_us += std::chrono::duration<double, std::micro>(at.front() - start).count();
        if (at.size() > 1) {
            each_us += std::chrono::duration<double, std::micro>(at.back() - at.front()).count() /
                       static_cast<double>(at.size() - 1);
        }
        pieces += at.size();
    }
};

// The command and the client alone take turns on the same runtime and
// engine, so a change of the shared machine's load reaches both alike.
void BM_AskStreaming(benchmark::State& state) {
    static Tiny tiny;
    auto events = std::make_shared<TimedEvents>();
    norv::test::AppTestOptions options;
    options.sink = events;
    auto provider = tiny.provider();
    options.ai.chat_provider = [provider](const norv::ai::AiBackendConfig&, norv::ai::ChatPurpose)
        -> brund::ai::AiResult<std::shared_ptr<const brund::ai::ChatProvider>> { return provider; };
    norv::test::AppTestState app(options);
    norv::test::MeetingRow row;
    row.with_segment = true;
    const std::int64_t meeting = norv::test::store_meeting(app.state->db, row);
    norv::CommandServices services;
    services.state = app.state;
    services.services = std::make_shared<norv::AppServices>(norv::AppServicesHost{});

    auto ask = [&] {
        std::promise<norv::CommandAnswer> answered;
        auto done = answered.get_future();
        norv::CommandResponder responder(
            [&answered](norv::CommandAnswer a) { answered.set_value(std::move(a)); }, "ask_streaming");
        auto payload = brund::json::parse(fmt::format(
            R"({{"requestId":"b","meetingId":{},"question":"Who spoke?","history":[]}})", meeting));
        norv::CommandInvocation invocation{"ask_streaming", norv::InvocationPayload(*payload), "main",
                                           std::move(responder)};
        norv::dispatch_command(services, std::move(invocation));
        return done.get();
    };

    // The request the command sends for the same question on the same
    // meeting, read and prepared as the command does.
    norv::ai::MeetingQuestion question;
    question.meeting_id = meeting;
    const auto stored = norv::fetch_meeting(app.state->db, meeting);
    if (!stored || !*stored) {
        state.SkipWithError("the meeting was not stored");
        return;
    }
    question.title = (*stored)->title;
    question.meeting_date = norv::local_date_ymd((*stored)->started_at);
    question.segments =
        norv::fetch_segments(app.state->db, meeting).value_or(std::vector<norv::TranscriptSegment>{});
    question.speakers = norv::fetch_speakers(app.state->db, meeting).value_or(std::vector<norv::Speaker>{});
    question.question = "Who spoke?";
    const norv::ai::DatabaseSegmentIndex index(app.state->db, app.state->env);
    auto prepared = norv::ai::answer_question(question, provider->context_char_budget(), &index);
    if (!prepared) {
        state.SkipWithError("the question was not prepared");
        return;
    }
    const brund::ai::ChatRequest request = prepared->request;
    Arrivals arrivals;
    auto run = [&] {
        return app.runtime->block_on(
            provider->complete_stream(request, [&](std::string_view) { arrivals.add(); }));
    };

    // The first starts the runtime and the engine.
    if (!ask() || !run()) state.SkipWithError("the first question failed");
    Side command, direct;
    for (auto _ : state) {
        {
            std::lock_guard lock(events->arrivals.mutex);
            events->arrivals.at.clear();
        }
        auto start = Clock::now();
        if (!ask()) state.SkipWithError("a question failed");
        {
            std::lock_guard lock(events->arrivals.mutex);
            std::vector<Clock::time_point> at = events->arrivals.at;
            if (!at.empty()) at.pop_back();  // the end event
            command.add(start, at);
        }
        arrivals.at.clear();
        start = Clock::now();
        if (!run()) state.SkipWithError("a request failed");
        direct.add(start, arrivals.at);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_piece_us"] = command.first_us / n;
    state.counters["per_piece_us"] = command.each_us / n;
    state.counters["pieces"] = static_cast<double>(command.pieces) / n;
    state.counters["direct_first_piece_us"] = direct.first_us / n;
    state.counters["direct_per_piece_us"] = direct.each_us / n;
    state.counters["direct_pieces"] = static_cast<double>(direct.pieces) / n;
    state.counters["first_ratio"] = command.first_us / direct.first_us;
    state.counters["per_piece_ratio"] = command.each_us / direct.each_us;
}

BENCHMARK(BM_AskStreaming)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

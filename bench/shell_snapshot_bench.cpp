// The snapshot of 2,000 meetings from the application state to a page: the
// app's emit_snapshot (its copy of the shown state, the writer) into the
// shell's events, their delivery to the window's web view and the page's
// listener getting it parsed; beside JSON.parse of the same bytes in the
// same page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell_bench_support.h"

namespace {

using namespace norv::bench;

// Passes every event to the shell; keeps a copy of one snapshot when asked.
class KeepingSink : public norv::EventSink {
public:
    explicit KeepingSink(std::shared_ptr<norv::shell::ShellEvents> to) : to_(std::move(to)) {}
    std::expected<void, std::string> emit(std::string_view name, std::string_view payload) override {
        if (keep_next && name == norv::shell::snapshot_event) {
            kept.assign(payload);
            keep_next = false;
        }
        return to_->emit(name, payload);
    }
    bool keep_next = false;
    std::string kept;

private:
    std::shared_ptr<norv::shell::ShellEvents> to_;
};

constexpr int warm_up = 5;
constexpr int batch = 5;

void BM_SnapshotToPage(benchmark::State& bench) {
    BenchShell shell;
    WebKitWebView* view = shell.open("main");
    auto sink = std::make_shared<KeepingSink>(shell.events());
    AppWithMeetings app(sink);
    (void)run_js(view, "bench.notify = true; return 0;");

    auto deliver = [&]() -> std::pair<double, double> {
        const int before = shell.parsed();
        const auto start = std::chrono::steady_clock::now();
        norv::emit_snapshot(app.state());
        const auto emitted = std::chrono::steady_clock::now();
        if (!pump_until([&] { return shell.parsed() > before; }))
            throw std::runtime_error("the page did not get the snapshot");
        const auto parsed = std::chrono::steady_clock::now();
        return {std::chrono::duration<double>(parsed - start).count(),
                std::chrono::duration<double>(emitted - start).count()};
    };
    for (int i = 0; i < warm_up; ++i) (void)deliver();
    // The reference parses the bytes the page was sent.
    sink->keep_next = true;
    (void)deliver();
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "text", "s", sink->kept.c_str());
    (void)run_js(view, "bench.text = text; return bench.text.length;", g_variant_dict_end(&arguments));
    const std::string parse = "return bench.parseTimes(1, " + std::to_string(batch) + ");";
    (void)run_js(view, parse);

    // Each delivery is followed by the reference's batch of parses, so both
    // see the same load of the machine and the same state of the page's heap.
    std::vector<double> delivered;
    std::vector<double> emitting;
    std::vector<double> parsing;
    for (auto _ : bench) {
        const auto [whole, emit] = deliver();
        bench.SetIterationTime(whole);
        delivered.push_back(whole * 1000);
        emitting.push_back(emit * 1000);
        for (double ms : numbers_of(run_js(view, parse))) parsing.push_back(ms);
    }

    // What any event takes to arrive and be told back, for comparison.
    std::vector<double> small;
    for (int i = 0; i < 40; ++i) {
        const int before = shell.parsed();
        const auto start = std::chrono::steady_clock::now();
        (void)shell.events()->emit("bench://ping", "{}");
        if (!pump_until([&] { return shell.parsed() > before; }))
            throw std::runtime_error("the page did not get the small event");
        small.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }

    // The page's listener got what was sent: the meetings, parsed.
    const std::string shown = run_js(view, "return bench.lastSnapshot.meetings.length;");
    if (shown != std::to_string(meeting_count)) {
        bench.SkipWithError(("the page's snapshot holds " + shown + " meetings").c_str());
        return;
    }

    const double whole_ms = percentile(delivered, 0.5);
    const double parse_ms = percentile(parsing, 0.5);
    bench.counters["bytes"] = static_cast<double>(sink->kept.size());
    bench.counters["delivered_p50_ms"] = whole_ms;
    bench.counters["emit_p50_ms"] = percentile(emitting, 0.5);
    bench.counters["parse_p50_ms"] = parse_ms;
    bench.counters["small_event_p50_ms"] = percentile(small, 0.5);
    bench.counters["ratio"] = parse_ms > 0 ? whole_ms / parse_ms : 0;
}
BENCHMARK(BM_SnapshotToPage)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

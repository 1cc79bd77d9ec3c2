// One small synchronous command from a page to the program and back: the
// page's invoke through the bridge (the shim, the script message with reply,
// the key check, the access table, the handler, the Reply and its answer
// posted back to the main thread), beside a bare script message with reply
// in the same web view that WebKit's handler answers at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell_bench_support.h"

namespace {

using namespace norv::bench;

constexpr int total_calls = 10'000;
// The two sides take turns in blocks, so a change of the machine's load
// reaches both alike.
constexpr int block = 1'000;
constexpr int warm_up = 500;

// Runs `count` calls of the page's `loop` and adds their round trips in
// microseconds (between consecutive arrivals) to `trips`; the page's own
// total in milliseconds.
double round_trips(WebKitWebView* view, const char* loop, int count, BenchShell::Arrivals& arrivals,
                   std::vector<double>& trips) {
    arrivals.clear();
    arrivals.reserve(static_cast<std::size_t>(count));
    std::string body = "return await bench.";
    body.append(loop).append("(\"").append(small_command).append("\", count);");
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "count", "i", count);
    const double page_ms = std::stod(run_js(view, body, g_variant_dict_end(&arguments)));
    if (arrivals.size() != static_cast<std::size_t>(count))
        throw std::runtime_error(std::to_string(arrivals.size()) + " calls of " + loop + " arrived");
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        trips.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
    return page_ms;
}

void BM_InvokeRoundTrip(benchmark::State& bench) {
    BenchShell shell;
    WebKitWebView* view = shell.open("main");
    // The command passes the gate and gets its answer.
    std::string first = "return await window.__NORV__.invoke(\"";
    first.append(small_command).append("\", {});");
    if (run_js(view, first) != "false") {
        bench.SkipWithError("the small command was not answered");
        return;
    }
    std::vector<double> bridge;
    std::vector<double> echo;
    bridge.reserve(total_calls);
    echo.reserve(total_calls);
    (void)round_trips(view, "invokeTimes", warm_up, shell.command_arrivals(), bridge);
    (void)round_trips(view, "echoTimes", warm_up, shell.echo_arrivals(), echo);
    bridge.clear();
    echo.clear();
    double bridge_page_ms = 0;
    double echo_page_ms = 0;
    for (auto _ : bench) {
        for (int done = 0; done < total_calls; done += block) {
            bridge_page_ms += round_trips(view, "invokeTimes", block, shell.command_arrivals(), bridge);
            echo_page_ms += round_trips(view, "echoTimes", block, shell.echo_arrivals(), echo);
        }
    }
    const double p50 = percentile(bridge, 0.5);
    const double p95 = percentile(bridge, 0.95);
    const double echo_p50 = percentile(echo, 0.5);
    const double echo_p95 = percentile(echo, 0.95);
    bench.counters["calls"] = total_calls;
    bench.counters["p50_us"] = p50;
    bench.counters["p95_us"] = p95;
    bench.counters["echo_p50_us"] = echo_p50;
    bench.counters["echo_p95_us"] = echo_p95;
    bench.counters["ratio_p50"] = echo_p50 > 0 ? p50 / echo_p50 : 0;
    bench.counters["ratio_p95"] = echo_p95 > 0 ? p95 / echo_p95 : 0;
    // The page's own clock over all calls: the mean of a call, as a check.
    bench.counters["page_mean_us"] = 1000 * bridge_page_ms / total_calls;
    bench.counters["echo_page_mean_us"] = 1000 * echo_page_ms / total_calls;
}
BENCHMARK(BM_InvokeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

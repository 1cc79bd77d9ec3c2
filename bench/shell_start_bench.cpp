// A cold start of norv on a desktop of the benchmark's own (Xvfb, a private
// session bus) with an empty database and with 2,000 and 10,000 meetings in
// it, past onboarding so every background service starts: from spawning the
// program to its main window's page having parsed the first snapshot, beside
// a bare GTK + WebKitGTK program loading the same page and answering its one
// message. Each start is a new process in the same folders; a start before
// the timing makes them, so every timed start finds them made.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "shell_program_support.h"

namespace {

using norv::bench::ProgramHome;

constexpr auto start_limit = std::chrono::seconds(60);

// One start of `program` until its page's message was handled, in seconds;
// the meetings the page found in its first snapshot go to `meetings`.
double start_once(const ProgramHome& home, const std::string& program, double& meetings) {
    const auto started = std::chrono::steady_clock::now();
    brund::Child child = home.start(program);
    const std::string line = norv::bench::handled_line(child, start_limit);
    const auto handled = std::chrono::steady_clock::now();
    const auto at = line.find("\"meetings\":");
    if (at != std::string::npos) meetings = std::stod(line.substr(at + 11));
    norv::bench::stop(child);
    return std::chrono::duration<double>(handled - started).count();
}

// The fastest and the median of `times` (seconds) as counters in ms.
void time_counters(benchmark::State& bench, const std::string& prefix, std::vector<double> times) {
    std::ranges::sort(times);
    bench.counters[prefix + "fastest_ms"] = times.front() * 1000;
    bench.counters[prefix + "median_ms"] = times[times.size() / 2] * 1000;
}

// norv's start path (run_app, build_app_state, GtkShell, show_main_window,
// the snapshot sent when the page is ready) with the benchmark's page, whose
// one call after the first snapshot the program answers. Its reference, the
// bare program (GTK, one window, one web view, the same page from a custom
// scheme, one script-message handler answering its one message), starts
// before each of norv's starts in the same folders, so both see the same
// load of a shared machine; only norv's starts are the iteration time.
void BM_NorvColdStart(benchmark::State& bench) {
    (void)norv::bench::desktop();
    ProgramHome home(static_cast<int>(bench.range(0)));
    double meetings = 0;
    double bare_meetings = 0;
    // Makes the folders, settings and database file, and warms the caches.
    (void)start_once(home, NORV_START_PROBE, meetings);
    (void)start_once(home, BARE_WEBVIEW_START, bare_meetings);
    std::vector<double> norv_times;
    std::vector<double> bare_times;
    for (auto _ : bench) {
        bare_times.push_back(start_once(home, BARE_WEBVIEW_START, bare_meetings));
        norv_times.push_back(start_once(home, NORV_START_PROBE, meetings));
        bench.SetIterationTime(norv_times.back());
    }
    time_counters(bench, "", norv_times);
    time_counters(bench, "bare_", bare_times);
    bench.counters["ratio_median"] = bench.counters["median_ms"] / bench.counters["bare_median_ms"];
    bench.counters["page_meetings"] = meetings;
}
BENCHMARK(BM_NorvColdStart)
    ->ArgName("meetings")
    ->Arg(0)
    ->Arg(2000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

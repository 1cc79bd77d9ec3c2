// A cold start of norv on a desktop of the benchmark's own (Xvfb, a private
// session bus) with 2,000 meetings in its database: from spawning the
// program to its main window's page having parsed the first snapshot, beside
// a bare GTK + WebKitGTK program loading the same page and answering its one
// message. Each iteration is a new process in the same folders; a start
// before the timing makes them, so every timed start finds them made.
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

void run_starts(benchmark::State& bench, const std::string& program) {
    (void)norv::bench::desktop();
    ProgramHome home;
    double meetings = 0;
    {
        brund::Child first = home.start(program);
        (void)norv::bench::handled_line(first, start_limit);
        norv::bench::stop(first);
    }
    std::vector<double> times;
    for (auto _ : bench) {
        times.push_back(start_once(home, program, meetings));
        bench.SetIterationTime(times.back());
    }
    // On a shared machine the mean follows the load; the fastest and the
    // median starts say more of the program.
    std::ranges::sort(times);
    bench.counters["fastest_ms"] = times.front() * 1000;
    bench.counters["median_ms"] = times[times.size() / 2] * 1000;
    bench.counters["page_meetings"] = meetings;
}

// norv's start path (run_app, build_app_state, GtkShell, show_main_window,
// the snapshot sent when the page is ready) with the benchmark's page, whose
// one call after the first snapshot the program answers.
void BM_NorvColdStart(benchmark::State& bench) {
    run_starts(bench, NORV_START_PROBE);
}
BENCHMARK(BM_NorvColdStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The reference: GTK, one window, one web view, the same page from a custom
// scheme and one script-message handler answering its one message.
void BM_BareWebViewStart(benchmark::State& bench) {
    run_starts(bench, BARE_WEBVIEW_START);
}
BENCHMARK(BM_BareWebViewStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

// What a transcription's progress costs while three windows are open on an
// application state of 2,000 meetings: the speech layer's progress reporter
// driven through a two-track transcription on a thread of its own, one
// report per step, each a new whole percentage (the reporter drops repeats),
// its events delivered by the shell to the three pages. The CPU time of this
// process and of its WebKit web and network processes over a fixed wall
// time, as a percentage of one core:
//  - idle: the windows open, nothing reported (the floor);
//  - app: the program's own path (a snapshot at once when the shown stage
//    changes, progress alone coalesced by emit_progress_snapshot);
//  - whole_snapshot: the same reports with a whole snapshot sent for each.
// NORV_BENCH_SECONDS (default 20) is the wall time; NORV_BENCH_STEP_MS
// (default 250) the time between two reports.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "norv-app/state/status.h"
#include "norv-asr/transcription_progress.h"
#include "shell_bench_support.h"

namespace {

using namespace norv::bench;

constexpr std::int64_t meeting_id = 7;

int setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// The comparison: every report shown with a whole snapshot at once.
class WholeSnapshotStatus : public norv::TranscriptionStatus {
public:
    explicit WholeSnapshotStatus(std::shared_ptr<norv::AppState> state) : state_(std::move(state)) {}
    void set_transcription_progress(const norv::TranscriptionProgressReport& report) override {
        (void)norv::apply_transcription_progress(*state_, report);
    }
    void emit_snapshot() override { norv::emit_snapshot(*state_); }

private:
    std::shared_ptr<norv::AppState> state_;
};

enum Mode { Idle, App, WholeSnapshot };

// The phases of a two-track run past the engine's load, one report a step:
// the other side, then the microphone, each through 40 whole percentages.
std::vector<std::pair<norv::TranscriptionPhase, float>> transcription_steps() {
    std::vector<std::pair<norv::TranscriptionPhase, float>> steps;
    steps.emplace_back(norv::TranscriptionPhase::EngineReady, 1.0F);
    for (auto phase : {norv::TranscriptionPhase::OthersTranscription,
                       norv::TranscriptionPhase::MicrophoneTranscription}) {
        for (int i = 0; i <= 40; ++i) steps.emplace_back(phase, static_cast<float>(i) / 40.0F);
    }
    return steps;
}

// The overall progress the last step shows.
constexpr double final_progress = 0.85;

double cpu_seconds(const std::vector<pid_t>& pids) {
    double total = 0;
    for (pid_t pid : pids) total += process_cpu_seconds(pid).value_or(0);
    return total;
}

void BM_ProgressEvents(benchmark::State& bench) {
    const auto mode = static_cast<Mode>(bench.range(0));
    const std::chrono::seconds wall(setting("NORV_BENCH_SECONDS", 20));
    const std::chrono::milliseconds step(setting("NORV_BENCH_STEP_MS", 250));

    BenchShell shell;
    std::vector<WebKitWebView*> views;
    for (const char* label : {"main", "settings", "meeting"}) views.push_back(shell.open(label));
    AppWithMeetings app(shell.events());
    norv::emit_snapshot(app.state());
    for (WebKitWebView* view : views) {
        if (!pump_until([&] { return run_js(view, "return bench.snapshots > 0;") == "true"; })) {
            bench.SkipWithError("a page got no snapshot");
            return;
        }
    }
    // Whatever the pages' first load left to do settles first.
    pump_for(std::chrono::seconds(2));

    std::shared_ptr<norv::TranscriptionStatus> status =
        mode == WholeSnapshot ? std::make_shared<WholeSnapshotStatus>(app.shared())
                              : norv::app_transcription_status(app.shared());
    norv::PhaseSink report = norv::transcription_progress_reporter(status, meeting_id, true);
    const auto steps = transcription_steps();

    double self_cpu = 0;
    double web_cpu = 0;
    // The web processes are all running by now.
    const std::vector<pid_t> pids = self_and_web_processes();
    const std::size_t web_processes = pids.size() - 1;
    for (auto _ : bench) {
        const double self_before = process_cpu_seconds(pids.front()).value_or(0);
        const double all_before = cpu_seconds(pids);
        std::thread driver;
        if (mode != Idle) {
            driver = std::thread([&] {
                auto next = std::chrono::steady_clock::now();
                for (const auto& [phase, fraction] : steps) {
                    report(phase, fraction);
                    next += step;
                    std::this_thread::sleep_until(next);
                }
            });
        }
        pump_for(wall);
        const double self_after = process_cpu_seconds(pids.front()).value_or(0);
        const double all_after = cpu_seconds(pids);
        // The steps past the wall time still run, to their end.
        if (driver.joinable()) driver.join();
        self_cpu = self_after - self_before;
        web_cpu = (all_after - all_before) - self_cpu;
    }

    if (mode != Idle) {
        // The last state is never lost: every page ends on the final progress.
        for (WebKitWebView* view : views) {
            const bool final_shown = pump_until([&] {
                const std::string shown = run_js(view, "return bench.lastSnapshot.processingProgress;");
                return shown != "null" && std::abs(std::stod(shown) - final_progress) < 1e-6;
            });
            if (!final_shown) {
                bench.SkipWithError("a page did not get the final progress");
                return;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(wall).count();
    bench.counters["wall_s"] = seconds;
    bench.counters["step_ms"] = static_cast<double>(step.count());
    bench.counters["web_processes"] = static_cast<double>(web_processes);
    bench.counters["self_cpu_percent"] = 100 * self_cpu / seconds;
    bench.counters["web_cpu_percent"] = 100 * web_cpu / seconds;
    bench.counters["cpu_percent"] = 100 * (self_cpu + web_cpu) / seconds;
}
BENCHMARK(BM_ProgressEvents)
    ->ArgName("mode")
    ->Arg(Idle)
    ->Arg(App)
    ->Arg(WholeSnapshot)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

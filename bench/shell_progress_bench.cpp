// What a transcription's progress costs while three windows are open on an
// application state of 2,000 meetings: the speech layer's progress reporter
// (transcription_progress_reporter, as the processing queue makes it) driven
// on a thread of its own through the other side's transcription of a
// two-track meeting, one engine report per step, its events delivered by the
// shell to the three pages. The stage's own snapshot goes out before the
// measured time. The CPU time of this process and of its WebKit web and
// network processes over a fixed wall time, as a percentage of one core:
//  - mode 0, idle: the windows open, nothing reported (the floor);
//  - mode 1, the program's own path: progress alone paced by
//    emit_progress_snapshot;
//  - mode 2, the comparison: a whole snapshot for every report.
// NORV_BENCH_SECONDS (default 20) is the wall time; NORV_BENCH_STEP_MS
// (default 1000) the time between two engine reports: Parakeet reports once
// per batch of four chunks of up to 30 s, Whisper once per chunk, so a second
// is two minutes of audio a second, the fastest an engine of ours runs on a
// desktop's processor. The phase is 40 points of the run's percentage: at
// 1000 ms a report moves it by 2 points, at 250 ms by half a point, and the
// reporter passes on only the reports whose whole percentage changed.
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

// The other side's transcription of a two-track run, `count` reports evenly
// through the phase.
std::vector<float> phase_fractions(int count) {
    std::vector<float> fractions;
    for (int i = 1; i <= count; ++i) fractions.push_back(static_cast<float>(i) / static_cast<float>(count));
    return fractions;
}

double cpu_seconds(const std::vector<pid_t>& pids) {
    double total = 0;
    for (pid_t pid : pids) total += process_cpu_seconds(pid).value_or(0);
    return total;
}

void BM_ProgressEvents(benchmark::State& bench) {
    const auto mode = static_cast<Mode>(bench.range(0));
    const std::chrono::seconds wall(setting("NORV_BENCH_SECONDS", 20));
    const std::chrono::milliseconds step(setting("NORV_BENCH_STEP_MS", 1000));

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
    const auto fractions = phase_fractions(static_cast<int>(wall / step));
    if (mode != Idle) {
        // The engine is ready and the phase begins: the new stage is shown at
        // once, before the measured time.
        report(norv::TranscriptionPhase::EngineReady, 1.0F);
        report(norv::TranscriptionPhase::OthersTranscription, 0.0F);
        pump_for(std::chrono::seconds(1));
    }

    // The web processes are all running by now.
    const std::vector<pid_t> pids = self_and_web_processes();
    const std::size_t web_processes = pids.size() - 1;
    double self_cpu = 0;
    double web_cpu = 0;
    auto snapshots_shown = [&] { return std::stoi(run_js(views.front(), "return bench.snapshots;")); };
    int snapshots = 0;
    for (auto _ : bench) {
        const int shown_before = snapshots_shown();
        const double self_before = process_cpu_seconds(pids.front()).value_or(0);
        const double all_before = cpu_seconds(pids);
        std::thread driver;
        if (mode != Idle) {
            driver = std::thread([&] {
                auto next = std::chrono::steady_clock::now();
                for (float fraction : fractions) {
                    next += step;
                    std::this_thread::sleep_until(next);
                    report(norv::TranscriptionPhase::OthersTranscription, fraction);
                }
            });
        }
        pump_for(wall);
        const double self_after = process_cpu_seconds(pids.front()).value_or(0);
        const double all_after = cpu_seconds(pids);
        // The last report comes at the very end of the wall time.
        if (driver.joinable()) driver.join();
        snapshots = snapshots_shown() - shown_before;
        self_cpu = self_after - self_before;
        web_cpu = (all_after - all_before) - self_cpu;
    }

    if (mode != Idle) {
        // The last state is never lost: every page ends on the last report's
        // progress.
        const auto last = app.state().lock_status()->processing_progress;
        for (WebKitWebView* view : views) {
            const bool final_shown = last && pump_until([&] {
                                         const std::string shown =
                                             run_js(view, "return bench.lastSnapshot.processingProgress;");
                                         return shown != "null" && std::abs(std::stod(shown) - *last) < 1e-9;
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
    // What the first page got in the wall time.
    bench.counters["snapshots"] = snapshots;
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

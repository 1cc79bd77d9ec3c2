// The diagnostics bundle over a logs folder as a week of use leaves it: the
// current log and its rotated copy, 2 MB each, stamped across the last nine
// days (the first two of them older than the bundle keeps), many lines
// naming files under the home folder. The bundle (`diagnostics_folder`: the
// state's snapshot, the settings redacted, each log's tail read, filtered to
// seven days, the home folder masked, all zipped) beside Debian's `zip -r`
// of the same folder as a child process, its start included. Peak memory:
// the rise of the process's resident high-water mark over the bundle, the
// mark reset before it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_test_state.h"
#include "brund-support/spawn.h"
#include "brund-support/time.h"
#include "norv-app/shell/diagnostics_bundle.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t log_bytes = 2'000'000;
constexpr std::int64_t logged_days = 9;
constexpr std::string_view home = "/home/bench-user";

// One log file of about `log_bytes`, its lines stamped evenly from `from`
// seconds ago to `to` seconds ago.
void write_log(const fs::path& file, brund::UtcTime now, std::int64_t from, std::int64_t to) {
    static constexpr std::string_view messages[] = {
        "processing: stage transcription done in 41.2 s",
        "recorder: track written to {}/.local/share/norv/recordings/rec-0412/me.wav",
        "calendar: feed refreshed, 14 events",
        "ai: summary request answered in 3.1 s",
        "settings: saved to {}/.config/norv/settings.json",
    };
    std::string text;
    text.reserve(log_bytes + 256);
    const std::size_t lines = log_bytes / 110;
    for (std::size_t i = 0; text.size() < log_bytes; ++i) {
        const std::int64_t ago =
            from - (from - to) * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(lines);
        text += brund::format_rfc3339({now.seconds - ago, 123'456'000});
        text += i % 7 == 0 ? "  WARN " : "  INFO ";
        text += fmt::format(fmt::runtime(messages[i % std::size(messages)]), home);
        text += '\n';
    }
    std::ofstream(file, std::ios::binary) << text;
}

// The process's resident high-water mark (VmHWM) in kB, after a reset when
// asked (writing 5 to clear_refs sets it to the current resident size).
long peak_kb(bool reset) {
    if (reset) std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
}

void BM_DiagnosticsBundle(benchmark::State& state) {
    test::AppTestOptions options;
    options.env = brund::Env::for_test({{"HOME", std::string(home)}});
    test::AppTestState app(options);
    const fs::path logs = app_log_folder(app.state->folders);
    fs::create_directories(logs);
    const brund::UtcTime now = app.state->env.now();
    constexpr std::int64_t day = 86'400;
    write_log(logs / "norv.log.1", now, logged_days * day, logged_days * day / 2);
    write_log(logs / "norv.log", now, logged_days * day / 2, 0);
    const fs::path bundle = app.dir.path() / "bundle.zip";
    const fs::path zipped = app.dir.path() / "zipped.zip";

    double bundle_ms = 0, zip_ms = 0;
    long peak_mb_kb = 0;
    std::uintmax_t bundle_size = 0, zip_size = 0;
    for (auto _ : state) {
        fs::remove(bundle);
        const long before = peak_kb(true);
        auto start = Clock::now();
        if (auto written = diagnostics_folder(*app.state, bundle); !written) {
            state.SkipWithError(written.error().c_str());
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(ms / 1000);
        const long rise = peak_kb(false) - before;

        fs::remove(zipped);
        brund::SpawnOptions zip;
        zip.program = "/usr/bin/zip";
        zip.arguments = {"-q", "-r", zipped.string(), logs.filename().string()};
        zip.working_folder = logs.parent_path();
        start = Clock::now();
        auto child = brund::spawn(zip);
        if (!child) {
            state.SkipWithError(child.error().message().c_str());
            return;
        }
        auto ended = child->wait();
        const double zip_run = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!ended || *ended != brund::ExitStatus::exited_with(0)) {
            state.SkipWithError("zip failed");
            return;
        }
        // Best of the iterations on each side: the machine is shared.
        bundle_ms = bundle_ms == 0 ? ms : std::min(bundle_ms, ms);
        zip_ms = zip_ms == 0 ? zip_run : std::min(zip_ms, zip_run);
        peak_mb_kb = std::max(peak_mb_kb, rise);
        bundle_size = fs::file_size(bundle);
        zip_size = fs::file_size(zipped);
    }
    state.counters["bundle_ms"] = bundle_ms;
    state.counters["zip_ms"] = zip_ms;
    state.counters["ratio"] = bundle_ms / zip_ms;
    state.counters["peak_rise_mb"] = static_cast<double>(peak_mb_kb) / 1024;
    state.counters["bundle_mb"] = static_cast<double>(bundle_size) / 1e6;
    state.counters["zip_mb"] = static_cast<double>(zip_size) / 1e6;
}
BENCHMARK(BM_DiagnosticsBundle)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv

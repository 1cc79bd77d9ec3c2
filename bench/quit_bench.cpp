// The quit's wall time, from request_quit to the process's end, in a child
// running the tests' norv-like quit program (quit_program.h): once with
// nothing hanging, once with the tray never answering, where the watchdog
// must end the process at its deadline.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/spawn.h"
#include "quit_program.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* child_flag = "--quit-program";

// One quit of the program: the time from its request to the reaped exit.
double quit_seconds(benchmark::State& state, const char* which, int expected_status) {
    char folder[] = "/tmp/quit-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return 0;
    }
    brund::SpawnOptions options;
    options.program = "/proc/self/exe";
    options.arguments = {child_flag, folder, which};
    options.environment = brund::Env::from_process().environment_entries();
    options.output = brund::Stdio::pipe();
    options.error_output = brund::Stdio::null();
    auto child = brund::spawn(options);
    if (!child) {
        state.SkipWithError("the quit program did not start");
        return 0;
    }
    std::string out;
    const auto has_request = [&] {
        const auto at = out.find("requested ");
        return at != std::string::npos && out.find('\n', at) != std::string::npos;
    };
    while (!has_request()) {
        char chunk[256];
        const ssize_t n = ::read(child->output().get(), chunk, sizeof chunk);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    const auto at = out.find("requested ");
    if (at == std::string::npos) {
        state.SkipWithError("the quit program never quit");
        return 0;
    }
    const Clock::time_point requested(std::chrono::nanoseconds(std::stoll(out.substr(at + 10))));
    auto status = child->wait();
    const Clock::time_point ended = Clock::now();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!status || *status != brund::ExitStatus::exited_with(expected_status)) {
        state.SkipWithError("the quit program ended with an unexpected status");
        return 0;
    }
    return std::chrono::duration<double>(ended - requested).count();
}

void run(benchmark::State& state, const char* which, int expected_status, double deadline_ms) {
    for (auto _ : state) state.SetIterationTime(quit_seconds(state, which, expected_status));
    // The reference beside the figure: the goal (nothing hangs) or the
    // watchdog's deadline (a step hangs).
    state.counters["deadline_ms"] = deadline_ms;
}

void BM_QuitNothingHangs(benchmark::State& state) {
    run(state, "nothing", 0, 1000);
}
BENCHMARK(BM_QuitNothingHangs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_QuitTrayHangs(benchmark::State& state) {
    run(state, "tray", 1, static_cast<double>(norv::quit_limits::watchdog.count()));
}
BENCHMARK(BM_QuitTrayHangs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == child_flag) {
        const std::vector<std::string> arguments(argv + 2, argv + argc);
        return norv::test::run_quit_program(arguments, brund::Env::from_process().variables());
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

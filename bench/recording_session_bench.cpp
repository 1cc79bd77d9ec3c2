// What a meeting recording with the live transcript on costs the process:
// the recording session over the real recorder on a private sound server,
// the spoken test model as the live engine on the user's track, speech into
// the microphone and the output all along. Prints the resident memory and
// the process's CPU share every 10 s, and reports them as counters.
// NORV_BENCH_SECONDS sets the length (default 120).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/session_services.h"
#include "norv-storage/open.h"
#include "pulse_daemon.h"
#include "spoken_sentences.h"
#include "test_model_store.h"

namespace {

using namespace std::chrono_literals;

// The kernel writes this line as a label, padding, a number and "kB". stod skips the padding and
// stops at the unit, so "VmRSS:   204800 kB" gives 200. A status text without the line gives 0.
double resident_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// CPU time the process has used so far, user plus system, over all its threads. Child processes
// are not in these two fields, so the players started below do not count.
double cpu_seconds() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold spaces or
    // brackets. Cutting after the last ")" and the space behind it makes the first word read here
    // field 3, which is why the loop counts from 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Both fields are in clock ticks: at 100 ticks per second, 250 user and 50 system ticks give
    // 3.0 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_RecordingWithLiveTranscript(benchmark::State& bench) {
    const char* seconds_text = std::getenv("NORV_BENCH_SECONDS");
    const int seconds = seconds_text ? std::atoi(seconds_text) : 120;
    auto daemon = norv::test::PulseDaemon::start({});
    if (!daemon) {
        bench.SkipWithError(daemon.error().c_str());
        return;
    }
    brund::test::TempDir dir;
    const brund::Env env = brund::Env::for_test();
    auto runtime = brund::test::start_runtime(2, 4);
    auto opened = norv::open_database_with_backups((dir.path() / "norv.sqlite").string());
    norv::AppStateOptions options;
    options.executor = runtime->executor();
    options.folders = norv::AppFolders{dir.path() / "data", dir.path() / "config"};
    std::filesystem::create_directories(options.folders.recordings_dir());
    options.model_store = norv::test::test_model_store(
        dir.path() / "models", env,
        {NORV_TEST_SPOKEN_MODEL_DIR, NORV_TEST_SILERO_VAD_MODEL, NORV_TEST_SEGMENTATION_MODEL,
         NORV_TEST_EMBEDDING_MODEL, NORV_TEST_MODEL_CHECK_PROGRAM});
    options.events = std::make_shared<norv::RecordedEvents>();
    options.settings.has_completed_onboarding = true;
    options.settings.show_recorder_overlay = false;
    auto state = std::make_shared<norv::AppState>(env, std::move(*opened), std::move(options));
    auto services = norv::default_session_services(*state);
    // The default services stay except for two: the recorder is tied to the private daemon, and
    // the hand-over only raises a flag, so no processing of the finished recording adds to the
    // figures.
    services->start_recorder = norv::pulse_meeting_recorder(env, (*daemon)->server());
    std::atomic<bool> handed = false;
    services->hand_to_processing = [&handed](auto, auto, auto, auto) { handed = true; };
    norv::set_session_services(*state, services);

    const norv::test::SpokenTrack speech = norv::test::spoken_sentences(
        dir, {"please check the numbers in the table again", "we should hire two more engineers this year"},
        "en-us-nyc+f5");
    std::vector<std::int16_t> pcm;
    // Scaling by 32767 keeps a full-scale 1.0 inside 16 bits; 0.5 becomes 16384.
    for (float x : speech.samples) pcm.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0F)));

    for (auto _ : bench) {
        norv::start_meeting_recording(state);
        std::atomic<bool> quiet = false;
        std::thread microphone([&] {
            auto next = std::chrono::steady_clock::now();
            // Loops over the speech in blocks of 320 samples, 20 ms at 16 kHz. The modulus keeps a
            // whole block readable from every position: with 1000 samples it is 680, so 640 is
            // followed by 280 and no block runs past the end. The speech must be longer than one
            // block.
            for (std::size_t at = 0; !quiet; at = (at + 320) % (pcm.size() - 320)) {
                // Each deadline is computed from the previous deadline, not from the time of
                // waking, so late wake-ups do not add up and slow the speech down.
                next += 20ms;
                std::this_thread::sleep_until(next);
                if (!(*daemon)->write_microphone(std::span<const std::int16_t>(pcm).subspan(at, 320))) return;
            }
        });
        std::vector<std::unique_ptr<brund::Child>> players;
        const double cpu_start = cpu_seconds();
        const double rss_start = resident_mb();
        double rss_max = rss_start;
        double rss_at_first_minute = rss_start;
        const auto started = std::chrono::steady_clock::now();
        std::printf("%6s %10s %8s %s\n", "s", "RSS MB", "CPU %", "live transcript length");
        double last_cpu = cpu_start;
        for (int s = 10; s <= seconds; s += 10) {
            // The player starts before the sleep, so the step measured next has speech on the
            // output.
            auto player = (*daemon)->play(speech.samples, 16000, 1);
            if (player) players.push_back(std::make_unique<brund::Child>(std::move(*player)));
            std::this_thread::sleep_until(started + std::chrono::seconds(s));
            const double rss = resident_mb();
            const double cpu = cpu_seconds();
            rss_max = std::max(rss_max, rss);
            // Runs shorter than a minute never get here and report the starting value as
            // rss_1min_MB.
            if (s == 60) rss_at_first_minute = rss;
            const std::size_t live = state->lock_status()->recap.live_transcript.size();
            // The share is of one core over the 10 s step, so 15 CPU seconds show as 150.
            std::printf("%6d %10.1f %8.1f %zu\n", s, rss, 100.0 * (cpu - last_cpu) / 10.0, live);
            std::fflush(stdout);
            last_cpu = cpu;
            if (players.size() > 4) players.erase(players.begin());
        }
        // Taken before the stop, so the work of ending the recording stays out of the average.
        const double cpu_total = cpu_seconds() - cpu_start;
        norv::stop_meeting_recording(state);
        while (!handed) std::this_thread::sleep_for(20ms);
        // The microphone talks until the hand-over has happened. Its thread uses quiet and pcm by
        // reference, so it must be joined before they go out of scope; it sees the flag after at
        // most one block.
        quiet = true;
        microphone.join();
        bench.counters["rss_start_MB"] = rss_start;
        bench.counters["rss_1min_MB"] = rss_at_first_minute;
        bench.counters["rss_end_MB"] = resident_mb();
        bench.counters["rss_max_MB"] = rss_max;
        bench.counters["cpu_percent"] = 100.0 * cpu_total / seconds;
    }
    while (state.use_count() > 1) std::this_thread::sleep_for(20ms);
    // Once this is the last reference, the reset destroys the state here, while the runtime whose
    // executor it was given is still running.
    state.reset();
    runtime->shutdown();
}

// A single iteration, because handed is never cleared and a second pass would not wait for its own
// stop. Wall time is used since the work happens on other threads.
BENCHMARK(BM_RecordingWithLiveTranscript)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

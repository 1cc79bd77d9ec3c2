// Memory over a long meeting: two hours of 48 kHz stereo buffers (20 ms each,
// as the sound server delivers them) pushed through the two track writers of
// a meeting as fast as they go, with two live listeners that read every
// chunk. Resident memory is read from /proc/self/statm after the first
// minute of audio and at the end; a recording must not grow with its length.
// Counters: rss_first_minute_mb, rss_end_mb, growth_mb and realtime (audio
// seconds per wall second, both tracks together). Run it in a Release build.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "brund-support/env.h"
#include "norv-audio/level_meter.h"
#include "norv-audio/live_audio.h"
#include "norv-audio/track.h"
#include "norv-audio/wav.h"

namespace {

using namespace norv;

constexpr std::uint32_t rate = 48000;
constexpr std::size_t channels = 2;
constexpr std::size_t frames_per_buffer = rate / 50;
constexpr std::size_t buffers_per_minute = 60 * 50;
constexpr std::size_t buffers_in_two_hours = 120 * buffers_per_minute;

double resident_megabytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// One second of speech-like stereo input (two tones and a little noise),
// different on each channel, pushed in a loop.
std::vector<float> input_second(double frequency) {
    std::vector<float> samples(rate * channels);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        state = state * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(state >> 8) / 8388608.0 - 1.0) * 0.01;
        const double tone = 0.3 * std::sin(2.0 * std::numbers::pi * frequency * t) +
                            0.1 * std::sin(2.0 * std::numbers::pi * 1700.0 * t);
        samples[i * channels] = static_cast<float>(tone + hiss);
        samples[i * channels + 1] = static_cast<float>(0.5 * tone - hiss);
    }
    return samples;
}

// Reads every chunk until the recording's list of listeners is gone.
class Listener {
public:
    explicit Listener(LiveAudioSubscriberList& list)
        : receiver_(channel_bounded_1024(list)), thread_([this] { run(); }) {}
    ~Listener() { join(); }
    // Waits until the channel ended.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t samples() const { return samples_.load(); }

private:
    void run() {
        while (auto chunk = receiver_.receive()) {
            double sum = 0;
            for (float s : chunk->samples) sum += s;
            benchmark::DoNotOptimize(sum);
            samples_ += chunk->samples.size();
        }
    }
    LiveAudioReceiver receiver_;
    std::atomic<std::uint64_t> samples_{0};
    std::thread thread_;
};

void BM_TwoHourMeetingMemory(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "norv-memory-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path folder = pattern;
    const auto env = brund::Env::for_test().with_log_sink([](const brund::LogEvent&) {});
    const auto me_input = input_second(220.0);
    const auto others_input = input_second(330.0);

    for (auto _ : state) {
        double first_minute = 0;
        double end = 0;
        std::uint64_t listened = 0;
        const auto began = std::chrono::steady_clock::now();
        {
            auto meter = std::make_shared<LevelMeter>();
            auto live = std::make_shared<LiveAudioSubscriberList>();
            std::vector<TrackWriter> writers;
            for (auto [kind, name] :
                 {std::pair{TrackKind::Me, "me.wav"}, std::pair{TrackKind::Others, "others.wav"}}) {
                auto wav = WavTrackWriter::create(folder / name, track_sample_rate);
                if (!wav) {
                    state.SkipWithError("cannot create a track file");
                    return;
                }
                writers.emplace_back(env, std::move(*wav), kind, GapFill::On, meter,
                                     std::make_shared<TrackState>(), live);
            }
            std::vector<std::unique_ptr<Listener>> listeners;
            for (int i = 0; i < 2; ++i) listeners.push_back(std::make_unique<Listener>(*live));

            for (std::size_t n = 0; n < buffers_in_two_hours; ++n) {
                const std::size_t offset = (n % 50) * frames_per_buffer * channels;
                const double start = static_cast<double>(n) / 50.0;
                for (std::size_t t = 0; t < writers.size(); ++t) {
                    const auto& input = t == 0 ? me_input : others_input;
                    CaptureBuffer buffer;
                    buffer.start = start;
                    buffer.samples =
                        std::span<const float>(input).subspan(offset, frames_per_buffer * channels);
                    buffer.channels = channels;
                    buffer.rate = rate;
                    writers[t].push_buffer(buffer);
                }
                if (n + 1 == buffers_per_minute) first_minute = resident_megabytes();
            }
            end = resident_megabytes();
            for (auto& writer : writers) (void)std::move(writer).finish();
            writers.clear();
            live.reset();  // the listeners see the end of their channels
            for (const auto& listener : listeners) {
                listener->join();
                listened += listener->samples();
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.counters["rss_first_minute_mb"] = first_minute;
        state.counters["rss_end_mb"] = end;
        state.counters["growth_mb"] = end - first_minute;
        state.counters["realtime"] = 2.0 * 7200.0 / seconds;
        state.counters["listened_samples"] = static_cast<double>(listened);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_TwoHourMeetingMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

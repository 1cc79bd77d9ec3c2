// The capture path, per second of 48 kHz stereo input in 20 ms buffers
// (what the sound server delivers).
//
// BM_RecordingBesideParec records a meeting (both tracks, the libpulse record
// streams and the output watch included) from a private PulseAudio server
// the benchmark starts, while two `parec` clients read the same two sources
// with the same 20 ms fragments; it reports the CPU share of one core that
// each side spent over the same seconds, and their ratio.
// NORV_BENCH_SECONDS sets the length of one measurement (default 20).
//
// The others measure TrackWriter::push_buffer as a capture thread calls it
// (meter, downmix, conversion to 16 kHz, 16-bit samples appended to a WAV
// file in a temporary folder, live audio with nobody listening), and beside
// it each of its steps alone on the same input. "realtime" is seconds of
// audio handled per second of one core: how many times faster than real
// time one track runs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "brund-audio-resample/resampler.h"
#include "norv-audio/level_meter.h"
#include "norv-audio/live_audio.h"
#include "norv-audio/meeting_recorder.h"
#include "norv-audio/track.h"
#include "norv-audio/wav.h"
#include "pulse_daemon.h"

namespace {

using namespace norv;
using norv::test::PulseDaemon;

constexpr std::uint32_t rate = 48000;
constexpr std::size_t channels = 2;
constexpr std::size_t frames = rate / 50;  // 20 ms
constexpr std::size_t buffers_per_second = 50;

// One second of speech-like stereo input: two tones and a little noise,
// the right channel a little quieter.
const std::vector<float>& stereo_second() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(rate * channels);
        std::uint32_t state = 1;
        for (std::size_t i = 0; i < rate; ++i) {
            const double t = static_cast<double>(i) / rate;
            state = state * 1664525u + 1013904223u;
            const double hiss = (static_cast<double>(state >> 8) / 8388608.0 - 1.0) * 0.01;
            const double value = 0.3 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                 0.2 * std::sin(2.0 * std::numbers::pi * 1700.0 * t);
            out[i * 2] = static_cast<float>(value + hiss);
            out[i * 2 + 1] = static_cast<float>(0.8 * value - hiss);
        }
        return out;
    }();
    return samples;
}

std::span<const float> buffer(std::size_t index) {
    return std::span(stereo_second()).subspan(index * frames * channels, frames * channels);
}

// A folder of its own under the temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "norv-capture-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void report_seconds(benchmark::State& state) {
    const auto seconds = static_cast<double>(state.iterations());
    state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<std::int64_t>(seconds * rate * channels));
}

// The whole path of one track.
void BM_TrackPushBuffer(benchmark::State& state) {
    TempFolder folder;
    auto wav = WavTrackWriter::create(folder.path() / "others.wav", track_sample_rate);
    if (!wav) {
        state.SkipWithError("cannot create the track file");
        return;
    }
    // The first-buffer line goes nowhere.
    const brund::Env env = brund::Env::for_test().with_log_sink([](const brund::LogEvent&) {});
    std::optional<TrackWriter> writer;
    writer.emplace(env, std::move(*wav), TrackKind::Others, GapFill::On, std::make_shared<LevelMeter>(),
                   std::make_shared<TrackState>(), std::make_shared<LiveAudioSubscriberList>());
    double start = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < buffers_per_second; ++i) {
            writer->push_buffer(CaptureBuffer{start, buffer(i), channels, rate});
            start += static_cast<double>(frames) / rate;
        }
    }
    benchmark::DoNotOptimize(std::move(*writer).finish().samples_written);
    report_seconds(state);
}
BENCHMARK(BM_TrackPushBuffer)->Unit(benchmark::kMillisecond);

// `seconds` of a sine at 48 kHz on `count` channels, for the players.
std::vector<float> tone(double frequency, int seconds, std::size_t count) {
    std::vector<float> out(static_cast<std::size_t>(seconds) * rate * count);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i / count) / rate;
        out[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * frequency * t));
    }
    return out;
}

// CPU time in nanoseconds that the threads of process `pid` have run so far
// (the scheduler's own count, finer than clock ticks). Threads must live
// through a measurement for their time to count.
std::uint64_t cpu_nanoseconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::uint64_t total = 0;
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
        std::uint64_t ran = 0;
        if (schedstat >> ran) total += ran;
    }
    ::closedir(folder);
    return total;
}

// One meeting recording of the server's default output and a microphone
// at 48 kHz mono (a null sink's monitor remapped as an ordinary source, so
// the server clocks it), with a tone playing into both, beside two parec
// clients on the same sources.
void BM_RecordingBesideParec(benchmark::State& state) {
    using namespace std::chrono_literals;
    const char* seconds_text = std::getenv("NORV_BENCH_SECONDS");
    const int seconds = seconds_text ? std::max(1, std::atoi(seconds_text)) : 20;
    auto daemon = norv::test::PulseDaemon::start({.with_microphone = false});
    if (!daemon) {
        state.SkipWithError(daemon.error().c_str());
        return;
    }
    auto& server = **daemon;
    const std::string voice = "norv_bench_voice";
    const std::string microphone = "norv_bench_mic";
    if (!server.load_module({"module-null-sink", "sink_name=" + voice, "rate=48000", "channels=1"}) ||
        !server.load_module({"module-remap-source", "master=" + voice + ".monitor",
                             "source_name=" + microphone, "channels=1"})) {
        state.SkipWithError("cannot make the microphone");
        return;
    }
    const auto others_tone = tone(440.0, seconds + 10, 2);
    const auto voice_tone = tone(220.0, seconds + 10, 1);
    TempFolder folder;
    const brund::Env env = brund::Env::for_test().with_log_sink([](const brund::LogEvent&) {});
    double norv_percent = 0;
    double parec_percent = 0;
    for (auto _ : state) {
        auto others_player = server.play(others_tone, rate, 2);
        auto voice_player = server.play(voice_tone, rate, 1, voice);
        std::vector<brund::Child> readers;
        for (const auto& [device, count] :
             {std::pair{std::string(PulseDaemon::sink_monitor), 2}, std::pair{microphone, 1}}) {
            auto reader = server.record(device, rate, count, 20);
            if (reader) readers.push_back(std::move(*reader));
        }
        RecorderOptions options;
        options.audio_server = server.server();
        options.preferred_microphone = microphone;
        const auto recording = folder.path() / ("meeting-" + std::to_string(state.iterations()));
        std::filesystem::create_directories(recording);
        auto recorder = meeting_recorder_start(env, recording, std::move(options));
        if (!others_player || !voice_player || readers.size() != 2 || !recorder) {
            state.SkipWithError("cannot start the players, the readers or the recorder");
            return;
        }
        // Both sides settle before the measurement starts.
        std::this_thread::sleep_for(2s);
        auto parec_ns = [&] {
            std::uint64_t total = 0;
            for (const auto& reader : readers) total += cpu_nanoseconds(reader.pid());
            return total;
        };
        const std::uint64_t norv_start = cpu_nanoseconds(::getpid());
        const std::uint64_t parec_start = parec_ns();
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall_ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
        norv_percent = 100.0 * static_cast<double>(cpu_nanoseconds(::getpid()) - norv_start) / wall_ns;
        parec_percent = 100.0 * static_cast<double>(parec_ns() - parec_start) / wall_ns;
        benchmark::DoNotOptimize(recorder->stop().has_value());
        std::filesystem::remove_all(recording);
    }
    state.counters["norv_cpu_percent"] = norv_percent;
    state.counters["parec_cpu_percent"] = parec_percent;
    state.counters["ratio"] = parec_percent > 0 ? norv_percent / parec_percent : 0;
}
BENCHMARK(BM_RecordingBesideParec)->Unit(benchmark::kSecond)->Iterations(1);

// The converter alone, on the downmixed input; per_tap 1 interpolates every
// tap's weight again instead of reading the tabulated phase.
void BM_ResamplerAlone(benchmark::State& state) {
    std::vector<std::vector<float>> mono;
    DownmixState downmix;
    for (std::size_t i = 0; i < buffers_per_second; ++i) mono.push_back(downmix.to_mono(buffer(i), channels));
    const auto weights =
        state.range(0) != 0 ? brund::audio::Weights::PerTap : brund::audio::Weights::PerPhase;
    brund::audio::Resampler converter(rate, track_sample_rate, weights);
    for (auto _ : state) {
        for (const auto& block : mono) {
            std::vector<float> out = converter.process(block);
            benchmark::DoNotOptimize(out.data());
        }
    }
    report_seconds(state);
}
BENCHMARK(BM_ResamplerAlone)->ArgName("per_tap")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The other steps, each alone.
void BM_Downmix(benchmark::State& state) {
    DownmixState downmix;
    for (auto _ : state) {
        for (std::size_t i = 0; i < buffers_per_second; ++i) {
            std::vector<float> out = downmix.to_mono(buffer(i), channels);
            benchmark::DoNotOptimize(out.data());
        }
    }
    report_seconds(state);
}
BENCHMARK(BM_Downmix)->Unit(benchmark::kMicrosecond);

void BM_Meter(benchmark::State& state) {
    LevelMeter meter;
    for (auto _ : state) {
        for (std::size_t i = 0; i < buffers_per_second; ++i) {
            meter.update(std::nullopt, loudest_channel_rms(buffer(i), channels));
        }
    }
    report_seconds(state);
}
BENCHMARK(BM_Meter)->Unit(benchmark::kMicrosecond);

// 16000 samples a second in blocks of 320, converted to 16 bits and appended.
void BM_WavWrite(benchmark::State& state) {
    TempFolder folder;
    auto wav = WavTrackWriter::create(folder.path() / "track.wav", track_sample_rate);
    if (!wav) {
        state.SkipWithError("cannot create the track file");
        return;
    }
    const std::vector<float> block(320, 0.25f);
    for (auto _ : state) {
        for (std::size_t i = 0; i < buffers_per_second; ++i)
            benchmark::DoNotOptimize(wav->write(block).has_value());
    }
    (void)wav->finalize();
    report_seconds(state);
}
BENCHMARK(BM_WavWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

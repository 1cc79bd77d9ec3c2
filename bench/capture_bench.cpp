// The capture path of one track, per second of 48 kHz stereo input in 20 ms
// buffers (what the sound server delivers): TrackWriter::push_buffer as a capture
// thread calls it (meter, downmix, conversion to 16 kHz, 16-bit samples
// appended to a WAV file in a temporary folder, live audio with nobody
// listening), and beside it each of its steps alone on the same input.
// "realtime" is seconds of audio handled per second of one core: how many
// times faster than real time one track runs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brund-audio-resample/resampler.h"
#include "norv-audio/level_meter.h"
#include "norv-audio/live_audio.h"
#include "norv-audio/track.h"
#include "norv-audio/wav.h"

namespace {

using namespace norv;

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
                   std::make_shared<TrackState>(), std::make_shared<LiveSubscribers>());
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

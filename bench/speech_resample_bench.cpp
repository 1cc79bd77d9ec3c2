// The speech engines' resampler bringing a track to 16 kHz: 10 s of mono
// input at the two common device rates, at 11025 Hz (a ratio with 640
// tabulated phases) and at the odd rate 22051 Hz, whose 16000 phases are too
// many for a table, so every tap's weight is computed. Whole (resample_sinc)
// and fed in 20 ms pieces (SincResampler). items_per_second counts input
// samples per second on one core; realtime is that divided by the input rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "norv-asr/speech_resample.h"

namespace {

// Speech-like input: two tones and a little noise.
std::vector<float> input_signal(std::uint32_t rate) {
    std::vector<float> samples(10 * static_cast<std::size_t>(rate));
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        state = state * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(state >> 8) / 8388608.0 - 1.0) * 0.01;
        samples[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                        0.2 * std::sin(2.0 * std::numbers::pi * 1700.0 * t) + hiss);
    }
    return samples;
}

void count(benchmark::State& state, std::size_t samples_per_iteration, std::uint32_t rate) {
    const auto samples = static_cast<double>(state.iterations()) * static_cast<double>(samples_per_iteration);
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["realtime"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
}

// Argument: input rate.
void BM_ResampleSincWhole(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const std::vector<float> input = input_signal(rate);
    for (auto _ : state) {
        std::vector<float> out = norv::resample_sinc(input, rate, 16000);
        benchmark::DoNotOptimize(out.data());
    }
    count(state, input.size(), rate);
}
BENCHMARK(BM_ResampleSincWhole)->ArgName("rate")->Arg(44100)->Arg(48000)->Arg(11025)->Arg(22051);

// Argument: input rate. The whole input in 20 ms pieces, then the end.
void BM_ResampleSincPieces(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const std::vector<float> input = input_signal(rate);
    const std::size_t piece = rate / 50;
    std::vector<float> out;
    for (auto _ : state) {
        norv::SincResampler resampler(rate, 16000);
        out.clear();
        for (std::size_t at = 0; at < input.size(); at += piece) {
            resampler.push(std::span(input).subspan(at, std::min(piece, input.size() - at)), out);
        }
        resampler.finish(out);
        benchmark::DoNotOptimize(out.data());
    }
    count(state, input.size(), rate);
}
BENCHMARK(BM_ResampleSincPieces)->ArgName("rate")->Arg(44100)->Arg(48000)->Arg(11025)->Arg(22051);

}  // namespace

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
#include "speech_signal.h"

namespace {

using bench::speech_like_signal;

void count(benchmark::State& state, std::size_t samples_per_iteration, std::uint32_t rate) {
    const auto samples = static_cast<double>(state.iterations()) * static_cast<double>(samples_per_iteration);
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["realtime"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
}

// Argument: input rate.
void BM_ResampleSincWhole(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const std::vector<float> input = speech_like_signal(rate);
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
    const std::vector<float> input = speech_like_signal(rate);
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

// The sample-rate converter on one capture thread: mono input at the two
// common device rates converted to 16 kHz, in 20 ms blocks (what a sound
// server delivers) and in 1 s blocks. items_per_second counts input samples
// per second on one core; realtime is that divided by the input rate, the
// number of live streams one core could keep up with. per_tap 1 interpolates
// every tap's weight again instead of reading the tabulated phases, to set
// the two beside each other in one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "brund-audio-resample/resampler.h"
#include "speech_signal.h"

namespace {

using brund::audio::Resampler;
using brund::audio::Weights;

Weights weights_arg(std::int64_t per_tap) {
    return per_tap != 0 ? Weights::PerTap : Weights::PerPhase;
}

using bench::speech_like_signal;

// Arguments: input rate, block length in milliseconds, per_tap.
void BM_Resample(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto block = static_cast<std::size_t>(rate * state.range(1) / 1000);
    const std::vector<float> input = speech_like_signal(rate);
    Resampler converter(rate, 16000, weights_arg(state.range(2)));
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + block > input.size()) at = 0;
        std::vector<float> out = converter.process(std::span(input).subspan(at, block));
        benchmark::DoNotOptimize(out.data());
        at += block;
    }
    const auto samples = static_cast<double>(state.iterations()) * static_cast<double>(block);
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["realtime"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample)
    ->ArgNames({"rate", "block_ms", "per_tap"})
    ->Args({48000, 20, 1})
    ->Args({48000, 20, 0})
    ->Args({48000, 1000, 1})
    ->Args({48000, 1000, 0})
    ->Args({44100, 20, 1})
    ->Args({44100, 20, 0})
    ->Args({44100, 1000, 1})
    ->Args({44100, 1000, 0});

// Building a converter, which tabulates its filter once (and, unless per_tap,
// the weights of its phases).
void BM_ResamplerNew(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        Resampler converter(rate, 16000, weights_arg(state.range(1)));
        benchmark::DoNotOptimize(converter.table().data());
    }
}
BENCHMARK(BM_ResamplerNew)
    ->ArgNames({"rate", "per_tap"})
    ->Args({48000, 1})
    ->Args({48000, 0})
    ->Args({44100, 1})
    ->Args({44100, 0});

}  // namespace

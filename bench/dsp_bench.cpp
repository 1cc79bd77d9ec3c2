// Echo cancellation and noise suppression over an hour of 16 kHz audio on
// one thread, each beside the bare transforms it runs on the same data, so
// that the overhead of the filters around their transforms shows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "norv-asr/complex_dft.h"
#include "norv-asr/echo_cancel.h"
#include "norv-asr/noise_suppress.h"

namespace {

constexpr double rate = 16000.0;
constexpr std::size_t hour = 16000 * 3600;

// Far-end noise in bursts of speech length, and a microphone with its echo
// 30 ms later plus local noise.
struct Tracks {
    std::vector<float> reference;
    std::vector<float> mic;
};

const Tracks& tracks() {
    static const Tracks t = [] {
        Tracks made{std::vector<float>(hour), std::vector<float>(hour)};
        std::mt19937 random(1);
        std::normal_distribution<float> value(0.0f, 1.0f);
        for (std::size_t i = 0; i < hour; ++i) {
            const bool on = (i / 24000) % 4 != 3;  // 1.5 s pieces, every fourth quiet
            made.reference[i] = on ? 0.15f * value(random) : 0.0f;
        }
        for (std::size_t i = 0; i < hour; ++i)
            made.mic[i] = 0.5f * (i >= 480 ? made.reference[i - 480] : 0.0f) + 0.01f * value(random);
        return made;
    }();
    return t;
}

void report(benchmark::State& state) {
    state.counters["audio_s"] = static_cast<double>(hour) / rate;
    state.counters["rtf"] =
        benchmark::Counter(static_cast<double>(hour) / rate,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EchoCancel(benchmark::State& state) {
    const Tracks& t = tracks();
    for (auto _ : state) {
        auto result = norv::echo_cancel_tracks(t.mic, t.reference, 0, 0.4f, 750);
        benchmark::DoNotOptimize(result);
    }
    report(state);
}

// The canceller's transforms alone: per 128-sample block a forward and an
// inverse for the echo, a forward for the error, an inverse for the
// post-filter and an inverse and a forward per partition, all of size 256
// over frames of the same data.
void BM_EchoCancelTransformsOnly(benchmark::State& state) {
    const Tracks& t = tracks();
    auto dft = *norv::complex_dft_new(256);
    std::vector<float> zero(256, 0.0f), re(256), im(256), out_re(256), out_im(256);
    const norv::FdaecConfig config;
    for (auto _ : state) {
        for (std::size_t h = 0; h + 256 <= hour; h += 128) {
            const std::span<const float> frame(t.mic.data() + h, 256);
            norv::complex_dft_forward(dft, std::span<const float>(t.reference.data() + h, 256), zero, re, im);
            norv::complex_dft_inverse(dft, re, im, out_re, out_im);
            norv::complex_dft_forward(dft, frame, zero, re, im);
            norv::complex_dft_inverse(dft, re, im, out_re, out_im);
            for (std::size_t p = 0; p < config.partitions; ++p) {
                norv::complex_dft_inverse(dft, re, im, out_re, out_im);
                norv::complex_dft_forward(dft, out_re, out_im, re, im);
            }
            benchmark::DoNotOptimize(re.data());
        }
    }
    report(state);
}

void BM_NoiseSuppress(benchmark::State& state) {
    const Tracks& t = tracks();
    const norv::NoiseSuppressorConfig config;
    for (auto _ : state) {
        auto result = norv::noise_suppress_track(t.mic, config);
        benchmark::DoNotOptimize(result.data());
    }
    report(state);
}

// The suppressor's transforms alone: a forward and an inverse of size 512
// per hop of 256.
void BM_NoiseSuppressTransformsOnly(benchmark::State& state) {
    const Tracks& t = tracks();
    auto dft = *norv::complex_dft_new(512);
    std::vector<float> zero(512, 0.0f), re(512), im(512), out_re(512), out_im(512);
    for (auto _ : state) {
        for (std::size_t h = 0; h + 512 <= hour; h += 256) {
            norv::complex_dft_forward(dft, std::span<const float>(t.mic.data() + h, 512), zero, re, im);
            norv::complex_dft_inverse(dft, re, im, out_re, out_im);
            benchmark::DoNotOptimize(out_re.data());
        }
    }
    report(state);
}

}  // namespace

BENCHMARK(BM_EchoCancel)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_EchoCancelTransformsOnly)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_NoiseSuppress)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_NoiseSuppressTransformsOnly)->Unit(benchmark::kSecond)->Iterations(1);

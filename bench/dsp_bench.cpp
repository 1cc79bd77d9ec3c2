// Echo cancellation and noise suppression over an hour of 16 kHz audio on
// one thread, each beside its floor: the FFTW transforms the filter needs,
// as many and of the same sizes, on frames of the same tracks, with the
// filter's planner flags. The ratio of the two is the filters' own cost
// around their transforms.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "norv-asr/echo_cancel.h"
#include "norv-asr/noise_suppress.h"
#include "norv-asr/real_dft.h"

namespace {

constexpr double rate = 16000.0;
constexpr std::size_t hour = 16000 * 3600;

// Far-end noise in bursts of speech length, and a microphone with its echo
// 30 ms later plus local noise. On FFTW's alignment, so that the floor's
// transforms run on frames of the tracks themselves.
struct Tracks {
    norv::DftSamples reference;
    norv::DftSamples mic;
};

const Tracks& tracks() {
    static const Tracks t = [] {
        Tracks made{norv::DftSamples(hour), norv::DftSamples(hour)};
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

// One real-to-complex and one complex-to-real plan of size n, planned as the
// filters plan theirs.
struct FloorPlans {
    explicit FloorPlans(std::size_t n) : samples(n), spectrum(n / 2 + 1) {
        auto* bins = reinterpret_cast<fftwf_complex*>(spectrum.data());
        forward = fftwf_plan_dft_r2c_1d(static_cast<int>(n), samples.data(), bins, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(n), bins, samples.data(), FFTW_ESTIMATE);
    }
    ~FloorPlans() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
    }
    FloorPlans(const FloorPlans&) = delete;
    FloorPlans& operator=(const FloorPlans&) = delete;

    // A frame of a track to the spectrum, then the spectrum back to samples
    // (which consumes it).
    void round_trip(const float* frame) {
        fftwf_execute_dft_r2c(forward, const_cast<float*>(frame),
                              reinterpret_cast<fftwf_complex*>(spectrum.data()));
        fftwf_execute_dft_c2r(inverse, reinterpret_cast<fftwf_complex*>(spectrum.data()), samples.data());
    }

    norv::DftSamples samples;
    norv::DftSpectrum spectrum;
    fftwf_plan forward;
    fftwf_plan inverse;
};

void BM_EchoCancel(benchmark::State& state) {
    const Tracks& t = tracks();
    for (auto _ : state) {
        auto result = norv::echo_cancel_tracks(t.mic, t.reference, 0, 0.4f, 750);
        benchmark::DoNotOptimize(result);
    }
    report(state);
}

// The canceller's transforms, size 256 per 128-sample block: forward and
// inverse for the echo, forward for the error and inverse for the
// post-filter, and per partition the gradient constraint's inverse and
// forward; 2 + P of each kind.
void BM_EchoCancelFftwFloor(benchmark::State& state) {
    const Tracks& t = tracks();
    FloorPlans plans(256);
    const norv::FdaecConfig config;
    for (auto _ : state) {
        for (std::size_t h = 0; h + 256 <= hour; h += 128) {
            plans.round_trip(t.reference.data() + h);
            plans.round_trip(t.mic.data() + h);
            for (std::size_t p = 0; p < config.partitions; ++p) plans.round_trip(t.mic.data() + h);
            benchmark::DoNotOptimize(plans.samples.data());
        }
    }
    report(state);
}

// In place over a track of its own, as the program runs it; the copy is
// made outside the timing.
void BM_NoiseSuppress(benchmark::State& state) {
    const Tracks& t = tracks();
    const norv::NoiseSuppressorConfig config;
    std::vector<float> samples;
    for (auto _ : state) {
        state.PauseTiming();
        samples.assign(t.mic.begin(), t.mic.end());
        state.ResumeTiming();
        norv::noise_suppress_in_place(samples, config);
        benchmark::DoNotOptimize(samples.data());
    }
    report(state);
}

// The suppressor's transforms: a forward and an inverse of size 512 per hop
// of 256.
void BM_NoiseSuppressFftwFloor(benchmark::State& state) {
    const Tracks& t = tracks();
    FloorPlans plans(512);
    for (auto _ : state) {
        for (std::size_t h = 0; h + 512 <= hour; h += 256) {
            plans.round_trip(t.mic.data() + h);
            benchmark::DoNotOptimize(plans.samples.data());
        }
    }
    report(state);
}

}  // namespace

BENCHMARK(BM_EchoCancel)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_EchoCancelFftwFloor)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_NoiseSuppress)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_NoiseSuppressFftwFloor)->Unit(benchmark::kSecond)->Iterations(1);

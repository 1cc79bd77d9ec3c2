// The Silero voice detector on one thread over a long 16 kHz buffer: one
// spoken sentence (espeak-ng, made once) followed by two seconds of faint
// hiss, repeated to the length asked for. realtime is seconds of audio per
// wall second, the model's load included, as the recorder's filter pays it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <span>
#include <vector>

#include "brund-audio-resample/resampler.h"
#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/silero_vad.h"
#include "norv-audio/wav.h"

namespace {

constexpr std::uint32_t rate = 16'000;
const std::filesystem::path model_path = NORV_BENCH_SILERO_VAD_MODEL;

[[noreturn]] void fail(const char* what) {
    std::cerr << "vad_bench: " << what << '\n';
    std::abort();
}

// One sentence as espeak-ng says it, at 16 kHz mono.
std::vector<float> sentence() {
    const brund::test::TempDir dir;
    const std::filesystem::path wav = dir / "speech.wav";
    const auto spoken = brund::test::run_program(
        {"espeak-ng", "-w", wav.string(),
         "We agreed to move the release to next Thursday, and Anna will write the notes for the customers "
         "before then."},
        {.environment = brund::current_environment()});
    if (!spoken) fail(spoken.error().c_str());

    auto reader = norv::WavReader::open(wav);
    if (!reader || reader->channels() != 1) fail("could not read the spoken sentence");
    auto frames = reader->read_float_frames(reader->frames());
    if (!frames) fail("could not read the spoken sentence");
    if (reader->sample_rate() == rate) return std::move(*frames);
    brund::audio::Resampler converter(reader->sample_rate(), rate);
    std::vector<float> out = converter.process(*frames);
    converter.emit(brund::audio::EmitMode::Final, out);
    return out;
}

// The sentence and two seconds of hiss, over and over, for `seconds`.
std::vector<float> conversation(std::int64_t seconds) {
    const std::vector<float> speech = sentence();
    std::vector<float> pause(2 * rate);
    std::uint32_t state = 1;
    for (float& sample : pause) {
        state = state * 1664525u + 1013904223u;
        sample = (static_cast<float>(state >> 8) / 8388608.0F - 1.0F) * 0.002F;
    }
    const auto total = static_cast<std::size_t>(seconds) * rate;
    std::vector<float> samples;
    samples.reserve(total + speech.size() + pause.size());
    while (samples.size() < total) {
        samples.insert(samples.end(), speech.begin(), speech.end());
        samples.insert(samples.end(), pause.begin(), pause.end());
    }
    samples.resize(total);
    return samples;
}

// Argument: seconds of audio.
void BM_SileroVad(benchmark::State& state) {
    const std::vector<float> samples = conversation(state.range(0));
    std::size_t spans = 0;
    norv::SpeechShutdown gate;
    for (auto _ : state) {
        auto result = norv::silero_vad_run(model_path, samples, norv::vad_filter_params, gate);
        if (!result) {
            state.SkipWithError("the detector failed");
            return;
        }
        spans = result->size();
        benchmark::DoNotOptimize(result->data());
    }
    const double audio = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
    state.counters["realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
    state.counters["spans"] = static_cast<double>(spans);
}
BENCHMARK(BM_SileroVad)
    ->ArgName("seconds")
    ->Arg(60)
    ->Arg(3600)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

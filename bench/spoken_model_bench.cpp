// The Parakeet engine on the spoken test model (tools/test-model) over a
// minute of espeak-ng sentences, word by word with pauses.
//
//   BM_Transcribe/<threads>: parakeet_transcribe, counter rtf = seconds of
//     work per second of audio;
//   BM_PipelineOverhead: the same call against the bare library decode of the
//     chunks it plans (streams made, fed, decoded four at a time, results
//     read), both timed in each iteration; counter overhead = the share of
//     the engine's time spent in planning, assembly and our wrappers (goal at
//     most 5 %).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/chunking.h"
#include "norv-asr/parakeet.h"
#include "sherpa_offline_api.h"
#include "spoken_sentences.h"

namespace {

// Both benchmarks take the same audio from track(), synthesized once per process, and build their
// own recognizer before their loop, so speech synthesis and model loading stay out of the times.
// The recognizer is wrapped as a decoder in a ParakeetEngine for parakeet_transcribe; the overhead
// benchmark also hands it to bare_decode, so both sides run with the same model and thread
// setting. Times are summed by hand around the calls and turned into counters after the loop. An
// error ends the program through fail().
const std::filesystem::path model_path = NORV_BENCH_SPOKEN_MODEL_DIR;
// Samples per second, used to turn a sample count into seconds of audio. bare_decode passes the
// same rate to the library as a literal, so the two must agree.
constexpr double rate = 16000.0;

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "spoken_model_bench: " << what << '\n';
    std::abort();
}

// The four sentences are repeated three times, twelve in all. The temporary folder is needed only
// while they are spoken and goes when the lambda returns; the samples stay until exit, so callers
// may hold the reference.
const std::vector<float>& track() {
    static const std::vector<float> samples = [] {
        const brund::test::TempDir dir;
        const std::vector<std::string> sentences = {
            "please check the numbers in the table again", "the team will share the final report on monday",
            "we should hire two more engineers this year", "call me at five one zero eight three six"};
        std::vector<std::string> minute;
        for (int i = 0; i < 3; ++i) minute.insert(minute.end(), sentences.begin(), sentences.end());
        return norv::test::spoken_sentences(dir, minute, "en-us-nyc+f5").samples;
    }();
    return samples;
}

// Each call loads the model anew, so call it outside the timed loop. The shutdown object is not
// kept here, so nothing in this benchmark triggers it.
norv::OfflineRecognizer recognizer(int threads) {
    auto made =
        norv::parakeet_recognizer_create(model_path, threads, std::make_shared<norv::SpeechShutdown>());
    if (!made) fail(made.error().message());
    return *made;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Transcribe(benchmark::State& state) {
    const std::vector<float>& samples = track();
    const norv::ParakeetEngine engine{nullptr, norv::recognizer_decoder(recognizer(state.range(0))),
                                      brund::Env::for_test()};
    double work = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto segments = norv::parakeet_transcribe(engine, samples, [](float) {});
        // Taken before the error check, so `work` covers the call alone.
        work += seconds_since(start);
        if (!segments) fail(segments.error().message());
        benchmark::DoNotOptimize(segments);
    }
    // For example, 30 s of work over 10 iterations is 3 s each; with 960000 samples, or 60 s of
    // audio, rtf is 0.05. Below 1 is faster than real time.
    state.counters["rtf"] =
        work / static_cast<double>(state.iterations()) / (static_cast<double>(samples.size()) / rate);
}
// Decoding may run on the library's threads, whose CPU time the main thread's clock would miss,
// hence wall time.
BENCHMARK(BM_Transcribe)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library alone on the chunks the engine plans, as the engine batches them.
void bare_decode(const norv::OfflineRecognizer& r, const std::vector<float>& samples,
                 const std::vector<norv::Chunk>& chunks) {
    // Ten chunks go as 0-3, 4-7 and 8-9, the last batch cut by the min below. An empty list
    // decodes nothing.
    for (std::size_t first = 0; first < chunks.size(); first += 4) {
        std::vector<const SherpaOnnxOfflineStream*> streams;
        for (std::size_t i = first; i < std::min(first + 4, chunks.size()); ++i) {
            const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(r.native());
            // A chunk's start and end are sample positions in the whole track, with the end
            // excluded, so the length is their difference.
            SherpaOnnxAcceptWaveformOffline(stream, 16000, samples.data() + chunks[i].start,
                                            static_cast<std::int32_t>(chunks[i].end - chunks[i].start));
            streams.push_back(stream);
        }
        SherpaOnnxDecodeMultipleOfflineStreams(r.native(), streams.data(),
                                               static_cast<std::int32_t>(streams.size()));
        // Results exist only after the batch is decoded. The JSON text and the stream belong to
        // the library and go back through its own calls, the text before its stream.
        for (const SherpaOnnxOfflineStream* stream : streams) {
            const char* json = SherpaOnnxGetOfflineStreamResultAsJson(stream);
            benchmark::DoNotOptimize(json);
            SherpaOnnxDestroyOfflineStreamResultJson(json);
            SherpaOnnxDestroyOfflineStream(stream);
        }
    }
}

void BM_PipelineOverhead(benchmark::State& state) {
    const std::vector<float>& samples = track();
    const norv::OfflineRecognizer r = recognizer(2);
    const norv::ParakeetEngine engine{nullptr, norv::recognizer_decoder(r), brund::Env::for_test()};
    const std::vector<norv::SpeechSpan> spans = norv::energy_speech_spans(samples);
    // Planned once, outside the timing, so the cost of planning falls on the engine's side alone.
    // The limits must give the chunks parakeet_transcribe plans itself; otherwise the two sides
    // decode different pieces and the overhead means nothing.
    const std::vector<norv::Chunk> chunks = norv::chunk_at_silence(samples, spans, {30000, 1200, 250});
    double pipeline = 0;
    double bare = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto segments = norv::parakeet_transcribe(engine, samples, [](float) {});
        pipeline += seconds_since(start);
        if (!segments) fail(segments.error().message());
        // The clock restarts after the error check, which therefore counts for neither side.
        // Timing both in one iteration lets a change in the machine's load touch both sums.
        start = std::chrono::steady_clock::now();
        bare_decode(r, samples, chunks);
        bare += seconds_since(start);
    }
    state.counters["chunks"] = static_cast<double>(chunks.size());
    // With 10.0 s for the engine and 9.6 s bare, this is 0.04, inside the 5 % goal. Noise can make
    // it slightly negative when the bare side happens to be slower.
    state.counters["overhead"] = (pipeline - bare) / pipeline;
}
// The reported time is that of both sides together, so read the counter instead. At least five
// seconds of running steadies the small difference between two large sums.
BENCHMARK(BM_PipelineOverhead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

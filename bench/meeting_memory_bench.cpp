// Peak memory of the transcription step on a two-hour meeting: two quiet
// 16 kHz tracks (so both are levelled into new buffers), stand-in engines
// answering a segment with word timings every 5 s, a detector and a diarizer
// that read the tracks without copying them. Counters: inputs_mb (the two
// tracks), peak_mb (the process's peak resident memory, from getrusage; both in MiB) and
// seconds. The step may hold one levelled copy beside the inputs, so the
// peak must stay near 1.5 times the inputs. Run it in a Release build.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "brund-test/runtime.h"
#include "norv-asr/meeting_transcription.h"

namespace {

using namespace norv;

constexpr std::size_t rate = 16000;
constexpr std::int64_t meeting_ms = 2 * 60 * 60 * 1000;
constexpr std::int64_t segment_every_ms = 5000;

double peak_megabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

TrackSamples quiet_track(double frequency) {
    auto samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(meeting_ms / 1000) * rate);
    for (std::size_t i = 0; i < samples->size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        (*samples)[i] = static_cast<float>(0.05 * std::sin(2.0 * std::numbers::pi * frequency * t));
    }
    return samples;
}

// Ten words over the first 4 s of every 5 s, from `offset_ms`.
std::vector<EngineSegment> segments_every_five_seconds(std::int64_t offset_ms, const std::string& word) {
    std::vector<EngineSegment> segments;
    for (std::int64_t start = offset_ms; start + 4000 <= meeting_ms; start += segment_every_ms) {
        EngineSegment segment{start, start + 4000, {}, 0.9F, std::vector<EngineWord>{}, std::nullopt};
        for (int i = 0; i < 10; ++i) {
            const std::string text = word + std::to_string(i);
            if (i > 0) segment.text += ' ';
            segment.text += text;
            segment.words->push_back({text, start + i * 400, start + i * 400 + 380, 0.9F});
        }
        segments.push_back(std::move(segment));
    }
    return segments;
}

class StandInEngine final : public TranscriptionEngine {
public:
    AsrTask<EngineTranscript> transcribe_with_progress(Samples, std::optional<std::string>,
                                                       Progress progress) override {
        const bool first = calls_++ == 0;
        progress(1.0F);
        co_return EngineTranscript{segments_every_five_seconds(first ? 0 : 2500, first ? "mine" : "theirs"),
                                   "en"};
    }

private:
    int calls_ = 0;
};

class StandInVad final : public VoiceActivityDetector {
public:
    brund::Task<std::vector<SpeechSpan>> vad_detect(Samples samples) override {
        std::vector<SpeechSpan> spans;
        const auto length_ms = static_cast<std::int64_t>(samples->size() / rate * 1000);
        for (std::int64_t start = 0; start < length_ms; start += 2500) spans.push_back({start, start + 2000});
        co_return spans;
    }
};

class StandInDiarizer final : public SpeakerDiarizer {
public:
    AsrTask<Diarization> diarize(SampleBuffer samples) override {
        Diarization result;
        const auto length_ms = static_cast<std::int64_t>(samples->size() / rate * 1000);
        for (std::int64_t start = 0; start < length_ms; start += segment_every_ms) {
            result.turns.push_back(
                {start, start + segment_every_ms, static_cast<std::uint64_t>(start / 60000 % 3)});
        }
        for (std::uint64_t s = 0; s < 3; ++s)
            result.speakers.push_back({"spk_" + std::to_string(s), {1.0F}, s});
        co_return result;
    }
    AsrTask<std::vector<SpeakerEmbedding>> embed_spans(SampleBuffer, std::vector<SpeakerTurn>) override {
        co_return std::vector<SpeakerEmbedding>{};
    }
};

void BM_TwoHourMeetingPeakMemory(benchmark::State& state) {
    auto runtime = brund::test::start_runtime(2, 2);
    SpeechShutdown gate;
    for (auto _ : state) {
        const auto mic = quiet_track(220.0);
        const auto system = quiet_track(330.0);
        PipelineSetup setup{std::make_shared<StandInDiarizer>(),
                            std::make_shared<StandInVad>(),
                            std::make_shared<StandInEngine>(),
                            true,
                            true,
                            {}};
        const auto started = std::chrono::steady_clock::now();
        const auto out = runtime->block_on(
            transcribe_and_diarize(std::nullopt, setup, mic, system, 1, {}, 120, PhaseSink(), gate));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        if (!out) {
            state.SkipWithError(out.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(out->segments.size());
        state.counters["inputs_mb"] =
            static_cast<double>((mic->size() + system->size()) * sizeof(float)) / (1024.0 * 1024.0);
        state.counters["peak_mb"] = peak_megabytes();
        state.counters["seconds"] = took.count();
        state.counters["segments"] = static_cast<double>(out->segments.size());
    }
}
BENCHMARK(BM_TwoHourMeetingPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

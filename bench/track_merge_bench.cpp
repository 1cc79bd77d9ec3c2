// The transcript side of a long two-track meeting: 10,000 segments with word
// timings per track, about a third of the microphone's repeating the other
// side. Measures the echo removal between the tracks and the clean-up chain
// every transcription path runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norv-asr/segments.h"
#include "norv-asr/speaker_labels.h"
#include "norv-asr/track_merge.h"

namespace {

constexpr std::size_t segment_count = 10000;
constexpr std::int64_t segment_step_ms = 3000;  // a 8 h 20 min meeting
constexpr std::size_t words_per_segment = 8;

// A small deterministic generator: the same meeting on every run.
struct Lcg {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint64_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    }
};

std::vector<std::string> vocabulary() {
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) words.push_back("word" + std::to_string(i));
    return words;
}

norv::EngineSegment timed_segment(std::int64_t start, const std::vector<std::string>& texts,
                                  std::optional<float> confidence) {
    norv::EngineSegment segment;
    segment.start_ms = start;
    segment.confidence = confidence;
    std::vector<norv::EngineWord> words;
    std::int64_t at = start;
    for (std::string const& text : texts) {
        if (!segment.text.empty()) segment.text.push_back(' ');
        segment.text += text;
        words.push_back({text, at, at + 250, confidence});
        at += 300;
    }
    segment.end_ms = at;
    segment.words = std::move(words);
    return segment;
}

struct Meeting {
    std::vector<norv::EngineSegment> microphone;
    std::vector<norv::EngineSegment> others;
    std::vector<std::optional<float>> margins;
    std::vector<norv::SpeechSpan> speech;
    std::vector<norv::SpeakerTurn> turns;
};

const Meeting& meeting() {
    static Meeting const made = [] {
        Meeting m;
        Lcg random;
        std::vector<std::string> const words = vocabulary();
        auto const pick = [&] {
            std::vector<std::string> texts;
            for (std::size_t w = 0; w < words_per_segment; ++w)
                texts.push_back(words[random.next() % words.size()]);
            return texts;
        };
        for (std::size_t i = 0; i < segment_count; ++i) {
            auto const start = static_cast<std::int64_t>(i) * segment_step_ms;
            std::vector<std::string> const other_text = pick();
            m.others.push_back(timed_segment(start + 100, other_text, 0.9F));
            std::uint64_t const kind = random.next() % 3;
            // A third of the microphone repeats the other side, some of it
            // only in part; the rest is the local speaker, some of it short.
            std::vector<std::string> mic_text = kind == 0 ? other_text : pick();
            if (kind == 0 && random.next() % 2 == 0) mic_text.resize(3);
            m.microphone.push_back(
                timed_segment(start + 1500, mic_text, 0.2F + 0.1F * static_cast<float>(kind)));
            m.margins.push_back(kind == 0 ? std::optional<float>(-12.0F) : std::optional<float>(4.0F));
            m.speech.push_back({start + 1400, start + 2900});
            m.turns.push_back({start, start + 2000, i % 4});
        }
        return m;
    }();
    return made;
}

void BM_MergeTrackTranscripts(benchmark::State& state) {
    Meeting const& m = meeting();
    norv::MergeParams const params;
    for (auto _ : state) {
        auto merged = norv::merge_track_transcripts(m.microphone, m.others, m.margins, params);
        benchmark::DoNotOptimize(merged);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * segment_count));
}
BENCHMARK(BM_MergeTrackTranscripts)->Unit(benchmark::kMillisecond);

// drop_repeated_low_confidence, filter_by_speech_spans, clean_segments on
// the microphone, then both tracks ordered into transcript records.
void BM_CleanUpChain(benchmark::State& state) {
    Meeting const& m = meeting();
    for (auto _ : state) {
        auto kept = norv::drop_repeated_low_confidence(m.microphone, 600, 0.3F);
        kept = norv::filter_by_speech_spans(kept, m.speech, 0.3);
        kept = norv::clean_segments(kept, 250);
        auto records = norv::sort_segments_with_offset(kept, m.others, 1);
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * segment_count));
}
BENCHMARK(BM_CleanUpChain)->Unit(benchmark::kMillisecond);

// The labelling of the other side by speaker turns; `range(0)` turns.
void BM_AlignSegmentsToTurns(benchmark::State& state) {
    Meeting const& m = meeting();
    std::vector<norv::SpeakerTurn> const turns(m.turns.begin(), m.turns.begin() + state.range(0));
    for (auto _ : state) {
        auto labelled = norv::align_segments_to_turns(m.others, turns);
        benchmark::DoNotOptimize(labelled);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * segment_count));
}
BENCHMARK(BM_AlignSegmentsToTurns)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

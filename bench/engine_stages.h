// The stages a two-track meeting goes through, called directly one after the
// other and each timed: the reference the whole-program benchmarks measure
// themselves against.
#pragma once

#include <benchmark/benchmark.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_test_state.h"
#include "norv-ai/summary_answer.h"
#include "norv-app/processing/transcription.h"
#include "norv-app/state/ai_services.h"
#include "norv-asr/diarizer.h"
#include "norv-asr/echo_cancel.h"
#include "norv-asr/engine.h"
#include "norv-asr/noise_suppress.h"
#include "norv-core/templates.h"
#include "processing_bench_support.h"

namespace norv::bench {

// Runs the audio and summary stages by direct calls and keeps the wall time of each in a
// StageSeconds owned by the caller. audio_stages turns two track files into samples, cleans the
// microphone's and returns both transcripts; summary_stage takes finished segments, flattens them
// with transcript_text and asks the backend for a summary. Each writes only its own fields, so one
// StageSeconds can pass through both before count_stages publishes it as benchmark counters.
struct StageSeconds {
    double read = 0;
    double echo = 0;
    double noise = 0;
    double transcribe = 0;
    double diarize = 0;
    double summarize = 0;
    // No function here sets this; it stays 0 and adds nothing to the sum unless the caller fills
    // it.
    double storage = 0;
    // Adds the fields by hand, so a new stage must be added here and in count_stages, or the total
    // falls short.
    double sum() const { return read + echo + noise + transcribe + diarize + summarize + storage; }
};

// Each side keeps its own result or error, so one track can fail while the other's transcript is
// still usable.
struct HeardTracks {
    std::expected<EngineTranscript, AsrError> mine;
    std::expected<EngineTranscript, AsrError> theirs;
};

// Both tracks read, the microphone's cleaned of the other side's echo and of
// noise, both transcribed and the other side separated.
inline HeardTracks audio_stages(brund::Runtime& runtime, TranscriptionEngine& engine,
                                SpeakerDiarizer& diarizer, const std::filesystem::path& mine,
                                const std::filesystem::path& theirs, const SpeechShutdown& shutdown,
                                StageSeconds& seconds) {
    auto at = Clock::now();
    auto mic = *read_track_16k(mine, shutdown);
    // Shared and const because the same samples serve as echo reference, as transcription input
    // and as diarizer input, without a copy for each.
    auto system = std::make_shared<const std::vector<float>>(*read_track_16k(theirs, shutdown));
    seconds.read = seconds_since(at);
    at = Clock::now();
    (void)echo_cancel_in_place(mic, *system, 1.0F, 0, 0.4F, 750);
    seconds.echo = seconds_since(at);
    at = Clock::now();
    // Works on what the echo canceller left in mic, since both rewrite it in place; swapping the
    // two would change the samples that get transcribed.
    noise_suppress_in_place(mic, NoiseSuppressorConfig{512, 16, 6, 0.18F, 1.4F, 0.6F});
    seconds.noise = seconds_since(at);

    at = Clock::now();
    // Takes over mic's buffer without copying the samples, so mic must not be read after this
    // line.
    const auto cleaned = std::make_shared<const std::vector<float>>(std::move(mic));
    // Braces evaluate left to right and block_on waits for each result, so the tracks run one
    // after the other and the time below is the sum of both.
    HeardTracks heard{runtime.block_on(engine.transcribe_with_progress(cleaned, std::nullopt, Progress())),
                      runtime.block_on(engine.transcribe_with_progress(system, std::nullopt, Progress()))};
    seconds.transcribe = seconds_since(at);
    at = Clock::now();
    (void)runtime.block_on(diarizer.diarize(system));
    // Only the time is kept: the diarizer's result is dropped and does not reach the returned
    // transcripts.
    seconds.diarize = seconds_since(at);
    return heard;
}

// One line per segment in the given order: label "me" with text "Hello" becomes "me: Hello". No
// segments give an empty string.
inline std::string transcript_text(const std::vector<TranscriptSegment>& segments) {
    std::string text;
    for (const auto& segment : segments) text += segment.speaker_label + ": " + segment.text + "\n";
    return text;
}

// The summary of `segments` from the settings' backend, or why there is none.
inline std::expected<ai::GeneratedSummary, std::string> summary_stage(
    test::AppTestState& app, const std::vector<TranscriptSegment>& segments, StageSeconds& seconds) {
    // Started before the backend is obtained, so getting it and building the transcript text count
    // as summary time.
    const auto at = Clock::now();
    auto backend = app.state->ai.summary_backend(summary_backend_config(*app.state), std::nullopt);
    if (!backend) return std::unexpected("no summary backend");
    auto summary =
        app.runtime->block_on((*backend)->summarize(transcript_text(segments), general_template()));
    // Stored before the result is checked, so a failed summary still leaves its time; a missing
    // backend returns earlier and leaves the field as it was.
    seconds.summarize = seconds_since(at);
    if (!summary) return std::unexpected("the summary alone failed");
    return std::move(*summary);
}

// The counters are plain values, shown as given and not divided by iterations; a later call
// overwrites them. stages_cpu is measured by the caller and can exceed the wall time when stages
// use several threads.
inline void count_stages(benchmark::State& state, const StageSeconds& seconds, double stages_cpu) {
    state.counters["stages_s"] = seconds.sum();
    state.counters["stages_cpu_s"] = stages_cpu;
    state.counters["read_s"] = seconds.read;
    state.counters["echo_s"] = seconds.echo;
    state.counters["noise_s"] = seconds.noise;
    state.counters["transcribe_s"] = seconds.transcribe;
    state.counters["diarize_s"] = seconds.diarize;
    state.counters["summary_s"] = seconds.summarize;
    state.counters["storage_s"] = seconds.storage;
}

}  // namespace norv::bench

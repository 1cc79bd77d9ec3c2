/*
 * Provides the default behaviour of transcription engines and a wrapper that cuts silence out
 * before another engine runs. The wrapper scans the audio on a blocking job, hands the shortened
 * samples to its inner engine, then maps the returned times back onto the original recording.
 * Errors travel as values in the task result, including a blocking job's join errors.
 */
#include "norv-asr/engine.h"

#include <cmath>
#include <limits>

namespace norv {

std::int64_t seconds_to_ms(double seconds) {
    const double ms = std::round(seconds * 1000.0);  // half away from zero
    // NaN fails both comparisons below, and casting it to an integer would be undefined, so it is
    // caught first. Infinities do reach the comparisons and saturate.
    if (std::isnan(ms)) return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

AsrError asr_error_from_join(const brund::JoinError& error) {
    if (error.kind == brund::JoinError::Kind::Cancelled) return AsrError::cancelled();
    return AsrError::internal(error.description());
}

// This default and the one for transcribe_with_progress call each other, so an engine must
// override at least one of them or the calls never end. This direction keeps only the segments.
AsrTask<std::vector<EngineSegment>> TranscriptionEngine::transcribe(Samples samples,
                                                                    std::optional<std::string> language,
                                                                    Progress progress) {
    auto full =
        co_await transcribe_with_progress(std::move(samples), std::move(language), std::move(progress));
    if (!full) co_return std::unexpected(std::move(full.error()));
    co_return std::move(full->segments);
}

AsrTask<EngineTranscript> TranscriptionEngine::transcribe_with_progress(Samples samples,
                                                                        std::optional<std::string> language,
                                                                        Progress progress) {
    auto segments = co_await transcribe(std::move(samples), std::move(language), std::move(progress));
    if (!segments) co_return std::unexpected(std::move(segments.error()));
    EngineTranscript transcript;
    transcript.segments = std::move(*segments);
    co_return transcript;
}

namespace {

// Maps a time in the shortened audio to the source. With spans (compact 0, source 1, duration 2)
// and (compact 2.5, source 10), 3000 ms lies 0.5 s into the second and gives 10500. 2300 ms falls
// in the gap after the first, so its offset is capped at 2 s and gives 3000.
std::int64_t rebase_ms(std::int64_t ms, std::span<const KeptSpan> spans) {
    const double t = static_cast<double>(ms) / 1000.0;
    const KeptSpan* entry = &spans.front();
    for (const auto& span : spans) {
        // Stopping early relies on spans sorted by compact_start. The tolerance lets a time equal
        // to a span's start select that span despite floating-point error.
        if (span.compact_start > t + 1e-9) break;
        entry = &span;
    }
    double offset = t - entry->compact_start;
    // A NaN duration marks a span without a known end, so its offset stays uncapped.
    if (!std::isnan(entry->duration)) offset = std::min(offset, entry->duration);
    offset = std::max(offset, 0.0);
    return seconds_to_ms(entry->source_start + offset);
}

}  // namespace

std::vector<EngineSegment> transcript_times_rebase(std::vector<EngineSegment> segments,
                                                   std::span<const KeptSpan> spans) {
    // rebase_ms reads the first span, so it must not run on an empty list.
    if (spans.empty()) return segments;
    for (auto& segment : segments) {
        segment.start_ms = rebase_ms(segment.start_ms, spans);
        segment.end_ms = rebase_ms(segment.end_ms, spans);
        if (!segment.words) continue;
        for (auto& word : *segment.words) {
            word.start_ms = rebase_ms(word.start_ms, spans);
            word.end_ms = rebase_ms(word.end_ms, spans);
        }
    }
    return segments;
}

AsrTask<EngineTranscript> SilenceTrimEngine::transcribe_with_progress(Samples samples,
                                                                      std::optional<std::string> language,
                                                                      Progress progress) {
    auto analyse = [samples] { return silence_spans(*samples, 16000.0); };
    auto analysis = co_await brund::spawn_blocking(std::move(analyse));
    if (!analysis) co_return std::unexpected(asr_error_from_join(analysis.error()));

    if (std::holds_alternative<NoSpeech>(*analysis)) {
        progress(1.0f);
        co_return EngineTranscript{};
    }
    if (std::holds_alternative<Unchanged>(*analysis)) {
        co_return co_await inner_->transcribe_with_progress(std::move(samples), std::move(language),
                                                            std::move(progress));
    }
    auto& compacted = std::get<Compacted>(*analysis);
    // Drops this coroutine's hold on the full recording, so it need not stay in memory during the
    // inner run.
    samples.reset();
    Samples shortened = std::make_shared<const std::vector<float>>(std::move(compacted.audio));
    auto result = co_await inner_->transcribe_with_progress(std::move(shortened), std::move(language),
                                                            std::move(progress));
    if (!result) co_return result;
    // Only the audio was moved out of compacted; its spans are still intact here.
    result->segments = transcript_times_rebase(std::move(result->segments), compacted.spans);
    co_return result;
}

}  // namespace norv

// The clean-up every transcription path applies to an engine's raw segments,
// and the two orderings that turn them into transcript records. Callers run,
// where all apply: drop_repeated_low_confidence, filter_by_speech_spans (only
// with known speech spans), clean_segments, then one ordering. All pure:
// inputs are never changed, nothing fails or blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "norv-asr/engine.h"
#include "norv-asr/silero_vad.h"
#include "norv-core/records.h"

namespace norv {

// An engine segment with its speaker label: "me", "others" or "others_N".
struct LabelledSegment {
    EngineSegment segment;
    std::string label;
    friend bool operator==(const LabelledSegment&, const LabelledSegment&) = default;
};

// The phases a transcription run reports, each with a fraction 0..1, to a
// progress sink callable from any thread.
enum class TranscriptionPhase : std::uint8_t {
    ModelDownload = 0,
    EngineReady = 1,
    AudioPreparation = 2,
    MicrophoneTranscription = 3,  // or the only track
    OthersTranscription = 4,
    SpeakerSeparation = 5,
    Done = 6,
};

// Drops segments with a confidence below `min_confidence` that last at most
// `max_duration_ms`, or that repeat the last kept segment's text (trimmed,
// lower-cased). A segment without a confidence is always kept.
std::vector<EngineSegment> drop_repeated_low_confidence(std::span<const EngineSegment> segments,
                                                        std::int64_t max_duration_ms, float min_confidence);

// Keeps the segments whose summed overlap with the spans (as given, not
// merged), divided by their duration (at least 1 ms), is at least
// `min_speech_share`. No spans give every segment a share of 0.
std::vector<EngineSegment> filter_by_speech_spans(std::span<const EngineSegment> segments,
                                                  std::span<const SpeechSpan> spans, double min_speech_share);

// The same rule for an engine's own output; a length below 2 ms counts as 1,
// which is what filter_by_speech_spans does as well.
std::vector<EngineSegment> keep_segments_overlapping_speech(std::span<const EngineSegment> segments,
                                                            std::span<const SpeechSpan> spans,
                                                            double threshold);

// Trims the texts, drops segments without a letter or digit, and joins a
// segment into the previous kept one when it starts no earlier, at most
// `join_gap_ms` after the previous end, with the same engine speaker (or
// none on both): texts joined by a space, words appended, the later end,
// confidences weighted by duration.
std::vector<EngineSegment> clean_segments(std::span<const EngineSegment> segments, std::int64_t join_gap_ms);

// Transcript records of both tracks, "me" for `microphone` and "others" for
// `others`, texts trimmed, empty ones skipped, ordered by start (the
// microphone's first at equal starts, input order otherwise). The engine
// speaker is not carried over.
std::vector<TranscriptSegment> sort_segments_with_offset(std::span<const EngineSegment> microphone,
                                                         std::span<const EngineSegment> others,
                                                         std::int64_t meeting_id);

// One transcript record per pair, in the order given: the segment's label,
// times, trimmed text, confidence and words under `meeting_id`. The position
// (the segment's place in the caller's list) is not read here.
std::vector<TranscriptSegment> transcript_segments_from_labelled(
    std::vector<std::pair<std::size_t, std::reference_wrapper<const LabelledSegment>>> labelled,
    std::int64_t meeting_id);

// Transcript records with each segment's own label, trimmed, empty ones
// skipped, ordered by start and then input position.
std::vector<TranscriptSegment> labelled_segments_to_transcript(std::span<const LabelledSegment> segments,
                                                               std::int64_t meeting_id);

}  // namespace norv

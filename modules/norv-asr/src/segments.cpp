/*
 * Filters and joins the segments an engine returns, and turns segments into the records of a
 * meeting's transcript. The filters each read a span and build a new list, leaving their input
 * untouched, so they can be chained in whatever order a caller needs. The record builders trim the
 * text, attach a speaker label and the meeting's id, and order the result by start time with
 * stable sorts, so ties keep a fixed order. Lengths and gaps are taken with saturating
 * subtraction, because extreme engine times would otherwise wrap to the opposite sign.
 */
#include "norv-asr/segments.h"

#include <algorithm>

#include "engine_text.h"
#include "interval_index.h"
#include "segment_math.h"
#include "segment_text.h"

namespace norv {
namespace {

using segment_math::overlap;
using segment_math::sat_sub;

// Negative when a segment ends before it starts. Callers have to allow for that: the divisions
// below raise it to at least 1, and the low-confidence filter simply treats it as short.
std::int64_t duration_ms(const EngineSegment& segment) {
    return sat_sub(segment.end_ms, segment.start_ms);
}

// For comparison only, never stored: " Thanks" and "thanks" fold to the same text.
std::string folded_text(std::string_view text) {
    return segment_text::to_lower(brund::trim(text));
}

// An absent list stays absent, while a present but empty one stays present and empty.
std::optional<std::vector<Word>> transcript_words(const std::optional<std::vector<EngineWord>>& words) {
    if (!words) return std::nullopt;
    std::vector<Word> out;
    out.reserve(words->size());
    for (EngineWord const& word : *words) {
        out.push_back(Word{word.text, word.start_ms, word.end_ms, word.confidence});
    }
    return out;
}

// `trimmed` is the segment's text already trimmed by the caller, and it is what gets stored. The
// segment's own speaker is not carried over; `label` takes its place.
TranscriptSegment transcript_segment(const EngineSegment& segment, std::string_view trimmed,
                                     std::string label, std::int64_t meeting_id) {
    TranscriptSegment record;
    record.meeting_id = meeting_id;
    record.speaker_label = std::move(label);
    record.start_ms = segment.start_ms;
    record.end_ms = segment.end_ms;
    record.text = std::string(trimmed);
    record.confidence = segment.confidence;
    record.words = transcript_words(segment.words);
    return record;
}

// The join of `current` (already trimmed into `text`) into `previous`.
void join_into(EngineSegment& previous, const EngineSegment& current, std::string_view text) {
    // With only one confidence known, that one is taken whole; with none, the joined segment has
    // none either.
    if (!previous.confidence) {
        previous.confidence = current.confidence;
    } else if (current.confidence) {
        // Mean weighted by length: 0.9 over 3000 ms and 0.5 over 1000 ms give (2700 + 500) / 4000
        // = 0.8. Lengths below 2 ms, negative ones included, count as 1, so the sum of weights is
        // never zero.
        auto const weight = [](const EngineSegment& s) {
            std::int64_t const d = duration_ms(s);
            return static_cast<double>(d < 2 ? 1 : d);
        };
        // Has to be read before `previous.end_ms` grows below, or the current segment's time would
        // count towards both weights.
        double const d_prev = weight(previous);
        double const d_cur = weight(current);
        previous.confidence = static_cast<float>((static_cast<double>(*previous.confidence) * d_prev +
                                                  static_cast<double>(*current.confidence) * d_cur) /
                                                 (d_prev + d_cur));
    }
    // When only one side has words, the joined list covers only that side's part of the text.
    if (current.words) {
        if (previous.words) {
            previous.words->insert(previous.words->end(), current.words->begin(), current.words->end());
        } else {
            previous.words = current.words;
        }
    }
    // The current segment may end inside the previous one: joining 4000–4500 into 0–5000 must
    // leave the end at 5000.
    previous.end_ms = std::max(previous.end_ms, current.end_ms);
    previous.text.push_back(' ');
    previous.text.append(text);
}

}  // namespace

// Removes doubtful segments that are short or that repeat the last kept text. With a limit of 1000
// ms and a minimum of 0.5, a segment at 0.4 lasting 800 ms goes; one at 0.4 lasting 3000 ms goes
// only if it is a repeat; one at exactly 0.5 stays. Segments without a confidence always stay.
std::vector<EngineSegment> drop_repeated_low_confidence(std::span<const EngineSegment> segments,
                                                        std::int64_t max_duration_ms, float min_confidence) {
    std::vector<EngineSegment> kept;
    // The folded text of kept.back(), made only when a comparison needs it.
    std::optional<std::string> last_kept;
    for (EngineSegment const& segment : segments) {
        bool const low = segment.confidence && *segment.confidence < min_confidence;
        if (low) {
            if (duration_ms(segment) <= max_duration_ms) continue;
            if (!kept.empty()) {
                // The comparison is with the last kept segment, not the last one seen, so a run of
                // doubtful repeats is measured against the same text throughout.
                if (!last_kept) last_kept = folded_text(kept.back().text);
                if (folded_text(segment.text) == *last_kept) continue;
            }
        }
        kept.push_back(segment);
        // kept.back() has just changed; without the reset the next repeat would be compared with
        // an older segment.
        last_kept.reset();
    }
    return kept;
}

// Keeps segments whose share of speech reaches the minimum. For a segment at 1000–3000 with spans
// at 500–1500 and 2500–4000, the speech is 500 + 500 of 2000 ms, a share of 0.5, which passes a
// minimum of 0.5. Spans that overlap each other count twice, so a share can exceed 1.
std::vector<EngineSegment> filter_by_speech_spans(std::span<const EngineSegment> segments,
                                                  std::span<const SpeechSpan> spans,
                                                  double min_speech_share) {
    // Only spans sharing time with a segment add to its share; the index
    // finds them, which keeps long meetings from costing segments × spans.
    IntervalIndex const index(
        spans.size(), [&](std::size_t i) { return spans[i].start_ms; },
        [&](std::size_t i) { return spans[i].end_ms; });
    std::vector<std::size_t> meeting;
    std::vector<EngineSegment> kept;
    for (EngineSegment const& segment : segments) {
        index.collect(segment.start_ms, segment.end_ms, meeting);
        // Summed in double: many long overlapping spans could pass 2^63.
        double speech = 0;
        for (std::size_t i : meeting) {
            speech += static_cast<double>(
                overlap(segment.start_ms, segment.end_ms, spans[i].start_ms, spans[i].end_ms));
        }
        // The floor of 1 avoids dividing by zero. A segment of zero or negative length has no
        // overlap, so its share is 0.
        double const share = speech / static_cast<double>(std::max<std::int64_t>(duration_ms(segment), 1));
        if (share >= min_speech_share) kept.push_back(segment);
    }
    return kept;
}

// `threshold` is a share of the segment's length, not milliseconds. At 0 every segment passes,
// even one without speech.
std::vector<EngineSegment> keep_segments_overlapping_speech(std::span<const EngineSegment> segments,
                                                            std::span<const SpeechSpan> spans,
                                                            double threshold) {
    return filter_by_speech_spans(segments, spans, threshold);
}

// Joins neighbours of the same speaker across short gaps. It does not sort: a segment that starts
// before the last kept one is never joined to it and begins an entry of its own.
std::vector<EngineSegment> clean_segments(std::span<const EngineSegment> segments, std::int64_t join_gap_ms) {
    std::vector<EngineSegment> kept;
    for (EngineSegment const& segment : segments) {
        std::string_view const text = brund::trim(segment.text);
        // A segment of bare punctuation leaves `kept` untouched, so the segments on either side of
        // it can still join.
        if (text.empty() || !has_letter_or_digit(text)) continue;
        if (!kept.empty()) {
            EngineSegment& previous = kept.back();
            // With a join gap of 500 and a previous end of 1000, a start at 1400 joins and one at
            // 1600 does not. Overlapping segments have a negative gap, which passes for any
            // `join_gap_ms` of 0 or more.
            if (segment.start_ms >= previous.start_ms &&
                sat_sub(segment.start_ms, previous.end_ms) <= join_gap_ms &&
                segment.speaker == previous.speaker) {
                join_into(previous, segment, text);
                continue;
            }
        }
        EngineSegment fresh;
        fresh.speaker = segment.speaker;
        // Stored trimmed, so that a later join leaves exactly one space between the two texts.
        fresh.text = std::string(text);
        fresh.words = segment.words;
        fresh.confidence = segment.confidence;
        fresh.start_ms = segment.start_ms;
        fresh.end_ms = segment.end_ms;
        kept.push_back(std::move(fresh));
    }
    return kept;
}

// Times are copied unchanged, so both lists must already be on the same clock.
std::vector<TranscriptSegment> sort_segments_with_offset(std::span<const EngineSegment> microphone,
                                                         std::span<const EngineSegment> others,
                                                         std::int64_t meeting_id) {
    std::vector<TranscriptSegment> records;
    records.reserve(microphone.size() + others.size());
    for (auto const& [list, label] : {std::pair{microphone, "me"}, std::pair{others, "others"}}) {
        for (EngineSegment const& segment : list) {
            std::string_view const text = brund::trim(segment.text);
            if (text.empty()) continue;
            records.push_back(transcript_segment(segment, text, label, meeting_id));
        }
    }
    // The microphone's records come first, so a stable sort by start alone
    // puts them before the other side's at equal starts.
    std::stable_sort(
        records.begin(), records.end(),
        [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.start_ms < b.start_ms; });
    return records;
}

// Keeps the order it is given and skips nothing; sorting and dropping blank texts are the caller's
// part. The entries are references, so the labelled segments must outlive the call.
std::vector<TranscriptSegment> transcript_segments_from_labelled(
    std::vector<std::pair<std::size_t, std::reference_wrapper<const LabelledSegment>>> labelled,
    std::int64_t meeting_id) {
    std::vector<TranscriptSegment> records;
    records.reserve(labelled.size());
    for (auto const& [position, entry] : labelled) {
        LabelledSegment const& segment = entry.get();
        records.push_back(transcript_segment(segment.segment, brund::trim(segment.segment.text),
                                             segment.label, meeting_id));
    }
    return records;
}

std::vector<TranscriptSegment> labelled_segments_to_transcript(std::span<const LabelledSegment> segments,
                                                               std::int64_t meeting_id) {
    // Sorting references avoids moving whole segments with their texts and word lists; the records
    // are built once, in final order.
    std::vector<std::pair<std::size_t, std::reference_wrapper<const LabelledSegment>>> order;
    order.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!brund::trim(segments[i].segment.text).empty()) order.emplace_back(i, segments[i]);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.second.get().segment.start_ms < b.second.get().segment.start_ms;
    });
    return transcript_segments_from_labelled(std::move(order), meeting_id);
}

}  // namespace norv

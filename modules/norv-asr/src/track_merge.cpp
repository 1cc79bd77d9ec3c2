/*
 * Removes from the microphone's transcript the speech that the other track already holds. Each
 * microphone segment is reduced to its set of distinct words, and the size of that set picks the
 * path: segments with few words are kept or dropped whole, by loudness margin and overlap, while
 * longer ones are compared by time and shared words and may lose only their echoed part. The
 * result holds microphone segments alone, in their input order. Word sets must stay sorted and
 * free of duplicates, as the lookups and counts rely on it.
 */
#include "norv-asr/track_merge.h"

#include <algorithm>

#include "brund-support/text.h"
#include "engine_text.h"
#include "interval_index.h"
#include "norv-asr/segments.h"
#include "segment_math.h"
#include "segment_text.h"

namespace norv {
namespace {

using segment_math::midpoint;
using segment_math::overlap;
using segment_math::sat_add;
using segment_math::sat_sub;

constexpr std::size_t min_long_words = 4;  // fewer distinct words make a short segment
// Widens a matching record on both sides when deciding whether a word lies inside it.
constexpr std::int64_t echo_reach_ms = 300;
constexpr std::int64_t others_join_gap_ms = 250;

// A binary search, so `set` must be sorted the way `word_set` leaves it.
bool contains(std::span<const std::string> set, const std::string& word) {
    return std::binary_search(set.begin(), set.end(), word);
}

// Steps through both lists at once, always advancing the smaller word; {a, c, d} and {c, d, e}
// share 2. Unsorted input would miss matches, and duplicates would be counted twice.
std::size_t shared_count(std::span<const std::string> a, std::span<const std::string> b) {
    std::size_t shared = 0;
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return shared;
}

class OtherSide {
public:
    OtherSide(std::vector<SegmentWords> records, double overlap_ratio)
        : records_(std::move(records)),
          index_(
              records_.size(), [&](std::size_t i) { return records_[i].segment.start_ms; },
              [&](std::size_t i) { return records_[i].segment.end_ms; }),
          every_record_(overlap_ratio <= 0) {}

    const std::vector<SegmentWords>& records() const { return records_; }

    // Indices of the records that may overlap `segment` (ascending): with a
    // positive ratio only those sharing some time, else all of them.
    void candidates(const EngineSegment& segment, std::vector<std::size_t>& out) const {
        // With a ratio of 0 or less, a share of 0 already passes `segments_overlap`, so records
        // that share no time with the segment have to be tested too.
        if (every_record_) {
            out.resize(records_.size());
            for (std::size_t i = 0; i < records_.size(); ++i) out[i] = i;
            return;
        }
        index_.collect(segment.start_ms, segment.end_ms, out);
    }

private:
    // Must stay declared before `index_`, whose construction reads the records through callbacks.
    std::vector<SegmentWords> records_;
    IntervalIndex index_;
    bool every_record_;
};

// Decides for a segment of one to three distinct words. Without a margin, or with one at or above
// `keep_margin_db`, it stays. At or below `drop_margin_db` any overlapping record drops it. In
// between, a single record must contain all its words; words spread over two records do not count.
// `words` must not be empty, since `all_of` would then report a repeat.
bool drops_short(const EngineSegment& segment, std::span<const std::string> words,
                 std::optional<float> margin, const OtherSide& others, const MergeParams& params,
                 std::vector<std::size_t>& scratch) {
    if (!margin || *margin >= params.keep_margin_db) return false;
    bool const quiet = *margin <= params.drop_margin_db;
    others.candidates(segment, scratch);
    for (std::size_t i : scratch) {
        SegmentWords const& record = others.records()[i];
        if (!segments_overlap(segment, record.segment, params.overlap_ratio)) continue;
        if (quiet) return true;
        bool const repeated = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
            return contains(record.words, word);
        });
        if (repeated) return true;
    }
    return false;
}

// Appends what remains of a longer segment to `out`: the whole segment if no record matches,
// otherwise only the pieces outside the matching records that bring at least one new word.
void merge_long(const EngineSegment& segment, std::span<const std::string> words, const OtherSide& others,
                const MergeParams& params, std::vector<std::size_t>& scratch,
                std::vector<EngineSegment>& out) {
    others.candidates(segment, scratch);
    std::vector<const SegmentWords*> matches;
    for (std::size_t i : scratch) {
        SegmentWords const& record = others.records()[i];
        // A few common words could match by chance, so short records are no evidence against a
        // long segment.
        if (record.words.size() < min_long_words) continue;
        if (same_speech_test(segment, words, record.segment, record.words, params))
            matches.push_back(&record);
    }
    if (matches.empty()) {
        out.push_back(segment);
        return;
    }
    // The segment matched, but without word times the echoed part cannot be cut out, so all of it
    // is dropped.
    if (!segment.words || segment.words->empty()) return;
    std::vector<std::uint8_t> flags;
    flags.reserve(segment.words->size());
    for (EngineWord const& word : *segment.words) {
        std::int64_t const mid = midpoint(word.start_ms, word.end_ms);
        // A word is judged by its midpoint, with both bounds included. For a record from 1000 to
        // 2000 the range is 700 to 2300, so a word from 2200 to 2300 is flagged (midpoint 2250)
        // and one from 2350 to 2450 is not.
        bool const echo = std::any_of(matches.begin(), matches.end(), [&](const SegmentWords* record) {
            return mid >= sat_sub(record->segment.start_ms, echo_reach_ms) &&
                   mid <= sat_add(record->segment.end_ms, echo_reach_ms);
        });
        flags.push_back(echo ? 1 : 0);
    }
    // The words of all matching records together, sorted again because joining sorted lists does
    // not keep the order that `contains` needs.
    std::vector<std::string> known;
    for (const SegmentWords* record : matches) {
        known.insert(known.end(), record->words.begin(), record->words.end());
    }
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    for (EngineSegment& piece : keep_pieces_with_new_words(split_at_dropped_words(segment, flags), known)) {
        out.push_back(std::move(piece));
    }
}

}  // namespace

// Lowercases, splits at anything that is not a letter or digit, then sorts and removes repeats:
// "Don't stop, stop" gives {don, stop, t}. Malformed bytes also end a word.
std::vector<std::string> word_set(std::string_view text) {
    std::string const lower = segment_text::to_lower(text);
    std::string_view const view = lower;
    std::vector<std::string> words;
    std::size_t run = 0;  // start of the current run of letters and digits
    std::size_t at = 0;
    auto const close_run = [&](std::size_t end) {
        if (end > run) words.emplace_back(view.substr(run, end - run));
    };
    while (at < view.size()) {
        brund::Utf8Char const c = segment_text::next_char(view, at);
        if (!(c.well_formed && segment_text::letter_or_digit(c.value))) {
            close_run(at);
            run = at + c.size;
        }
        at += c.size;
    }
    close_run(view.size());
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

std::vector<SegmentWords> segment_word_sets(std::vector<EngineSegment> segments) {
    std::vector<SegmentWords> sets;
    sets.reserve(segments.size());
    for (EngineSegment& segment : segments) {
        // Has to come before the segment is moved into the record on the next line.
        std::vector<std::string> words = word_set(segment.text);
        sets.push_back(SegmentWords{std::move(segment), std::move(words)});
    }
    return sets;
}

// `known` must be sorted. A piece without any words adds nothing and is dropped as well.
std::vector<EngineSegment> keep_pieces_with_new_words(std::vector<EngineSegment> pieces,
                                                      std::span<const std::string> known) {
    std::vector<EngineSegment> kept;
    for (EngineSegment& piece : pieces) {
        std::vector<std::string> const words = word_set(piece.text);
        bool const adds = std::any_of(words.begin(), words.end(),
                                      [&](const std::string& word) { return !contains(known, word); });
        if (adds) kept.push_back(std::move(piece));
    }
    return kept;
}

// Measures the shared time against the shorter segment, so a short one lying inside a long one
// scores 1. For 0 to 1000 and 800 to 1200, 200 ms shared over 400 ms gives 0.5. The floor of 1 ms
// avoids dividing by zero for segments without length.
bool segments_overlap(const EngineSegment& a, const EngineSegment& b, double ratio) {
    std::int64_t const shorter = std::min(sat_sub(a.end_ms, a.start_ms), sat_sub(b.end_ms, b.start_ms));
    double const share = static_cast<double>(overlap(a.start_ms, a.end_ms, b.start_ms, b.end_ms)) /
                         static_cast<double>(std::max<std::int64_t>(shorter, 1));
    return share >= ratio;
}

// Needs enough shared time, a minimum number of shared words and a large enough part of the
// smaller set. With sets of 5 and 8 words that share 4, the part is 4 / 5 = 0.8. Both sets must be
// sorted and unique for `shared_count`.
bool same_speech_test(const EngineSegment& a, std::span<const std::string> a_words, const EngineSegment& b,
                      std::span<const std::string> b_words, const MergeParams& params) {
    if (!segments_overlap(a, b, params.overlap_ratio)) return false;
    std::size_t const shared = shared_count(a_words, b_words);
    if (shared < params.min_shared_words) return false;
    std::size_t const smaller = std::min(a_words.size(), b_words.size());
    // An empty set shares nothing; the guard only keeps 0 / 0 out.
    return static_cast<double>(shared) / static_cast<double>(std::max<std::size_t>(smaller, 1)) >=
           params.word_overlap_ratio;
}

// Builds a segment from a run of words, with text and times taken from the run, and speaker and
// confidence from the source segment. Blank words are left out of the text but stay in `words`. A
// run holding no letter or digit, such as lone punctuation, gives nothing.
std::optional<EngineSegment> word_run_segment(const EngineSegment& from, std::span<const EngineWord> run) {
    if (run.empty()) return std::nullopt;
    std::vector<std::string_view> texts;
    texts.reserve(run.size());
    for (EngineWord const& word : run) texts.push_back(word.text);
    std::string text;
    for (std::string_view const piece : texts_trimmed_nonempty(texts)) {
        if (!text.empty()) text.push_back(' ');
        text.append(piece);
    }
    if (!has_letter_or_digit(text)) return std::nullopt;
    EngineSegment segment;
    segment.speaker = from.speaker;
    segment.text = std::move(text);
    segment.words = std::vector<EngineWord>(run.begin(), run.end());
    segment.confidence = from.confidence;
    segment.start_ms = run.front().start_ms;
    segment.end_ms = run.back().end_ms;
    return segment;
}

// Flag i belongs to word i, and flagged words are cut out. Four words with flags 0 0 1 0 give one
// piece of words 0 and 1 and another of word 3. Without word times or any set flag, the segment
// comes back unchanged, with its own text and times.
std::vector<EngineSegment> split_at_dropped_words(const EngineSegment& segment,
                                                  std::span<const std::uint8_t> flags) {
    if (!segment.words) return {segment};
    if (std::none_of(flags.begin(), flags.end(), [](std::uint8_t flag) { return flag != 0; }))
        return {segment};
    std::span<const EngineWord> const words = *segment.words;
    // Only words that have a flag can enter a piece once something is cut.
    std::size_t const reach = std::min(words.size(), flags.size());
    std::vector<EngineSegment> pieces;
    std::size_t run = 0;
    auto const close_run = [&](std::size_t end) {
        if (end <= run) return;
        if (auto piece = word_run_segment(segment, words.subspan(run, end - run))) {
            pieces.push_back(std::move(*piece));
        }
    };
    for (std::size_t i = 0; i < reach; ++i) {
        if (flags[i] != 0) {
            close_run(i);
            run = i + 1;
        }
    }
    close_run(reach);
    return pieces;
}

// Evens out the flags in two passes: a lone flag between two clear words is cleared, then clear
// runs shorter than three words are flagged. For example 0 1 0 0 0 1 1 0 0 becomes 0 0 0 0 0 1 1 1
// 1.
std::vector<std::uint8_t> smooth_word_flags(std::span<const std::uint8_t> flags) {
    std::vector<std::uint8_t> smoothed(flags.begin(), flags.end());
    // Neighbours are read from the input, not from the copy being changed, so one cleared flag
    // does not affect the next. Writing the bound as `i + 1` avoids wrapping on an empty list, and
    // the first and last flags are left alone.
    for (std::size_t i = 1; i + 1 < flags.size(); ++i) {
        if (flags[i] != 0 && flags[i - 1] == 0 && flags[i + 1] == 0) smoothed[i] = 0;
    }
    if (std::none_of(smoothed.begin(), smoothed.end(), [](std::uint8_t flag) { return flag != 0; })) {
        return smoothed;
    }
    constexpr std::size_t min_kept_run = 3;
    for (std::size_t start = 0; start < smoothed.size();) {
        std::size_t end = start;
        while (end < smoothed.size() && (smoothed[end] != 0) == (smoothed[start] != 0)) ++end;
        // True for a run of clear flags, that is, of words to keep. Such runs at either end of the
        // list are filled as well, not just gaps between flagged words.
        bool const kept_run = smoothed[start] == 0;
        if (kept_run && end - start < min_kept_run && end - start != smoothed.size()) {
            std::fill(smoothed.begin() + static_cast<std::ptrdiff_t>(start),
                      smoothed.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{1});
        }
        start = end;
    }
    return smoothed;
}

std::vector<EngineSegment> merge_track_transcripts(std::span<const EngineSegment> microphone,
                                                   std::span<const EngineSegment> others,
                                                   std::span<const std::optional<float>> margins_db,
                                                   const MergeParams& params) {
    std::vector<SegmentWords> records = segment_word_sets(clean_segments(others, others_join_gap_ms));
    // With nothing on the other track there is nothing to echo, so the microphone segments pass
    // through as they are.
    if (records.empty()) return {microphone.begin(), microphone.end()};
    OtherSide const other_side(std::move(records), params.overlap_ratio);

    std::vector<EngineSegment> merged;
    merged.reserve(microphone.size());
    std::vector<std::size_t> scratch;
    for (std::size_t i = 0; i < microphone.size(); ++i) {
        EngineSegment const& segment = microphone[i];
        std::vector<std::string> const words = word_set(segment.text);
        // A segment without letters or digits has nothing to compare and is kept.
        if (words.empty()) {
            merged.push_back(segment);
        } else if (words.size() < min_long_words) {
            // Margins pair with microphone segments by index; a missing one leaves the segment in
            // place.
            std::optional<float> const margin = i < margins_db.size() ? margins_db[i] : std::nullopt;
            if (!drops_short(segment, words, margin, other_side, params, scratch)) merged.push_back(segment);
        } else {
            merge_long(segment, words, other_side, params, scratch, merged);
        }
    }
    return merged;
}

}  // namespace norv

// The moment of a meeting that an action item was taken from, found by word
// overlap of its quote (or text) with the transcript segments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "norv-core/records.h"

namespace norv {

// The words of a transcript's segments, read once so that many items can be
// placed in the same transcript without reading every segment again.
class TranscriptWordIndex {
public:
    // Segments need not be ordered; the index orders them by start, then id.
    // With `only`, just those words are kept: the words of the items to place
    // (task_query_words), which is all a lookup of them reads.
    explicit TranscriptWordIndex(std::span<const TranscriptSegment> segments,
                                 const std::unordered_set<std::string>* only = nullptr);

    std::size_t size() const { return starts_.size(); }

private:
    friend std::optional<std::int64_t> task_transcript_offsets(std::optional<std::string_view> source_quote,
                                                               std::string_view text,
                                                               const TranscriptWordIndex& index);
    // Looks a word up by its view, without a string of its own.
    struct WordHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view word) const { return std::hash<std::string_view>{}(word); }
    };
    std::vector<std::int64_t> starts_;  // start_ms by position in segment order
    // Each word's positions, ascending and without repeats.
    std::unordered_map<std::string, std::vector<std::size_t>, WordHash, std::equal_to<>> positions_;
};

// The `start_ms` of the segment that best holds the words of the quote (or,
// when the quote is absent or blank, of the text), or empty when no segment
// holds enough of them. A match may continue into the following segment.
// Pure; never fails.
std::optional<std::int64_t> task_transcript_offsets(std::optional<std::string_view> source_quote,
                                                    std::string_view text, const TranscriptWordIndex& index);

// The same for a single item; segments need not be ordered.
std::optional<std::int64_t> task_transcript_offsets(std::optional<std::string_view> source_quote,
                                                    std::string_view text,
                                                    std::span<const TranscriptSegment> segments);

// The lower-cased words of at least three characters, in text order with
// repeats; any character that is not a letter or digit splits words.
std::vector<std::string> significant_words(std::string_view text);

// The words task_transcript_offsets looks for: the quote's when it is not
// blank, else the text's.
std::vector<std::string> task_query_words(std::optional<std::string_view> source_quote,
                                          std::string_view text);

}  // namespace norv

// The moment of a meeting that an action item was taken from, found by word
// overlap of its quote (or text) with the transcript segments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norv-core/records.h"

namespace norv {

// The `start_ms` of the segment that best holds the words of the quote (or,
// when the quote is absent or blank, of the text), or empty when no segment
// holds enough of them. A match may continue into the following segment.
// Segments need not be ordered. Pure; never fails.
std::optional<std::int64_t> task_transcript_offsets(std::optional<std::string_view> source_quote,
                                                    std::string_view text,
                                                    std::span<const TranscriptSegment> segments);

// The lower-cased words of at least three characters, in text order with
// repeats; any character that is not a letter or digit splits words.
std::vector<std::string> significant_words(std::string_view text);

}  // namespace norv

// The running list of a transcript as the document exports print it: spoken
// lines with the screenshots and context items placed at their moments.
#pragma once

#include <span>
#include <variant>
#include <vector>

#include "norv-core/records.h"

namespace norv {

// One line of the list: a copy of its record.
using TranscriptEntry = std::variant<TranscriptSegment, MeetingScreenshot, MeetingContextItem>;

// Every record once, ordered by its time (a segment's start, a screenshot's
// or item's timestamp); at equal times segments come before screenshots and
// screenshots before context items, and records of one kind keep their
// input order. Pure; never fails.
std::vector<TranscriptEntry> display_transcript(std::span<const TranscriptSegment> segments,
                                                std::span<const MeetingScreenshot> screenshots,
                                                std::span<const MeetingContextItem> context_items);

}  // namespace norv

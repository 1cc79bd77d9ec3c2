// A meeting with everything its documents and packages print, as the
// application loads it for an export.
#pragma once

#include <optional>
#include <vector>

#include "norv-core/records.h"

namespace norv {

struct MeetingExport {
    Meeting meeting;
    std::vector<TranscriptSegment> segments;
    std::vector<Speaker> speakers;
    std::optional<Summary> summary;  // the current one
    std::vector<ActionItem> action_items;
    std::vector<MeetingContextItem> context_items;
    std::vector<MeetingScreenshot> screenshots;
};

}  // namespace norv

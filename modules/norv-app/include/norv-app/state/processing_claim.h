// A meeting's place in the state's set of meetings in processing, held by the
// one request that put it there. Only its holder releases it, so the end of
// one job never frees a meeting that another request claimed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "norv-app/state/scoped_claim.h"

namespace norv {

class AppState;

struct ProcessingMeetingRelease {
    std::shared_ptr<AppState> state;
    std::int64_t meeting_id = 0;
    void operator()() const;
};
using ProcessingMeetingClaim = ScopedClaim<ProcessingMeetingRelease>;

// None when the meeting is in the set already: work for it is queued.
std::optional<ProcessingMeetingClaim> take_processing_meeting(std::shared_ptr<AppState> state,
                                                              std::int64_t meeting_id);

}  // namespace norv

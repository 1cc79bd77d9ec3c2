/*
 * Ties the claim on a meeting's processing to an object: a successful claim returns one whose
 * release function holds the state and the meeting id, and a refused claim returns nothing.
 */
#include "norv-app/state/processing_claim.h"

#include "norv-app/state/app_state.h"
#include "norv-app/state/status.h"

namespace norv {

void ProcessingMeetingRelease::operator()() const {
    release_processing_meeting(*state, meeting_id);
}

std::optional<ProcessingMeetingClaim> take_processing_meeting(std::shared_ptr<AppState> state,
                                                              std::int64_t meeting_id) {
    if (!claim_processing_meeting(*state, meeting_id)) return std::nullopt;
    return ProcessingMeetingClaim({std::move(state), meeting_id});
}

}  // namespace norv

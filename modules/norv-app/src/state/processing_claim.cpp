#include "norv-app/state/processing_claim.h"

#include "norv-app/state/app_state.h"
#include "norv-app/state/status.h"

namespace norv {

std::optional<ProcessingMeetingClaim> ProcessingMeetingClaim::take(std::shared_ptr<AppState> state,
                                                                   std::int64_t meeting_id) {
    if (!claim_processing_meeting(*state, meeting_id)) return std::nullopt;
    return ProcessingMeetingClaim(std::move(state), meeting_id);
}

ProcessingMeetingClaim::ProcessingMeetingClaim(ProcessingMeetingClaim&& other) noexcept
    : state_(std::move(other.state_)), meeting_id_(other.meeting_id_) {
    other.state_.reset();
}

ProcessingMeetingClaim& ProcessingMeetingClaim::operator=(ProcessingMeetingClaim&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        other.state_.reset();
        meeting_id_ = other.meeting_id_;
    }
    return *this;
}

ProcessingMeetingClaim::~ProcessingMeetingClaim() {
    release();
}

void ProcessingMeetingClaim::release() {
    auto state = std::move(state_);
    state_.reset();
    if (state) release_processing_meeting(*state, meeting_id_);
}

}  // namespace norv

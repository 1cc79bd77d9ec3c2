// A meeting's place in the state's set of meetings in processing, held by the
// one request that put it there. Only its holder releases it, so the end of
// one job never frees a meeting that another request claimed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace norv {

class AppState;

class ProcessingMeetingClaim {
public:
    // None when the meeting is in the set already: work for it is queued.
    static std::optional<ProcessingMeetingClaim> take(std::shared_ptr<AppState> state,
                                                      std::int64_t meeting_id);

    ProcessingMeetingClaim(ProcessingMeetingClaim&& other) noexcept;
    ProcessingMeetingClaim& operator=(ProcessingMeetingClaim&& other) noexcept;
    ProcessingMeetingClaim(const ProcessingMeetingClaim&) = delete;
    ProcessingMeetingClaim& operator=(const ProcessingMeetingClaim&) = delete;
    ~ProcessingMeetingClaim();

    // Takes the meeting out of the set now; later calls do nothing.
    void release();

private:
    ProcessingMeetingClaim(std::shared_ptr<AppState> state, std::int64_t meeting_id)
        : state_(std::move(state)), meeting_id_(meeting_id) {}

    std::shared_ptr<AppState> state_;
    std::int64_t meeting_id_ = 0;
};

}  // namespace norv

// The record the detail view of one meeting opens with: the meeting with its
// transcript, speakers, summary, tasks, screenshots and context items, and
// what the view needs to know of its audio files, its link into the suite
// and its processing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "norv-core/command_results.h"

namespace norv {

class AppState;

// Blocking (run it on the blocking pool); each read is one transaction of
// its own. The reads the view cannot do without (the meeting, segments,
// action items, speakers, summary) end it with the database error's text, a
// missing meeting with "This meeting no longer exists." (localized); the
// rest degrade to empty or absent. Tasks without a stored transcript offset
// get one computed against the segments, in the answer only.
std::expected<MeetingDetail, std::string> load_meeting_detail(const AppState& state, std::int64_t meeting_id);

}  // namespace norv

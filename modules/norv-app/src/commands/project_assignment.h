// Filing one meeting under a project of the suite's shared project store,
// for the project commands. Blocking; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace norv {

class AppState;

// Gives the meeting a uuid if it has none, then records the engagement on
// it (none clears it). The localized "The shared project store is not
// available." without a suite container, the database's message when the
// uuid cannot be stored, "Could not assign the meeting to the project."
// (the cause logged) when the store fails. Once stored, "meeting_assigned"
// is raised with the meeting as it now reads and its "engagementId" (left
// out when it was taken out of its project). The fuller shared assignment
// (publication first) takes this one's place once it is in; the commands
// call only this.
std::expected<void, std::string> assign_meeting_to_project_store(
    AppState& state, std::int64_t meeting_id, const std::optional<std::string>& engagement_id);

}  // namespace norv

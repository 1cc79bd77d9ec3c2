// Filing one meeting under a project of the suite's shared project store,
// for the project commands. Blocking; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace norv {

class AppState;

// Gives the meeting a uuid if it has none, publishes it to the suite store
// (its outcome changes nothing here), records the engagement on it (none
// clears it) and then queues the "meeting_assigned" webhook on the runtime
// without waiting for it. The localized "The shared project store is not
// available." without a suite container, the database's message when the
// uuid cannot be stored, "Could not assign the meeting to the project."
// (the cause logged) when the store fails.
std::expected<void, std::string> assign_meeting_to_project(AppState& state, std::int64_t meeting_id,
                                                           const std::optional<std::string>& engagement_id);

}  // namespace norv

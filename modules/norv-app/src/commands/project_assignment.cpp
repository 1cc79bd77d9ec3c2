#include "project_assignment.h"

#include <fmt/format.h>

#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-brund/suite_catalog.h"
#include "norv-storage/repo_meetings.h"

namespace norv {

std::expected<void, std::string> assign_meeting_to_project_store(
    AppState& state, std::int64_t meeting_id, const std::optional<std::string>& engagement_id) {
    if (!state.suite_container)
        return std::unexpected(localize("The shared project store is not available."));
    auto uuid = ensure_meeting_uuid(state.db, meeting_id);
    if (!uuid) return std::unexpected(uuid.error().message());
    auto assigned = assign_meeting_engagement(state.env, *state.suite_container, *uuid, engagement_id);
    if (!assigned) {
        state.log_error(fmt::format("brund assign failed: {}", assigned.error().message()));
        return std::unexpected(localize("Could not assign the meeting to the project."));
    }
    return {};
}

}  // namespace norv

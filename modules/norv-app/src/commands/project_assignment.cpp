#include "project_assignment.h"

#include <fmt/format.h>

#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"
#include "norv-brund/suite_catalog.h"
#include "norv-storage/repo_meetings.h"

namespace norv {

namespace {

// The meeting as it reads after the change, with the project it went to;
// a meeting that no longer reads raises nothing.
void raise_meeting_assigned(AppState& state, std::int64_t meeting_id,
                            const std::optional<std::string>& engagement_id) {
    if (!state.webhooks) return;
    auto meeting = meeting_webhook_payload(state.db, meeting_id);
    if (!meeting) return;
    auto value = webhook_assignment_value(WebhookAssignmentPayload{std::move(*meeting), engagement_id});
    if (!value) {
        state.log_warn("webhook payload failed: " + value.error());
        return;
    }
    state.webhooks->emit(to_text(WebhookEventKind::MeetingAssigned), std::move(*value));
}

}  // namespace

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
    raise_meeting_assigned(state, meeting_id, engagement_id);
    return {};
}

}  // namespace norv

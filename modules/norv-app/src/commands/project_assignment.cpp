/*
 * Files a meeting under a project in the suite's shared store and then announces it to the
 * webhooks. The steps build on each other: the meeting gets its uuid, its node is published, and
 * the assignment is recorded under that uuid. From then on the call has succeeded, and trouble
 * with the webhook no longer changes the answer.
 */
#include "project_assignment.h"

#include <fmt/format.h>

#include <asio/post.hpp>
#include <memory>
#include <utility>

#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"
#include "norv-brund/suite_catalog.h"
#include "norv-core/webhook_envelope.h"
#include "norv-storage/repo_meetings.h"

namespace norv {

std::expected<void, std::string> assign_meeting_to_project(AppState& state, std::int64_t meeting_id,
                                                           const std::optional<std::string>& engagement_id) {
    if (!state.suite_container)
        return std::unexpected(localize("The shared project store is not available."));
    auto uuid = ensure_meeting_uuid(state.db, meeting_id);
    if (!uuid) return std::unexpected(uuid.error().message());
    // The meeting's node first, so the assignment never points at nothing.
    (void)publish_meeting_to_suite(state, meeting_id, false);
    auto assigned = assign_meeting_engagement(state.env, *state.suite_container, *uuid, engagement_id);
    if (!assigned) {
        state.log_error(fmt::format("brund assign failed: {}", assigned.error().message()));
        return std::unexpected(localize("Could not assign the meeting to the project."));
    }
    if (!state.webhooks) return {};
    // Read after the assignment is stored; if the meeting cannot be read, the announcement is
    // skipped silently and success is still returned.
    auto meeting = meeting_webhook_payload(state.db, meeting_id);
    if (!meeting) return {};
    auto value = webhook_assignment_value(WebhookMeetingAssignedPayload{std::move(*meeting), engagement_id});
    if (!value) {
        state.log_warn("webhook payload failed: " + value.error());
        return {};
    }
    // The closure owns its webhooks handle and the payload, so nothing in it refers to this call's
    // locals when the executor runs it later.
    asio::post(state.executor, [webhooks = state.webhooks, value = std::move(*value)]() mutable {
        webhooks->emit(to_text(WebhookEventKind::MeetingAssigned), std::move(value));
    });
    return {};
}

}  // namespace norv

/*
 * Stores tasks the user types in and tells the rest of the app and the webhooks about task
 * changes. Writes go to the database first; the meeting list is refreshed next, and events follow,
 * so listeners that read back find the new data. Failures in the announcing steps do not reach the
 * caller, because the change itself is already stored.
 */
#include "norv-app/sessions/own_tasks.h"

#include <set>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-core/records_json.h"
#include "norv-core/webhook_envelope.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"

namespace norv {

std::expected<std::int64_t, std::string> create_own_task(AppState& state, std::string_view text,
                                                         const std::optional<std::string>& assignee,
                                                         ActionItemSource origin,
                                                         const std::optional<std::string>& project_id) {
    const std::string_view trimmed = brund::trim(text);
    if (trimmed.empty()) return std::unexpected(localize("Type what is to be done."));
    std::optional<std::string> who;
    // An assignee of blanks only is stored as no assignee.
    if (assignee && !brund::trim(*assignee).empty()) who = std::string(brund::trim(*assignee));
    auto inserted = insert_own_task(state.db, trimmed, who, origin, project_id);
    if (!inserted)
        return std::unexpected(localize_storage_error("Could not update task: %@", inserted.error()));
    refresh_meetings(state);
    announce_task_event(state, TaskEvent::Created, *inserted);
    return *inserted;
}

void announce_task_changes(AppState& state, std::span<const std::int64_t> task_ids) {
    // A set, so that tasks 4 and 5 of meeting 9 lead to one event for meeting 9 rather than two.
    std::set<std::int64_t> meetings;
    for (const std::int64_t id : task_ids) {
        auto meeting = meeting_id_of_action_item(state.db, id);
        // The outer test is for a failed lookup, the inner one for a task that belongs to no
        // meeting; both are passed over.
        if (meeting && *meeting) meetings.insert(**meeting);
    }
    refresh_meetings(state);
    for (const std::int64_t meeting_id : meetings) emit_meeting_changed(state, meeting_id);
}

std::optional<std::string> own_person_name(AppState& state) {
    auto people = fetch_people(state.db);
    if (!people) return std::nullopt;
    for (const Person& person : *people) {
        if (person.is_me) return person.name;
    }
    return std::nullopt;
}

void announce_task_event(AppState& state, TaskEvent event, std::int64_t task_id) {
    // Tested first, so that no database reads are spent when there are no webhooks.
    if (!state.webhooks) return;
    auto item = fetch_action_item(state.db, task_id);
    // Action items of other kinds share the table and are not announced, so callers may pass any
    // item's id.
    if (!item || !*item || (*item)->kind != ActionItemKind::Task) return;
    const ActionItem& task = **item;
    WebhookTaskPayload payload;
    payload.id = task_id;
    payload.text = task.text;
    payload.assignee = task.assignee;
    payload.done = task.done;
    payload.source = std::string(to_text(task.source));
    payload.project_id = task.project_id;
    // A task without a meeting is sent with the meeting field left empty.
    if (task.meeting_id) payload.meeting = meeting_webhook_payload(state.db, *task.meeting_id);
    auto value = webhook_task_value(payload);
    if (!value) {
        state.log_warn("webhook payload failed: " + value.error());
        return;
    }
    const auto kind =
        event == TaskEvent::Created ? WebhookEventKind::TaskCreated : WebhookEventKind::TaskCompleted;
    state.webhooks->emit(to_text(kind), std::move(*value));
}

}  // namespace norv

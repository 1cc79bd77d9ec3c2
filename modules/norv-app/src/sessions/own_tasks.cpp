#include "norv-app/sessions/own_tasks.h"

#include <set>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_people.h"

namespace norv {

std::expected<std::int64_t, std::string> create_own_task(AppState& state, std::string_view text,
                                                         const std::optional<std::string>& assignee,
                                                         ActionItemSource origin,
                                                         const std::optional<std::string>& project_id) {
    const std::string_view trimmed = brund::trim(text);
    if (trimmed.empty()) return std::unexpected(localize("Type what is to be done."));
    std::optional<std::string> who;
    if (assignee && !brund::trim(*assignee).empty()) who = std::string(brund::trim(*assignee));
    auto inserted = insert_own_task(state.db, trimmed, who, origin, project_id);
    if (!inserted)
        return std::unexpected(localize_storage_error("Could not update task: %@", inserted.error()));
    refresh_meetings(state);
    announce_task_event(state, TaskEvent::Created, *inserted);
    return *inserted;
}

void announce_task_changes(AppState& state, std::span<const std::int64_t> task_ids) {
    std::set<std::int64_t> meetings;
    for (const std::int64_t id : task_ids) {
        auto meeting = meeting_id_of_action_item(state.db, id);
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
    if (event != TaskEvent::Created || !state.webhooks) return;
    brund::json::Value payload = brund::json::Value::object();
    payload["taskId"] = task_id;
    state.webhooks->emit("task_created", std::move(payload));
}

}  // namespace norv

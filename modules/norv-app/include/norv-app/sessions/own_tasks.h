// Personal tasks: tasks that belong to no meeting, typed by the user,
// dictated with a task word, or created by a suite action.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norv-core/records.h"

namespace norv {

class AppState;

// The new task's id, or the localized reason ("Type what is to be done."
// for a blank text). On success the lists are refreshed and the task is
// announced as created.
std::expected<std::int64_t, std::string> create_own_task(AppState& state, std::string_view text,
                                                         const std::optional<std::string>& assignee,
                                                         ActionItemSource origin,
                                                         const std::optional<std::string>& project_id);

// After tasks changed: the lists refreshed once and one meeting-changed
// event for each meeting those tasks belong to.
void announce_task_changes(AppState& state, std::span<const std::int64_t> task_ids);

// The name of the person marked as the user; none when nobody is.
std::optional<std::string> own_person_name(AppState& state);

enum class TaskEvent { Created, Completed };

// Tells the webhooks that a task was created or completed, with the task
// and its meeting; decisions and items that cannot be read are not
// announced. The sink sends on its own task; this returns at once.
void announce_task_event(AppState& state, TaskEvent event, std::int64_t task_id);

}  // namespace norv

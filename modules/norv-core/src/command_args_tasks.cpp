// Arguments of the commands on action items and the task panel.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"add_action_item", "meetingId", ArgType::integer},
    {"add_action_item", "kind", ArgType::action_item_kind},
    {"add_action_item", "text", ArgType::text},
    {"add_action_item", "assignee", ArgType::text, optional},
    {"add_own_task", "text", ArgType::text},
    {"add_own_task", "assignee", ArgType::text, optional},
    {"add_own_task", "projectId", ArgType::text, optional},
    {"delete_action_item", "id", ArgType::integer},
    {"set_task_panel_collapsed", "collapsed", ArgType::boolean},
    {"set_tasks_archived", "ids", ArgType::integer_list},
    {"set_tasks_archived", "archived", ArgType::boolean},
    {"set_tasks_project", "ids", ArgType::integer_list},
    {"set_tasks_project", "projectId", ArgType::text, optional},
    {"toggle_action_item", "id", ArgType::integer},
    {"toggle_action_item", "done", ArgType::boolean},
    {"update_action_item", "id", ArgType::integer},
    {"update_action_item", "text", ArgType::text},
    {"update_action_item", "assignee", ArgType::text, optional},
};

constexpr std::string_view without_arguments[] = {
    "all_action_items",
    "task_panel_shortcut_state",
    "toggle_task_panel",
};

}  // namespace

Family tasks() {
    return {rows, without_arguments};
}

}  // namespace norv::command_families

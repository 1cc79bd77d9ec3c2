// Arguments of the commands on action items and the task panel.
#include "command_families.h"

namespace norv::command_families {

// Lists the arguments of action item and task panel commands, with commands on one item taking an
// Integer id and the bulk commands set_tasks_archived and set_tasks_project taking an IntegerList
// of ids. The result refers to static tables.
Family tasks() {
    // Row order is decoding order: add_action_item reads meetingId, kind, text and then the
    // optional assignee. add_own_task has no meetingId, and its projectId may be absent, as may
    // the one of set_tasks_project.
    static constexpr ArgumentRow rows[] = {
        {"add_action_item", "meetingId", ArgType::Integer},
        {"add_action_item", "kind", ArgType::ActionItemKind},
        {"add_action_item", "text", ArgType::Text},
        {"add_action_item", "assignee", ArgType::Text, optional},
        {"add_own_task", "text", ArgType::Text},
        {"add_own_task", "assignee", ArgType::Text, optional},
        {"add_own_task", "projectId", ArgType::Text, optional},
        {"delete_action_item", "id", ArgType::Integer},
        {"set_task_panel_collapsed", "collapsed", ArgType::Boolean},
        {"set_tasks_archived", "ids", ArgType::IntegerList},
        {"set_tasks_archived", "archived", ArgType::Boolean},
        {"set_tasks_project", "ids", ArgType::IntegerList},
        {"set_tasks_project", "projectId", ArgType::Text, optional},
        {"toggle_action_item", "id", ArgType::Integer},
        {"toggle_action_item", "done", ArgType::Boolean},
        {"update_action_item", "id", ArgType::Integer},
        {"update_action_item", "text", ArgType::Text},
        {"update_action_item", "assignee", ArgType::Text, optional},
    };

    static constexpr std::string_view without_arguments[] = {
        "all_action_items",
        "task_panel_shortcut_state",
        "toggle_task_panel",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families

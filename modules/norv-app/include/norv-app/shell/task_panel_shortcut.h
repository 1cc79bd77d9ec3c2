// The task panel's own system-wide shortcut (`taskPanelShortcut`): grabbed
// through the global-shortcut facility on X11; elsewhere the user gets a
// command line to bind in the desktop's keyboard settings. The outcome of
// the last attempt is kept for the settings view.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "norv-app/shell/global_shortcut_facility.h"
#include "norv-app/shell/shortcut_texts.h"
#include "norv-core/app_results.h"

namespace norv {

class AppState;

enum class TaskPanelShortcutClass { Empty, Invalid, NoGlobalShortcuts, Unchanged, New };

struct TaskPanelShortcutDecision {
    TaskPanelShortcutClass kind = TaskPanelShortcutClass::Empty;
    std::string canonical;  // for New
};

// First match wins: blank, not a valid accelerator (or one the facility
// cannot parse), no X11 session, the registered one, else new.
TaskPanelShortcutDecision classify_task_panel_shortcut(DisplaySession session,
                                                       const std::optional<std::string>& registered,
                                                       std::string_view text,
                                                       const GlobalShortcutFacility* facility);

// The record of an attempt; the command line only with Unavailable.
TaskPanelShortcutState new_task_panel_shortcut_state(const brund::Env& env, std::string accelerator,
                                                     TaskPanelShortcutStatus status,
                                                     std::optional<std::string> message);

// The registered accelerator and the last attempt's record, each behind its
// own mutex, never both held.
class TaskPanelShortcutSlots {
public:
    std::optional<std::string> registered() const;
    void set_registered(std::string accelerator);
    std::optional<std::string> take_registered();

    std::optional<TaskPanelShortcutState> state() const;
    void set_state(TaskPanelShortcutState state);

private:
    mutable std::mutex registered_mutex_;
    std::optional<std::string> registered_;  // guarded by registered_mutex_
    mutable std::mutex state_mutex_;
    std::optional<TaskPanelShortcutState> state_;  // guarded by state_mutex_
};

// The process's slots.
TaskPanelShortcutSlots& task_panel_shortcut_slots();

struct TaskPanelShortcutHost {
    GlobalShortcutBackend backend;
    // Opens or closes the task panel; the error text when it could not.
    std::function<std::expected<void, std::string>()> toggle_task_panel;
};

// Reads the setting, changes the registration and stores the outcome.
// Never fails; every problem ends in the stored record and the log.
void register_task_panel_shortcut(const std::shared_ptr<AppState>& app, TaskPanelShortcutSlots& slots,
                                  const TaskPanelShortcutHost& host);
void unregister_task_panel_shortcut(AppState& app, TaskPanelShortcutSlots& slots,
                                    GlobalShortcutFacility* facility);
// Logs "task-panel shortcut {}: {}" and keeps the record.
void set_task_panel_shortcut_status(AppState& app, TaskPanelShortcutSlots& slots,
                                    TaskPanelShortcutState state);

// Runs the toggle on a detached thread of its own and returns at once; a
// failed toggle is logged as "task panel not toggled: {}".
void spawn_detached_app_thread(const std::shared_ptr<AppState>& app,
                               std::function<std::expected<void, std::string>()> toggle);

}  // namespace norv

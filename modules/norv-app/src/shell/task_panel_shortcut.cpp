/*
 * Claims the global keyboard shortcut that toggles the task panel and records how that went.
 * register_task_panel_shortcut reads the setting, has it classified, gives up the old registration
 * where needed, claims the new combination and stores the resulting status. TaskPanelShortcutSlots
 * keeps the registered accelerator and the status behind separate mutexes, so they can be read
 * from other threads. A key press starts a detached thread that runs the toggle.
 */
#include "norv-app/shell/task_panel_shortcut.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>
#include <utility>

#include "brund-support/text.h"
#include "norv-app/processing/launch_command.h"
#include "norv-app/shell/app_services.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/state/app_state.h"

namespace norv {

// Decides without changing anything. The order of the checks matters: an invalid text is reported
// as such even in a session without global shortcuts, and the canonical form is returned for New
// alone.
TaskPanelShortcutDecision classify_task_panel_shortcut(DisplaySession session,
                                                       const std::optional<std::string>& registered,
                                                       std::string_view text,
                                                       const GlobalShortcutFacility* facility) {
    if (brund::trim(text).empty()) return {TaskPanelShortcutClass::Empty, {}};
    std::string canonical = normalize_shortcut(text);
    // Without a facility the text has to pass norv's own check only.
    if (!is_valid_shortcut(canonical) || (facility && !facility->can_parse(canonical)))
        return {TaskPanelShortcutClass::Invalid, {}};
    if (session != DisplaySession::X11) return {TaskPanelShortcutClass::NoGlobalShortcuts, {}};
    // Both sides are in canonical form, so rewriting the same combination in another spelling does
    // not cause a new registration.
    if (registered && *registered == canonical) return {TaskPanelShortcutClass::Unchanged, {}};
    return {TaskPanelShortcutClass::New, std::move(canonical)};
}

TaskPanelShortcutState new_task_panel_shortcut_state(const brund::Env& env, std::string accelerator,
                                                     TaskPanelShortcutStatus status,
                                                     std::optional<std::string> message) {
    TaskPanelShortcutState state;
    state.status = status;
    state.accelerator = std::move(accelerator);
    state.message = std::move(message);
    // The command line that opens the task panel is added for this status alone; in all others the
    // field keeps its default.
    if (status == TaskPanelShortcutStatus::Unavailable)
        state.command = own_launch_command(env, flag_task_panel);
    return state;
}

std::optional<std::string> TaskPanelShortcutSlots::registered() const {
    std::lock_guard lock(registered_mutex_);
    return registered_;
}

void TaskPanelShortcutSlots::set_registered(std::string accelerator) {
    std::lock_guard lock(registered_mutex_);
    registered_ = std::move(accelerator);
}

// Reads and clears in one locked step, so of two callers at the same time just one gets the
// accelerator and unregisters it.
std::optional<std::string> TaskPanelShortcutSlots::take_registered() {
    std::lock_guard lock(registered_mutex_);
    return std::exchange(registered_, std::nullopt);
}

std::optional<TaskPanelShortcutState> TaskPanelShortcutSlots::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

void TaskPanelShortcutSlots::set_state(TaskPanelShortcutState state) {
    std::lock_guard lock(state_mutex_);
    state_ = std::move(state);
}

// One instance for the whole process, created on first use; C++ makes that creation safe between
// threads.
TaskPanelShortcutSlots& task_panel_shortcut_slots() {
    static TaskPanelShortcutSlots slots;
    return slots;
}

void unregister_task_panel_shortcut(AppState& app, TaskPanelShortcutSlots& slots,
                                    GlobalShortcutFacility* facility) {
    // The slot is emptied first and stays empty even if there is no facility or the unregistering
    // fails, so a failed attempt is not repeated.
    std::optional<std::string> registered = slots.take_registered();
    if (!registered || !facility) return;
    auto done = facility->unregister_accelerator(*registered);
    if (!done) app.log_debug(fmt::format("unregister {}: {}", *registered, done.error()));
}

void set_task_panel_shortcut_status(AppState& app, TaskPanelShortcutSlots& slots,
                                    TaskPanelShortcutState state) {
    // A rejected shortcut is logged as a warning; the other outcomes, including Unavailable, are
    // normal and go to the info log.
    if (state.status == TaskPanelShortcutStatus::Rejected)
        app.log_warn(
            fmt::format("task-panel shortcut {}: {}", state.accelerator, state.message.value_or("")));
    else
        app.log_info(fmt::format("task-panel shortcut {}: {}", state.accelerator, [&] {
            switch (state.status) {
                case TaskPanelShortcutStatus::Disabled:
                    return "Disabled";
                case TaskPanelShortcutStatus::Active:
                    return "Active";
                case TaskPanelShortcutStatus::Rejected:
                    return "Rejected";
                case TaskPanelShortcutStatus::Unavailable:
                    return "Unavailable";
            }
            return "Disabled";
        }()));
    // Comes last because the state is moved away here and the log lines above still read it.
    slots.set_state(std::move(state));
}

void spawn_detached_app_thread(const std::shared_ptr<AppState>& app,
                               std::function<std::expected<void, std::string>()> toggle) {
    try {
        // The thread shares ownership of the state, so it stays alive until the toggle has
        // finished and its failure can be logged.
        std::thread([app, toggle = std::move(toggle)] {
            auto done =
                toggle ? toggle() : std::expected<void, std::string>(std::unexpected("no task panel"));
            if (!done) app->log_warn("task panel not toggled: " + done.error());
        }).detach();
    } catch (const std::system_error& error) {
        // std::thread throws if the system cannot start another thread. The exception is caught
        // here because the caller is a key event handler.
        app->log_warn(std::string("task panel not toggled: ") + error.what());
    }
}

void register_task_panel_shortcut(const std::shared_ptr<AppState>& app, TaskPanelShortcutSlots& slots,
                                  const TaskPanelShortcutHost& host) {
    const std::string text = app->current_settings().task_panel_shortcut;
    GlobalShortcutFacility* facility = host.backend.facility.get();
    const brund::Env& env = app->env;
    // Keeps the user's own spelling of the shortcut in the status, not the canonical one. It
    // captures by reference, so it must not outlive this function.
    const auto store = [&](TaskPanelShortcutStatus status, std::optional<std::string> message) {
        set_task_panel_shortcut_status(*app, slots,
                                       new_task_panel_shortcut_state(env, text, status, std::move(message)));
    };

    const RunVariantRecord variant = run_variant_record(app->run_variant, env);
    // A refusal also removes a shortcut claimed earlier, so none stays active next to a Rejected
    // status.
    if (auto refused = refuse_in_test_build(variant, side_effect::global_shortcuts, env)) {
        unregister_task_panel_shortcut(*app, slots, facility);
        return store(TaskPanelShortcutStatus::Rejected, std::move(refused));
    }

    // Has to be read before any unregistering, which empties the slot; the check for Unchanged
    // depends on it.
    const std::optional<std::string> registered = slots.registered();
    const TaskPanelShortcutDecision decision =
        classify_task_panel_shortcut(detect_display_session(env), registered, text, facility);
    switch (decision.kind) {
        case TaskPanelShortcutClass::Empty:
            unregister_task_panel_shortcut(*app, slots, facility);
            return store(TaskPanelShortcutStatus::Disabled, std::nullopt);
        case TaskPanelShortcutClass::Invalid:
            unregister_task_panel_shortcut(*app, slots, facility);
            return store(TaskPanelShortcutStatus::Rejected, "invalid shortcut: " + text);
        case TaskPanelShortcutClass::NoGlobalShortcuts:
            unregister_task_panel_shortcut(*app, slots, facility);
            return store(TaskPanelShortcutStatus::Unavailable, std::nullopt);
        // The one class that leaves the registration in place: releasing and claiming the same
        // combination again could lose it to another application.
        case TaskPanelShortcutClass::Unchanged:
            return store(TaskPanelShortcutStatus::Active, std::nullopt);
        case TaskPanelShortcutClass::New:
            break;
    }

    const std::string& canonical = decision.canonical;
    // Without a checker the outcome is undecided, and the attempt to register then settles the
    // matter.
    const KeyComboCheck check = host.backend.check_key_combo ? host.backend.check_key_combo(canonical)
                                                             : KeyComboCheck(KeyComboUndecided{});
    // The old combination is given up before the result of the check is looked at, so if the new
    // one turns out to be taken, no shortcut is left.
    unregister_task_panel_shortcut(*app, slots, facility);
    if (std::holds_alternative<KeyComboGrabbed>(check))
        return store(TaskPanelShortcutStatus::Rejected,
                     fmt::format("{} is already grabbed by another application", canonical));
    // A check that fails says nothing about the combination itself, so the status is Unavailable,
    // which comes with the launch command, and not Rejected.
    if (const auto* error = std::get_if<KeyComboError>(&check))
        return store(TaskPanelShortcutStatus::Unavailable, error->message);
    if (!facility)
        return store(TaskPanelShortcutStatus::Rejected, std::string("no global-shortcut facility"));

    // The press only starts a thread: the thread delivering key events never waits for the panel.
    std::weak_ptr<AppState> weak = app;
    auto toggle = host.toggle_task_panel;
    auto registered_now = facility->register_accelerator(canonical, [weak, toggle](ShortcutKeyEvent key) {
        // Other key events are ignored, or letting go of the keys could toggle the panel a second
        // time.
        if (key != ShortcutKeyEvent::Pressed) return;
        if (auto app = weak.lock()) spawn_detached_app_thread(app, toggle);
    });
    if (!registered_now) return store(TaskPanelShortcutStatus::Rejected, std::move(registered_now.error()));
    // Stored after success only, and in the form that was registered, since
    // unregister_task_panel_shortcut hands this very string back to the facility.
    slots.set_registered(canonical);
    store(TaskPanelShortcutStatus::Active, std::nullopt);
}

}  // namespace norv

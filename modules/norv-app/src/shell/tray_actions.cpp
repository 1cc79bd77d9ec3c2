/*
 * Turns tray menu choices and icon clicks into calls on the window hooks and on the recording,
 * dictation and quit functions. Menu ids are the ones build_tray_menu_items hands out, and an
 * unknown id does nothing. Hooks may be unset, so each is tested before use; only the task panel
 * logs its absence.
 */
#include "norv-app/shell/tray_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "norv-app/sessions/dictation.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/quit.h"

namespace norv {
namespace {

// The thread's lambda copies the AppHandle, because the caller's reference may be gone by the time
// the thread runs.
void toggle_task_panel(const AppHandle& app) {
    if (!app.services->host.toggle_task_panel_window) {
        return app.state->log_warn("task panel not toggled: no task panel window in this program");
    }
    // The window shell may wait for the main loop, which may be the caller.
    auto started = app.state->env.start_thread("norv-task-panel",
                                               [app] { app.services->host.toggle_task_panel_window(); });
    if (!started) {
        return app.state->log_warn(fmt::format("task panel not toggled: {}", started.error().message()));
    }
    // Nothing waits for the toggle, so its completion is not reported back to the menu.
    started->detach();
}

}  // namespace

void on_tray_menu_item(const AppHandle& app, std::string_view id) {
    const AppServicesHost& host = app.services->host;
    if (id == tray_item_panel) {
        if (host.show_tray_panel) host.show_tray_panel();
    } else if (id == tray_item_dashboard) {
        if (host.show_main_window) (void)host.show_main_window();
    } else if (id == tray_item_task_panel) {
        toggle_task_panel(app);
    } else if (id == tray_item_record) {
        toggle_meeting_recording(app.state);
    } else if (id == tray_item_copy_dictation) {
        // A failed copy is only logged, at info level; the menu gives no other sign of it.
        if (auto copied = copy_last_dictation_to_clipboard(*app.state); !copied) {
            app.state->log_info(fmt::format("copy last dictation: {}", copied.error()));
        }
    } else if (id == tray_item_settings) {
        if (host.open_settings_sheet) (void)host.open_settings_sheet();
    } else if (id == tray_item_quit) {
        request_quit(app.state, QuitReason{QuitReasonKind::Menu});
    }
}

void on_tray_activation(const AppHandle& app, const TrayActivation& activation) {
    // One set flag is enough to ignore the activation. Only a click with all flags clear toggles
    // the panel.
    if (std::ranges::any_of(activation.flags, [](bool set) { return set; })) return;
    if (app.services->host.toggle_tray_panel) app.services->host.toggle_tray_panel();
}

}  // namespace norv

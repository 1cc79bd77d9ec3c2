// Putting the shortcut settings into force: on X11 through the window
// shell's global-shortcut facility, on Wayland through the GlobalShortcuts
// portal (bringing the one portal connection in line with the settings in a
// background task), and without a display not at all, with a command line
// the user can bind by hand. Every outcome goes through log_shortcut_result.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "norv-app/shell/portal_shortcut_service.h"

namespace norv {

class AppState;

// Everything the application of the settings reaches outside the state; the
// process's records by default, a test's own otherwise.
struct ShortcutApplyHost {
    GlobalShortcutBackend x11;
    // The handler of a kind's presses; none: the shortcut does nothing.
    std::function<std::shared_ptr<ShortcutKindHandler>(ShortcutKind)> make_handler;
    ShortcutAttempts* attempts = &shortcut_attempt_counter();
    PluginShortcutRegistry* registry = &plugin_registry();
    PortalShortcutSlot* slot = &portal_slot();
    std::shared_ptr<AppliedShortcutConfig> applied = applied_shortcut_config_handle();
    // Between a loss of the portal session and the next application.
    std::chrono::steady_clock::duration reapply_delay = std::chrono::seconds(2);
    // Between closing a session and opening the next on the same connection.
    std::chrono::steady_clock::duration new_session_pause = std::chrono::milliseconds(250);
};

// The handlers of the program's own actions: dictation presses and releases
// go to the dictation worker, the quick note toggles, record meeting
// toggles the recording and the panel runs `panel` (nothing without it).
std::shared_ptr<ShortcutKindHandler> default_shortcut_handler(const std::shared_ptr<AppState>& app,
                                                              ShortcutKind kind,
                                                              std::function<void()> panel = {});

// The host of a running program: the window shell's X11 facility and key
// check, and the program's handlers holding the state weakly, the panel's
// press running `toggle_panel`.
std::shared_ptr<ShortcutApplyHost> program_shortcut_apply_host(const std::shared_ptr<AppState>& app,
                                                               GlobalShortcutBackend x11,
                                                               std::function<void()> toggle_panel);

// The host the program installs at start for later applications (a settings
// change, the user's retry); without one: no facility, the default handlers.
void install_shortcut_apply_host(std::shared_ptr<const ShortcutApplyHost> host);
std::shared_ptr<const ShortcutApplyHost> installed_shortcut_apply_host(const std::shared_ptr<AppState>& app);

// Never waits: the portal work runs in tasks started on the state's runtime.
void shortcuts_apply(const std::shared_ptr<AppState>& app,
                     const std::shared_ptr<const ShortcutApplyHost>& host);

// Brings the portal connection in line with the applied configuration and
// reports every shortcut of it.
brund::Task<void> rebind_shortcuts_task(std::shared_ptr<AppState> app,
                                        std::shared_ptr<const ShortcutApplyHost> host);

// Reports the settled results of an unchanged configuration without portal
// shortcuts, probed first.
brund::Task<void> apply_shortcuts_task(ShortcutResults results, std::shared_ptr<AppState> app,
                                       std::shared_ptr<const ShortcutApplyHost> host, std::uint64_t attempt);

}  // namespace norv

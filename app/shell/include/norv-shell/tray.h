// The tray of the running program: the own StatusNotifierItem on the session
// bus, the watch on the tray host, the way a registration attempt settles,
// what the item's events do and the tray panel window placed by the icon.
// The decisions are norv-app's (norv-app/shell/tray.h); this carries them out.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brund-desktop/sni_item.h"
#include "brund-support/env.h"
#include "norv-app/shell/tray.h"

namespace norv {
class AppState;
}

namespace norv::shell {

class WindowRegistry;

struct TrayHooks {
    // A chosen menu item other than "panel"; main thread.
    std::function<void(std::string_view id)> menu_item;
    // Whether a click on the icon reaches norv changed; main thread.
    std::function<void(bool supported)> click_supported;
    // The dictation bits of the menu (tray_dictation_enabled, tray_has_last_dictation).
    std::function<std::uint8_t()> dictation_flags;
};

class ShellTray {
public:
    ShellTray(brund::Env env, std::weak_ptr<WindowRegistry> windows, TrayHooks hooks);
    ~ShellTray();
    ShellTray(const ShellTray&) = delete;
    ShellTray& operator=(const ShellTray&) = delete;

    // Once, on the main thread: the own item when a host is there and it is
    // allowed, else the fallback; then the host is watched.
    void setup();
    // After every snapshot, from any thread: only a change of the recording
    // state is sent on.
    void update_for_state(bool recording);
    // The menu and item again (settings or dictation changed); any thread.
    void refresh();
    // Stops the own item's instance, waiting at most a second; any thread.
    void stop();

    // Main thread. A click at (x, y), (0, 0) for none: opens or closes the panel.
    void on_panel_request(std::int32_t x, std::int32_t y);
    std::expected<void, std::string> toggle_panel(std::optional<PanelAnchor> anchor,
                                                  std::optional<std::string> token);
    std::expected<void, std::string> show_panel(std::optional<PanelAnchor> anchor,
                                                std::optional<std::string> token);
    // Places the panel window by the anchor, the last one, or the pointer.
    std::expected<void, std::string> position_panel(std::optional<PanelAnchor> anchor);
    // The activation token the host handed over last, taken.
    std::optional<std::string> take_activation_token();

    // Main thread.
    void on_host_change(bool present);
    // Any thread: handled on the main thread when it belongs to the running attempt.
    void schedule_outcome(std::uint64_t attempt, SniAttemptOutcome outcome);
    // Any thread: the events of the instance of `attempt`.
    void on_event(std::uint64_t attempt, brund::desktop::TrayEvent event);

    TrayBackend backend() const;
    bool pending() const;
    bool click_supported() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace norv::shell

// The small callbacks through which the desktop layers reach the session
// controllers: the handlers the shortcut registration gives to the window
// shell's global-shortcut plugin, and the tray service's event hook, its
// delayed registration event and the activation-token slot.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "brund-support/env.h"

namespace norv {

class AppState;

enum class ShortcutKeyState { Pressed, Released };

// What a registered shortcut does; the shortcut registration binds one to
// each shortcut and shares it with the handlers.
class ShortcutAction {
public:
    virtual ~ShortcutAction() = default;
    virtual void press() = 0;
    virtual void release() = 0;
};

using ShortcutHandler = std::function<void(ShortcutKeyState)>;

// A press logs "{name} shortcut pressed (plugin)" at debug level and
// presses the action; a release releases it.
ShortcutHandler plugin_shortcut_handler(brund::Env env, std::string name,
                                        std::shared_ptr<ShortcutAction> action);

// A press logs "hands-free shortcut pressed (plugin)" and presses the
// action; a release does nothing (hands-free dictation toggles on presses).
ShortcutHandler hands_free_shortcut_handler(brund::Env env, std::shared_ptr<ShortcutAction> action);

// The tray service's event numbers are the tray's; 2 is "registration due".
inline constexpr int tray_registration_event = 2;
inline constexpr std::chrono::seconds tray_registration_delay{4};

using TrayEventHandler = std::function<void(int event)>;

// Passes a tray-service event unchanged to the tray's handler.
void tray_event_callback(const TrayEventHandler& on_sni_event, int event);

// Waits tray_registration_delay with `sleep`, then hands the registration
// event to `schedule` (which runs it on the main thread).
using Sleeper = std::function<void(std::chrono::steady_clock::duration)>;
void tray_registration_timer(const Sleeper& sleep, const TrayEventHandler& schedule);

// Starts tray_registration_timer on a thread of its own ("norv-tray-timer"),
// detached; the system's reason when no thread could start.
std::expected<void, std::error_code> start_tray_registration_timer(const brund::Env& env, Sleeper sleep,
                                                                   TrayEventHandler schedule);

// The state's slot of the activation token the tray host handed over: the
// tray's event handler stores it, the next activation takes it.
void store_tray_activation_token(AppState& state, std::string token);
std::optional<std::string> take_tray_activation_token(AppState& state);

}  // namespace norv

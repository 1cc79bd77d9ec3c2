/*
 * Adapts desktop shortcut and tray signals to the app's own callbacks. The shortcut factories turn
 * key states into presses and releases on a shared action, and the tray helpers deliver one
 * delayed registration event from a thread of their own. The activation token is kept in the app
 * state, where one call stores it and another takes it.
 */
#include "norv-app/sessions/desktop_hooks.h"

#include <mutex>
#include <utility>

#include "norv-app/state/app_state.h"

namespace norv {

namespace {

void log_debug(const brund::Env& env, std::string message) {
    env.log(brund::LogEvent{brund::LogLevel::Debug, std::move(message), {}, {}});
}

}  // namespace

// Any state other than Pressed counts as a release, so a hold action gets both edges of the key.
ShortcutHandler plugin_shortcut_handler(brund::Env env, std::string name,
                                        std::shared_ptr<ShortcutAction> action) {
    return
        [env = std::move(env), name = std::move(name), action = std::move(action)](ShortcutKeyState state) {
            if (state == ShortcutKeyState::Pressed) {
                log_debug(env, name + " shortcut pressed (plugin)");
                action->press();
            } else {
                action->release();
            }
        };
}

// Releases are dropped here, since a hands-free action must go on after the key is let go.
ShortcutHandler hands_free_shortcut_handler(brund::Env env, std::shared_ptr<ShortcutAction> action) {
    return [env = std::move(env), action = std::move(action)](ShortcutKeyState state) {
        if (state != ShortcutKeyState::Pressed) return;
        log_debug(env, "hands-free shortcut pressed (plugin)");
        action->press();
    };
}

void tray_event_callback(const TrayEventHandler& on_sni_event, int event) {
    on_sni_event(event);
}

void tray_registration_timer(const Sleeper& sleep, const TrayEventHandler& schedule) {
    sleep(tray_registration_delay);
    schedule(tray_registration_event);
}

// The sleep blocks, hence the separate thread. It is detached, so both callbacks must own whatever
// they use. An error means the thread did not start and no event will come.
std::expected<void, std::error_code> start_tray_registration_timer(const brund::Env& env, Sleeper sleep,
                                                                   TrayEventHandler schedule) {
    auto thread =
        env.start_thread("norv-tray-timer", [sleep = std::move(sleep), schedule = std::move(schedule)] {
            tray_registration_timer(sleep, schedule);
        });
    if (!thread) return std::unexpected(thread.error());
    thread->detach();
    return {};
}

void store_tray_activation_token(AppState& state, std::string token) {
    state.store_tray_activation_token(std::move(token));
}

std::optional<std::string> take_tray_activation_token(AppState& state) {
    return state.take_tray_activation_token();
}

}  // namespace norv

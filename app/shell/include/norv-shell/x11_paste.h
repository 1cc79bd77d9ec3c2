// Putting dictated text into the focused application of an X11 session: the
// text goes onto the clipboard and Ctrl+V (Ctrl+Shift+V for a terminal) is
// pressed through XTEST; the user's clipboard text comes back when the run
// ends. Also the check whether a shortcut's keys are free on the X server.
// Every operation opens its own connection and blocks its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brund-support/env.h"
#include "norv-app/injection/text_injector.h"
#include "norv-app/state/dictation_state.h"

namespace norv::shell {

class X11PasteInjector : public TextInjector {
public:
    explicit X11PasteInjector(brund::Env env) : env_(std::move(env)) {}

    InjectMethod method() const override { return InjectMethod::XtestPaste; }
    void wait_keys_released(std::chrono::milliseconds timeout, std::uint64_t token) override;
    KeyReleaseNeed needs_key_release(std::string_view text) override;
    std::expected<void, InjectError> type_chunk(InjectionContext& context, std::string_view text) override;
    std::expected<void, InjectError> type_final(InjectionContext& context, std::string_view text) override;
    InjectFinish finish() override;

    // The paste itself, with the clipboard it goes through.
    std::expected<void, InjectError> paste(const std::shared_ptr<Clipboard>& clipboard,
                                           std::string_view text);

    // How long finish() waits before the saved text goes back, so the target
    // has read the pasted one.
    static constexpr std::chrono::milliseconds restore_delay{350};

private:
    struct Saved {
        std::shared_ptr<Clipboard> clipboard;
        std::optional<std::string> text;  // nullopt: it held no text
    };
    brund::Env env_;
    std::mutex saved_mutex_;
    std::optional<Saved> saved_;  // guarded by saved_mutex_; set at a run's first paste
};

// Returns once none of the modifier keys is down on the X server, or at the
// first check past `timeout`; at once when there is no X server.
void x11_wait_keys_released(const brund::Env& env, std::chrono::milliseconds timeout);

// WM_CLASS bytes as one text: the NUL-separated parts joined by spaces.
std::string wm_class_text(std::string_view raw);
// Whether a window class names a terminal emulator (they paste with Ctrl+Shift+V).
bool is_terminal_class(std::string_view class_text);

// The X11 modifier mask of "Ctrl+Alt+K" and the like; the names match exactly.
std::uint16_t shortcut_modifier_mask(std::string_view shortcut);
// "KeyA", "Digit7", "F5", "Space"…: the keysym, or nullopt for names it does not know.
std::optional<std::uint32_t> key_name_to_keysym(std::string_view name);

struct GrabFree {
    bool operator==(const GrabFree&) const = default;
};
struct GrabTaken {
    bool operator==(const GrabTaken&) const = default;
};
struct GrabFailed {
    std::string message;
    bool operator==(const GrabFailed&) const = default;
};
struct GrabUnknown {
    bool operator==(const GrabUnknown&) const = default;
};
using ShortcutGrabProbe = std::variant<GrabFree, GrabTaken, GrabFailed, GrabUnknown>;

// Whether another client holds the shortcut as a key grab on the root
// window, with or without Lock and Mod2 (Caps and Num Lock) added.
ShortcutGrabProbe x11_probe_shortcut_grab(const brund::Env& env, std::string_view shortcut);

// The backend for a session that is not Wayland: the X11 paste when the X
// server has XTEST, else the reason it cannot be used.
std::expected<std::unique_ptr<TextInjector>, InjectError> x11_paste_injector(const brund::Env& env);

}  // namespace norv::shell

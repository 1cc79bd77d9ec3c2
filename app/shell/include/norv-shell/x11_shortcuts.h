// The global-shortcut facility of an X11 session: each accelerator is a
// passive key grab on the root window, taken with and without Caps Lock and
// Num Lock so the locks do not break it, and a thread of its own turns the
// grabbed key presses and releases into calls of the accelerator's handler.
// One X connection serves every grab; it is opened at the first
// registration, so a program that never registers never connects.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "norv-app/shell/global_shortcut_facility.h"
#include "norv-shell/x11_paste.h"

namespace norv::shell {

class X11GlobalShortcuts final : public GlobalShortcutFacility {
public:
    explicit X11GlobalShortcuts(brund::Env env);
    ~X11GlobalShortcuts() override;
    X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
    X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

    // Modifier names of shortcut_modifier_mask and a key key_name_to_keysym knows.
    bool can_parse(std::string_view accelerator) const override;
    // Blocks until the X server has taken (or refused) all four grabs. The
    // handler runs on the facility's thread, one event at a time, in the
    // order the server sent them; a held key's auto-repeat is no new press.
    std::expected<void, std::string> register_accelerator(const std::string& accelerator,
                                                          ShortcutKeyHandler handler) override;
    // The grabs are gone on the server when it returns.
    std::expected<void, std::string> unregister_accelerator(const std::string& accelerator) override;

    // Lets every grab go, ends the thread and closes the connection; a later
    // registration connects again. The destructor does the same. Never from
    // a handler: it waits for the thread the handlers run on.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What the shortcut code makes of the grab check's answer.
KeyComboCheck key_combo_check_of(const ShortcutGrabProbe& probe);

// The facility with the check of x11_probe_shortcut_grab on the Env's display.
GlobalShortcutBackend x11_shortcut_backend(const brund::Env& env,
                                           std::shared_ptr<X11GlobalShortcuts> facility);

}  // namespace norv::shell

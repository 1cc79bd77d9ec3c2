// The four system-wide shortcuts on an X11 session, registered one kind at a
// time through the window shell's global-shortcut facility: the kind's main
// accelerator and, for the quick note and the dictation, a hands-free one
// with Shift added. The accelerators registered per kind are kept in one
// process-wide record.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norv-app/shell/global_shortcut_facility.h"
#include "norv-app/shell/shortcut_texts.h"

namespace norv {

// What one kind's shortcut does: the key went down, came up, or the
// hands-free variant went down. Whether a hold was long is the handler's
// affair, told by the order of press and release.
class ShortcutKindHandler {
public:
    virtual ~ShortcutKindHandler() = default;
    virtual void press() = 0;
    virtual void release() = 0;
    virtual void hands_free() = 0;
};

struct PluginAcceleratorCheck {
    enum class Kind { Changed, Unchanged, Invalid };
    Kind kind = Kind::Invalid;
    std::string normalized;  // for Changed
};

// The normalized text against the kind's registered main accelerator.
PluginAcceleratorCheck check_plugin_accelerator(const std::optional<std::string>& registered,
                                                std::string_view text,
                                                const GlobalShortcutFacility& facility);

class PluginShortcutRegistry {
public:
    std::optional<std::string> main_accelerator(ShortcutKind kind) const;
    std::vector<std::string> take(ShortcutKind kind);
    void set(ShortcutKind kind, std::vector<std::string> accelerators);

private:
    mutable std::mutex mutex_;
    std::map<ShortcutKind, std::vector<std::string>> entries_;  // guarded by mutex_
};
PluginShortcutRegistry& plugin_registry();

// The closures given to the facility: the main accelerator presses and
// releases; the hands-free one only starts the hands-free mode.
ShortcutKeyHandler on_plugin_shortcut(brund::Env env, ShortcutKind kind,
                                      std::shared_ptr<ShortcutKindHandler> handler);
ShortcutKeyHandler on_plugin_hands_free_shortcut(brund::Env env, ShortcutKind kind,
                                                 std::shared_ptr<ShortcutKindHandler> handler);

// Registers the kind's accelerator (and its hands-free variant) unless it is
// unchanged; the outcome, path always Plugin.
ShortcutStatus register_plugin_shortcuts(AppState& app, PluginShortcutRegistry& registry,
                                         const GlobalShortcutBackend& backend, ShortcutKind kind,
                                         const std::string& text,
                                         std::shared_ptr<ShortcutKindHandler> handler);
void unregister_plugin_shortcut(AppState& app, PluginShortcutRegistry& registry,
                                GlobalShortcutFacility& facility, ShortcutKind kind);
void unregister_plugin_accelerator(AppState& app, GlobalShortcutFacility& facility, const std::string& text);

}  // namespace norv

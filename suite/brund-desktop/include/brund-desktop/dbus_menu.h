// The tray menu served as com.canonical.dbusmenu: the state it answers from,
// shared with the tray service, which alone changes it.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brund-desktop/menu_model.h"
#include "brund-desktop/sni_item.h"
#include "brund-support/thread_annotations.h"

namespace brund::desktop {

inline constexpr const char* dbus_menu_interface = "com.canonical.dbusmenu";
inline constexpr const char* dbus_menu_path = "/MenuBar";

// Called with no lock held, on the thread that serves the menu; must return
// promptly.
using MenuEventCallback = std::function<void(MenuEvent)>;

// One lock guards the registry, the model and the revision; it is held only
// for work in memory, never while a reply, a signal or the callback goes out.
struct MenuState {
    MenuState(const std::vector<MenuEntry>& entries, MenuEventCallback callback);

    const MenuEventCallback on_event;
    mutable brund::Mutex mutex;
    MenuIdRegistry registry BRUND_GUARDED_BY(mutex);
    MenuModel model BRUND_GUARDED_BY(mutex);
    std::uint32_t revision BRUND_GUARDED_BY(mutex) = 1;  // never 0
};

// What a menu update asks the host to learn.
struct MenuChange {
    enum class Kind { Nothing, Layout, Properties };
    Kind kind = Kind::Nothing;
    std::uint32_t revision = 0;  // Layout: the new revision
    MenuPropertiesDiff diff;     // Properties: never both lists empty
};

// Rebuilds the model from `entries` under the lock; an equal model changes
// nothing. A structural change advances the revision (4294967295 → 1).
MenuChange update_menu_state(MenuState& state, const std::vector<MenuEntry>& entries);

// Serves `state` at `path`; calls arrive on the calling thread's
// thread-default main context. The registration id, or the library's error.
std::expected<unsigned, std::string> serve_dbus_menu(GDBusConnection* connection,
                                                     std::shared_ptr<MenuState> state,
                                                     const char* path = dbus_menu_path);

GDBusInterfaceInfo* dbus_menu_interface_info();

}  // namespace brund::desktop

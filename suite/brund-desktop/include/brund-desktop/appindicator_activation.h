// Primary clicks on the icon of the AppIndicator fallback: the library
// serves its own StatusNotifierItem on the process's shared connection, and
// a filter there answers its Activate calls itself, so the program can open
// its panel at the click. Every other message passes unchanged.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brund-support/env.h"

namespace brund::desktop {

// "/org/ayatana/NotificationItem/" and "tray-icon tray app <tray id>" with
// every character but an ASCII letter or digit as one "_".
std::string appindicator_item_path(std::string_view tray_id);

// The click position of an incoming Activate(ii…) call on the item path of
// `tray_id`; nothing for any other message.
std::optional<std::pair<std::int32_t, std::int32_t>> match_appindicator_activation(GDBusMessage* message,
                                                                                   bool incoming,
                                                                                   std::string_view tray_id);

// The filter on `connection` while the object lives. `on_activate` runs on
// GLib's I/O thread and must only hand the position on (to the main thread);
// the call is answered with an empty reply and never reaches the library.
class AppIndicatorActivationFilter {
public:
    using OnActivate = std::function<void(std::int32_t x, std::int32_t y)>;

    AppIndicatorActivationFilter(brund::Env env, GDBusConnection* connection, std::string tray_id,
                                 OnActivate on_activate);
    ~AppIndicatorActivationFilter();
    AppIndicatorActivationFilter(const AppIndicatorActivationFilter&) = delete;
    AppIndicatorActivationFilter& operator=(const AppIndicatorActivationFilter&) = delete;

    GDBusConnection* connection() const { return connection_; }

private:
    struct Shared {
        brund::Env env;
        std::string tray_id;
        OnActivate on_activate;
    };
    static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                gpointer data);

    GDBusConnection* connection_;
    Shared* shared_;  // freed by the library once the filter is gone
    guint id_ = 0;
};

}  // namespace brund::desktop

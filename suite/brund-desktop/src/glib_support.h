// Small helpers the tray sources share.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <string>

#include "brund-support/env.h"

namespace brund::desktop::detail {

// The error's text; frees it.
inline std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

inline void log(const brund::Env& env, brund::LogLevel level, std::string message) {
    env.log(brund::LogEvent{level, std::move(message), {}, {}});
}

// The error of a property an object does not have.
inline void set_unknown_property(GError** error, const gchar* property) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", property);
}

// The set-property handler of an object whose properties are all read-only.
inline gboolean refuse_property_set(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GVariant*, GError** error, gpointer) {
    set_unknown_property(error, property);
    return FALSE;
}

}  // namespace brund::desktop::detail

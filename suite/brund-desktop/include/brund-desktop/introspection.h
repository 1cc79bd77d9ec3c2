// The introspection text of the tray's two objects, written the way the
// tray host is told about them: one element a line, members two spaces
// deeper than their interface, arguments four, attributes name first; and
// the standard error for the item's unknown properties.
#pragma once

#include <gio/gio.h>

#include <string>

namespace brund::desktop {

// The interface elements alone, at `indent` spaces.
std::string sni_interface_element(int indent);
std::string dbus_menu_interface_element(int indent);

// A filter on `connection` that answers, in place of the library, Introspect
// on "/StatusNotifierItem" and "/MenuBar" with these elements beside the
// standard interfaces, and a Get of a property the item lacks or any Set on
// the item with org.freedesktop.DBus.Error.UnknownProperty. Returns the id
// for g_dbus_connection_remove_filter.
guint install_tray_filter(GDBusConnection* connection);

}  // namespace brund::desktop

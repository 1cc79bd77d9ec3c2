// The introspection text of the tray's two objects, written the way the
// tray host is told about them: one element a line, members two spaces
// deeper than their interface, arguments four, attributes name first.
#pragma once

#include <gio/gio.h>

#include <string>

namespace brund::desktop {

// The interface elements alone, at `indent` spaces.
std::string sni_interface_element(int indent);
std::string dbus_menu_interface_element(int indent);

// Answers Introspect on "/StatusNotifierItem" and "/MenuBar" of `connection`
// with these elements beside the standard interfaces, in place of the
// library's own text. Returns the filter id for g_dbus_connection_remove_filter.
guint install_tray_introspection(GDBusConnection* connection);

}  // namespace brund::desktop

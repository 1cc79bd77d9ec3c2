/*
 * Answers certain D-Bus calls on the tray item's and the menu's paths ahead of GDBus, and builds
 * the XML those answers need. install_tray_filter hooks tray_filter into a connection. For
 * Introspect, the filter joins a fixed block of standard interfaces with one interface element
 * rendered from tables; for Properties calls on the item path, it may send an UnknownProperty
 * error. When it has replied itself it releases the message and returns null, and otherwise it
 * hands the message back for GDBus to go on with.
 */
#include "brund-desktop/introspection.h"

#include <string_view>
#include <vector>

#include "brund-desktop/dbus_menu.h"
#include "brund-desktop/sni_item.h"

namespace brund::desktop {

namespace {

// One argument of a member. `element` leaves out an attribute whose pointer is null, so {nullptr,
// "v", "out"} gives an arg with only type and direction.
struct XmlArg {
    const char* name;  // nullptr: unnamed
    const char* type;
    const char* direction;  // nullptr for signals
};
// `kind` is written as the tag itself, both opening and closing, so it must be a valid element
// name. A row that leaves out `summary` gets no comment.
struct XmlMember {
    const char* kind;  // "method" or "signal"
    const char* name;
    std::vector<XmlArg> args;
    const char* summary = nullptr;  // a comment line before the member
};
struct XmlProperty {
    const char* name;
    const char* type;
};

// Renders one interface, members first and then properties, each in table order. Strings go in
// without XML escaping, so they must not hold characters such as an ampersand, and a summary must
// not hold a double hyphen, which XML forbids inside comments. `indent` counts spaces and must not
// be negative, because the cast would turn it into a huge length. Indent 2 puts members at four
// spaces and arguments at six.
std::string element(const char* interface, const std::vector<XmlMember>& members,
                    const std::vector<XmlProperty>& properties, int indent) {
    const std::string outer(static_cast<std::size_t>(indent), ' ');
    const std::string member_indent = outer + "  ";
    const std::string arg_indent = outer + "    ";
    std::string text = outer + "<interface name=\"" + interface + "\">\n";
    for (const auto& member : members) {
        if (member.summary) {
            text += member_indent + "<!--\n" + member_indent + " " + member.summary + "\n" + member_indent +
                    " -->\n";
        }
        text += member_indent + "<" + member.kind + " name=\"" + member.name + "\">\n";
        for (const auto& arg : member.args) {
            text += arg_indent + "<arg";
            if (arg.name) text += std::string(" name=\"") + arg.name + "\"";
            text += std::string(" type=\"") + arg.type + "\"";
            if (arg.direction) text += std::string(" direction=\"") + arg.direction + "\"";
            text += "/>\n";
        }
        text += member_indent + "</" + member.kind + ">\n";
    }
    for (const auto& property : properties) {
        // Every property is written as read-only, which is why XmlProperty has no access field.
        text += member_indent + "<property name=\"" + property.name + "\" type=\"" + property.type +
                "\" access=\"read\"/>\n";
    }
    text += outer + "</interface>\n";
    return text;
}

// What the library writes for the standard interfaces of every object.
constexpr const char* standard_interfaces = R"xml(  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="s" name="property_name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="GetAll">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
    <method name="Set">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="s" name="property_name" direction="in"/>
      <arg type="v" name="value" direction="in"/>
    </method>
    <signal name="PropertiesChanged">
      <arg type="s" name="interface_name"/>
      <arg type="a{sv}" name="changed_properties"/>
      <arg type="as" name="invalidated_properties"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg type="s" name="xml_data" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Peer">
    <method name="Ping"/>
    <method name="GetMachineId">
      <arg type="s" name="machine_uuid" direction="out"/>
    </method>
  </interface>
)xml";

// The standard block is already indented by two spaces, so callers pass an element rendered with
// indent 2. Each piece ends in a newline and needs no separator.
std::string document(const std::string& own_element) {
    return std::string(
               "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
               "                      \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
               "<node>\n") +
           standard_interfaces + own_element + "</node>\n";
}

// Takes over the caller's reference to `reply`. The connection holds its own while sending, so the
// caller must not use `reply` afterwards.
void send_reply(GDBusConnection* connection, GDBusMessage* reply) {
    // A reply that cannot go out has nobody left to tell.
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
}

// Whether `name` is one of the item's properties, matched exactly.
bool item_has_property(const char* name) {
    return g_dbus_interface_info_lookup_property(sni_interface_info(), name) != nullptr;
}

// Get of a name the item lacks and every Set get the standard
// UnknownProperty error, which GDBus would answer as InvalidArgs.
GDBusMessage* unknown_property(GDBusConnection* connection, GDBusMessage* message, const char* member) {
    const std::string_view method = member;
    if (method != "Get" && method != "Set") return message;
    GVariant* body = g_dbus_message_get_body(message);
    const char* signature = method == "Get" ? "(ss)" : "(ssv)";
    // The type is checked before any child is read, because the reads below need two leading
    // strings. A Get with a single string, for example, goes back to GDBus.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE(signature))) return message;
    const gchar *interface = nullptr, *name = nullptr;
    // The "&s" format borrows both strings from the body, which belongs to `message`, so they are
    // good only until the message is released.
    g_variant_get_child(body, 0, "&s", &interface);
    g_variant_get_child(body, 1, "&s", &name);
    if (std::string_view(interface) != sni_item_interface) return message;
    if (method == "Get" && item_has_property(name)) return message;
    // The error takes its serial and destination from `message` and its text from the borrowed
    // `name`, so it has to be built before the unref.
    send_reply(connection,
               g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.UnknownProperty",
                                               "No such property: %s", name));
    g_object_unref(message);
    return nullptr;
}

// GDBus runs filters on its worker thread for messages in both directions, so this must not block,
// and it must not touch other threads' state without locking. The filter owns `message`: returning
// it passes it on, while returning null swallows it, and then the reference has to be dropped here
// or in unknown_property.
GDBusMessage* tray_filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    const char* member = g_dbus_message_get_member(message);
    const char* interface = g_dbus_message_get_interface(message);
    const char* path = g_dbus_message_get_path(message);
    if (!member || !path) return message;
    // A Properties call on the item path ends here whatever unknown_property decides. One that
    // leaves out the interface header is not caught and goes on to GDBus.
    if (interface && std::string_view(interface) == "org.freedesktop.DBus.Properties" &&
        std::string_view(path) == sni_item_path) {
        return unknown_property(connection, message, member);
    }
    if (std::string_view(member) != "Introspect") return message;
    // D-Bus lets a caller leave out the interface, so a bare Introspect is answered too.
    if (interface && std::string_view(interface) != "org.freedesktop.DBus.Introspectable") return message;
    std::string text;
    if (std::string_view(path) == sni_item_path) {
        text = document(sni_interface_element(2));
    } else if (std::string_view(path) == dbus_menu_path) {
        text = document(dbus_menu_interface_element(2));
    } else {
        // Introspect on other paths, such as a parent of these two, stays with GDBus.
        return message;
    }
    // The reply copies serial and sender from `message`, so it is made while that is still held.
    // Setting the body takes over the new variant's floating reference.
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(s)", text.c_str()));
    send_reply(connection, reply);
    g_object_unref(message);
    return nullptr;
}

}  // namespace

// This table is only text. item_has_property looks names up in sni_interface_info() instead, so a
// property added or renamed here has to match there, or clients will read of a property that Get
// then rejects.
std::string sni_interface_element(int indent) {
    const std::vector<XmlMember> members{
        {"method", "Activate", {{"x", "i", "in"}, {"y", "i", "in"}}},
        {"method", "SecondaryActivate", {{"x", "i", "in"}, {"y", "i", "in"}}},
        {"method", "ContextMenu", {{"x", "i", "in"}, {"y", "i", "in"}}},
        {"method", "Scroll", {{"delta", "i", "in"}, {"orientation", "s", "in"}}},
        {"method", "ProvideXdgActivationToken", {{"token", "s", "in"}}},
        {"signal", "NewTitle", {}},
        {"signal", "NewIcon", {}},
        {"signal", "NewAttentionIcon", {}},
        {"signal", "NewOverlayIcon", {}},
        {"signal", "NewMenu", {}},
        {"signal", "NewToolTip", {}},
        {"signal", "NewStatus", {{"status", "s", nullptr}}},
        {"signal", "NewIconThemePath", {{"icon_theme_path", "s", nullptr}}},
        {"signal", "XAyatanaNewLabel", {{"label", "s", nullptr}, {"guide", "s", nullptr}}},
    };
    const std::vector<XmlProperty> properties{
        {"AttentionIconName", "s"},
        {"AttentionIconPixmap", "a(iiay)"},
        {"AttentionMovieName", "s"},
        {"Category", "s"},
        {"IconName", "s"},
        {"IconPixmap", "a(iiay)"},
        {"IconThemePath", "s"},
        {"Id", "s"},
        {"ItemIsMenu", "b"},
        {"Menu", "o"},
        {"OverlayIconName", "s"},
        {"OverlayIconPixmap", "a(iiay)"},
        {"Status", "s"},
        {"Title", "s"},
        {"ToolTip", "(sa(iiay)ss)"},
        {"WindowId", "i"},
        {"XAyatanaLabel", "s"},
        {"XAyatanaLabelGuide", "s"},
        {"XAyatanaOrderingIndex", "u"},
    };
    return element(sni_item_interface, members, properties, indent);
}

std::string dbus_menu_interface_element(int indent) {
    const std::vector<XmlMember> members{
        {"method",
         "GetLayout",
         {{"parent_id", "i", "in"},
          {"recursion_depth", "i", "in"},
          {"property_names", "as", "in"},
          {"revision", "u", "out"},
          {"layout", "(ia{sv}av)", "out"}},
         "`GetLayout(parentId, recursionDepth, propertyNames) \u2192 (revision, layout)`; depth \u22121 = "
         "all."},
        {"method",
         "GetGroupProperties",
         {{"ids", "ai", "in"}, {"property_names", "as", "in"}, {nullptr, "a(ia{sv})", "out"}},
         "`GetGroupProperties(ids, propertyNames)`; empty `ids` = every item."},
        {"method",
         "GetProperty",
         {{"id", "i", "in"}, {"name", "s", "in"}, {nullptr, "v", "out"}},
         "`GetProperty(id, name)`."},
        {"method",
         "Event",
         {{"id", "i", "in"}, {"event_id", "s", "in"}, {"_data", "v", "in"}, {"timestamp", "u", "in"}},
         "`Event(id, eventId, data, timestamp)`."},
        {"method",
         "EventGroup",
         {{"events", "a(isvu)", "in"}, {nullptr, "ai", "out"}},
         "`EventGroup(events) \u2192 idErrors`."},
        {"method",
         "AboutToShow",
         {{"id", "i", "in"}, {nullptr, "b", "out"}},
         "`AboutToShow(id) \u2192 needUpdate` (always `false`: updates are pushed by signals)."},
        {"method",
         "AboutToShowGroup",
         {{"ids", "ai", "in"}, {"updates_needed", "ai", "out"}, {"id_errors", "ai", "out"}},
         "`AboutToShowGroup(ids) \u2192 (updatesNeeded, idErrors)`."},
        {"signal",
         "ItemsPropertiesUpdated",
         {{"updated_props", "a(ia{sv})", nullptr}, {"removed_props", "a(ias)", nullptr}}},
        {"signal", "LayoutUpdated", {{"revision", "u", nullptr}, {"parent", "i", nullptr}}},
        {"signal", "ItemActivationRequested", {{"id", "i", nullptr}, {"timestamp", "u", nullptr}}},
    };
    const std::vector<XmlProperty> properties{
        {"IconThemePath", "as"}, {"Status", "s"}, {"TextDirection", "s"}, {"Version", "u"}};
    return element(dbus_menu_interface, members, properties, indent);
}

// Returns the filter's id, which g_dbus_connection_remove_filter needs to take it out again. The
// filter has no user data, so there is nothing to free with it.
guint install_tray_filter(GDBusConnection* connection) {
    return g_dbus_connection_add_filter(connection, tray_filter, nullptr, nullptr);
}

}  // namespace brund::desktop

#include "brund-desktop/appindicator_activation.h"

#include "brund-desktop/sni_item.h"
#include "glib_support.h"

namespace brund::desktop {

std::string appindicator_item_path(std::string_view tray_id) {
    const std::string id = "tray-icon tray app " + std::string(tray_id);
    std::string path = "/org/ayatana/NotificationItem/";
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        if (c < 0x80) {
            path.push_back(g_ascii_isalnum(static_cast<gchar>(c)) ? static_cast<char>(c) : '_');
            continue;
        }
        // One "_" for the whole character, its continuation bytes included.
        path.push_back('_');
        while (i + 1 < id.size() && (static_cast<unsigned char>(id[i + 1]) & 0xC0) == 0x80) ++i;
    }
    return path;
}

std::optional<std::pair<std::int32_t, std::int32_t>> match_appindicator_activation(GDBusMessage* message,
                                                                                   bool incoming,
                                                                                   std::string_view tray_id) {
    if (!incoming) return std::nullopt;
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return std::nullopt;
    const char* interface = g_dbus_message_get_interface(message);
    if (!interface || std::string_view(interface) != sni_item_interface) return std::nullopt;
    const char* member = g_dbus_message_get_member(message);
    if (!member || std::string_view(member) != "Activate") return std::nullopt;
    const char* path = g_dbus_message_get_path(message);
    if (!path || path != appindicator_item_path(tray_id)) return std::nullopt;
    GVariant* body = g_dbus_message_get_body(message);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body) < 2) {
        return std::nullopt;
    }
    GVariant* first = g_variant_get_child_value(body, 0);
    GVariant* second = g_variant_get_child_value(body, 1);
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
    if (g_variant_is_of_type(first, G_VARIANT_TYPE_INT32) &&
        g_variant_is_of_type(second, G_VARIANT_TYPE_INT32)) {
        position.emplace(g_variant_get_int32(first), g_variant_get_int32(second));
    }
    g_variant_unref(first);
    g_variant_unref(second);
    return position;
}

AppIndicatorActivationFilter::AppIndicatorActivationFilter(brund::Env env, GDBusConnection* connection,
                                                           std::string tray_id, OnActivate on_activate)
    : connection_(static_cast<GDBusConnection*>(g_object_ref(connection))),
      shared_(new Shared{std::move(env), std::move(tray_id), std::move(on_activate)}) {
    id_ = g_dbus_connection_add_filter(connection_, &AppIndicatorActivationFilter::filter, shared_,
                                       [](gpointer data) { delete static_cast<Shared*>(data); });
}

AppIndicatorActivationFilter::~AppIndicatorActivationFilter() {
    g_dbus_connection_remove_filter(connection_, id_);
    g_object_unref(connection_);
}

GDBusMessage* AppIndicatorActivationFilter::filter(GDBusConnection* connection, GDBusMessage* message,
                                                   gboolean incoming, gpointer data) {
    const auto* shared = static_cast<Shared*>(data);
    const auto position = match_appindicator_activation(message, incoming != FALSE, shared->tray_id);
    if (!position) return message;
    if (shared->on_activate) shared->on_activate(position->first, position->second);
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    GError* error = nullptr;
    if (!g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &error)) {
        detail::log(shared->env, brund::LogLevel::Warn,
                    "AppIndicator activation reply: " + detail::take_error(error));
    }
    g_object_unref(reply);
    // Handled here: the library never sees the call.
    g_object_unref(message);
    return nullptr;
}

}  // namespace brund::desktop

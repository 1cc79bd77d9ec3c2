#include "brund-desktop/dbus_menu.h"

#include <algorithm>
#include <optional>

#include "glib_support.h"

namespace brund::desktop {

namespace {

constexpr const char* dbus_menu_xml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parent_id" type="i" direction="in"/>
      <arg name="recursion_depth" type="i" direction="in"/>
      <arg name="property_names" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="property_names" type="as" direction="in"/>
      <arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="event_id" type="s" direction="in"/>
      <arg name="_data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updates_needed" type="ai" direction="out"/>
      <arg name="id_errors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updated_props" type="a(ia{sv})"/>
      <arg name="removed_props" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
    <property name="IconThemePath" type="as" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>
)xml";

MenuState& state_of(gpointer data) {
    return **static_cast<std::shared_ptr<MenuState>*>(data);
}

std::vector<std::string> strings_of(GVariant* array) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* text = nullptr;
    while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
    return out;
}

std::vector<std::int32_t> ints_of(GVariant* array) {
    std::vector<std::int32_t> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    gint32 value = 0;
    while (g_variant_iter_next(&iter, "i", &value)) out.push_back(value);
    return out;
}

void invalid_args(GDBusMethodInvocation* invocation, const std::string& message) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               message.c_str());
}

std::string unknown_item(std::int32_t id) {
    return "unknown menu item " + std::to_string(id);
}

// Not in the model; or the item's entry id (absent for the root).
std::optional<std::optional<std::string>> lookup_entry_id(const MenuState& state, std::int32_t id) {
    brund::MutexLock lock(state.mutex);
    const auto found = state.model.find(id);
    if (found == state.model.end()) return std::nullopt;
    if (id == 0) return std::optional<std::string>{};
    return found->second.entry_id;
}

void deliver(const MenuState& state, MenuEvent event) {
    if (state.on_event) state.on_event(std::move(event));
}

bool handle_menu_event(const MenuState& state, std::int32_t id, const std::string& event_id,
                       std::uint32_t timestamp) {
    std::optional<std::string> entry_id;
    bool activatable = false;
    {
        brund::MutexLock lock(state.mutex);
        const auto found = state.model.find(id);
        if (found == state.model.end()) return false;
        if (id != 0) entry_id = found->second.entry_id;
        activatable = found->second.activatable;
    }
    if (event_id == "opened") {
        deliver(state, MenuOpened{entry_id});
    } else if (event_id == "closed") {
        deliver(state, MenuClosed{entry_id});
    } else if (event_id == "clicked" && entry_id && activatable) {
        deliver(state, MenuClicked{*entry_id, timestamp});
    }
    return true;
}

void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method_name,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    MenuState& state = state_of(data);
    const std::string_view method = method_name;
    if (method == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        const auto wanted = strings_of(names);
        g_variant_unref(names);
        GVariant* layout = nullptr;
        std::uint32_t revision = 0;
        {
            // The layout and its revision from one hold of the lock.
            brund::MutexLock lock(state.mutex);
            layout = collect_menu_layout(state.model, parent, depth, wanted);
            revision = state.revision;
        }
        if (!layout) return invalid_args(invocation, unknown_item(parent));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision, layout));
    } else if (method == "GetGroupProperties") {
        GVariant *ids_value = nullptr, *names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids_value, &names);
        auto ids = ints_of(ids_value);
        const auto wanted = strings_of(names);
        g_variant_unref(ids_value);
        g_variant_unref(names);
        GVariant* result = nullptr;
        {
            brund::MutexLock lock(state.mutex);
            if (ids.empty()) {
                for (const auto& [id, item] : state.model) ids.push_back(id);
            }
            std::sort(ids.begin(), ids.end());
            result = menu_group_properties(state.model, ids, wanted);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&result, 1));
    } else if (method == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        std::optional<MenuPropertyValue> value;
        bool known = false;
        {
            brund::MutexLock lock(state.mutex);
            const auto found = state.model.find(id);
            if (found != state.model.end()) {
                known = true;
                const auto property = found->second.properties.find(name);
                if (property != found->second.properties.end()) value = property->second;
            }
        }
        if (!known) return invalid_args(invocation, unknown_item(id));
        if (!value)
            return invalid_args(invocation, std::string("no property ") + name + " on " + std::to_string(id));
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(v)", menu_property_variant(*value)));
    } else if (method == "Event") {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        GVariant* ignored = nullptr;
        guint32 timestamp = 0;
        g_variant_get(parameters, "(i&svu)", &id, &event_id, &ignored, &timestamp);
        const bool known = handle_menu_event(state, id, event_id, timestamp);
        g_variant_unref(ignored);
        if (!known) return invalid_args(invocation, unknown_item(id));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (method == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::size_t count = 0, missing = 0;
        gint32 id = 0;
        const gchar* event_id = nullptr;
        GVariant* ignored = nullptr;
        guint32 timestamp = 0;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, &ignored, &timestamp)) {
            ++count;
            if (!handle_menu_event(state, id, event_id, timestamp)) {
                ++missing;
                g_variant_builder_add(&errors, "i", id);
            }
            g_variant_unref(ignored);
        }
        g_variant_iter_free(events);
        if (count > 0 && missing == count) {
            g_variant_builder_clear(&errors);
            return invalid_args(invocation, "no known menu item in the event group");
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    } else if (method == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        const auto entry = lookup_entry_id(state, id);
        if (!entry) return invalid_args(invocation, unknown_item(id));
        deliver(state, MenuShowRequested{*entry});
        // Changes reach the host through the signals, never through this.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (method == "AboutToShowGroup") {
        GVariant* ids_value = nullptr;
        g_variant_get(parameters, "(@ai)", &ids_value);
        const auto ids = ints_of(ids_value);
        g_variant_unref(ids_value);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        for (const std::int32_t id : ids) {
            if (const auto entry = lookup_entry_id(state, id)) {
                deliver(state, MenuShowRequested{*entry});
            } else {
                g_variant_builder_add(&errors, "i", id);
            }
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@aiai)", g_variant_new("ai", nullptr), &errors));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No such method: %s", method_name);
    }
}

GVariant* on_menu_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError** error, gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    detail::set_unknown_property(error, property);
    return nullptr;
}

const GDBusInterfaceVTable menu_vtable{on_menu_call, on_menu_get_property, detail::refuse_property_set, {}};

}  // namespace

MenuState::MenuState(const std::vector<MenuEntry>& entries, MenuEventCallback callback)
    : on_event(std::move(callback)) {
    brund::MutexLock lock(mutex);
    model = build_menu_model(entries, registry);
}

MenuChange update_menu_state(MenuState& state, const std::vector<MenuEntry>& entries) {
    brund::MutexLock lock(state.mutex);
    MenuModel next = build_menu_model(entries, state.registry);
    if (next == state.model) return {};
    auto diff = diff_menu_models(state.model, next);
    state.model = std::move(next);
    if (!diff) {
        state.revision = state.revision == UINT32_MAX ? 1 : state.revision + 1;
        return MenuChange{MenuChange::Kind::Layout, state.revision, {}};
    }
    if (diff->updated.empty() && diff->removed.empty()) return {};
    return MenuChange{MenuChange::Kind::Properties, 0, std::move(*diff)};
}

GDBusInterfaceInfo* dbus_menu_interface_info() {
    static GDBusInterfaceInfo* const info = [] {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(dbus_menu_xml, nullptr);
        GDBusInterfaceInfo* interface = g_dbus_interface_info_ref(node->interfaces[0]);
        g_dbus_interface_info_cache_build(interface);
        g_dbus_node_info_unref(node);
        return interface;
    }();
    return info;
}

std::expected<unsigned, std::string> serve_dbus_menu(GDBusConnection* connection,
                                                     std::shared_ptr<MenuState> state, const char* path) {
    GError* error = nullptr;
    const unsigned id = g_dbus_connection_register_object(
        connection, path, dbus_menu_interface_info(), &menu_vtable,
        new std::shared_ptr<MenuState>(std::move(state)),
        [](gpointer data) { delete static_cast<std::shared_ptr<MenuState>*>(data); }, &error);
    if (id == 0) {
        std::string message = error ? error->message : "cannot serve the menu";
        if (error) g_error_free(error);
        return std::unexpected(std::move(message));
    }
    return id;
}

}  // namespace brund::desktop

/*
 * Serves a tray icon as a StatusNotifierItem object on D-Bus. Method calls become TrayEvents for
 * the item's sink, and property reads are answered from an immutable snapshot of its state.
 * replace_state swaps in a new snapshot and returns what changed, while the menu path is kept
 * apart under its own mutex. Each registration made by serve holds a shared reference, so the
 * callbacks find the item alive. The introspection data, the method dispatch and the property
 * table have to agree on names and types.
 */
#include "brund-desktop/sni_item.h"

#include <array>
#include <utility>

#include "glib_support.h"

namespace brund::desktop {

// The returned views cover whole literals and so end in a NUL, which the property table relies on
// when it passes data() to GLib.
std::string_view sni_status_text(SniStatus status) {
    switch (status) {
        case SniStatus::Passive:
            return "Passive";
        case SniStatus::Active:
            return "Active";
        case SniStatus::NeedsAttention:
            return "NeedsAttention";
    }
    // Reached only by a value outside the enumerators.
    return "Passive";
}

std::string_view sni_category_text(SniCategory category) {
    switch (category) {
        case SniCategory::ApplicationStatus:
            return "ApplicationStatus";
        case SniCategory::Communications:
            return "Communications";
        case SniCategory::SystemServices:
            return "SystemServices";
        case SniCategory::Hardware:
            return "Hardware";
    }
    return "ApplicationStatus";
}

namespace {

// The library builds the standard interfaces' part; this is the item's own,
// members in their declared order, properties by name.
constexpr const char* sni_introspection_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <method name="ProvideXdgActivationToken">
      <arg name="token" type="s" direction="in"/>
    </method>
    <signal name="NewTitle">
    </signal>
    <signal name="NewIcon">
    </signal>
    <signal name="NewAttentionIcon">
    </signal>
    <signal name="NewOverlayIcon">
    </signal>
    <signal name="NewMenu">
    </signal>
    <signal name="NewToolTip">
    </signal>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
    <signal name="NewIconThemePath">
      <arg name="icon_theme_path" type="s"/>
    </signal>
    <signal name="XAyatanaNewLabel">
      <arg name="label" type="s"/>
      <arg name="guide" type="s"/>
    </signal>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="Category" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
  </interface>
</node>
)xml";

GVariant* text(const std::string& value) {
    return g_variant_new_string(value.c_str());
}

// An empty list still gives a valid a(iiay), because the builder knows its type from the start.
GVariant* pixmaps(const std::vector<IconPixmap>& images) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& image : images) {
        // The bytes are copied as one block with element size 1, so the variant does not depend on
        // the image afterwards.
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.data.data(), image.data.size(), 1);
        // The @ makes the builder take over the floating byte array, so it is not released here.
        g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

using Reader = GVariant* (*)(const SniItemState&);
// Pairs a D-Bus property name with a function that builds a new value from a snapshot. The type it
// builds must match the one declared for that name in the introspection data.
struct Property {
    std::string_view name;
    Reader read;
};

// Every property but Menu, which has a lock of its own.
const std::array<Property, 18> state_properties{{
    {"Category",
     [](const SniItemState& s) { return g_variant_new_string(sni_category_text(s.category).data()); }},
    {"Id", [](const SniItemState& s) { return text(s.id); }},
    {"Title", [](const SniItemState& s) { return text(s.title); }},
    {"Status", [](const SniItemState& s) { return g_variant_new_string(sni_status_text(s.status).data()); }},
    {"WindowId", [](const SniItemState& s) { return g_variant_new_int32(s.window_id); }},
    {"IconThemePath", [](const SniItemState& s) { return text(s.icon_theme_path); }},
    {"ItemIsMenu", [](const SniItemState& s) { return g_variant_new_boolean(s.item_is_menu); }},
    {"IconName", [](const SniItemState& s) { return text(s.icon_name); }},
    {"IconPixmap", [](const SniItemState& s) { return pixmaps(s.icon_pixmap); }},
    {"OverlayIconName", [](const SniItemState& s) { return text(s.overlay_icon_name); }},
    {"OverlayIconPixmap", [](const SniItemState& s) { return pixmaps(s.overlay_icon_pixmap); }},
    {"AttentionIconName", [](const SniItemState& s) { return text(s.attention_icon_name); }},
    {"AttentionIconPixmap", [](const SniItemState& s) { return pixmaps(s.attention_icon_pixmap); }},
    {"AttentionMovieName", [](const SniItemState& s) { return text(s.attention_movie_name); }},
    {"ToolTip",
     [](const SniItemState& s) {
         // The signature is fixed: icon name, pixmaps, title, description. The pixmap list is
         // handed over by the @ in the format.
         const auto& tip = s.tool_tip;
         return g_variant_new("(s@a(iiay)ss)", tip.icon_name.c_str(), pixmaps(tip.icon_pixmap),
                              tip.title.c_str(), tip.description.c_str());
     }},
    {"XAyatanaLabel", [](const SniItemState& s) { return text(s.x_ayatana_label); }},
    {"XAyatanaLabelGuide", [](const SniItemState& s) { return text(s.x_ayatana_label_guide); }},
    {"XAyatanaOrderingIndex",
     [](const SniItemState& s) { return g_variant_new_uint32(s.x_ayatana_ordering_index); }},
}};

// The user data is the heap-allocated shared_ptr that serve passed at registration, so it is
// dereferenced twice.
const SniItem& item_of(gpointer user_data) {
    return **static_cast<std::shared_ptr<SniItem>*>(user_data);
}

// Translates one call into a TrayEvent, sends it to the sink and then answers. Every path answers
// the invocation exactly once, as GIO requires. A method added to the introspection data needs a
// branch here, or its callers get the unknown method error.
void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
    // The library has checked the arguments against the introspection data
    // and answered a mismatch itself; only matching calls come here.
    const std::string_view name = method;
    std::optional<TrayEvent> event;
    if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
        gint32 x = 0, y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        if (name == "Activate")
            event = TrayEvent{TrayEvent::Activate{x, y}};
        else if (name == "SecondaryActivate")
            event = TrayEvent{TrayEvent::SecondaryActivate{x, y}};
        else
            event = TrayEvent{TrayEvent::ContextMenu{x, y}};
    } else if (name == "Scroll") {
        gint32 delta = 0;
        const gchar* orientation = nullptr;
        // The & borrows the string from the parameters, so it is not freed.
        g_variant_get(parameters, "(i&s)", &delta, &orientation);
        // The flag is true for a vertical scroll. Case is ignored, and a word other than
        // \"horizontal\" counts as vertical.
        event = TrayEvent{TrayEvent::Scroll{delta, g_ascii_strcasecmp(orientation, "horizontal") != 0}};
    } else if (name == "ProvideXdgActivationToken") {
        const gchar* token = nullptr;
        g_variant_get(parameters, "(&s)", &token);
        event = TrayEvent{TrayEvent::ActivationToken{token}};
    }
    if (!event) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No such method: %s", method);
        return;
    }
    item_of(user_data).send(std::move(*event));
    // Sends nothing when the call asked for no reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// GIO expects an error to be set whenever null is returned, so an unknown name fills it in.
GVariant* on_item_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError** error, gpointer user_data) {
    GVariant* value = sni_property_value(item_of(user_data), property);
    if (!value) {
        detail::set_unknown_property(error, property);
    }
    return value;
}

const GDBusInterfaceVTable sni_vtable{on_item_call, on_item_get_property, detail::refuse_property_set, {}};

}  // namespace

GDBusInterfaceInfo* sni_interface_info() {
    // Parsed once; the library keeps it for the process's life.
    static GDBusInterfaceInfo* const info = [] {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(sni_introspection_xml, nullptr);
        // Takes a reference of its own, because releasing the node below would otherwise free the
        // interface with it.
        GDBusInterfaceInfo* interface = g_dbus_interface_info_ref(node->interfaces[0]);
        // Builds lookup tables, so that finding a member by name needs no linear search.
        g_dbus_interface_info_cache_build(interface);
        g_dbus_node_info_unref(node);
        return interface;
    }();
    return info;
}

// The item has to be owned by a shared_ptr from the start, since serve calls shared_from_this.
std::shared_ptr<SniItem> SniItem::create(TrayEventSink sink, SniItemState initial) {
    return std::shared_ptr<SniItem>(new SniItem(std::move(sink), std::move(initial)));
}

// Returns a full copy; current() shares the snapshot without copying its strings and images.
SniItemState SniItem::state() const {
    return *current();
}

// The lock covers just the pointer copy. The snapshot is const, so it can be read without the lock
// and survives a later replace_state.
std::shared_ptr<const SniItemState> SniItem::current() const {
    brund::MutexLock lock(state_mutex_);
    return state_;
}

// Returns the differences, so that the caller can tell which parts of the item changed. With an
// empty set the old snapshot stays in place.
SniChangeSet SniItem::replace_state(SniItemState next) {
    // Only the caller replaces the state, so the current one stays current
    // while it is compared; a state equal to it changes nothing.
    std::shared_ptr<const SniItemState> previous = current();
    SniChangeSet changes = sni_state_changes(*previous, next);
    if (changes.empty()) return changes;
    auto placed = std::make_shared<const SniItemState>(std::move(next));
    {
        brund::MutexLock lock(state_mutex_);
        // After the swap placed holds the old snapshot and lets go of it outside this block, so
        // freeing its images does not happen under the lock.
        state_.swap(placed);
    }
    return changes;
}

void SniItem::set_menu_path(std::optional<std::string> path) {
    brund::MutexLock lock(menu_mutex_);
    menu_path_ = std::move(path);
}

// Falls back to sni_no_menu_path if no path is set or the one given is malformed, because an
// object path variant must not be built from an invalid string.
std::string SniItem::menu_property() const {
    brund::MutexLock lock(menu_mutex_);
    if (menu_path_ && g_variant_is_object_path(menu_path_->c_str())) return *menu_path_;
    return sni_no_menu_path;
}

// Without a sink the event is dropped, and the D-Bus caller still gets its normal reply.
void SniItem::send(TrayEvent event) const {
    if (sink_) sink_(std::move(event));
}

// Registers the item at the path and returns the registration id, which is what unregistering
// takes. The item must already be owned by a shared_ptr.
std::expected<unsigned, std::string> SniItem::serve(GDBusConnection* connection, const char* path) {
    GError* error = nullptr;
    // The heap-allocated shared_ptr is the user data of the callbacks; the free function deletes
    // it when the registration ends, which may release the item.
    const unsigned id = g_dbus_connection_register_object(
        connection, path, sni_interface_info(), &sni_vtable, new std::shared_ptr<SniItem>(shared_from_this()),
        [](gpointer data) { delete static_cast<std::shared_ptr<SniItem>*>(data); }, &error);
    // GIO's ids are never 0, so 0 alone signals failure.
    if (id == 0) {
        std::string message = error ? error->message : "cannot serve the item";
        if (error) g_error_free(error);
        return std::unexpected(std::move(message));
    }
    return id;
}

// Gives a new value for a known property and null for an unknown one, which on_item_get_property
// turns into a D-Bus error.
GVariant* sni_property_value(const SniItem& item, std::string_view name) {
    if (name == "Menu") return g_variant_new_object_path(item.menu_property().c_str());
    for (const auto& property : state_properties) {
        if (property.name != name) continue;
        // The lock is held only to share the state, not while the value is built.
        return property.read(*item.current());
    }
    return nullptr;
}

}  // namespace brund::desktop

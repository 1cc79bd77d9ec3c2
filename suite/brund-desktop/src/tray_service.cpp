/*
 * Puts a tray item and its optional menu on a D-Bus connection, claims a bus name for them,
 * registers that name with the watcher and later announces state and menu changes as signals.
 * serve_status_notifier builds a ServedItem that holds the connection reference, the registration
 * ids and the keeper; the two update functions work on it, and release_sni_service ends it. Only
 * that last function gives the bus name back: the destructor alone leaves it owned. Item signals
 * come from a per-thread store of prepared messages, while menu signals are built for each change.
 */
#include "brund-desktop/tray_service.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "brund-desktop/introspection.h"
#include "glib_support.h"

namespace brund::desktop {

using detail::log;
using detail::take_error;

namespace {

// g_dbus_is_name also accepts unique names such as ":1.5", which can't be requested or released,
// so these are ruled out separately.
bool valid_well_known_name(const std::string& name) {
    return name.size() <= 255 && g_dbus_is_name(name.c_str()) && !g_dbus_is_unique_name(name.c_str());
}

const char* signal_member(SniSignal::Kind kind) {
    switch (kind) {
        case SniSignal::Kind::NewTitle:
            return "NewTitle";
        case SniSignal::Kind::NewIconThemePath:
            return "NewIconThemePath";
        case SniSignal::Kind::NewIcon:
            return "NewIcon";
        case SniSignal::Kind::NewOverlayIcon:
            return "NewOverlayIcon";
        case SniSignal::Kind::NewAttentionIcon:
            return "NewAttentionIcon";
        case SniSignal::Kind::NewToolTip:
            return "NewToolTip";
        case SniSignal::Kind::NewStatus:
            return "NewStatus";
        case SniSignal::Kind::XAyatanaNewLabel:
            return "XAyatanaNewLabel";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind lacks a case.
    return "NewTitle";
}

// Sends one signal message; the library takes its own reference.
std::expected<void, std::string> send_signal(GDBusConnection* connection, GDBusMessage* message) {
    // Consumes the caller's reference on success and on failure alike, so a caller must not use or
    // unref the message afterwards.
    GError* error = nullptr;
    const bool sent =
        g_dbus_connection_send_message(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &error);
    g_object_unref(message);
    if (!sent) return std::unexpected(take_error(error));
    return {};
}

// A floating `body` is taken over by the message, so callers pass a new g_variant_new result and
// never unref it. A null `body` sends the signal without arguments.
std::expected<void, std::string> emit(GDBusConnection* connection, const char* path, const char* interface,
                                      const char* member, GVariant* body) {
    GDBusMessage* message = g_dbus_message_new_signal(path, interface, member);
    if (body) g_dbus_message_set_body(message, body);
    return send_signal(connection, message);
}

// The item's signals, made once per thread and sent as copies: a copy
// shares the kept message's header fields and body, so a change builds no
// values, and the library's thread frees only the copy once it is written.
// Only the bodies that carry free text (a theme path, a label) are built
// for each change.
class ItemSignals {
public:
    ItemSignals() = default;
    ItemSignals(const ItemSignals&) = delete;
    ItemSignals& operator=(const ItemSignals&) = delete;
    ~ItemSignals() {
        // Copies still waiting to be written hold their own references to the shared values, so
        // dropping the kept messages when the thread ends does not disturb them.
        for (GDBusMessage* message : plain_)
            if (message) g_object_unref(message);
        for (auto& [text, message] : statuses_) g_object_unref(message);
        for (auto& [names, message] : properties_changed_) g_object_unref(message);
    }

    // A new message for `signal`, owned by the caller.
    GDBusMessage* message_for(const SniSignal& signal) {
        switch (signal.kind) {
            case SniSignal::Kind::NewIconThemePath:
            case SniSignal::Kind::XAyatanaNewLabel:
                return fresh(signal_member(signal.kind), text_body(signal.arguments));
            case SniSignal::Kind::NewStatus: {
                // Both branches are existing strings, so the reference binds without copying the
                // status text; this is why the empty text is a member.
                const std::string& text = signal.arguments.empty() ? empty_text_ : signal.arguments.front();
                // Statuses are looked up by text: the first "Active" builds and keeps a message,
                // and the next "Active" only copies it.
                for (auto& [known, message] : statuses_)
                    if (known == text) return copy(message);
                GDBusMessage* made = fresh(signal_member(signal.kind), text_body(signal.arguments));
                statuses_.emplace_back(text, made);
                return copy(made);
            }
            default: {
                // A reference into the array, so the assignment below fills the slot for this kind
                // and later calls find it there.
                GDBusMessage*& made = plain_[static_cast<std::size_t>(signal.kind)];
                if (!made) made = fresh(signal_member(signal.kind), nullptr);
                return copy(made);
            }
        }
    }

    // PropertiesChanged naming `names`, in their order.
    GDBusMessage* properties_changed(const std::vector<const char*>& names) {
        for (auto& [known, message] : properties_changed_)
            if (same_names(known, names)) return copy(message);
        GDBusMessage* made =
            g_dbus_message_new_signal(sni_item_path, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        // All names go into the list of invalidated properties, and the null builder gives an
        // empty dictionary of new values. A host therefore learns what changed and has to read the
        // values itself.
        GVariant* list = g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
        g_dbus_message_set_body(made, g_variant_new("(sa{sv}@as)", sni_item_interface, nullptr, list));
        // The names are the item's own, so the kinds of lists are few.
        if (properties_changed_.size() >= max_kept_lists) return made;
        properties_changed_.emplace_back(names, made);
        return copy(made);
    }

private:
    static constexpr std::size_t max_kept_lists = 64;

    static GDBusMessage* fresh(const char* member, GVariant* body) {
        GDBusMessage* message = g_dbus_message_new_signal(sni_item_path, sni_item_interface, member);
        if (body) g_dbus_message_set_body(message, body);
        return message;
    }

    // Makes one tuple with a string per text: {"a", "b"} becomes ("a", "b") of type (ss), and no
    // texts give the empty tuple. The result is floating until a message takes it.
    static GVariant* text_body(const std::vector<std::string>& texts) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
        for (const auto& text : texts) g_variant_builder_add(&builder, "s", text.c_str());
        return g_variant_builder_end(&builder);
    }

    // Sending gives a message its serial number, so a kept message is never sent itself. Copying
    // can fail when file descriptors are attached; these messages carry none, so the error is not
    // asked for.
    static GDBusMessage* copy(GDBusMessage* kept) { return g_dbus_message_copy(kept, nullptr); }

    // Equal pointers settle the usual case quickly; the text comparison covers equal names stored
    // at different addresses. Lists of different length are unequal.
    static bool same_names(const std::vector<const char*>& a, const std::vector<const char*>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const char* x, const char* y) { return x == y || std::strcmp(x, y) == 0; });
    }

    const std::string empty_text_;
    // One for each kind of signal, the last kind being XAyatanaNewLabel.
    std::array<GDBusMessage*, static_cast<std::size_t>(SniSignal::Kind::XAyatanaNewLabel) + 1> plain_{};
    std::vector<std::pair<std::string, GDBusMessage*>> statuses_;
    std::vector<std::pair<std::vector<const char*>, GDBusMessage*>> properties_changed_;
};

ItemSignals& item_signals() {
    // One store per thread means that no lock is needed around the lookups and insertions.
    thread_local ItemSignals signals;
    return signals;
}

}  // namespace

ServedItem::ServedItem(ServedItem&& other) noexcept
    : menu(std::move(other.menu)),
      bus_name(std::move(other.bus_name)),
      connection(std::exchange(other.connection, nullptr)),
      item(std::move(other.item)),
      item_registration(std::exchange(other.item_registration, 0)),
      keeper(std::move(other.keeper)),
      tray_filter(std::exchange(other.tray_filter, 0)) {
    // A moved-from optional still holds a value, and a plain registration number survives the
    // move. Clearing both members leaves the source nothing to abort or unregister.
    other.menu.reset();
    other.keeper.reset();
}

ServedItem& ServedItem::operator=(ServedItem&& other) noexcept {
    if (this != &other) {
        // The old item is torn down first, which is why self-assignment must be excluded above.
        // The move constructor has to stay noexcept: a throw between these two lines would leave
        // no live object here.
        this->~ServedItem();
        new (this) ServedItem(std::move(other));
    }
    return *this;
}

ServedItem::~ServedItem() {
    // The keeper is stopped before the objects go away. A null connection marks a moved-from item,
    // for which nothing else remains to be undone.
    if (keeper) keeper->abort();
    // Local to the connection: no bus call.
    if (connection) {
        if (item_registration) g_dbus_connection_unregister_object(connection, item_registration);
        if (menu && menu->registration) g_dbus_connection_unregister_object(connection, menu->registration);
        if (tray_filter) g_dbus_connection_remove_filter(connection, tray_filter);
        g_object_unref(connection);
    }
}

// Every early return before the name is owned relies on the destructor of `served` to undo the
// registrations made so far. The objects are exported before the name is requested, so whoever
// sees the name can already call them.
std::expected<ServedItem, SniError> serve_status_notifier(const brund::Env& env, GDBusConnection* connection,
                                                          SniItemState initial, TrayEventSink sink,
                                                          std::optional<std::vector<MenuEntry>> menu_entries,
                                                          std::atomic<std::uint32_t>& instance_counter) {
    ServedItem served;
    served.connection = static_cast<GDBusConnection*>(g_object_ref(connection));
    served.item = SniItem::create(sink, std::move(initial));
    if (menu_entries) {
        // The same state goes to the exported menu and to `served.menu`, which lets
        // apply_tray_update later change it through the ServedItem.
        auto state = std::make_shared<MenuState>(*menu_entries, [sink](MenuEvent event) {
            if (sink) sink(TrayEvent{TrayEvent::Menu{std::move(event)}});
        });
        auto registration = serve_dbus_menu(connection, state, dbus_menu_path);
        if (!registration) return std::unexpected(SniError{SniError::DBus{registration.error()}});
        served.menu = ServedItem::Menu{dbus_menu_path, std::move(state), *registration};
        // Set before the item is served, so that no caller can read the item without its menu
        // path.
        served.item->set_menu_path(std::string(dbus_menu_path));
    }
    auto item_registration = served.item->serve(connection, sni_item_path);
    if (!item_registration) return std::unexpected(SniError{SniError::DBus{item_registration.error()}});
    served.item_registration = *item_registration;
    served.tray_filter = install_tray_filter(connection);

    // The counter goes up before use, and a later failure doesn't take it back. With process 4321
    // and a counter at 0, the name ends in "-4321-1" and the next attempt uses "-4321-2".
    const std::uint32_t instance = ++instance_counter;
    const std::string name =
        "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(instance);
    if (!valid_well_known_name(name)) {
        return std::unexpected(SniError{SniError::DBus{"'" + name + "' is not a valid bus name"}});
    }
    GError* error = nullptr;
    // Neither queueing nor replacement: a second owner never takes the name.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &error);
    if (!reply) return std::unexpected(SniError{SniError::DBus{take_error(error)}});
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // In the D-Bus protocol, 1 means that the connection became the owner and 4 that it already
    // was. Any other answer leaves the name with someone else.
    if (answer != 1 && answer != 4) return std::unexpected(SniError{SniError::NameTaken{name}});
    // Recorded only once the name is owned, so a release never asks for a name this connection did
    // not get.
    served.bus_name = name;

    if (auto registered = register_item_at_watcher(connection, name); !registered) {
        // From here on the destructor is not enough, since the name must also be given back to the
        // bus.
        release_sni_service(std::move(served));
        return std::unexpected(registered.error());
    }
    // The watcher may have gone since the registration; then no event is sent, but serving still
    // succeeds.
    if (const auto owner = find_watcher_owner(connection)) {
        if (sink) sink(TrayEvent{TrayEvent::RegisteredAtWatcher{*owner}});
    }
    // Started last, so none of the failure paths above has a keeper to stop.
    served.keeper = sni_keeper_thread(env, connection, name, sink);
    return served;
}

// Takes the item by value, so the caller's copy is emptied by the move and the connection
// reference is dropped when this function returns. The call to the bus blocks until it answers or
// times out.
void release_sni_service(ServedItem served) {
    if (served.keeper) served.keeper->abort();
    served.keeper.reset();
    if (!served.connection) return;
    if (served.item_registration)
        g_dbus_connection_unregister_object(served.connection, served.item_registration);
    // The ids are zeroed as they are undone, because the destructor of `served` still runs and
    // would otherwise unregister them a second time.
    served.item_registration = 0;
    if (served.menu && served.menu->registration) {
        g_dbus_connection_unregister_object(served.connection, served.menu->registration);
        served.menu->registration = 0;
    }
    if (served.tray_filter) {
        g_dbus_connection_remove_filter(served.connection, served.tray_filter);
        served.tray_filter = 0;
    }
    if (served.bus_name && valid_well_known_name(*served.bus_name)) {
        // Errors are ignored: the local teardown is already done, and a closed connection has lost
        // its names anyway.
        GVariant* reply = g_dbus_connection_call_sync(
            served.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", served.bus_name->c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
}

std::expected<void, std::string> emit_sni_change_signals(ServedItem& served, SniItemState next) {
    // The new state is in place before the first signal, so a host that
    // reads in answer sees it.
    const SniChangeSet changes = served.item->replace_state(std::move(next));
    ItemSignals& signals = item_signals();
    // The first failed send ends the call, leaving later signals unsent while the new state stays
    // in place.
    for (const auto& signal : changes.signals_to_send) {
        if (auto sent = send_signal(served.connection, signals.message_for(signal)); !sent) return sent;
    }
    if (changes.changed_properties.empty()) return {};
    return send_signal(served.connection, signals.properties_changed(changes.changed_properties));
}

// True only when a LayoutUpdated signal was sent. False covers an item without a menu, unchanged
// entries and a change of properties alone, which is still announced.
std::expected<bool, std::string> apply_tray_update(ServedItem& served,
                                                   const std::vector<MenuEntry>& entries) {
    if (!served.menu) return false;
    const MenuChange change = update_menu_state(*served.menu->state, entries);
    if (change.kind == MenuChange::Kind::Nothing) return false;
    const std::string& path = served.menu->path;
    if (!g_variant_is_object_path(path.c_str())) {
        return std::unexpected("'" + path + "' is not a valid object path");
    }
    if (change.kind == MenuChange::Kind::Layout) {
        // The second argument is the parent whose layout changed; 0 is the menu's root, so hosts
        // reload the whole tree.
        auto sent = emit(served.connection, path.c_str(), dbus_menu_interface, "LayoutUpdated",
                         g_variant_new("(ui)", change.revision, 0));
        if (!sent) return std::unexpected(sent.error());
        return true;
    }
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    for (const auto& [id, properties] : change.diff.updated) {
        GVariantBuilder dictionary;
        g_variant_builder_init(&dictionary, G_VARIANT_TYPE_VARDICT);
        for (const auto& [name, value] : properties) {
            g_variant_builder_add(&dictionary, "{sv}", name.c_str(), menu_property_variant(value));
        }
        // Passing a builder for a container type ends it and takes its contents, so `dictionary`
        // needs no end or clear call. The same holds for `list`, `updated` and `removed` below.
        g_variant_builder_add(&updated, "(ia{sv})", id, &dictionary);
    }
    GVariantBuilder removed;
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    // Properties that went back to their defaults travel as names only: item 7 losing "icon-name"
    // becomes (7, ["icon-name"]).
    for (const auto& [id, names] : change.diff.removed) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
        for (const auto& name : names) g_variant_builder_add(&list, "s", name.c_str());
        g_variant_builder_add(&removed, "(ias)", id, &list);
    }
    auto sent = emit(served.connection, path.c_str(), dbus_menu_interface, "ItemsPropertiesUpdated",
                     g_variant_new("(a(ia{sv})a(ias))", &updated, &removed));
    if (!sent) return std::unexpected(sent.error());
    return false;
}

}  // namespace brund::desktop

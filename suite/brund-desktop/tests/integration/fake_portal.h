// A desktop portal of the test's own on the private bus: it owns
// org.freedesktop.portal.Desktop and speaks the RemoteDesktop,
// GlobalShortcuts, Screenshot, Request, Session and host registry
// interfaces. It records what it was sent, answers from a script (withholding
// or failing on demand), and goes away when it is destroyed; a new one comes
// back under the same name.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brund-desktop/portal_bus.h"
#include "bus_fixture.h"

namespace brund::desktop::test {

// The answer to one portal request.
struct PortalAnswer {
    // Sent as the first field of the Response body `(ua{sv})`. The tests use 0 for success, 1 for
    // a request the user cancelled and 2 for another failure.
    std::uint32_t code = 0;
    // Entries of the results a{sv}, values floating or owned (sunk here).
    std::vector<std::pair<std::string, VariantRef>> results;
    bool withhold = false;  // reply with the handle but never send Response
    // Reply with a handle other than the predicted one; its Response goes out
    // on resend_moved() only, since the caller can listen there only after
    // the reply.
    bool move_handle = false;
    // With an error reply the caller gets neither a handle nor a Response, so `code`, `results`,
    // `withhold` and `move_handle` then have no effect. The message text of the error is
    // "refused".
    std::string error_name;  // non-empty: an error reply instead
};

// One method call as it arrived, kept whether it was then answered with success or with an error.
// The option helpers read the last argument as an a{sv}, so they do not fit NotifyKeyboardKeysym,
// whose last argument is the key state, or Close, which has no arguments.
struct PortalCall {
    std::string method;
    std::string sender;
    VariantRef parameters;
    // The value of key `key` in the options (the last a{sv} argument).
    VariantRef option(const char* key) const {
        const gsize n = g_variant_n_children(parameters.get());
        GVariant* options = g_variant_get_child_value(parameters.get(), n - 1);
        // The lookup takes the value out of its variant wrapper and hands over a reference of its
        // own, so the result outlives `options`. Without an expected type any value matches, and a
        // missing key gives null.
        auto value = VariantRef::adopt(g_variant_lookup_value(options, key, nullptr));
        g_variant_unref(options);
        return value;
    }
    std::optional<std::string> option_text(const char* key) const {
        auto value = option(key);
        // A missing key and a value that is not a string both give nullopt. Use option_keys() to
        // tell the two apart.
        if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
        return std::string(g_variant_get_string(value.get(), nullptr));
    }
    std::set<std::string> option_keys() const {
        std::set<std::string> keys;
        const gsize n = g_variant_n_children(parameters.get());
        GVariant* options = g_variant_get_child_value(parameters.get(), n - 1);
        GVariantIter iter;
        g_variant_iter_init(&iter, options);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // `&s` only borrows the key from `options`, so it is copied into the set before `options`
        // is released. `v` returns a new reference in each round, which has to be dropped here.
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
            keys.insert(key);
            g_variant_unref(value);
        }
        g_variant_unref(options);
        return keys;
    }
};

// What the portal offers, fixed when it is constructed. A property set to nullopt is answered with
// an UnknownProperty error, which is how a test plays a portal that lacks it.
struct FakePortalSettings {
    std::optional<std::uint32_t> version = 2;
    // A mask of device types. 7 includes bit 1, the type the client asks for in SelectDevices; a
    // test that sets 2 leaves that bit out and expects "offers no keyboard".
    std::optional<std::uint32_t> device_types = 7;
    std::optional<std::uint32_t> shortcuts_version = 2;
    // Error name the host registry answers with; empty: accepted.
    std::string register_error;
    // Goes out as the text of the error reply, so it is used only when `register_error` is not
    // empty.
    std::string register_message;
};

// A value written in GVariant's text form.
inline VariantRef parse_value(const char* text) {
    // No expected type is passed, so the text must settle its own type; an empty array, for
    // example, needs a type prefix such as `@as []`. Text that does not parse comes back as null
    // and is turned into an exception.
    GVariant* value = g_variant_parse(nullptr, text, nullptr, nullptr, nullptr);
    if (!value) throw std::runtime_error(std::string("not a GVariant text: ") + text);
    return VariantRef(value);
}

// A request answered with `code` and these results.
inline PortalAnswer answer(std::uint32_t code, std::vector<std::pair<std::string, VariantRef>> results = {}) {
    PortalAnswer out;
    out.code = code;
    out.results = std::move(results);
    return out;
}

// GDBus calls on_call and on_get for the registered objects while the test scripts answers and
// reads the records, so `mutex_` guards the settings, the script, the counters and the records.
// The test makes its bus calls through `bus_->run`, and the query methods hand out copies.
class FakePortal {
public:
    using Settings = FakePortalSettings;

    explicit FakePortal(const std::string& address, Settings settings = {})
        : bus_(std::make_unique<BusThread>(address)), settings_(std::move(settings)) {
        bus_->run([this] {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(portal_xml, nullptr);
            static const GDBusInterfaceVTable vtable{&FakePortal::on_call, &FakePortal::on_get, nullptr, {}};
            // All interfaces sit on the one desktop path and share one vtable, so on_call has to
            // tell the calls apart by interface and method name.
            for (GDBusInterfaceInfo** info = node->interfaces; *info; ++info) {
                g_dbus_connection_register_object(bus_->connection(), "/org/freedesktop/portal/desktop",
                                                  *info, &vtable, this, nullptr, nullptr);
            }
            // The lookup returns a pointer that belongs to `node`. The extra reference keeps the
            // Session description alive after the node is released, since on_call needs it for
            // each session object it registers later.
            session_info_ = g_dbus_interface_info_ref(
                g_dbus_node_info_lookup_interface(node, "org.freedesktop.portal.Session"));
            g_dbus_node_info_unref(node);
            // The name is requested after the objects are registered, so a client that finds the
            // name owned also finds the interfaces behind it.
            GVariant* reply = g_dbus_connection_call_sync(
                bus_->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            // Stays 0 when the call itself fails, so that case ends in the same exception as a
            // taken name. Flag 4 asks the bus not to queue the request, and 1 means this
            // connection now owns the name. An earlier portal must therefore be destroyed before
            // the next one is constructed.
            guint32 answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            if (answer != 1) throw std::runtime_error("the portal's name is not free");
        });
    }
    ~FakePortal() {
        // `bus_` is the first member and would otherwise be destroyed last, after the mutex,
        // queues and records that the handlers use. Resetting it here ends the connection while
        // those members and `session_info_` still exist.
        bus_.reset();
        g_dbus_interface_info_unref(session_info_);
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // Answers the next requests of `method`, in order; the default after.
    void script(const std::string& method, PortalAnswer answer) {
        // The key is the name on_call records, so shortcut methods need the "GlobalShortcuts."
        // prefix. Only the request methods and ConfigureShortcuts read this queue; an answer
        // scripted for Register, Close or NotifyKeyboardKeysym is never used.
        std::lock_guard lock(mutex_);
        answers_[method].push_back(std::move(answer));
    }
    // NotifyKeyboardKeysym calls (1-based, counted over the portal's life)
    // that get an error reply.
    void fail_keysym_calls(std::set<std::size_t> calls) {
        // Replaces the earlier set but does not reset the count. After nine keysym calls, {10, 11}
        // fails the next two.
        std::lock_guard lock(mutex_);
        failing_keysyms_ = std::move(calls);
    }

    // Returns the calls in order of arrival. The name must match exactly: "CreateSession" finds
    // only the RemoteDesktop call, not "GlobalShortcuts.CreateSession".
    std::vector<PortalCall> calls(const std::string& method) const {
        std::lock_guard lock(mutex_);
        std::vector<PortalCall> out;
        for (const auto& call : calls_) {
            if (call.method == method) out.push_back(call);
        }
        return out;
    }
    std::vector<std::string> methods() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& call : calls_) out.push_back(call.method);
        return out;
    }
    // (keysym, state) of the keysym calls that were answered with success.
    std::vector<std::pair<std::int32_t, std::uint32_t>> keys() const {
        std::lock_guard lock(mutex_);
        return keys_;
    }
    std::vector<std::string> closed_sessions() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // Sends the Response of every moved request again (a caller that already
    // had it has stopped listening there).
    void resend_moved() {
        bus_->run([this] {
            std::vector<Moved> all;
            {
                std::lock_guard lock(mutex_);
                // Copied so that the signals go out without the lock. `moved_` is never emptied,
                // so each call repeats every Response; tests call this in a loop because a signal
                // sent before the caller listens on the moved path is lost.
                all = moved_;
            }
            for (const auto& moved : all) {
                g_dbus_connection_emit_signal(bus_->connection(), moved.sender.c_str(), moved.handle.c_str(),
                                              "org.freedesktop.portal.Request", "Response", moved.body.get(),
                                              nullptr);
            }
        });
    }
    // Sends a signal from the portal's connection to every listener.
    void emit(const std::string& path, const std::string& interface, const std::string& member,
              VariantRef body) {
        bus_->run([&] {
            // A null destination makes this a broadcast, unlike the Response signals, which are
            // addressed to the caller alone.
            g_dbus_connection_emit_signal(bus_->connection(), nullptr, path.c_str(), interface.c_str(),
                                          member.c_str(), body.get(), nullptr);
        });
    }
    std::size_t requests_withheld() const {
        std::lock_guard lock(mutex_);
        return withheld_;
    }

private:
    // GDBus checks incoming calls against these signatures and refuses a mismatch itself, so
    // on_call can unpack its arguments without checking their types. Request is not declared
    // because the portal only emits a signal on those paths, which needs no registered object.
    static constexpr const char* portal_xml = R"xml(<node>
<interface name="org.freedesktop.portal.RemoteDesktop">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <property name="version" type="u" access="read"/>
  <property name="AvailableDeviceTypes" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="ConfigureShortcuts"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.Screenshot">
  <method name="Screenshot"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
</interface>
<interface name="org.freedesktop.host.portal.Registry">
  <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
</interface>
<interface name="org.freedesktop.portal.Session">
  <method name="Close"/>
</interface>
</node>)xml";

    // Turns a unique bus name into a path element: ":1.42" becomes "1_42". The client predicts its
    // request path by the same rule, so the two must agree.
    static std::string sender_part(const gchar* sender) {
        std::string part(sender[0] == ':' ? sender + 1 : sender);
        for (char& c : part) {
            if (c == '.') c = '_';
        }
        return part;
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                            const gchar* property, GError** error, gpointer data) {
        auto* self = static_cast<FakePortal*>(data);
        std::lock_guard lock(self->mutex_);
        // Starts from AvailableDeviceTypes and is replaced for the other two properties. The
        // interface is tested first because both RemoteDesktop and GlobalShortcuts have a property
        // named "version".
        std::optional<std::uint32_t> value = self->settings_.device_types;
        if (std::string_view(interface) == "org.freedesktop.portal.GlobalShortcuts") {
            value = self->settings_.shortcuts_version;
        } else if (std::string_view(property) == "version") {
            value = self->settings_.version;
        }
        if (!value) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", property);
            return nullptr;
        }
        return g_variant_new_uint32(*value);
    }

    // GlobalShortcuts methods are recorded as "GlobalShortcuts.<method>".
    static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakePortal*>(data);
        const bool shortcuts = std::string_view(interface) == "org.freedesktop.portal.GlobalShortcuts";
        // Both RemoteDesktop and GlobalShortcuts have a CreateSession; the prefix keeps their
        // scripts and records apart.
        const std::string name = (shortcuts ? "GlobalShortcuts." : "") + std::string(method);
        std::unique_lock lock(self->mutex_);
        // Recorded before any reply goes out, so once the client's call has returned, the test is
        // sure to find it here. The branches below release the lock before they reply.
        self->calls_.push_back(PortalCall{name, sender, VariantRef(parameters)});
        if (name == "Register") {
            const auto error = self->settings_.register_error;
            const auto message = self->settings_.register_message;
            lock.unlock();
            if (error.empty()) {
                g_dbus_method_invocation_return_value(invocation, nullptr);
            } else {
                g_dbus_method_invocation_return_dbus_error(invocation, error.c_str(), message.c_str());
            }
            return;
        }
        if (name == "Close") {
            // The path tells which session was closed. The session object stays registered, so a
            // second Close on it would be recorded too, which lets tests show that the client
            // sends just one.
            self->closed_.push_back(path);
            lock.unlock();
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (name == "GlobalShortcuts.ConfigureShortcuts") {
            // A scripted answer's error name makes an error reply.
            std::string error;
            if (auto& queue = self->answers_[name]; !queue.empty()) {
                error = queue.front().error_name;
                queue.pop_front();
            }
            lock.unlock();
            if (error.empty())
                g_dbus_method_invocation_return_value(invocation, nullptr);
            else
                g_dbus_method_invocation_return_dbus_error(invocation, error.c_str(), "refused");
            return;
        }
        if (name == "NotifyKeyboardKeysym") {
            // Counted before the check, so the first call is number 1 and failed calls use up a
            // number as well. A failed call never reaches `keys_`.
            const std::size_t index = ++self->keysym_calls_;
            if (self->failing_keysyms_.contains(index)) {
                lock.unlock();
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                           "the session is gone");
                return;
            }
            const gchar* session = nullptr;
            gint32 keysym = 0;
            guint32 state = 0;
            g_variant_get(parameters, "(&o@a{sv}iu)", &session, nullptr, &keysym, &state);
            self->keys_.emplace_back(keysym, state);
            lock.unlock();
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // A request: CreateSession, SelectDevices, Start or Screenshot.
        PortalAnswer answer;
        auto& queue = self->answers_[name];
        // A scripted answer is used up by one request. Without one, CreateSession gets a null
        // session handle that is filled in below, Start grants device type 1, and the other
        // requests succeed with empty results.
        if (!queue.empty()) {
            answer = std::move(queue.front());
            queue.pop_front();
        } else if (name == "CreateSession" || name == "GlobalShortcuts.CreateSession") {
            answer.results.emplace_back("session_handle", VariantRef());
        } else if (name == "Start") {
            answer.results.emplace_back("devices", VariantRef(g_variant_new_uint32(1)));
        }
        if (!answer.error_name.empty()) {
            lock.unlock();
            g_dbus_method_invocation_return_dbus_error(invocation, answer.error_name.c_str(), "refused");
            return;
        }
        const gsize n = g_variant_n_children(parameters);
        GVariant* options = g_variant_get_child_value(parameters, n - 1);
        // The lookup leaves the pointer alone when the option is missing, so "none" then ends the
        // path. A found token points into `options`, which is why `options` is released only after
        // both paths are built.
        const gchar* token = "none";
        g_variant_lookup(options, "handle_token", "&s", &token);
        std::string handle = "/org/freedesktop/portal/desktop/request/" + sender_part(sender) + "/" + token;
        if (answer.move_handle) handle += "_moved";
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        for (auto& [key, value] : answer.results) {
            // Only a null value is replaced by the path built from the caller's token. A scripted
            // handle goes out as it is and gets no session object, so a Close sent to it never
            // reaches on_call or closed_sessions().
            if (key == "session_handle" && !value) {
                const gchar* session_token = "none";
                g_variant_lookup(options, "session_handle_token", "&s", &session_token);
                const std::string session =
                    "/org/freedesktop/portal/desktop/session/" + sender_part(sender) + "/" + session_token;
                value = VariantRef(g_variant_new_string(session.c_str()));
                g_dbus_connection_register_object(connection, session.c_str(), self->session_info_,
                                                  &session_vtable, self, nullptr, nullptr);
            }
            g_variant_builder_add(&results, "{sv}", key.c_str(), value.get());
        }
        g_variant_unref(options);
        GVariant* body = g_variant_new("(u@a{sv})", answer.code, g_variant_builder_end(&results));
        // Sinking the floating body gives this function its own reference, so it can be stored for
        // resend_moved(), emitted below and released once at the end.
        g_variant_ref_sink(body);
        // Stored before the reply is sent, so a caller that already knows the moved handle can be
        // served by the next resend_moved().
        if (answer.move_handle) self->moved_.push_back(Moved{sender, handle, VariantRef(body)});
        lock.unlock();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
        if (answer.withhold) {
            // Counted once the handle is on its way, so a test that lets the
            // portal go next sees a portal that answered, then left.
            g_dbus_connection_flush_sync(connection, nullptr, nullptr);
            std::lock_guard counted(self->mutex_);
            ++self->withheld_;
        }
        if (!answer.withhold && !answer.move_handle) {
            g_dbus_connection_emit_signal(connection, sender, handle.c_str(),
                                          "org.freedesktop.portal.Request", "Response", body, nullptr);
        }
        g_variant_unref(body);
    }

    static inline const GDBusInterfaceVTable session_vtable{&FakePortal::on_call, nullptr, nullptr, {}};

    struct Moved {
        std::string sender;
        std::string handle;
        VariantRef body;
    };

    std::unique_ptr<BusThread> bus_;
    GDBusInterfaceInfo* session_info_ = nullptr;
    mutable std::mutex mutex_;
    Settings settings_;
    std::map<std::string, std::deque<PortalAnswer>> answers_;
    std::set<std::size_t> failing_keysyms_;
    std::size_t keysym_calls_ = 0;
    std::size_t withheld_ = 0;
    std::vector<PortalCall> calls_;
    std::vector<std::pair<std::int32_t, std::uint32_t>> keys_;
    std::vector<std::string> closed_;
    std::vector<Moved> moved_;
};

}  // namespace brund::desktop::test

/*
 * Keeps one running instance per bus name and passes later starts to it. A claim registers the
 * hand-over object, then asks the session bus for the name; if another process owns it, the
 * start's arguments and folder are sent there instead. On the owning side, on_method_call unpacks
 * the start and asks the bus for the sender's user, and deliver_if_same_user answers the sender
 * and runs the handler. The handler is reached through weak pointers, so a late reply cannot call
 * into a destroyed instance.
 */
#include "norv-shell/single_instance.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "norv-shell/gobject_ptr.h"

namespace norv::shell {

// The instance holds this through a shared pointer; the bus registration and each pending call
// hold only weak ones.
struct SingleInstance::Served {
    ForwardedStartHandler handler;
};

namespace {

// The argument types must agree with the "(ass)" that hand_over sends and the "(as&s)" that
// on_method_call reads. GDBus refuses calls with other types before they reach on_method_call. The
// interface name must equal single_instance_interface.
constexpr const char* introspection = R"(<node>
  <interface name="app.norv.SingleInstance">
    <method name="HandOver">
      <arg type="as" name="arguments" direction="in"/>
      <arg type="s" name="working_folder" direction="in"/>
    </method>
  </interface>
</node>)";

// Values of the bus's RequestName.
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;
// Equal in value to do_not_queue but unrelated: that one is a flag in the request, this one a code
// in the reply.
constexpr guint32 already_owner = 4;

// A received start waiting for the bus to name its sender's user. It lives on the heap between
// on_method_call and deliver_if_same_user, and its invocation stays unanswered for that time.
struct Call {
    GDBusMethodInvocation* invocation;
    ForwardedStart start;
    std::weak_ptr<SingleInstance::Served> served;
};

void deliver_if_same_user(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the pointer released in on_method_call, so the call is freed on either way out.
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    guint32 uid = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &uid);
        g_variant_unref(reply);
    }
    GErrorPtr owned(error);
    // The session bus is this user's, but a bus that lets others in must not
    // let them drive this program.
    if (!reply || uid != ::getuid()) {
        g_dbus_method_invocation_return_dbus_error(call->invocation,
                                                   "org.freedesktop.DBus.Error.AccessDenied",
                                                   "only the same user may hand a start over");
        return;
    }
    // Answered before the handler runs, as the sender blocks on this reply and should not wait for
    // the handler's work.
    g_dbus_method_invocation_return_value(call->invocation, nullptr);
    if (auto served = call->served.lock()) served->handler(std::move(call->start));
}

void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
    if (g_strcmp0(method, "HandOver") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
        return;
    }
    auto* served = static_cast<std::weak_ptr<SingleInstance::Served>*>(data);
    auto call = std::make_unique<Call>();
    call->invocation = invocation;
    call->served = *served;
    GVariantIter* arguments = nullptr;
    const gchar* folder = nullptr;
    // The "&s" strings point into the parameters, which do not outlive this call, so they are
    // copied into the start. The iterator is allocated by g_variant_get and has to be freed.
    g_variant_get(parameters, "(as&s)", &arguments, &folder);
    const gchar* argument = nullptr;
    while (g_variant_iter_next(arguments, "&s", &argument)) call->start.arguments.emplace_back(argument);
    g_variant_iter_free(arguments);
    call->start.working_folder = folder;
    // Asked of the bus without blocking the main thread.
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixUser", g_variant_new("(s)", sender),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, deliver_if_same_user,
                           call.release());
}

void free_served(gpointer data) {
    delete static_cast<std::weak_ptr<SingleInstance::Served>*>(data);
}

std::string message_of(GError* error) {
    return error ? error->message : "unknown error";
}

// The name's owner answered, or why not; `gone` when it left the bus
// between our request and the call.
std::expected<void, std::string> hand_over(GDBusConnection* connection, const std::string& bus_name,
                                           const ForwardedStart& start, bool& gone) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("as"));
    for (const auto& argument : start.arguments) g_variant_builder_add(&arguments, "s", argument.c_str());
    GError* error = nullptr;
    // Blocks until the owner has checked our user and answered, or the default timeout passes.
    // NO_AUTO_START keeps the bus from launching a service for the name, so an owner that left
    // shows up as an error.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, bus_name.c_str(), single_instance_object_path, single_instance_interface, "HandOver",
        g_variant_new("(ass)", &arguments, start.working_folder.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    GErrorPtr owned(error);
    if (reply) {
        g_variant_unref(reply);
        return {};
    }
    // Only these two errors let claim try again; others, such as a refusal or a timeout, end it.
    gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    return std::unexpected("the running norv did not take the start over: " + message_of(error));
}

}  // namespace

// Success has two forms: the name is ours and the handler will receive later starts, or own_start
// was forwarded and the role says so. From the creation of the instance on, each early return
// leaves the cleanup to its destructor.
std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::claim(
    const std::string& bus_name, const ForwardedStart& own_start, ForwardedStartHandler handler) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        GErrorPtr owned(error);
        return std::unexpected("no session bus: " + message_of(error));
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    instance->connection_ = connection;
    instance->bus_name_ = bus_name;
    instance->served_ = std::make_shared<Served>(Served{std::move(handler)});

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
    // Served before the name is ours, so no early call finds nothing.
    instance->registration_ = g_dbus_connection_register_object(
        connection, single_instance_object_path, node->interfaces[0], &vtable,
        new std::weak_ptr<Served>(instance->served_), free_served, &error);
    g_dbus_node_info_unref(node);
    if (instance->registration_ == 0) {
        GErrorPtr owned(error);
        return std::unexpected("the start hand-over could not be served: " + message_of(error));
    }

    // A start racing ours may take the name and leave again before our call
    // reaches it: ask again a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", bus_name.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        // Each failure returns, so error is still null at the next round's call, as GLib requires.
        if (!reply) {
            GErrorPtr owned(error);
            return std::unexpected("the name " + bus_name + " could not be asked for: " + message_of(error));
        }
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        // The session connection is shared within the process, so a second claim of the same name
        // gets already_owner. For example, a first round may find the name taken and its owner
        // gone by the time of the hand-over; the second is then answered with 1 and returns here.
        if (answer == primary_owner || answer == already_owner) return instance;

        bool gone = false;
        auto handed = hand_over(connection, bus_name, own_start, gone);
        if (handed) {
            // A forwarded start serves nobody, so its object is withdrawn at once. The zero keeps
            // the destructor from unregistering it again, and the role keeps it from releasing a
            // name it does not own.
            instance->role_ = Role::Forwarded;
            g_dbus_connection_unregister_object(connection, instance->registration_);
            instance->registration_ = 0;
            return instance;
        }
        if (!gone) return std::unexpected(handed.error());
    }
    return std::unexpected("the name " + bus_name + " kept changing its owner");
}

SingleInstance::~SingleInstance() {
    if (!connection_) return;
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    // The name is released explicitly because the shared connection may stay open after our
    // reference is dropped. The result is ignored, as nothing here could act on it.
    if (role_ == Role::Primary) {
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus",
                                                      "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                      "ReleaseName", g_variant_new("(s)", bus_name_.c_str()),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
    g_object_unref(connection_);
}

// The program's own name, argv[0], is included as the first argument. If the current folder cannot
// be read, working_folder is left as it was constructed.
ForwardedStart this_start(int argc, char** argv) {
    ForwardedStart start;
    for (int i = 0; i < argc; ++i) start.arguments.emplace_back(argv[i]);
    std::error_code error;
    const auto folder = std::filesystem::current_path(error);
    if (!error) start.working_folder = folder.string();
    return start;
}

}  // namespace norv::shell

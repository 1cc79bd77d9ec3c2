// The screenshot under Wayland: the desktop portal writes the image and says
// where; the file is then brought to the meeting's folder.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "brund-desktop/portal_bus.h"
#include "brund-desktop/session_bus.h"
#include "brund-support/channel.h"
#include "brund-support/uuid.h"
#include "fmt/format.h"
#include "norv-audio/screenshot.h"
#include "screenshot_internal.h"

namespace norv {

namespace fs = std::filesystem;
using brund::desktop::VariantRef;

namespace screenshot_detail {

namespace {

AudioError location_error(std::string_view uri) {
    return AudioError::screenshot(fmt::format("unexpected screenshot location {}", uri));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

AudioError screenshot_system_error(int code) {
    return AudioError::screenshot(std::system_category().message(code));
}

// Copies the file's bytes into a new file at `to`, readable by the user alone.
AudioResult<void> copy_contents(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(screenshot_system_error(errno));
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return std::unexpected(screenshot_system_error(error));
    }
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                error = errno;
                break;
            }
            done += put;
        }
        if (error != 0) break;
    }
    ::close(in);
    if (::close(out) != 0 && error == 0) error = errno;
    if (error != 0) return std::unexpected(screenshot_system_error(error));
    return {};
}

}  // namespace

std::string portal_request_token() {
    std::string token = "norv";
    for (char c : brund::new_uuid_v4()) {
        if (c != '-') token.push_back(c);
    }
    return token;
}

std::string portal_request_path(std::string_view unique_name, std::string_view token) {
    while (!unique_name.empty() && unique_name.front() == ':') unique_name.remove_prefix(1);
    std::string sender(unique_name);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
}

AudioResult<std::string> portal_uri_path(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme)) return std::unexpected(location_error(uri));
    const std::string_view text = uri.substr(scheme.size());
    std::string path;
    path.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::unexpected(location_error(uri));
            path.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            path.push_back(text[i]);
        }
    }
    return path;
}

AudioResult<void> take_portal_file(const fs::path& from, const fs::path& target) {
    if (::rename(from.c_str(), target.c_str()) == 0) {
        // The portal's own folder may let others read its files.
        ::chmod(target.c_str(), 0600);
        return {};
    }
    // Another file system, most often: the portal's file stays where it is.
    const fs::path temporary = png_temporary_path(target);
    if (auto copied = copy_contents(from, temporary); !copied) {
        ::unlink(temporary.c_str());
        return copied;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(screenshot_system_error(error));
    }
    return {};
}

}  // namespace screenshot_detail

namespace {

constexpr const char* request_interface = "org.freedesktop.portal.Request";
constexpr const char* screenshot_interface = "org.freedesktop.portal.Screenshot";

AudioError portal_unavailable(std::string_view why) {
    return AudioError::screenshot(fmt::format("screenshot portal unavailable: {}", why));
}

std::string take_gerror_text(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// What the request's Response brought, filled on this thread's own context.
struct ResponseWait {
    VariantRef body;
    bool closed = false;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* body,
                 gpointer data) {
    auto* wait = static_cast<ResponseWait*>(data);
    if (!wait->body) wait->body = VariantRef(body);
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    static_cast<ResponseWait*>(data)->closed = true;
}

AudioResult<std::string> read_response(GVariant* body) {
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(ua{sv})"))) {
        return std::unexpected(AudioError::screenshot(
            fmt::format("bad portal response: the signal carries {} where (ua{{sv}}) was expected",
                        g_variant_get_type_string(body))));
    }
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(body, "(u@a{sv})", &code, &results);
    const VariantRef owned = VariantRef::adopt(results);
    if (code == 1) return std::unexpected(AudioError::screenshot("the screenshot was cancelled"));
    if (code != 0)
        return std::unexpected(AudioError::screenshot("the screenshot portal refused the request"));
    const VariantRef uri = VariantRef::adopt(g_variant_lookup_value(results, "uri", nullptr));
    if (!uri || !g_variant_is_of_type(uri.get(), G_VARIANT_TYPE_STRING)) {
        return std::unexpected(AudioError::screenshot("the screenshot portal returned no image"));
    }
    return std::string(g_variant_get_string(uri.get(), nullptr));
}

// The request on `connection`, its signals dispatched on the thread-default
// context `context`.
AudioResult<std::string> request_screenshot(GDBusConnection* connection, GMainContext* context) {
    const gchar* unique_name = g_dbus_connection_get_unique_name(connection);
    if (unique_name == nullptr || *unique_name == '\0') {
        return std::unexpected(AudioError::screenshot("no D-Bus name"));
    }
    const std::string token = screenshot_detail::portal_request_token();
    const std::string request_path = screenshot_detail::portal_request_path(unique_name, token);

    ResponseWait wait;
    const gulong closed_handler = g_signal_connect(connection, "closed", G_CALLBACK(on_closed), &wait);
    // The match rule goes out before the call does, so the bus applies it
    // first: no Response can slip past.
    const guint subscription = g_dbus_connection_signal_subscribe(
        connection, std::string(brund::desktop::portal_destination).c_str(), request_interface, "Response",
        request_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    GError* error = nullptr;
    GVariant* handle =
        g_dbus_connection_call_sync(connection, std::string(brund::desktop::portal_destination).c_str(),
                                    std::string(brund::desktop::portal_object).c_str(), screenshot_interface,
                                    "Screenshot", g_variant_new("(sa{sv})", "", &options),
                                    G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &error);

    AudioResult<std::string> result = std::unexpected(AudioError::screenshot("screenshot portal closed"));
    if (handle == nullptr) {
        result = std::unexpected(portal_unavailable(take_gerror_text(error)));
    } else {
        g_variant_unref(handle);
        while (!wait.body && !wait.closed) g_main_context_iteration(context, TRUE);
        // A Response that came with the closing still counts.
        while (!wait.body && g_main_context_iteration(context, FALSE)) {
        }
        if (wait.body) result = read_response(wait.body.get());
    }
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    g_signal_handler_disconnect(connection, closed_handler);
    return result;
}

// This thread's own main context, the default while it lives: the
// connection's "closed" signal and the subscription's signals are dispatched
// there.
class ThreadContext {
public:
    ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~ThreadContext() {
        // What a connection still queued here refers to nothing that lives on.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

struct CloseConnection {
    void operator()(GDBusConnection* connection) const {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};

}  // namespace

AudioResult<std::string> portal_screenshot(const brund::Env& env) {
    const ThreadContext context;
    auto connected = brund::desktop::session_bus_connect(env);
    if (!connected) return std::unexpected(portal_unavailable(connected.error()));
    const std::unique_ptr<GDBusConnection, CloseConnection> connection(*connected);
    return request_screenshot(connection.get(), context.get());
}

AudioResult<void> capture_via_portal(const brund::Env& env, const fs::path& target,
                                     std::chrono::milliseconds limit) {
    auto [sender, receiver] = brund::make_channel<AudioResult<std::string>>(1);
    auto started = env.start_thread("norv-screenshot-portal", [sender = std::move(sender), env]() {
        // Fails quietly when the waiter has given up.
        (void)sender.try_send(portal_screenshot(env));
    });
    if (!started) return std::unexpected(AudioError::screenshot(started.error().message()));
    started->detach();

    auto answer = receiver.receive_for(limit);
    if (!answer) return std::unexpected(AudioError::screenshot("the screenshot portal did not answer"));
    if (!*answer) return std::unexpected(std::move(answer->error()));
    const std::string& uri = **answer;
    auto path = screenshot_detail::portal_uri_path(uri);
    if (!path) return std::unexpected(std::move(path.error()));
    return screenshot_detail::take_portal_file(fs::path(*path), target);
}

}  // namespace norv

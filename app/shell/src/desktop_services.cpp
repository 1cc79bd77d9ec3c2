/*
 * Connects the program to the desktop: notifications and file manager selection over the D-Bus
 * session bus, links and files through GIO's default handlers, and the focus question through
 * GTK's window list. Window queries and the notification call run on the main thread, while
 * opening and revealing do their work on the calling thread and may block it. Plain paths become
 * file URIs on the way, and in a test run nothing is opened or revealed.
 */
#include "norv-shell/desktop_services.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "norv-shell/main_thread.h"

namespace norv::shell {

namespace {

constexpr int bus_call_timeout_ms = 5000;

// "scheme:" per RFC 3986: a letter, then letters, digits, "+", "-" or ".".
bool has_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!g_ascii_isalpha(text[0])) return false;
    for (const char c : text.substr(0, colon)) {
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Takes over the error and frees it, so callers must not use it afterwards; null is allowed.
std::string take_message(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

std::expected<std::string, std::string> file_uri(const std::string& path) {
    std::error_code ec;
    // g_filename_to_uri accepts absolute paths only. A relative one is resolved against the
    // working folder, and the file need not exist.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::unexpected(ec.message());
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
    if (!uri) return std::unexpected(take_message(error));
    std::string out = uri;
    g_free(uri);
    return out;
}

// The caller owns a reference to the returned bus and has to drop it. On null, `reason` holds the
// cause.
GDBusConnection* session_bus(std::string& reason) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) reason = take_message(error);
    return bus;
}

}  // namespace

// Fails only when the session bus cannot be reached. What becomes of the notification itself is
// known later, and a failure there goes to the log.
std::expected<void, std::string> ShellDesktop::show_notification(std::string title, std::string body) {
    std::string reason;
    GDBusConnection* bus = session_bus(reason);
    if (!bus) return std::unexpected(std::move(reason));
    post_to_main([env = env_, bus, title = std::move(title), body = std::move(body)] {
        // Both builders stay empty. g_variant_new ends them when it reads them, so they need no
        // clearing.
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
        g_dbus_connection_call(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            g_variant_new("(susssasa{sv}i)", "norv", 0u, "", title.c_str(), body.c_str(), &actions, &hints,
                          -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the Env allocated for this call, so it is freed on either way out.
                std::unique_ptr<brund::Env> env(static_cast<brund::Env*>(data));
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply) {
                    g_variant_unref(reply);
                    return;
                }
                env->log({brund::LogLevel::Warn, fmt::format("notification failed: {}", take_message(error)),
                          "", ""});
            },
            new brund::Env(env));
        // Drops the reference from session_bus; GIO keeps the connection alive for the pending
        // call.
        g_object_unref(bus);
    });
    return {};
}

bool ShellDesktop::windows_have_focus() {
    // Shared with the closure, which may still run after the wait has run out.
    auto focused = std::make_shared<std::atomic<bool>>(false);
    const bool answered = run_on_main(
        [focused] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* it = windows; it; it = it->next) {
                GtkWindow* window = GTK_WINDOW(it->data);
                if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_is_active(window)) {
                    focused->store(true);
                    break;
                }
            }
            // The list is the caller's, but the windows in it are not, so the nodes alone are
            // freed.
            g_list_free(windows);
        },
        std::chrono::seconds(1));
    // No answer within the second counts as not focused.
    return answered && focused->load();
}

std::expected<void, std::string> ShellDesktop::open_with_default_handler(std::string link) {
    if (test_run_) return std::unexpected(fmt::format("not opened in a test run: {}", link));
    std::string uri = std::move(link);
    if (!has_scheme(uri)) {
        auto made = file_uri(uri);
        if (!made) return std::unexpected(std::move(made.error()));
        uri = std::move(*made);
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return std::unexpected(take_message(error));
    return {};
}

// Asks the file manager to select the item and falls back to the base class when there is no URI,
// no bus or no reply.
std::expected<void, std::string> ShellDesktop::reveal_item(std::string path) {
    if (test_run_) return std::unexpected(fmt::format("not shown in a test run: {}", path));
    auto uri = file_uri(path);
    std::string reason;
    GDBusConnection* bus = uri ? session_bus(reason) : nullptr;
    if (bus) {
        // "^as" reads a null-terminated array, so the closing nullptr is needed.
        const gchar* items[] = {uri->c_str(), nullptr};
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms, nullptr, &error);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
        // Logged at Debug because the fallback below still handles the request.
        env_.log(
            {brund::LogLevel::Debug, fmt::format("file manager selection: {}", take_message(error)), "", ""});
    }
    return DesktopServices::reveal_item(std::move(path));
}

}  // namespace norv::shell

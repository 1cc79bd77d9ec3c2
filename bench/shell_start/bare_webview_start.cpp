// The floor of a start: GTK, one window, one web view loading the start
// benchmark's page from a custom scheme, and one script message handler that
// answers the page's one message and writes "handled <message>" on standard
// output. Nothing of norv but the page table's reader.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "norv-web/asset_table.h"

namespace norv::web {
// Control starts in main, which wires up two callbacks and then hands over to the GTK loop:
// serve_page answers the view's requests from this table, and on_message takes what the loaded
// page posts back. The scheme and the message handler are registered before the view is created
// and told to load, so the first request and the page's message both find their callback in place.
const EmbeddedAssetTable& start_bench_pages();
}

namespace {

// The match is on a case-sensitive suffix: "/index.html" gives text/html, while "/style.css" falls
// through to the generic binary type.
const char* content_type_of(std::string_view path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".js")) return "text/javascript";
    return "application/octet-stream";
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto bytes = norv::web::start_bench_pages().lookup(path);
    if (!bytes) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // WebKit may read the stream after this function has returned, so the bytes move to the heap,
    // and the GBytes deletes the string when its last reference goes.
    auto* kept = new std::string(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(
        kept->data(), kept->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, kept);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(body)),
                                     content_type_of(path));
    g_object_unref(stream);
    g_bytes_unref(body);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(value);
    const std::string line = std::string("handled ") + text + "\n";
    g_free(text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Standard output is fully buffered when it is a pipe; without the flush a reader waiting for
    // the line would not see it while the loop runs.
    std::fflush(stdout);
    // The answer is made in the message's own JavaScript context; null settles the page's promise
    // without carrying data.
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("bare_webview_start: no display\n", stderr);
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "norv-page", serve_page, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "norv-page");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "norv", nullptr);
    // The detail after "::" must equal the handler name registered above, or the signal does not
    // reach on_message.
    g_signal_connect(content, "script-message-with-reply-received::norv", G_CALLBACK(on_message), nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view holds its own reference to the manager, so the local one can go.
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), 940, 600);
    // Closing the window ends gtk_main, and the program exits with 0.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "norv-page://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

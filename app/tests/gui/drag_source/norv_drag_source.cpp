// A window that offers files to drag, as a file manager does: started with
// file URIs as its arguments, it offers them as text/uri-list (and as plain
// text) and writes what happens on standard output, a line each: "at X Y"
// (the middle of its drag area on the screen, once shown), "entered",
// "pressed", "began", "taken" and "untaken" (whether the window under the
// pointer takes the drag), "ended". The test moves the pointer itself.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Source {
    std::vector<std::string> uris;
    GtkWidget* box = nullptr;
    GdkDragContext* drag = nullptr;
    bool taken = false;
    bool placed = false;
};

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

gboolean watch(gpointer data) {
    auto& source = *static_cast<Source*>(data);
    if (!source.placed && gtk_widget_get_mapped(source.box)) {
        GdkWindow* window = gtk_widget_get_window(source.box);
        int x = 0;
        int y = 0;
        gdk_window_get_origin(window, &x, &y);
        source.placed = true;
        say("at " + std::to_string(x + gtk_widget_get_allocated_width(source.box) / 2) + " " +
            std::to_string(y + gtk_widget_get_allocated_height(source.box) / 2));
    }
    const bool taken = source.drag && gdk_drag_context_get_dest_window(source.drag) &&
                       gdk_drag_context_get_selected_action(source.drag);
    if (taken != source.taken) {
        source.taken = taken;
        say(taken ? "taken" : "untaken");
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Source source;
    for (int i = 1; i < argc; ++i) source.uris.emplace_back(argv[i]);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    // The top left corner, clear of a main window centred on a small screen.
    gtk_window_move(GTK_WINDOW(window), 10, 10);
    source.box = gtk_event_box_new();
    gtk_drag_source_set(source.box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(source.box);
    gtk_drag_source_add_text_targets(source.box);
    gtk_widget_add_events(source.box, GDK_ENTER_NOTIFY_MASK);
    g_signal_connect(source.box, "enter-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         say("entered");
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(source.box, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         say("pressed");
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(source.box, "drag-begin",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gpointer data) {
                         static_cast<Source*>(data)->drag = drag;
                         say("began");
                     }),
                     &source);
    g_signal_connect(
        source.box, "drag-data-get",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
            auto& source = *static_cast<Source*>(self);
            std::vector<gchar*> list;
            std::string text;
            for (std::string& uri : source.uris) {
                list.push_back(uri.data());
                text += uri + "\n";
            }
            list.push_back(nullptr);
            if (!gtk_selection_data_set_uris(data, list.data()))
                gtk_selection_data_set_text(data, text.c_str(), -1);
        }),
        &source);
    // No snap-back animation after a drag nobody took.
    g_signal_connect(source.box, "drag-failed",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(source.box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer data) {
                         auto& source = *static_cast<Source*>(data);
                         source.drag = nullptr;
                         watch(data);
                         say("ended");
                     }),
                     &source);
    gtk_container_add(GTK_CONTAINER(window), source.box);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    g_timeout_add(10, watch, &source);
    gtk_main();
    return 0;
}

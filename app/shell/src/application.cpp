/*
 * Wraps GTK's start-up check and main loop, and posts the quit to the main thread whichever thread
 * asks for it.
 */
#include "norv-shell/application.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "norv-shell/main_thread.h"

namespace norv::shell {

namespace {

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool graphical_session_named() {
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

bool open_graphical_session(int& argc, char**& argv) {
    return gtk_init_check(&argc, &argv) != FALSE;
}

void run_main_loop() {
    gtk_main();
}

void quit_main_loop() {
    post_to_main([] {
        // gtk_main_quit needs a running loop, so at level 0 the request does nothing.
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

}  // namespace norv::shell

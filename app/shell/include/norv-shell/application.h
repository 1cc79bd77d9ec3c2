// The process side of the window shell: whether there is a desktop to open
// windows on, GTK's start, and the main loop the program runs in.
#pragma once

namespace norv::shell {

// Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY, not
// empty). Reads nothing else and starts nothing, so the program may ask it
// before anything else.
bool graphical_session_named();

// Starts GTK on the display; false when none can be opened (then no GTK
// call may follow). `argc`/`argv` lose the options GTK takes. Main thread.
bool open_graphical_session(int& argc, char**& argv);

// Runs the main loop on this thread (the one that opened the session) until
// quit_main_loop.
void run_main_loop();
// From any thread; the loop ends after the work posted before it.
void quit_main_loop();

}  // namespace norv::shell

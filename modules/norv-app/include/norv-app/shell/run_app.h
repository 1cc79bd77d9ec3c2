// The start of norv: the entry's environment fix-up, then the run sequence
// that prepares everything the window shell needs and hands the main thread
// to its event loop. The process ends inside the loop (the quit) or with an
// exit status when a step refuses the start.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"
#include "norv-app/shell/setup.h"
#include "norv-app/shell/shell_port.h"
#include "norv-app/state/quit.h"

namespace norv {

// The session counts as Wayland when WAYLAND_DISPLAY is present (any
// value), or else XDG_SESSION_TYPE is exactly "wayland"; there GTK is told
// to use X11 (positioning, keep-above and focus refusal need it) unless
// GDK_BACKEND or BRUND_NATIVE_WAYLAND is present. The value to set, if any.
std::optional<std::string> gdk_backend_override(const brund::Env& env);
// Sets it in the process environment before any GTK code runs; a failure
// is fatal, naming the variable, the value and the reason.
void apply_gdk_backend_fallback(const brund::Env& env);

// Without a GPU render node ("renderD…" in `render_nodes`) that can be
// opened, or with LIBGL_ALWAYS_SOFTWARE set to anything but "0", GL is
// software, and every composited frame of anything moving on a page would be
// drawn whole on every core; there the pages are painted without compositing
// (WEBKIT_DISABLE_COMPOSITING_MODE=1), unless that variable is present. The
// value to set, if any.
std::optional<std::string> webkit_compositing_override(
    const brund::Env& env, const std::filesystem::path& render_nodes = "/dev/dri");
// Sets it in the process environment before any WebKit code runs; a failure
// is fatal like the backend's.
void apply_webkit_compositing_fallback(const brund::Env& env);

// The line a start without a display ends with (status 1).
inline constexpr std::string_view no_display_line =
    "norv: norv needs a graphical session (X11 or Wayland) and found none. Not started.\n";

struct RunOptions {
    brund::Env env;
    std::shared_ptr<ShellPort> shell;
    // Reads the application identifier from the built-in context; runs on
    // a thread of its own. Empty: the identifier this build carries.
    std::function<std::string()> load_app_identifier;
    // Whether the context configures the updater (public key and endpoints).
    bool updater_configured = false;
    std::shared_ptr<QuitState> quit_state;
    // The quit the restart and the signals go through; made over the shell
    // when empty.
    QuitApp quit;
    SetupServices services;
    // Work on what an earlier run left behind, once logging runs and before
    // the window shell is built; only when this process holds norv's
    // presence lock (a second start while norv runs leaves everything).
    std::function<void(const AppFolders&)> leftovers;
};

// The run sequence; the process's exit status.
int run_app(RunOptions options);

// What the shell does for a second start of norv, given the state once it
// is registered.
void handle_second_start(ShellPort& shell, const std::shared_ptr<AppState>& state,
                         const SetupServices& services, std::vector<std::string> args, std::string cwd,
                         const DatabaseDialogFlag& start_failed = database_dialog_shown());

// When the main window is closed: the first time ever (closeHintShown not
// yet set), stores the setting and tells the user that norv keeps running.
void keep_running_notice(const std::shared_ptr<AppState>& state);

}  // namespace norv

// What a second start of the program does in the instance that already runs:
// the single-instance hand-over of the window shell delivers the arguments
// and working directory of the new start, and this decides what happens to
// them. The shell's parts come in as functions, so the decision runs without
// a window system.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

// Set once, when the meeting database could not be opened at start and the
// recovery dialogs were shown; nothing clears it. From then on a second start
// only hands its links to the deep-link handling.
class DatabaseDialogFlag {
public:
    // Sets the flag; true when it was set already.
    bool mark() { return shown_.exchange(true); }
    bool is_set() const { return shown_.load(); }

private:
    std::atomic<bool> shown_{false};
};

// The process's one flag.
DatabaseDialogFlag& database_dialog_shown();

// Arguments that open one of the program's small windows or actions; a
// second start carrying one of them (as a whole argument, byte for byte)
// leaves the main window alone.
inline constexpr std::array<std::string_view, 5> window_arguments = {"--panel", "--dictate", "--quick-note",
                                                                     "--task-panel", "--toggle-recording"};

// What a second start needs of the shell, as the shell stands at that moment.
struct SecondStartShell {
    // The deep-link handling; empty while none is registered.
    std::function<void(std::span<const std::string> args)> deep_links;
    // handle_cli_args over the shared application state; empty while the
    // state is not registered yet.
    std::function<void(std::span<const std::string> args, std::string_view cwd)> handle_cli_args;
    // Shows the main window with the default placement, creating it when it
    // is closed. Its failure is dropped without a log line: a second start
    // reports nothing.
    std::function<void()> show_main_window;
};

// Links go to the deep-link handling first, whatever follows; after the
// database dialogs nothing else happens; otherwise the arguments (the
// program path included) go to handle_cli_args and the main window comes up
// unless one of them is a window argument.
void on_second_instance(const SecondStartShell& shell, std::vector<std::string> args, std::string cwd,
                        const DatabaseDialogFlag& dialog = database_dialog_shown());

}  // namespace norv

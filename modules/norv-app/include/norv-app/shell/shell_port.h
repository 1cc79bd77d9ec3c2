// What the start of norv needs of the window shell, and nothing more: the
// run sequence, the setup step, the start-failure dialogs and a second start
// reach GTK only through this port. The GTK shell implements it; tests use
// a fake that records the calls.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace norv {

class AppState;

// What a dialog is about, for its icon.
enum class DialogKind { Error, Question };

// A message dialog: two buttons when there is a cancel label, else one.
struct DialogText {
    std::string title;
    std::string message;
    std::string ok_label;
    std::optional<std::string> cancel_label;
    DialogKind kind = DialogKind::Error;

    friend bool operator==(const DialogText&, const DialogText&) = default;
};

// One entry of a file dialog's type list: a display name and the extensions
// (without the dot) it shows.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;

    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

enum class FileDialogKind {
    OpenFile,   // one existing file
    OpenFiles,  // one or more existing files
    SaveFile,   // a file name to write, proposed as `default_name`
    PickFolder,
};

// A native file dialog, attached to the window with the label `parent` (on
// its own when no such window is open).
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::OpenFile;
    std::string parent;
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_name;

    friend bool operator==(const FileDialogRequest&, const FileDialogRequest&) = default;
};

// The chosen paths; empty when the dialog was cancelled.
using FileDialogAnswer = std::function<void(std::vector<std::filesystem::path> chosen)>;

// The optional plugins of a run; the others are always there.
struct ShellPlugins {
    bool start_at_login = false;  // normal runs only
    bool updater = false;         // normal runs with a configured updater only
};

class ShellPort {
public:
    virtual ~ShellPort() = default;

    // Opens the display; the reason when there is no graphical session.
    virtual std::expected<void, std::string> open_display() = 0;
    // Builds the application with its plugins and handlers; the shell's
    // error when it cannot be built.
    virtual std::expected<void, std::string> build(const ShellPlugins& plugins) = 0;
    // Runs the event loop on this thread until the program quits; `setup`
    // runs inside it, once, before the first window is shown. The exit code.
    virtual int run(std::function<void()> setup) = 0;
    // Ends the event loop with `code` (from the main thread).
    virtual void exit(int code) = 0;

    // Shows the dialog without blocking, from any thread; `answered` runs
    // once on the main thread, true for the OK button.
    virtual void show_dialog(DialogText text, std::function<void(bool accepted)> answered) = 0;
    // Shows the file dialog without blocking, from any thread; `chosen` runs
    // at most once, on the main thread. A dialog that closes without an
    // answer (the window went away, the shell ended) drops `chosen`.
    virtual void show_file_dialog(FileDialogRequest request, FileDialogAnswer chosen) = 0;
    // Creates or brings forward the main window.
    virtual std::expected<void, std::string> show_main_window() = 0;

    // Commands and event handlers reach the state from now on.
    virtual void manage_state(std::shared_ptr<AppState> state) = 0;
    // The page's local-file access may read `folder` and everything below.
    virtual std::expected<void, std::string> allow_asset_folder(const std::filesystem::path& folder) = 0;
    // Registers the norv:// scheme with the desktop.
    virtual std::expected<void, std::string> register_link_scheme() = 0;
    // Every link opened while the program runs goes to `handler` (main thread).
    virtual void on_links(std::function<void(const std::string& link)> handler) = 0;
    // The links the process was started with.
    virtual std::expected<std::vector<std::string>, std::string> start_links() = 0;
    // The arguments of a second start go to the deep-link handling.
    virtual void hand_links(std::span<const std::string> args) = 0;
    // A second start of norv hands its arguments (the program path first)
    // and working folder to `handler`, on the main thread.
    virtual void on_second_start(
        std::function<void(std::vector<std::string> args, std::string cwd)> handler) = 0;
    // The tray icon and its menu.
    virtual std::expected<void, std::string> setup_tray() = 0;
};

}  // namespace norv

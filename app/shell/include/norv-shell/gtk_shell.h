// The window shell the start runs on: GTK's main loop, the windows by label
// with their page views, the single instance on the session bus, and the
// events and commands between the pages and the application state.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "norv-app/shell/shell_port.h"
#include "norv-shell/bridge.h"
#include "norv-shell/tray.h"
#include "norv-web/asset_table.h"

namespace norv {
class DropRegistry;
}

namespace norv {
struct AppServices;
}

namespace norv::shell {

class ShellEvents;
class WindowRegistry;

struct GtkShellOptions {
    brund::Env env;
    // The process's command line; GTK takes its own options out of it.
    int argc = 0;
    char** argv = nullptr;
    // The pages; none: the table the program was built with.
    const web::EmbeddedAssetTable* pages = nullptr;
    // Answers the commands that passed a window's permissions; none: every
    // one is unknown.
    CommandHandler command_handler = {};
};

// The links among a command line's arguments: those of the norv:// scheme
// (any letter case), the program path first and skipped.
std::vector<std::string> links_among(std::span<const std::string> arguments);

class GtkShell final : public ShellPort {
public:
    explicit GtkShell(GtkShellOptions options);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // What the application state emits through; the same object for the
    // whole run, so the state may be built with it before any window exists.
    std::shared_ptr<ShellEvents> events() const;
    // The files dropped onto the windows, for the commands that act on them.
    std::shared_ptr<DropRegistry> drops() const;
    // Whether run() ran the event loop (this start was not handed over).
    bool event_loop_ran() const;

    std::expected<void, std::string> open_display() override;
    std::expected<void, std::string> build(const ShellPlugins& plugins) override;
    int run(std::function<void()> setup) override;
    void exit(int code) override;
    void show_dialog(DialogText text, std::function<void(bool accepted)> answered) override;
    void show_file_dialog(FileDialogRequest request, FileDialogAnswer chosen) override;
    std::expected<void, std::string> show_main_window() override;
    void manage_state(std::shared_ptr<AppState> state) override;
    std::expected<void, std::string> allow_asset_folder(const std::filesystem::path& folder) override;
    std::expected<void, std::string> register_link_scheme() override;
    void on_links(std::function<void(const std::string& link)> handler) override;
    std::expected<std::vector<std::string>, std::string> start_links() override;
    void hand_links(std::span<const std::string> args) override;
    void on_second_start(
        std::function<void(std::vector<std::string> args, std::string cwd)> handler) override;
    std::expected<void, std::string> setup_tray() override;

    // The windows the program's services open, from any thread: posted to
    // the main loop; a window that cannot be shown is dropped with a log line.
    void request_main_window();
    void request_onboarding_window();
    void request_task_panel_toggle();
    // What the tray's menu reaches (the program's services); set before run().
    void set_app_services(std::shared_ptr<AppServices> services);
    // The tray panel from any thread: shown (with the host's last activation
    // token) or toggled; nothing without a tray.
    void request_tray_panel(bool toggle);
    // Stops the own tray item; any thread, waits at most a second.
    void release_tray();
    // Whether a click on the tray icon reaches norv now.
    bool tray_click_supported() const;
    // The windows by label, for the main thread; none before build().
    std::shared_ptr<WindowRegistry> window_registry() const;

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

}  // namespace norv::shell

// The program's entry: the answers given before anything starts (--help,
// --version, --build-info, refused options), then the run sequence.
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "brund-support/env.h"
#include "norv-app/shell/build_info.h"
#include "norv-app/shell/logging.h"
#include "norv-app/shell/panic.h"
#include "norv-app/shell/run_app.h"
#include "norv-app/shell/shell_port.h"
#include "norv-asr/cloud_upload.h"
#include "norv-asr/temp_files.h"
#include "norv-core/folders.h"
#include "norv-storage/open.h"

namespace {

constexpr std::string_view usage =
    "Usage: norv [OPTION]... [LINK]...\n"
    "Records meetings and dictations and turns them into searchable notes.\n"
    "\n"
    "  --background        start without opening the main window\n"
    "  --panel             show the tray panel\n"
    "  --toggle-recording  start a meeting recording, or stop the one running\n"
    "  --dictate           start or stop a dictation\n"
    "  --quick-note        start or finish a quick note\n"
    "  --task-panel        show or hide the task panel\n"
    "  --build-info        print what build this is and exit\n"
    "  --help              print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "A LINK is a norv:// link (norv://meeting?uuid=..., norv://tasks/new), a file:// link\n"
    "or the path of a meeting package (.norv, .norv.zip); \"--\" ends the options.\n"
    "norv needs a graphical session (X11 or Wayland).\n";

// The options the window shell acts on; a second start hands them over too.
constexpr std::array<std::string_view, 6> window_options = {
    "--background", "--panel", "--toggle-recording", "--dictate", "--quick-note", "--task-panel",
};

// What the arguments ask for before anything is started: a start, or an
// answer given here. The first --help, --version or unknown option decides;
// other arguments are links for the window shell.
std::optional<int> answer_arguments(std::span<char* const> args) {
    for (const std::string_view arg : args) {
        if (arg == "--") break;
        if (arg.size() < 2 || arg.front() != '-') continue;
        if (arg == "--help") {
            fmt::print("{}", usage);
            return 0;
        }
        if (arg == "--version") {
            fmt::print("norv {}\n", NORV_VERSION);
            return 0;
        }
        if (std::ranges::find(window_options, arg) != window_options.end()) continue;
        fmt::print(stderr, "norv: unknown option: {}\n{}", arg, usage);
        return 2;
    }
    return std::nullopt;
}

// Upload bodies hold meeting audio; a run killed mid-upload leaves its
// bodies behind, and only a later start can remove them. Best effort: a
// folder that cannot be had holds nothing of ours.
void sweep_upload_bodies(const brund::Env& env) {
    const auto folder = norv::private_temp_folder(env);
    if (!folder) return;
    // Nothing of this run is uploading yet.
    const norv::UploadBodies none;
    const std::size_t removed = norv::sweep_stale_upload_files(*folder, none);
    if (removed > 0) spdlog::info("stale upload bodies removed: {}", removed);
}

// Stands in for the GTK window shell until it is joined to the start: it
// tells whether there is a display and builds nothing.
class PendingShell final : public norv::ShellPort {
public:
    explicit PendingShell(brund::Env env) : env_(std::move(env)) {}

    std::expected<void, std::string> open_display() override {
        if (env_.non_empty("DISPLAY") || env_.non_empty("WAYLAND_DISPLAY")) return {};
        return std::unexpected(std::string("neither DISPLAY nor WAYLAND_DISPLAY is set"));
    }
    std::expected<void, std::string> build(const norv::ShellPlugins&) override {
        return std::unexpected(std::string("the window shell is not part of this build yet"));
    }
    int run(std::function<void()>) override { return 1; }
    void exit(int) override {}
    void show_dialog(norv::DialogText text, std::function<void(bool)> answered) override {
        fmt::print(stderr, "norv: {}\n{}\n", text.title, text.message);
        if (answered) answered(false);
    }
    std::expected<void, std::string> show_main_window() override { return {}; }
    void manage_state(std::shared_ptr<norv::AppState>) override {}
    std::expected<void, std::string> allow_asset_folder(const std::filesystem::path&) override { return {}; }
    std::expected<void, std::string> register_link_scheme() override { return {}; }
    void on_links(std::function<void(const std::string&)>) override {}
    std::expected<std::vector<std::string>, std::string> start_links() override {
        return std::vector<std::string>{};
    }
    void hand_links(std::span<const std::string>) override {}
    void on_second_start(std::function<void(std::vector<std::string>, std::string)>) override {}
    std::expected<void, std::string> setup_tray() override { return {}; }

private:
    brund::Env env_;
};

// How long leaving waits for a database integrity check still running.
constexpr std::chrono::seconds integrity_check_exit_wait{5};

// Leaves the program. A database integrity check runs on a detached thread;
// static objects (the log registry among them) must not be destroyed while
// it runs, so leaving waits for it and, should it still run after the wait,
// flushes the output and ends the process without running destructors.
int leave(int code) {
    if (norv::wait_for_integrity_checks(integrity_check_exit_wait)) return code;
    fmt::print(stderr, "norv: the database check is still running; leaving without waiting for it\n");
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    const std::span<char* const> args(argv + 1, argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    // --build-info anywhere comes first, before any other argument is looked at.
    norv::handle_build_info_flag(args);
    if (auto answered = answer_arguments(args)) return leave(*answered);
    norv::discard_logs_until_init();
    norv::install_terminate_as_panic();
    // Before any GTK code and before the one snapshot of the surroundings
    // that everything below gets passed.
    norv::apply_gdk_backend_fallback(brund::Env::from_process());
    const brund::Env env = brund::Env::from_process();
    norv::RunOptions options{
        .env = env,
        .shell = std::make_shared<PendingShell>(env),
        .load_app_identifier = {},
        .quit_state = {},
        .quit = {},
        .services = {},
        .leftovers = [&env](const norv::AppFolders&) { sweep_upload_bodies(env); },
    };
    return leave(norv::run_app(std::move(options)));
}

// The program's start: the answers given before anything starts (--help,
// --version, --build-info, refused options), then the run sequence.
#include "norv-program/norv_program.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "brund-graph/container.h"
#include "brund-json/json.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-app/commands/dispatch.h"
#include "norv-app/injection/remote_desktop_injector.h"
#include "norv-app/injection/session_injector.h"
#include "norv-app/lifecycle/quit.h"
#include "norv-app/lifecycle/quit_signals.h"
#include "norv-app/lifecycle/update_control.h"
#include "norv-app/processing/call_suite.h"
#include "norv-app/shell/app_context.h"
#include "norv-app/shell/app_services.h"
#include "norv-app/shell/build_info.h"
#include "norv-app/shell/command_support.h"
#include "norv-app/shell/logging.h"
#include "norv-app/shell/meeting_detection.h"
#include "norv-app/shell/meeting_files.h"
#include "norv-app/shell/panic.h"
#include "norv-app/shell/program_companion.h"
#include "norv-app/shell/run_app.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/shell/setup.h"
#include "norv-app/shell/shortcut_apply.h"
#include "norv-app/shell/suite_actions_worker.h"
#include "norv-app/state/build_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/session_services.h"
#include "norv-app/state/suite_store.h"
#include "norv-asr/cloud_upload.h"
#include "norv-asr/temp_files.h"
#include "norv-core/folders.h"
#include "norv-shell/command_windows.h"
#include "norv-shell/desktop_clipboard.h"
#include "norv-shell/desktop_services.h"
#include "norv-shell/gtk_shell.h"
#include "norv-shell/shell_events.h"
#include "norv-shell/x11_paste.h"
#include "norv-shell/x11_shortcuts.h"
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
        if (std::ranges::find(norv::window_flags, arg) != norv::window_flags.end()) continue;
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

// The meeting database's own error stays in the chain, so the start-failure
// handling tells a damaged or newer database from any other failure.
norv::StartError start_error_of(norv::AppStateError error) {
    if (error.storage) return norv::StartError::from_storage(std::move(*error.storage));
    return norv::StartError::message(std::move(error.text));
}

// What the pages' commands take: the parts registered so far. The state
// comes with the setup step; a command that needs it before answers that it
// is not managed.
class ProgramCommands {
public:
    norv::CommandServices services() {
        std::lock_guard lock(mutex_);
        return services_;
    }
    void set_state(std::shared_ptr<norv::AppState> state) {
        std::lock_guard lock(mutex_);
        services_.state = std::move(state);
    }
    void set_services(std::shared_ptr<norv::AppServices> services) {
        std::lock_guard lock(mutex_);
        services_.services = std::move(services);
    }
    void set_drops(std::shared_ptr<norv::DropRegistry> drops) {
        std::lock_guard lock(mutex_);
        services_.drops = std::move(drops);
    }

private:
    std::mutex mutex_;
    norv::CommandServices services_;
};

// The shell's calls handed to the dispatcher; a name it does not know is
// answered here, as the shell answers it.
norv::shell::CommandHandler dispatcher_handler(std::shared_ptr<ProgramCommands> commands) {
    return [commands](std::string_view label, std::string_view command, std::string_view args,
                      norv::shell::Reply reply) {
        auto payload = brund::json::parse(args);
        // The release notes' media answer the file's own bytes, not JSON.
        const bool answers_bytes = command == "whats_new_media";
        norv::CommandResponder responder(
            [reply = std::move(reply), answers_bytes](norv::CommandAnswer answer) mutable {
                if (answer && answers_bytes) {
                    reply.bytes(std::move(*answer));
                } else if (answer) {
                    reply.value(std::move(*answer));
                } else {
                    reply.error(std::move(answer.error()));
                }
            },
            std::string(command));
        norv::CommandInvocation invocation{std::string(command),
                                           payload ? std::move(*payload) : brund::json::Value(),
                                           std::string(label), std::move(responder)};
        if (!norv::dispatch_command(commands->services(), std::move(invocation))) {
            invocation.responder.answer(std::unexpected(norv::shell::unknown_command_text(command)));
        }
    };
}

// What the setup step runs of this version: the state over the shell's
// events and the async runtime, the quit signals, and the program's services.
norv::SetupServices setup_services(const brund::Env& env, std::span<char* const> args,
                                   const std::shared_ptr<norv::shell::GtkShell>& shell,
                                   const std::shared_ptr<norv::QuitState>& quit_state,
                                   const norv::QuitApp& quit, std::unique_ptr<brund::Runtime>& runtime,
                                   const std::shared_ptr<ProgramCommands>& commands,
                                   const norv::ProgramCompanion& companion,
                                   const std::function<void(norv::AppServicesHost&)>& change_host) {
    norv::SetupServices services;
    services.link_companion = companion.link;
    services.build_app_state = [env, events = shell->events(), quit_state, &runtime, commands,
                                weak_shell = std::weak_ptr(shell)](const norv::AppFolders& folders)
        -> std::expected<std::shared_ptr<norv::AppState>, norv::StartError> {
        auto started = brund::Runtime::start(env);
        if (!started) {
            return std::unexpected(norv::StartError::message(
                fmt::format("the async runtime could not start: {}", started.error().message())));
        }
        norv::AppStateOptions options;
        options.executor = (*started)->executor();
        options.folders = folders;
        const auto record = norv::process_run_variant().get();
        options.run_variant = record ? record->variant : norv::RunVariant::Normal;
        options.events = events;
        options.quit = quit_state;
        options.desktop =
            std::make_shared<norv::shell::ShellDesktop>(env, options.run_variant != norv::RunVariant::Normal);
        auto built = norv::build_app_state(env, std::move(options));
        if (!built) {
            (*started)->shutdown();
            return std::unexpected(start_error_of(std::move(built.error())));
        }
        runtime = std::move(*started);
        // Dictated text is typed through the portal on Wayland and pasted on X11.
        norv::InjectorProbes probes{
            [executor = (*built)->executor, config = norv::remote_desktop_config(env, folders.data_dir)] {
                return norv::open_remote_desktop_injector(executor, config);
            },
            [env] { return norv::shell::x11_paste_injector(env); }};
        norv::install_desktop_hooks(**built, {std::make_shared<norv::shell::DesktopClipboard>(),
                                              norv::session_injector_factory(std::move(probes))});
        // The recorder and the detection prompt open in the shell's windows.
        auto session = norv::default_session_services(**built);
        session->windows = norv::shell::registry_session_windows(
            [weak = weak_shell]() -> std::shared_ptr<norv::shell::WindowRegistry> {
                auto held = weak.lock();
                return held ? held->window_registry() : nullptr;
            });
        norv::set_session_services(**built, std::move(session));
        commands->set_state(*built);
        return std::move(*built);
    };
    services.watch_quit_signals = [quit](const std::shared_ptr<norv::AppState>& state) {
        norv::watch_quit_signals(quit, state->executor);
    };
    // The updater's settings are built into the program.
    services.start_update_schedule = [](const std::shared_ptr<norv::AppState>& state) {
        norv::start_updates(state, norv::build_app_context().config.component_settings);
    };
    norv::AppServicesHost host;
    // Links and imports ask for windows from any thread: the shell posts them.
    auto window = [weak = std::weak_ptr(shell)](void (norv::shell::GtkShell::*request)()) {
        return [weak, request]() -> std::expected<void, std::string> {
            if (auto held = weak.lock()) ((*held).*request)();
            return {};
        };
    };
    host.show_main_window = window(&norv::shell::GtkShell::request_main_window);
    host.show_onboarding_window = window(&norv::shell::GtkShell::request_onboarding_window);
    host.toggle_task_panel_window = [open = window(&norv::shell::GtkShell::request_task_panel_toggle)] {
        (void)open();
    };
    auto tray_panel = [weak = std::weak_ptr(shell)](bool toggle) {
        return [weak, toggle] {
            if (auto held = weak.lock()) held->request_tray_panel(toggle);
        };
    };
    host.show_tray_panel = tray_panel(false);
    host.toggle_tray_panel = tray_panel(true);
    host.tray_click_supported = [weak = std::weak_ptr(shell)] {
        auto held = weak.lock();
        return held && held->tray_click_supported();
    };
    // The pages' window commands wait for the main thread; a shell that is
    // gone answers that the windows are not built.
    host.command_windows = norv::shell::registry_command_windows(
        [weak = std::weak_ptr(shell)]() -> std::shared_ptr<norv::shell::WindowRegistry> {
            auto held = weak.lock();
            return held ? held->window_registry() : nullptr;
        });
    // The worker asks the user through the shell's dialog; a shell that is
    // gone drops the answer, which refuses the request.
    norv::SuiteActionsShell suite_shell;
    suite_shell.show_main_window = host.show_main_window;
    suite_shell.show_dialog = [weak = std::weak_ptr(shell)](norv::DialogText text,
                                                            std::function<void(bool)> answered) {
        if (auto held = weak.lock()) held->show_dialog(std::move(text), std::move(answered));
    };
    host.start_suite_actions_worker = [suite_shell](const std::shared_ptr<norv::AppState>& state) {
        norv::start_suite_actions_worker({state, suite_shell});
    };
    host.recap_exists = norv::suite_recap_exists;
    host.write_recap = norv::suite_recap_write;
    // The hand-offs quav leaves in the suite container; the same folder the
    // state prepares (opening the suite side touches nothing on disk).
    if (auto container = brund::graph::container_dir(env))
        host.call_suite = norv::make_call_suite(env, *container);
    // The command bodies' file dialogs wait on a blocking task for the
    // shell's answer; a shell that is gone answers as cancelled.
    host.choose_files = [weak = std::weak_ptr(shell)](norv::FileDialogRequest request) {
        if (auto held = weak.lock()) return norv::file_chooser_of(*held)(std::move(request));
        return std::vector<std::filesystem::path>{};
    };
    host.import_meeting_package = [importer = norv::package_file_importer(env)](
                                      const std::shared_ptr<norv::AppState>& state,
                                      const std::filesystem::path& path) {
        return norv::import_meeting_package_file(*state, path, importer);
    };
    host.companion = companion.service;
    if (change_host) change_host(host);
    auto program = std::make_shared<norv::AppServices>(std::move(host));
    shell->set_app_services(program);
    commands->set_services(program);
    commands->set_drops(shell->drops());
    std::vector<std::string> start_args{"norv"};
    start_args.insert(start_args.end(), args.begin(), args.end());
    services.start_app_services = [program, start_args](const std::shared_ptr<norv::AppState>& state) {
        // On X11 the shortcuts are key grabs of the shell's; the panel's press
        // toggles the tray panel. The grabs go with the other services at the quit.
        auto keys = std::make_shared<norv::shell::X11GlobalShortcuts>(state->env);
        norv::install_shortcut_apply_host(norv::program_shortcut_apply_host(
            state, norv::shell::x11_shortcut_backend(state->env, keys), program->host.toggle_tray_panel));
        program->keep_stop([keys] { keys->stop(); });
        norv::start_app_services({state, program}, start_args);
    };
    services.handle_cli_args = [program](const std::shared_ptr<norv::AppState>& state,
                                         std::span<const std::string> second_args, std::string_view cwd) {
        norv::handle_cli_args({state, program}, second_args, std::string(cwd));
    };
    services.open_link = [program](const std::shared_ptr<norv::AppState>& state, const std::string& link) {
        if (auto request = norv::parse_app_link(link)) norv::open_app_link({state, program}, *request);
    };
    return services;
}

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

namespace norv {

int run_norv(int argc, char** argv, NorvProgramOptions program) {
    const std::span<char* const> args(argv + 1, argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    // --build-info anywhere comes first, before any other argument is looked at.
    norv::handle_build_info_flag(args);
    if (auto answered = answer_arguments(args)) return leave(*answered);
    norv::discard_logs_until_init();
    norv::install_terminate_as_panic();
    // Before any GTK code and before the one snapshot of the surroundings
    // that everything below gets passed.
    norv::apply_gdk_backend_fallback(brund::Env::from_process());
    norv::apply_webkit_compositing_fallback(brund::Env::from_process());
    const brund::Env env = brund::Env::from_process();
    // Declared first, so the state's jobs end before anything else goes.
    std::unique_ptr<brund::Runtime> runtime;
    auto commands = std::make_shared<ProgramCommands>();
    if (!program.command_handler) {
        program.command_handler = dispatcher_handler(commands);
        if (program.wrap_command_handler) {
            program.command_handler = program.wrap_command_handler(std::move(program.command_handler));
        }
    }
    auto shell = std::make_shared<norv::shell::GtkShell>(norv::shell::GtkShellOptions{
        .env = env,
        .argc = argc,
        .argv = argv,
        .pages = program.pages,
        .command_handler = std::move(program.command_handler),
    });
    auto quit_state = std::make_shared<norv::QuitState>();
    norv::QuitShell quit_shell;
    quit_shell.exit_event_loop = [weak = std::weak_ptr(shell)](int code) {
        if (auto held = weak.lock()) held->exit(code);
    };
    quit_shell.release_tray = [weak = std::weak_ptr(shell)] {
        if (auto held = weak.lock()) held->release_tray();
    };
    quit_shell.take_meeting_detector = [](norv::AppState& state) {
        return norv::take_meeting_detector(state);
    };
    // The phone companion, linked to the state by the setup step.
    const norv::ProgramCompanion companion = norv::make_program_companion(env);
    quit_shell.stop_companion = [stop = companion.shutdown](std::shared_ptr<norv::AppState>) {
        return stop();
    };
    norv::QuitApp quit = norv::make_quit_app(env, quit_state, std::move(quit_shell));
    norv::RunOptions options{
        .env = env,
        .shell = shell,
        .load_app_identifier = {},
        .quit_state = quit_state,
        .quit = quit,
        .services = setup_services(env, args, shell, quit_state, quit, runtime, commands, companion,
                                   program.change_host),
        .leftovers = [&env](const norv::AppFolders&) { sweep_upload_bodies(env); },
    };
    const int status = leave(norv::run_app(std::move(options)));
    // After the event loop, WebKit's threads and the quit's watchdog still
    // run: the process ends as the quit ends it, without static destructors.
    if (shell->event_loop_ran()) norv::exit_now(status);
    return status;
}

}  // namespace norv

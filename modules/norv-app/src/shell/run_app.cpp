/*
 * Brings the program up in numbered steps, then stays in the shell's event loop and returns its
 * exit code. The order matters: the identifier decides the run variant, the presence lock shows
 * whether leftovers may be cleared, and logging waits for the data-folder guard. The state made by
 * setup_app reaches the second-start handler through a shared slot that is empty until the loop
 * has run the setup. Separate helpers choose GDK and WebKit fallbacks, which must be set before
 * those libraries read the environment.
 */
#include "norv-app/shell/run_app.h"

#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "brund-ai/cli_programs.h"
#include "brund-graph/app_registry.h"
#include "brund-graph/container.h"
#include "norv-app/lifecycle/quit_signals.h"
#include "norv-app/lifecycle/settings_store.h"
#include "norv-app/shell/build_info.h"
#include "norv-app/shell/logging.h"
#include "norv-app/shell/panic.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"
#include "norv-core/second_start.h"

namespace fs = std::filesystem;

namespace norv {

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// The one held presence lock of the process; a new one releases the old.
std::mutex presence_mutex;
std::optional<brund::graph::AppPresence> presence_slot;  // guarded by presence_mutex

// Passing nullopt just gives up the held lock. The old one is released explicitly before the new
// value takes its place.
void store_presence(std::optional<brund::graph::AppPresence> presence) {
    std::lock_guard lock(presence_mutex);
    if (presence_slot) presence_slot->release();
    presence_slot = std::move(presence);
}

// Lives on the stack of load_identifier and is written by the context thread. It needs no lock,
// because the caller reads it only after the join.
struct ContextJob {
    std::function<std::string()> load;
    std::string identifier;
    bool failed = false;
};

void* run_context_job(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // An exception leaving a thread's start function would terminate the process, so it is turned
    // into a flag for the caller to report.
    try {
        job->identifier = job->load();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

// The context is built on a thread with a large stack; the caller waits.
std::string load_identifier(const std::function<std::string()>& load) {
    ContextJob job;
    job.load = load ? load : [] { return std::string(app_identifier); };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // std::thread has no setting for the stack size, which is why the pthread calls are used
    // directly.
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, run_context_job, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        panic(fmt::format("the application context thread could not start: {}", std::strerror(created)));
    if (const int joined = pthread_join(thread, nullptr); joined != 0) {
        panic(fmt::format("the application context thread could not be joined: {}", std::strerror(joined)));
    }
    if (job.failed) {
        fmt::print(stderr, "norv: the generated application context failed during its creation\n");
        std::fflush(stderr);
        // _Exit runs no exit handlers or static destructors and need not flush streams, hence the
        // fflush before it.
        std::_Exit(panic_exit_status);
    }
    return job.identifier;
}

// Stops at the first step that fails and returns its message. This does not end the start: run_app
// logs a warning and treats itself as possibly not alone.
std::expected<brund::graph::AppPresence, std::string> announce_presence(const brund::Env& env) {
    auto container = brund::graph::container_dir(env);
    if (!container) return std::unexpected(container.error().message());
    auto executable = brund::graph::registration_executable(env);
    if (!executable) return std::unexpected(executable.error().display_text());
    auto presence = brund::graph::app_registry_register(env, *container, brund::SuiteApp::Norv, *executable,
                                                        NORV_VERSION);
    if (!presence) return std::unexpected(presence.error().message());
    return std::move(*presence);
}

}  // namespace

// With WAYLAND_DISPLAY=wayland-0 and neither override set, the result is "x11". Only the presence
// of the overrides counts, so BRUND_NATIVE_WAYLAND=0 also keeps the session's own backend.
std::optional<std::string> gdk_backend_override(const brund::Env& env) {
    const bool wayland =
        env.variable("WAYLAND_DISPLAY").has_value() || env.variable("XDG_SESSION_TYPE") == "wayland";
    if (!wayland || env.variable("GDK_BACKEND") || env.variable("BRUND_NATIVE_WAYLAND")) return std::nullopt;
    return "x11";
}

void apply_gdk_backend_fallback(const brund::Env& env) {
    auto value = gdk_backend_override(env);
    if (!value) return;
    // Has to run before GDK opens the display, and before other threads use the environment, since
    // setenv is not thread-safe.
    if (::setenv("GDK_BACKEND", value->c_str(), 1) != 0) {
        panic(fmt::format("could not set GDK_BACKEND to {}: {}", *value, std::strerror(errno)));
    }
}

// Returns "1" when software rendering is forced or no render node can be used. An accessible
// renderD128 gives nullopt; a folder with only card0 gives "1". LIBGL_ALWAYS_SOFTWARE=0 counts as
// not forced.
std::optional<std::string> webkit_compositing_override(const brund::Env& env,
                                                       const std::filesystem::path& render_nodes) {
    if (env.variable("WEBKIT_DISABLE_COMPOSITING_MODE")) return std::nullopt;
    const auto software = env.non_empty("LIBGL_ALWAYS_SOFTWARE");
    if (!software || *software == "0") {
        std::error_code error;
        // A folder that cannot be opened sets error and yields an empty range, which ends like a
        // machine without render nodes.
        for (const auto& entry : std::filesystem::directory_iterator(render_nodes, error)) {
            if (!entry.path().filename().string().starts_with("renderD")) continue;
            // Existing is not enough: this user needs read and write access to the node. One such
            // node settles it.
            if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return std::nullopt;
        }
    }
    return "1";
}

// The same timing rule holds as for GDK_BACKEND: set it before WebKit starts.
void apply_webkit_compositing_fallback(const brund::Env& env) {
    auto value = webkit_compositing_override(env);
    if (!value) return;
    if (::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", value->c_str(), 1) != 0) {
        panic(fmt::format("could not set WEBKIT_DISABLE_COMPOSITING_MODE to {}: {}", *value,
                          std::strerror(errno)));
    }
}

int run_app(RunOptions options) {
    const brund::Env& env = options.env;
    // 1. The identifier of this build, from the application context.
    const std::string identifier = load_identifier(options.load_app_identifier);
    // 2. The run variant; a probe or CI start with unsafe folders ends here.
    auto warning = resolve_run_variant(identifier, env);
    if (!warning) {
        // Logging is not up yet, so the reason goes straight to stderr.
        fmt::print(stderr, "{}", warning.error());
        return 1;
    }
    const RunVariant variant = run_variant(env, identifier).variant;
    // 3. Signals ignored at start stay ignored.
    if (!options.quit_state) options.quit_state = std::make_shared<QuitState>();
    record_ignored_signals(*options.quit_state);
    // 4. The suite's registry sees norv as running while the lock is held.
    auto presence = announce_presence(env);
    // 5, 6. The folders and the data-folder guard.
    const AppFolders folders = default_app_folders(env);
    DataGuardPlan plan = check_data_migration(folders.data_dir, folders.config_dir);
    // 7, 8. Logging, when the guard cleared the start.
    const bool logging_started = plan.outcome.start_cleared;
    if (logging_started) {
        logging_init(folders, env);
        log_starting(folders, *warning);
        // The announcement came before logging, so its outcome is reported only here, and not at
        // all when the guard withheld the start.
        if (presence) {
            spdlog::info("brund presence announced");
        } else {
            spdlog::warn("brund presence not announced: {}", presence.error());
        }
    }
    // 9. Holding the lock means no other norv runs on this container.
    const bool only_norv = presence.has_value();
    store_presence(presence ? std::optional(std::move(*presence)) : std::nullopt);
    // 10.
    brund::ai::set_claude_workspace_folder(folders.data_dir / "claude-workspace");
    // A second start must not take the files of the running one for leftovers.
    if (options.leftovers && only_norv) options.leftovers(folders);

    // 11 to 14. The window shell with its plugins and handlers.
    std::shared_ptr<ShellPort> shell = options.shell;
    // Tried before anything is built, so a start without a graphical session ends with status 1
    // and a plain line instead of a panic.
    if (auto display = shell->open_display(); !display) {
        spdlog::error("no graphical session: {}", display.error());
        fmt::print(stderr, "{}", no_display_line);
        return 1;
    }
    if (!options.quit) {
        QuitShell quit_shell;
        // The shell keeps what it is given (handlers, the state): weak
        // references keep it from owning itself.
        quit_shell.exit_event_loop = [weak = std::weak_ptr(shell)](int code) {
            // Once the shell is gone, a late quit request does nothing.
            if (auto shell = weak.lock()) shell->exit(code);
        };
        options.quit = make_quit_app(env, options.quit_state, std::move(quit_shell));
    }
    // The handler below is registered before the state exists. It shares this slot, so it sees
    // null until setup_app has returned and the real state afterwards.
    auto state_slot = std::make_shared<std::shared_ptr<AppState>>();
    shell->on_second_start([weak = std::weak_ptr(shell), state_slot, services = options.services](
                               std::vector<std::string> args, std::string cwd) {
        if (auto shell = weak.lock())
            handle_second_start(*shell, *state_slot, services, std::move(args), std::move(cwd));
    });
    // Probe, CI and other special variants get neither plugin; the updater also needs to be
    // configured.
    const ShellPlugins plugins{.start_at_login = variant == RunVariant::Normal,
                               .updater = variant == RunVariant::Normal && options.updater_configured};
    if (auto built = shell->build(plugins); !built)
        panic(fmt::format("error while building norv: {}", built.error()));

    // 15. The event loop; the setup step runs inside it before the first window.
    const StartupApp app{.env = env, .shell = shell, .quit = options.quit};
    SetupContext context{.plan = std::move(plan),
                         .folders = folders,
                         .start_warning = *warning,
                         .logging_started = logging_started};
    // Capturing by reference works because the locals of run_app last until the loop returns. The
    // context is moved out, so the setup step can run only once.
    return shell->run([&] { *state_slot = setup_app(std::move(context), app, options.services, variant); });
}

void handle_second_start(ShellPort& shell, const std::shared_ptr<AppState>& state,
                         const SetupServices& services, std::vector<std::string> args, std::string cwd,
                         const DatabaseDialogFlag& start_failed) {
    // These lambdas refer to the parameters of this call, so second must not be kept beyond it.
    SecondStartShell second{
        .deep_links = [&shell](std::span<const std::string> links) { shell.hand_links(links); },
        .handle_cli_args = {},
        .show_main_window = [&shell] { (void)shell.show_main_window(); },
    };
    // Three cases: without a state the argument handler stays empty, with a state and a service
    // the arguments are passed on, and with a state alone they are only noted in the log.
    if (state) {
        if (services.handle_cli_args) {
            second.handle_cli_args = [&](std::span<const std::string> a, std::string_view c) {
                services.handle_cli_args(state, a, c);
            };
        } else {
            second.handle_cli_args = [](std::span<const std::string>, std::string_view) {
                spdlog::info("second start: its arguments are not acted on in this version");
            };
        }
    }
    on_second_instance(second, std::move(args), std::move(cwd), start_failed);
}

// Shows the hint once per settings store. The flag is saved first, and the notice appears even if
// saving fails.
void keep_running_notice(const std::shared_ptr<AppState>& state) {
    if (!state) return;
    AppSettings settings = state->current_settings();
    if (settings.close_hint_shown) return;
    settings.close_hint_shown = true;
    (void)apply_settings(*state, std::move(settings));  // apply_settings reports its own failure
    show_notification(
        *state, "norv",
        localize("norv keeps running in the notification area and records when needed. Quit from "
                 "its icon › Quit."));
}

}  // namespace norv

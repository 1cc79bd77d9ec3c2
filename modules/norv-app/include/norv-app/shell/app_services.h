// The running program's services: what the setup step starts once the state
// exists (the first window, the background services, the arguments of this
// start), and how the program reacts to later requests from outside: the
// arguments of a second start, norv:// links, package files and settings
// changes that need more than a new settings record.
//
// Nothing here returns an error: a failure is logged, a service that could
// not start also sets the state's last error, and the other services start
// all the same. Longer work goes to the runtime, a blocking task or a thread
// started through the state's Env.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-ai/local_catalog.h"
#include "brund-ai/local_connection.h"
#include "brund-ai/local_model_store.h"
#include "norv-app/shell/app_links.h"
#include "norv-app/shell/command_windows.h"
#include "norv-app/shell/shell_port.h"
#include "norv-audio/input_devices.h"
#include "norv-core/settings.h"
#include "norv-core/status_records.h"

namespace norv {

class AppState;
class CallSuite;
class CompanionService;

// The built-in local language models and how they are installed.
struct LocalModelServices {
    std::span<const brund::ai::LocalModel> catalog = brund::ai::local_model_catalog;
    // Where the runtime programs are; empty: beside the running program.
    std::function<std::expected<brund::ai::LocalRuntimeLocation, brund::ai::AiError>(const brund::Env&)>
        locate_runtime;
    brund::ai::ModelDownloadOptions downloads;
    brund::ai::LocalRuntimeTimings timings;
};

// What the services reach of the window shell and of the subsystems built
// outside this library. An empty member is a part this program does not
// have: its step is logged as such and skipped.
struct AppServicesHost {
    std::function<std::expected<void, std::string>()> show_main_window;
    std::function<std::expected<void, std::string>()> show_onboarding_window;
    std::function<void()> toggle_task_panel_window;
    std::function<void()> show_tray_panel;
    // A tray click: shows the tray panel, or hides it when it is shown.
    std::function<void()> toggle_tray_panel;
    // The settings sheet of the main window, no section and no action.
    std::function<std::expected<void, std::string>()> open_settings_sheet;
    // Empty: the sound server of the session is asked.
    std::function<AudioProbe(const brund::Env&)> audio_probe;
    // Whether a click on the tray icon reaches the program.
    std::function<bool()> tray_click_supported;
    std::function<void(const std::shared_ptr<AppState>&)> start_suite_actions_worker;
    // The call hand-offs of the suite; empty: no call import.
    std::shared_ptr<CallSuite> call_suite;
    // Imports a meeting package as a new meeting; its id, or the localized
    // failure text.
    std::function<std::expected<std::int64_t, std::string>(const std::shared_ptr<AppState>&,
                                                           const std::filesystem::path&)>
        import_meeting_package;
    // The recap files of the suite folder (exported Markdown of meetings).
    std::function<bool(const AppState&, std::string_view uuid)> recap_exists;
    std::function<std::expected<void, std::string>(AppState&, std::int64_t meeting_id)> write_recap;
    // Where brund-mcp is; empty: beside the program's executable.
    std::function<std::optional<std::filesystem::path>()> mcp_server_program;
    // Shows a file dialog and blocks until it closes (never on the shell's
    // main thread); the chosen paths, empty when cancelled.
    std::function<std::vector<std::filesystem::path>(FileDialogRequest request)> choose_files;
    // Asks the main thread for the desktop's activation token (a Wayland
    // display's startup notification id). The future ends without a value
    // elsewhere; a broken promise counts the same.
    std::function<std::future<std::optional<std::string>>()> activation_token;
    // The window operations of the pages' commands; empty: no window shell runs.
    std::shared_ptr<CommandWindows> command_windows;
    LocalModelServices local_models;
    // The phone companion; empty: the companion is not part of this run.
    std::shared_ptr<CompanionService> companion;
};

// One per program: the host, the flag that the background services have
// started, the calendar flag and the memory of recent open requests. It
// keeps the change-bus subscriptions it started until the quit stops them.
class AppServices {
public:
    explicit AppServices(AppServicesHost host);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    const AppServicesHost host;
    std::atomic<bool> background_started{false};
    // The useSystemCalendar setting, for the calendar code.
    std::atomic<bool> system_calendar{false};

    // False for a request equal to one that arrived less than three whole
    // seconds before `now`; else it is remembered.
    bool remember_open_request(const LinkRequest& request, std::chrono::steady_clock::time_point now);

    // Keeps a subscription's stop for the quit.
    void keep_stop(std::function<void()> stop);
    // Stops what keep_stop kept, in reverse order; later calls do nothing.
    void stop_all();

private:
    std::mutex requests_mutex_;
    RecentOpenRequests requests_;
    std::mutex stops_mutex_;
    std::vector<std::function<void()>> stops_;
};

// The state with the program's services: what every entry below takes.
struct AppHandle {
    std::shared_ptr<AppState> state;
    std::shared_ptr<AppServices> services;
};

// The command-line flags acted on by a running program; `--background` only
// keeps the first window closed.
inline constexpr std::string_view flag_quick_note = "--quick-note";
inline constexpr std::string_view flag_task_panel = "--task-panel";
inline constexpr std::string_view flag_dictate = "--dictate";
inline constexpr std::string_view flag_toggle_recording = "--toggle-recording";
inline constexpr std::string_view flag_panel = "--panel";
inline constexpr std::string_view flag_background = "--background";
// Every window option; the command line passes them to the window shell,
// and a second start hands them over too.
inline constexpr std::array<std::string_view, 6> window_flags = {
    flag_panel, flag_background, flag_quick_note, flag_task_panel, flag_dictate, flag_toggle_recording,
};

// False when any argument is one of the six flags; true otherwise (also for
// no arguments).
bool should_show_main_window(std::span<const std::string> args);

// The last step of the setup: capabilities, the first meeting list, model
// readiness, the suite actions worker, the first window (onboarding, or the
// background services and the main window), the arguments (`args`, the
// program path first) and the first snapshot. On the event-loop thread.
void start_app_services(const AppHandle& app, std::span<const std::string> args);

// Once per AppServices; a later call returns at once.
void start_background_services(const AppHandle& app);

// The side effects of a stored settings change.
void apply_settings_effects(const AppHandle& app, const AppSettings& before, const AppSettings& after);

// {"shareContent":…} in the suite folder's ai-sharing switch; nothing
// without a suite container; a failure is logged.
void write_ai_sharing_switch(AppState& state, bool share);

// Idle starts a meeting recording, recording stops it, stopping does nothing.
void toggle_meeting_recording(const std::shared_ptr<AppState>& state);

// A shortcut of `kind` was pressed (also the --toggle-recording and --panel
// flags): record meeting toggles the recording, panel shows the tray panel,
// quick note and dictation toggle theirs.
void on_shortcut_pressed(const AppHandle& app, ShortcutKind kind);

// Every argument after the first: a flag acts once the background services
// have started (logged as ignored before); anything else is offered to the
// link parser with `cwd` as the base of relative package paths.
void handle_cli_args(const AppHandle& app, std::span<const std::string> args,
                     const std::optional<std::string>& cwd);

// Opens a meeting, the new-task view or a package; a request that arrives
// twice in a row (a desktop link and a second start's argument) once.
void open_app_link(const AppHandle& app, const LinkRequest& request);

// The meeting a link's value names: its uuid (exact, else in any letter
// case), else its id when the whole value is a signed decimal number.
std::optional<std::int64_t> resolve_meeting_link_value(const AppState& state, std::string_view value);

// The one-time export of recaps into the suite folder; the marker
// `.recaps-backfilled` in the data folder records that it ran.
void backfill_recaps_once(const AppHandle& app);
// Writes the recap of every meeting (not notes) that has none yet; the
// number written.
std::int64_t write_missing_recaps(const AppHandle& app);

// The suite data changed: one more graph revision, then the meeting list is
// read again on a blocking task.
void on_suite_data_changed(const std::shared_ptr<AppState>& state);

// The call import's change-bus subscription: on every change, the new call
// recaps and present hand-offs are claimed and imported once each.
void start_change_bus_thread(const AppHandle& app, std::shared_ptr<CallSuite> suite);

}  // namespace norv

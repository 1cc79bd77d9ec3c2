/*
 * Starts the program's services, applies changed settings to them and carries out shortcuts,
 * command-line flags and links. start_app_services does the early steps, then either shows
 * onboarding or calls start_background_services, which runs once per AppServices. Each start step
 * is guarded, so one that throws is reported and the next still runs. Abilities the host lacks are
 * empty functions or pointers, tested before use. Long-lived subscriptions leave a stop function
 * in AppServices, and stop_all runs these in reverse order.
 */
#include "norv-app/shell/app_services.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <charconv>
#include <exception>
#include <fstream>
#include <system_error>
#include <type_traits>
#include <variant>

#include "brund-graph/ai_sharing.h"
#include "brund-graph/change_bus.h"
#include "brund-support/runtime.h"
#include "norv-ai/backend_checks.h"
#include "norv-app/processing/audio_retention.h"
#include "norv-app/processing/call_jobs.h"
#include "norv-app/processing/model_readiness.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/shell/capability_probe.h"
#include "norv-app/shell/companion_service.h"
#include "norv-app/shell/demo_seed.h"
#include "norv-app/shell/meeting_detection.h"
#include "norv-app/shell/shell_callbacks.h"
#include "norv-app/shell/shortcut_apply.h"
#include "norv-app/shell/task_panel_shortcut.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-asr/model_store.h"
#include "norv-core/events.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The data-refresh subscription also fires this long after its last run.
constexpr std::chrono::milliseconds suite_refresh_period = 300s;
constexpr std::chrono::milliseconds change_bus_poll = 100ms;
constexpr std::chrono::milliseconds change_bus_quiet = 200ms;

// Renaming this makes the recap backfill run once more for existing users, because the old marker
// is no longer found.
constexpr std::string_view recap_marker_name = ".recaps-backfilled";

void not_in_this_version(const AppState& state, std::string_view step) {
    state.log_info(fmt::format("{}: not part of this version", step));
}

// The task panel's shortcut over the installed shortcut host's facility.
void apply_task_panel_shortcut(const AppHandle& app) {
    TaskPanelShortcutHost host;
    host.backend = installed_shortcut_apply_host(app.state)->x11;
    host.toggle_task_panel =
        [toggle = app.services->host.toggle_task_panel_window]() -> std::expected<void, std::string> {
        // An empty host function becomes an error value here, because calling an empty
        // std::function would throw. The lambda holds its own copy of the function and so does not
        // depend on the services object.
        if (!toggle) return std::unexpected(std::string("the task panel is not part of this version"));
        toggle();
        return {};
    };
    register_task_panel_shortcut(app.state, task_panel_shortcut_slots(), host);
}

// A service that failed to start is logged and shown as the last error; the
// other services start all the same.
void report_service_failure(AppState& state, std::string_view step, std::string_view reason) {
    state.log_error(fmt::format("{} could not start: {}", step, reason));
    report_user_error(
        state, localize("A background service could not start: %@", {fmt::format("{} ({})", step, reason)}));
}

// The bus has logged why its thread did not start; the program runs on
// without suite change notifications.
void change_bus_failed(AppState& state) {
    report_user_error(state, localize("A background service could not start: %@",
                                      {"ChangeBus (the subscription thread did not start)"}));
}

template <class Body>
void guarded_step(AppState& state, std::string_view step, Body&& body) {
    // Catches only what is thrown during the call itself. Work that a step hands to the executor
    // or a thread has just its launch covered and must report its own failures.
    try {
        body();
    } catch (const std::exception& e) {
        report_service_failure(state, step, e.what());
    } catch (...) {
        report_service_failure(state, step, "unknown error");
    }
}

// Parameters are taken by value so that they live in the coroutine frame; the job starts detached,
// and the caller's own variables may be gone when it resumes.
brund::Task<void> blocking_job(std::shared_ptr<AppState> state, std::string name,
                               std::function<void()> work) {
    auto done = co_await brund::spawn_blocking(std::move(work));
    if (!done) state->log_error(fmt::format("{}: ended abnormally: {}", name, done.error().description()));
}

// Runs `work` on the runtime's blocking pool; a throw there is logged.
void spawn_blocking_job(const std::shared_ptr<AppState>& state, std::string name,
                        std::function<void()> work) {
    asio::co_spawn(state->executor, blocking_job(state, std::move(name), std::move(work)), asio::detached);
}

brund::Task<void> ollama_models_job(std::shared_ptr<AppState> state) {
    std::string url = state->current_settings().ollama_base_url;
    std::vector<std::string> names = co_await ai::list_ollama_models_checked(std::move(url));
    set_ollama_models(*state, std::move(names));
    // Sent after the names are stored, so the snapshot can include them.
    emit_snapshot(*state);
}

// The engines of the old choice go; the dictation's are loaded again.
brund::Task<void> engine_reset_job(std::shared_ptr<AppState> state, bool dictation) {
    // The clearing is awaited before the preload is scheduled; the other way round it could throw
    // out the engine just loaded.
    if (state->model_store) co_await engine_cache_clear(*state->model_store);
    if (dictation) schedule_dictation_preload(state);
}

// On a thread of the Env's; a thread that cannot start is a failed step.
void on_new_thread(AppState& state, std::string_view name, std::function<void()> body) {
    auto started = state.env.start_thread(name, std::move(body));
    if (!started) {
        report_service_failure(state, name, started.error().message());
        return;
    }
    // Nobody joins the thread, so the body must own or share everything it uses.
    started->detach();
}

// The background flag is in window_flags but asks for no action, so it is excluded here.
// should_show_main_window uses the full list and therefore counts it.
bool is_flag(std::string_view arg) {
    return std::ranges::find(window_flags, arg) != window_flags.end() && arg != flag_background;
}

// Recording and panel flags take the same path as their shortcuts. The task panel's host function
// gets a thread of its own, so the caller does not wait for it.
void perform_flag(const AppHandle& app, std::string_view flag) {
    AppState& state = *app.state;
    const AppServicesHost& host = app.services->host;
    if (flag == flag_quick_note) {
        request_quick_note_toggle(app.state);
    } else if (flag == flag_task_panel) {
        if (!host.toggle_task_panel_window) return not_in_this_version(state, "the task panel");
        on_new_thread(state, "norv-task-panel", host.toggle_task_panel_window);
    } else if (flag == flag_dictate) {
        (void)request_dictation_toggle(app.state);
    } else if (flag == flag_toggle_recording) {
        on_shortcut_pressed(app, ShortcutKind::RecordMeeting);
    } else if (flag == flag_panel) {
        on_shortcut_pressed(app, ShortcutKind::Panel);
    }
}

void show_main(const AppHandle& app) {
    if (app.services->host.show_main_window) (void)app.services->host.show_main_window();
}

void open_meeting(const AppHandle& app, const OpenMeeting& link) {
    // The value is resolved before the window is shown, so a link to an unknown meeting leaves
    // only a log line.
    const auto id = resolve_meeting_link_value(*app.state, link.uuid);
    if (!id) {
        app.state->log_info("norv:// link: no meeting for this value");
        return;
    }
    show_main(app);
    emit_navigate(*app.state, *id, "meetings");
}

void open_package(const AppHandle& app, const OpenPackage& link) {
    const fs::path path(link.path);
    std::error_code ec;
    (void)fs::status(path, ec);
    // A path whose status cannot be read is treated like a missing one, and the import is not
    // tried.
    if (ec || !fs::exists(path, ec)) {
        app.state->log_info("package to open does not exist.");
        return;
    }
    if (!app.services->host.import_meeting_package) {
        return not_in_this_version(*app.state, "meeting package import");
    }
    // The import runs on the blocking pool with its own copies of the handle and path. The window
    // comes up only once there is a meeting to show; a failure is reported to the user instead.
    spawn_blocking_job(app.state, "package import", [app, path] {
        auto imported = app.services->host.import_meeting_package(app.state, path);
        if (!imported) {
            report_user_error(*app.state, imported.error());
            return;
        }
        show_main(app);
        emit_navigate(*app.state, *imported, "meetings");
    });
}

void open_new_task(const AppHandle& app) {
    show_main(app);
    NavigateRequest request;
    request.view = "newTask";
    (void)emit_event(*app.state, "norv://navigate", write_navigate_request(request));
}

void subscribe_data_refresh(const AppHandle& app) {
    const std::shared_ptr<AppState>& state = app.state;
    if (!state->suite_container) return;
    brund::graph::ChangeBus bus(state->env, *state->suite_container);
    // The callback holds the state weakly, so the subscription does not keep it alive, and a
    // change arriving after the state is gone does nothing.
    auto subscription = std::make_shared<brund::graph::ChangeBusSubscription>(bus.subscribe_with(
        change_bus_poll, change_bus_quiet, suite_refresh_period, [weak = std::weak_ptr(state)] {
            if (auto held = weak.lock()) on_suite_data_changed(held);
        }));
    if (!subscription->running()) return change_bus_failed(*state);
    // The stop function holds the last reference to the subscription once this function returns,
    // so the subscription lives until the stop function is dropped. On the failure path above it
    // is destroyed at once.
    app.services->keep_stop([subscription] { subscription->stop(); });
}

}  // namespace

AppServices::AppServices(AppServicesHost host_in) : host(std::move(host_in)) {}

AppServices::~AppServices() {
    stop_all();
}

bool AppServices::remember_open_request(const LinkRequest& request,
                                        std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(requests_mutex_);
    // The qualifier is needed: inside the class the bare name would find this method and not the
    // free function. The lock makes the check and the insertion one step, so two threads
    // delivering the same request cannot both win.
    return norv::remember_open_request(requests_, request, now);
}

void AppServices::keep_stop(std::function<void()> stop) {
    std::lock_guard lock(stops_mutex_);
    stops_.push_back(std::move(stop));
}

// The list is swapped out under the lock and run after it is released, so a stop function may call
// keep_stop without deadlock. A second call finds the list empty, which lets the destructor call
// this after an earlier stop.
void AppServices::stop_all() {
    std::vector<std::function<void()>> stops;
    {
        std::lock_guard lock(stops_mutex_);
        stops.swap(stops_);
    }
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) (*it)();
}

// Expects arguments without the program name. One known flag is enough to keep the window hidden,
// even beside a link or a path.
bool should_show_main_window(std::span<const std::string> args) {
    return std::ranges::none_of(args, [](const std::string& arg) {
        return std::ranges::find(window_flags, arg) != window_flags.end();
    });
}

void start_app_services(const AppHandle& app, std::span<const std::string> args) {
    const std::shared_ptr<AppState>& state = app.state;
    const AppServicesHost& host = app.services->host;
    const AppSettings settings = state->current_settings();
    app.services->system_calendar.store(settings.use_system_calendar);

    guarded_step(*state, "capability probe", [&] {
        const AudioProbe audio =
            host.audio_probe ? host.audio_probe(state->env) : audio_backend_probe(state->env, std::nullopt);
        // The shortcut entry given here is provisional and is overwritten below once the session
        // is settled: "x11" and "wayland" give true, other values false. The audio probe's session
        // type replaces the one found by probe_ai_clis only when it has a value.
        Capabilities capabilities =
            probe_ai_clis(state->env, CapabilityInputs{.system_audio = audio.system_audio,
                                                       .process_loopback = audio.process_loopback,
                                                       // Screen capture needs a graphical session.
                                                       .screenshots = audio.display,
                                                       .global_shortcuts = true});
        if (audio.session_type) capabilities.session = audio.session_type;
        capabilities.global_shortcuts = capabilities.session == "x11" || capabilities.session == "wayland";
        // Without the host function this is false, since the test stops before the call.
        capabilities.tray_click = host.tray_click_supported && host.tray_click_supported();
        state->set_capabilities(std::move(capabilities));
    });
    guarded_step(*state, "demo data", [&] { demo_seed(*state); });
    guarded_step(*state, "meeting list", [&] { refresh_meetings(*state); });
    guarded_step(*state, "model readiness", [&] { refresh_model_readiness(*state); });
    guarded_step(*state, "suite actions worker", [&] {
        if (!host.start_suite_actions_worker) return not_in_this_version(*state, "the suite actions worker");
        host.start_suite_actions_worker(state);
    });

    // The preview variable leads to onboarding even for a user who has completed it. This branch
    // leaves the background services unstarted, and capture is marked as blocked before the
    // onboarding window is requested.
    if (state->env.variable("NORV_FIRST_VALUE_PREVIEW") == "1" || !settings.has_completed_onboarding) {
        state->lock_status()->onboarding_blocks_capture = true;
        if (host.show_onboarding_window) (void)host.show_onboarding_window();
    } else {
        start_background_services(app);
        // The program name is cut off first; the empty case is split out because subspan(1) on an
        // empty span is undefined.
        if (should_show_main_window(args.empty() ? args : args.subspan(1))) show_main(app);
    }
    // Must follow the branch above, as flags are acted on only once background_started is set.
    // During onboarding they are logged and ignored, while links and packages are still opened. No
    // working folder is passed, so relative package paths stay relative.
    handle_cli_args(app, args, std::nullopt);
    emit_snapshot(*state);
}

void start_background_services(const AppHandle& app) {
    // The exchange lets exactly one caller through, even if two arrive together. It is set before
    // the steps run, so calling again does not retry a step that failed.
    if (app.services->background_started.exchange(true)) return;
    const std::shared_ptr<AppState>& state = app.state;
    const AppSettings settings = state->current_settings();
    const bool demo = demo_seed_enabled(state->env);

    guarded_step(*state, "webhook retries", [&] {
        if (state->webhooks) state->webhooks->start_retries();
    });
    guarded_step(*state, "suite change bus", [&] { subscribe_data_refresh(app); });
    guarded_step(*state, "Ollama model list",
                 [&] { asio::co_spawn(state->executor, ollama_models_job(state), asio::detached); });
    guarded_step(*state, "resume processing", [&] { resume_interrupted_processing(state); });
    guarded_step(*state, "call import", [&] {
        if (!app.services->host.call_suite) return not_in_this_version(*state, "the call import");
        // A call is done with only once the suite store holds its meeting;
        // without the publishing every hand-off would stay and be finished
        // again at each start, so they wait for it untouched.
        if (!state->suite) {
            state->log_warn("call import: the suite publishing is not available — hand-offs stay for later");
            return;
        }
        start_change_bus_thread(app, app.services->host.call_suite);
        start_call_import(state, app.services->host.call_suite);
    });
    guarded_step(*state, "phone companion", [&] {
        if (!app.services->host.companion) return not_in_this_version(*state, "the phone companion");
        app.services->host.companion->launch();
    });
    guarded_step(*state, "meeting detection", [&] { start_meeting_detection(state); });
    guarded_step(*state, "system-wide shortcuts", [&] {
        shortcuts_apply(state, installed_shortcut_apply_host(state));
        apply_task_panel_shortcut(app);
    });
    guarded_step(*state, "dictation housekeeping", [&] { dictation_startup_housekeeping(state); });
    const bool local_engine = settings.transcription_engine == TranscriptionEngineSetting::Parakeet ||
                              settings.transcription_engine == TranscriptionEngineSetting::Whisper;
    // Only the two local engines have models to prepare, and demo runs skip this step.
    if (local_engine && !demo) {
        guarded_step(*state, "model preparation", [&] { start_model_preparation(state); });
    }
    guarded_step(*state, "start-up housekeeping", [&] {
        // The job's copy of the handle keeps state and services alive until it ends. Its first
        // three steps are guarded one by one, so a failed clean-up does not prevent the graph
        // catch-up or the recap backfill.
        spawn_blocking_job(state, "start-up housekeeping", [app] {
            AppState& held = *app.state;
            guarded_step(held, "audio clean-up", [&] { (void)auto_cleanup_audio(held); });
            guarded_step(held, "graph catch-up", [&] { (void)sync_meetings_to_graph(held); });
            guarded_step(held, "recap backfill", [&] { backfill_recaps_once(app); });
            write_ai_sharing_switch(held, held.current_settings().share_content_with_ai);
        });
    });
    // A weak pointer, because a strong one stored in the state would keep the services alive for
    // as long as the state holds this function.
    state->set_background_services_stop([services = std::weak_ptr(app.services)] {
        if (auto held = services.lock()) held->stop_all();
    });
}

// Compares the settings before and after and touches only what depends on a changed value, apart
// from the calendar switch, the dictation settings and the shortcuts, which are passed on at every
// call.
void apply_settings_effects(const AppHandle& app, const AppSettings& before, const AppSettings& after) {
    const std::shared_ptr<AppState>& state = app.state;
    app.services->system_calendar.store(after.use_system_calendar);
    if (before.share_content_with_ai != after.share_content_with_ai) {
        write_ai_sharing_switch(*state, after.share_content_with_ai);
    }
    if (before.transcription_engine != after.transcription_engine ||
        before.focus_transcription_engine != after.focus_transcription_engine) {
        refresh_model_readiness(*state);
        // Detached, so applying the settings does not wait for engines to be unloaded. Dictation
        // is preloaded again only if it is enabled in the new settings.
        asio::co_spawn(state->executor, engine_reset_job(state, after.enable_dictation), asio::detached);
    }
    // A new archive period is handled like a change of the suite's data: the revision goes up and
    // the meetings are read again.
    if (before.task_auto_archive_weeks != after.task_auto_archive_weeks) on_suite_data_changed(state);
    const bool quick_notes_changed = before.enable_quick_notes != after.enable_quick_notes ||
                                     before.quick_note_shortcut != after.quick_note_shortcut;
    if (quick_notes_changed && !after.enable_quick_notes) {
        // Finishing the note has a thread of its own, so the caller can go on with the remaining
        // settings.
        on_new_thread(*state, "norv-note-done", [state] { finish_quick_note(state); });
    }
    apply_dictation_settings(state, before, after);
    if (detector_settings_changed(before, after)) refresh_detector_config(*state);
    guarded_step(*state, "system-wide shortcuts", [&] {
        shortcuts_apply(state, installed_shortcut_apply_host(state));
        // Registered again only when its own shortcut changed, whereas the line above runs for
        // every settings change.
        if (before.task_panel_shortcut != after.task_panel_shortcut) apply_task_panel_shortcut(app);
    });
}

void write_ai_sharing_switch(AppState& state, bool share) {
    // Without a suite folder there is nowhere to write the switch, so this does nothing. A failed
    // write is only logged and the settings change stands.
    if (!state.suite_container) return;
    auto written = brund::graph::ai_sharing_switch_write(state.env, *state.suite_container,
                                                         brund::SuiteApp::Norv, share);
    if (!written) {
        state.log_warn(
            fmt::format("AI sharing switch not written to the suite folder: {}", written.error().message()));
    }
}

void toggle_meeting_recording(const std::shared_ptr<AppState>& state) {
    // The lock lasts for this statement only, so it is not held while a recording is started or
    // stopped. In phases other than Idle and Recording the press has no effect.
    const RecordingState phase = state->lock_status()->recording.state;
    if (phase == RecordingState::Idle) {
        start_meeting_recording(state);
    } else if (phase == RecordingState::Recording) {
        stop_meeting_recording(state);
    }
}

void on_shortcut_pressed(const AppHandle& app, ShortcutKind kind) {
    switch (kind) {
        case ShortcutKind::RecordMeeting:
            toggle_meeting_recording(app.state);
            return;
        case ShortcutKind::Panel:
            if (!app.services->host.show_tray_panel) return not_in_this_version(*app.state, "the tray panel");
            app.services->host.show_tray_panel();
            return;
        case ShortcutKind::QuickNote:
            toggle_quick_note(app.state);
            return;
        case ShortcutKind::Dictation:
            toggle_dictation(app.state);
            return;
    }
}

void handle_cli_args(const AppHandle& app, std::span<const std::string> args,
                     const std::optional<std::string>& cwd) {
    // Starts at 1 because the first argument is the program's own name. Each remaining argument is
    // the background flag, an action flag or a possible link, and text that parses as none of them
    // is skipped silently.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == flag_background) continue;
        if (is_flag(arg)) {
            // The program may still be in onboarding, with its services not started, so the flag
            // is dropped and not kept for later.
            if (!app.services->background_started.load()) {
                app.state->log_info(fmt::format("{} ignored — norv is still starting up / onboarding", arg));
                continue;
            }
            perform_flag(app, arg);
            continue;
        }
        const std::optional<std::string_view> base =
            cwd ? std::optional<std::string_view>(*cwd) : std::optional<std::string_view>();
        if (auto request = parse_app_link(arg, base)) open_app_link(app, *request);
    }
}

void open_app_link(const AppHandle& app, const LinkRequest& request) {
    // One link can reach the program by two routes; a request equal to one from the last few
    // seconds is handled once.
    if (!app.services->remember_open_request(request, app.state->env.steady_now())) {
        app.state->log_debug("open request delivered twice — handled once");
        return;
    }
    std::visit(
        [&]<class Kind>(const Kind& link) {
            if constexpr (std::is_same_v<Kind, OpenMeeting>) {
                open_meeting(app, link);
            } else if constexpr (std::is_same_v<Kind, OpenPackage>) {
                open_package(app, link);
            } else {
                // This branch takes whatever the two tests above leave over. A further kind added
                // to LinkRequest would compile and open a new task, so it needs its own branch.
                open_new_task(app);
            }
        },
        request);
}

std::optional<std::int64_t> resolve_meeting_link_value(const AppState& state, std::string_view value) {
    // A UUID match wins. If there is none, or the lookup fails, the value is tried as a meeting
    // number.
    if (auto found = find_meeting_by_uuid(state.db, value); found && *found) return **found;
    std::string_view digits = value;
    // One sign is allowed: "+42" and "-5" pass, "+-5" does not, because the rest must be digits.
    // This also ensures that value is not empty when its first character is read below.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a leading minus but no plus.
    const std::string_view number = value.front() == '+' ? value.substr(1) : value;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
    // Rejects numbers too large for 64 bits: "9223372036854775808" is one above the maximum, so it
    // gives nullopt and no lookup is made.
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    auto meeting = fetch_meeting(state.db, id);
    if (!meeting || !*meeting) return std::nullopt;
    return id;
}

void backfill_recaps_once(const AppHandle& app) {
    AppState& state = *app.state;
    const fs::path marker = state.folders.data_dir / recap_marker_name;
    std::error_code ec;
    if (fs::exists(marker, ec)) return;
    // Leaves without a marker, so switching the export on later still brings the backfill at a
    // following start.
    if (!state.current_settings().export_recaps_to_sorle) return;
    // Without the recap writer no marker is left, so the export runs once it exists.
    if (!app.services->host.recap_exists || !app.services->host.write_recap) {
        return not_in_this_version(state, "the recap export");
    }
    const std::int64_t written = write_missing_recaps(app);
    state.log_info(fmt::format("Recap backfill: {} meeting(s)", written));
    // The marker is written after the pass. If the program ends midway, the next start goes
    // through the meetings again and recap_exists skips those already written.
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << '1';
}

std::int64_t write_missing_recaps(const AppHandle& app) {
    AppState& state = *app.state;
    const AppServicesHost& host = app.services->host;
    if (!state.suite_container || !host.recap_exists || !host.write_recap) return 0;
    auto meetings = fetch_meetings(state.db);
    if (!meetings) {
        state.log_error(fmt::format("recap backfill: meetings not read: {}", meetings.error().message()));
        return 0;
    }
    std::int64_t written = 0;
    for (const Meeting& meeting : *meetings) {
        // Notes share the table with meetings but get no recap.
        if (meeting.kind != MeetingKind::Meeting || !meeting.id) continue;
        // The existence check goes by UUID and the writer by row id, so a meeting whose UUID
        // cannot be had is passed over.
        auto uuid = ensure_meeting_uuid(state.db, *meeting.id);
        if (!uuid) continue;
        if (host.recap_exists(state, *uuid)) continue;
        if (auto done = host.write_recap(state, *meeting.id); !done) {
            state.log_error(fmt::format("recap backfill failed for {}: {}", *meeting.id, done.error()));
            continue;
        }
        // Counts only recaps written in this pass: of five meetings, two with a recap and one that
        // fails, the result is 2.
        ++written;
    }
    return written;
}

void on_suite_data_changed(const std::shared_ptr<AppState>& state) {
    // The temporary lock ends with this statement, before the job is queued. The revision rises at
    // once, while the meetings are read again on the blocking pool.
    ++state->lock_status()->graph_revision;
    spawn_blocking_job(state, "suite data refresh", [state] { refresh_meetings(*state); });
}

void start_change_bus_thread(const AppHandle& app, std::shared_ptr<CallSuite> suite) {
    const std::shared_ptr<AppState>& state = app.state;
    brund::graph::ChangeBus bus(state->env, suite->container());
    // Unlike subscribe_data_refresh, this passes no repeat period. The callback shares ownership
    // of the suite, so the container being watched stays open, but holds the state weakly.
    auto subscription = std::make_shared<brund::graph::ChangeBusSubscription>(bus.subscribe_with(
        change_bus_poll, change_bus_quiet, std::nullopt, [weak = std::weak_ptr(state), suite] {
            if (auto held = weak.lock()) drain_call_recaps(held, suite);
        }));
    if (!subscription->running()) return change_bus_failed(*state);
    app.services->keep_stop([subscription] { subscription->stop(); });
}

}  // namespace norv

/*
 * Turns detector events into a prompt window, a status change and, when a meeting ends, the stop
 * of a matching recording. start_meeting_detection stores the detector in the state and runs a
 * detached listener thread that hands each event to meeting_detection_task. A prompt's lifetime
 * hangs on detection_prompt_counter: opening, ending or ignoring bumps it, so an older auto-close
 * timer finds a different number and does nothing. Process ids of detected apps sit in a separate
 * table with its own mutex, outside the state.
 */
#include "norv-app/shell/meeting_detection.h"

#include <fmt/format.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "brund-support/runtime.h"
#include "norv-app/lifecycle/settings_store.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/shell/app_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/session_services.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"

namespace norv {

namespace {

constexpr std::string_view prompt_label = "detection";

// The transparent comparator lets detected_app_pid look up a string_view without building a
// string. The map is touched only with the mutex held.
struct DetectedPids {
    std::mutex mutex;
    std::map<std::string, std::uint32_t, std::less<>> pids;
};

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
DetectedPids& detected_pids() {
    static DetectedPids table;
    return table;
}

std::shared_ptr<WindowServices> prompt_windows(const AppState& state) {
    auto services = session_services(state);
    return services ? services->windows : nullptr;
}

// Does nothing when no session services or windows exist, so callers need not check first.
void close_prompt(const AppState& state) {
    if (auto windows = prompt_windows(state)) windows->close_window(std::string(prompt_label));
}

// Closes the prompt after its time unless another prompt or a withdrawal
// came since. Holds the state weakly: a waiting close must not keep a
// quitting program's state alive for half a minute.
brund::Task<void> prompt_autoclose(std::weak_ptr<AppState> weak, std::uint64_t generation) {
    asio::steady_timer timer(co_await asio::this_coro::executor, detection_prompt_autoclose);
    // A cancelled wait lands in this error code instead of throwing out of the detached coroutine.
    // The counter check below then decides whether to close.
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    const auto state = weak.lock();
    // Example: a prompt opened as generation 5 closes here only while the counter is still 5. A
    // second prompt makes it 6, so the first timer leaves that window alone.
    if (state && state->detection_prompt_counter.load() == generation) close_prompt(*state);
}

// The order of the checks matters: before onboarding is done, or for an ignored app, nothing is
// recorded at all. During a recording the pid is still noted, but no prompt appears.
void on_started(const std::shared_ptr<AppState>& state, const DetectedApp& app) {
    const AppSettings settings = state->current_settings();
    if (!settings.has_completed_onboarding) return;
    if (std::ranges::find(settings.ignored_app_ids, app.bundle_id) != settings.ignored_app_ids.end()) return;
    if (app.pid) record_detected_app_pid(app.bundle_id, *app.pid);
    if (state->lock_status()->recording.state == RecordingState::Recording) return;
    state->log_info(fmt::format("Meeting detected: {}", app.display_name));
    set_detection_prompt(*state, app.bundle_id, app.display_name);
    if (auto windows = prompt_windows(*state)) {
        (void)windows->create_overlay_window(std::string(prompt_label), detection_prompt_width,
                                             detection_prompt_height);
    }
    // fetch_add returns the old value, so the 1 is added to get the number this prompt owns: with
    // the counter at 4, both the counter and the generation become 5.
    const std::uint64_t generation = state->detection_prompt_counter.fetch_add(1) + 1;
    // The coroutine takes its weak pointer by value, so it holds its own copy for the whole wait.
    asio::co_spawn(state->executor, prompt_autoclose(std::weak_ptr(state), generation), asio::detached);
    emit_snapshot(*state);
}

void on_ended(const std::shared_ptr<AppState>& state, const DetectedApp& app) {
    state->log_info(fmt::format("Meeting ended: {}", app.display_name));
    clear_detection_prompt(*state);
    // Bumped before the close, so the timer of the prompt that is going away no longer matches.
    state->detection_prompt_counter.fetch_add(1);
    close_prompt(*state);
    // A recording that belongs to another app, or to none, carries on when this app's meeting
    // ends.
    if (recording_matches_app(*state, app.bundle_id)) stop_meeting_recording(state);
    emit_snapshot(*state);
}

}  // namespace

// Only the ignored ids and the browser switch come from the settings; the 500 ms poll interval is
// fixed.
DetectorConfig detector_config_from_settings(const AppSettings& settings) {
    return DetectorConfig{
        .ignored_app_ids = settings.ignored_app_ids,
        .poll_interval = std::chrono::milliseconds(500),
        .detect_browser_meetings = settings.detect_browser_meetings,
    };
}

void start_meeting_detection(const std::shared_ptr<AppState>& state) {
    DetectorProbes probes;
    // Without session services the detector starts with default-constructed probes.
    if (auto services = session_services(*state)) probes = services->detector_probes;
    auto [handle, events] =
        start_meeting_detector(detector_config_from_settings(state->current_settings()), std::move(probes));
    {
        auto held = state->lock_meeting_detector();
        // Replacing a handle stops and joins the detector it held.
        *held = std::move(handle);
    }
    // The listener holds the state weakly: the state owns the detector, whose
    // end closes the channel and so ends the listener.
    std::thread listener([weak = std::weak_ptr(state), events = std::move(events)]() mutable {
        // receive blocks until an event comes and yields nothing once the channel is closed, which
        // ends the thread. The strong reference is taken per event and dropped before the next
        // wait, so an idle listener does not keep the state alive.
        while (auto event = events.receive()) {
            auto held = weak.lock();
            if (!held) return;
            meeting_detection_task(held, *event);
        }
    });
    listener.detach();
}

// With no detector running there is nothing to update; start_meeting_detection reads the current
// settings itself. The lock is held through the update so that the handle cannot be replaced or
// taken meanwhile.
void refresh_detector_config(AppState& state) {
    auto held = state.lock_meeting_detector();
    if (!held->has_value()) return;
    update_detector_config(**held, detector_config_from_settings(state.current_settings()));
}

// Onboarding counts as a change although it is not part of DetectorConfig; on_started reads it
// from the settings.
bool detector_settings_changed(const AppSettings& before, const AppSettings& after) {
    return before.ignored_app_ids != after.ignored_app_ids ||
           before.detect_browser_meetings != after.detect_browser_meetings ||
           before.has_completed_onboarding != after.has_completed_onboarding;
}

// Any kind other than Started is handled as an end.
void meeting_detection_task(const std::shared_ptr<AppState>& state, const DetectorEvent& event) {
    if (event.kind == DetectorEvent::Kind::Started) {
        on_started(state, event.app);
    } else {
        on_ended(state, event.app);
    }
}

void ignore_detected_app(const AppHandle& app) {
    AppState& state = *app.state;
    std::optional<MeetingAppRef> pending;
    {
        auto status = state.lock_status();
        // Taken and cleared under one lock, so a second call finds no pending app and adds
        // nothing. The reset is needed because a moved-from optional still counts as holding a
        // value.
        pending = std::move(status->pending_app);
        status->pending_app.reset();
    }
    state.detection_prompt_counter.fetch_add(1);
    close_prompt(state);
    if (!pending) {
        emit_snapshot(state);
        return;
    }
    const AppSettings before = state.current_settings();
    AppSettings after = before;
    // Keeps the list free of duplicates when the app is already ignored.
    if (std::ranges::find(after.ignored_app_ids, pending->id) == after.ignored_app_ids.end())
        after.ignored_app_ids.push_back(pending->id);
    // A failed save is shown by apply_settings itself; the choice holds in memory.
    (void)apply_settings(state, after);
    if (app.services) apply_settings_effects(app, before, after);
}

std::optional<std::uint32_t> detected_app_pid(std::optional<std::string_view> bundle_id) {
    if (!bundle_id) return std::nullopt;
    auto& table = detected_pids();
    std::lock_guard lock(table.mutex);
    const auto found = table.pids.find(*bundle_id);
    if (found == table.pids.end()) return std::nullopt;
    return found->second;
}

// A newer pid replaces the one stored for the same app.
void record_detected_app_pid(std::string_view bundle_id, std::uint32_t pid) {
    auto& table = detected_pids();
    std::lock_guard lock(table.mutex);
    table.pids.insert_or_assign(std::string(bundle_id), pid);
}

// Moves the handle out under the lock and leaves the stopping to the returned function, so the
// caller chooses when to wait and the lock is not held during it. An empty function means no
// detector was running.
std::function<void()> take_meeting_detector(AppState& state) {
    std::optional<DetectorHandle> taken;
    {
        auto held = state.lock_meeting_detector();
        taken = std::move(*held);
        held->reset();
    }
    if (!taken) return {};
    // std::function needs a copyable callable, so the handle sits behind a shared_ptr that the
    // copies share.
    return [handle = std::make_shared<DetectorHandle>(std::move(*taken))] { stop_meeting_detector(*handle); };
}

}  // namespace norv

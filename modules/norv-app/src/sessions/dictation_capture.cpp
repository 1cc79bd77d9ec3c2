#include <fmt/format.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "brund-support/uuid.h"
#include "dictation_internal.h"
#include "norv-app/injection/text_injector.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/sessions/session_backends.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/status.h"
#include "norv-asr/engine_cache.h"
#include "norv-core/dictation_text.h"
#include "norv-core/events.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Held across a whole start, so two starts at once cannot both capture.
std::mutex start_mutex;
// Bumped by every stop; a start that finds it changed once its session is
// stored was overtaken by a stop and stops at once.
std::atomic<std::uint64_t> stop_requests{0};
// Presses and releases of the hold shortcut, counted where they arrive: a
// release stops the hold dictation of every press up to it, also one whose
// start was still opening the microphone when the key came up.
std::atomic<std::uint64_t> hold_presses{0};
std::atomic<std::uint64_t> hold_released{0};

DictationStart start_for_press(const std::shared_ptr<AppState>& state, bool hands_free, std::uint64_t press);

std::string_view cleanup_log_name(DictationCleanup style) {
    switch (style) {
        case DictationCleanup::Off:
            return "Off";
        case DictationCleanup::Light:
            return "Light";
        case DictationCleanup::Formatted:
            return "Formatted";
        case DictationCleanup::Custom:
            return "Custom";
    }
    return "Off";
}

std::expected<fs::path, brund::IoError> make_private_dirs(const fs::path& path) {
    // Parents as the user's umask has them; the dictation's own folder, which
    // holds the voice, private.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected(brund::IoError::from_error_code(ec, "create " + path.parent_path().string()));
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(brund::IoError::from_errno(errno, "create " + path.string()));
    }
    ::chmod(path.c_str(), 0700);
    return path;
}

}  // namespace

// ---- DictationFolder --------------------------------------------------------

std::expected<std::shared_ptr<DictationFolder>, brund::IoError> DictationFolder::create(
    const AppState& state, Kind kind, const std::string& id) {
    if (kind == Kind::Kept) {
        auto made = make_private_dirs(state.folders.dictations_dir() / id);
        if (!made) return std::unexpected(std::move(made.error()));
        return std::shared_ptr<DictationFolder>(new DictationFolder(std::move(*made), kind));
    }
    const fs::path temp_root = fs::path(state.env.non_empty("TMPDIR").value_or("/tmp"));
    std::string pattern = (temp_root / "norv-dictation-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(brund::IoError::from_errno(errno, "create " + pattern));
    }
    return std::shared_ptr<DictationFolder>(new DictationFolder(fs::path(pattern), kind));
}

DictationFolder::~DictationFolder() {
    if (kind_ == Kind::Temporary && !keep_temporary_) remove_now();
}

void DictationFolder::remove_now() {
    if (removed_.exchange(true)) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// ---- start and stop -----------------------------------------------------------

bool dictation_is_running(AppState& state) {
    auto held_dictation = state.lock_dictation_slot();
    return (*held_dictation) != nullptr;
}

void emit_dictation_level(AppState& state, float level) {
    AudioLevels levels;
    levels.dictation = level;
    (void)emit_event(state, event_name::levels, write_audio_levels(levels));
}

void emit_dictation_event(AppState& state, const std::string& committed, const std::string& volatile_text) {
    DictationLiveText text;
    text.committed = dictation_tail_preview(committed, 240);
    text.volatile_text = volatile_text;
    (void)emit_event(state, event_name::dictation, write_dictation_live_text(text));
}

DictationStart try_start_dictation(const std::shared_ptr<AppState>& state, bool hands_free) {
    return start_for_press(state, hands_free, 0);
}

namespace {

DictationStart start_for_press(const std::shared_ptr<AppState>& state, bool hands_free, std::uint64_t press) {
    std::lock_guard start_lock(start_mutex);
    if (dictation_is_running(*state)) return DictationStart::AlreadyRunning;
    const AppSettings settings = state->current_settings();
    if (!settings.enable_dictation) return DictationStart::Disabled;
    DictationWindowState& window = dictation_window_state();
    if (window.busy) {
        state->log_info("Dictation ignored \u2014 the previous one is still being inserted");
        return DictationStart::Busy;
    }
    bool recording_idle = false;
    {
        auto status = state->lock_status();
        recording_idle = status->recording.state == RecordingState::Idle;
    }
    if (quick_note_is_running(*state) || !recording_idle || state->recording_self_test) {
        state->log_info("Dictation ignored \u2014 a recording or quick note is in progress");
        return DictationStart::CaptureInProgress;
    }
    // The microphone permission: the desktop grants it to every program here.
    refresh_injection_status(*state);

    AppSettings controller_settings = state->current_settings();
    const brund::UtcTime started_at = state->env.now();
    const std::string dictation_id = brund::new_uuid_v4();
    const std::string folder_name = make_dictation_id(started_at, dictation_id);
    const auto kind = controller_settings.keep_dictation_history ? DictationFolder::Kind::Kept
                                                                 : DictationFolder::Kind::Temporary;
    auto folder = DictationFolder::create(*state, kind, folder_name);
    if (!folder) {
        report_user_error(*state, localize("Could not start dictation: %@", {folder.error().display_text()}));
        return DictationStart::Failed;
    }

    const std::uint64_t stops_before = stop_requests.load();
    MicRecorderOptions options;
    options.preferred_microphone = controller_settings.microphone_device;
    options.opener = session_microphone(*state, controller_settings);
    std::weak_ptr<AppState> weak = state;
    auto level_callback = std::make_shared<const LevelCallback>([weak](float mic, float) {
        if (auto held = weak.lock()) emit_dictation_level(*held, mic);
    });
    auto started = dictation_recorder_start(state->env, (*folder)->path() / "dictation.wav",
                                            std::move(options), std::move(level_callback));
    if (!started) {
        const std::string text = started.error().message();
        state->log_error("Dictation: could not start microphone: " + text);
        (*folder)->remove_now();
        report_user_error(*state, localize("Could not start dictation: %@", {text}));
        return DictationStart::Failed;
    }

    DictationRecord record;
    record.id = (*folder)->kept() ? folder_name : dictation_id;
    record.started_at = started_at;
    record.mode = hands_free ? DictationMode::HandsFree : DictationMode::Hold;
    record.language = controller_settings.language;
    record.cleanup = controller_settings.dictation_cleanup;
    record.injection = InjectionOutcome::Skipped;
    if ((*folder)->kept()) {
        if (auto written = write_dictation_record((*folder)->path(), record); !written) {
            state->log_warn("dictation.json not written: " + written.error().display_text());
        }
    }

    auto released = std::make_shared<std::atomic<bool>>(false);
    auto session = std::make_shared<DictationSession>(
        DictationSession{std::move(started->first), std::promise<DictationRecording>(), released,
                         std::chrono::steady_clock::now(), hands_free});
    std::future<DictationRecording> recording = session->recording_sender.get_future();
    {
        auto held_dictation = state->lock_dictation_slot();
        (*held_dictation) = session;
    }
    {
        std::lock_guard window_lock(window.mutex);
        ++window.generation;
        window.busy = true;
        auto locked = state->lock_status();
        DictationStatus& status = locked->dictation;
        status.active = true;
        status.phase = DictationPhase::Recording;
        status.started_at = started_at;
        status.locked = hands_free;
        status.message.reset();
    }
    emit_dictation_event(*state, "", "");
    emit_snapshot(*state);
    state->log_info(fmt::format("Dictation started (hands-free: {}, cleanup: {})",
                                hands_free ? "true" : "false",
                                cleanup_log_name(controller_settings.dictation_cleanup)));

    DictationControllerInputs inputs{std::move(recording),
                                     std::move(started->second),
                                     std::move(record),
                                     std::move(controller_settings),
                                     *folder,
                                     released,
                                     hands_free,
                                     state};
    auto body = std::make_shared<DictationControllerInputs>(std::move(inputs));
    auto thread = state->env.start_thread(
        "norv-dictation-ctl",
        [body, mark = std::make_shared<DictationThreadMark>()] { dictation_thread(std::move(*body)); });
    if (!thread) {
        // Without a controller nobody would finish this dictation: stop it and
        // say so, rather than leave the status at transcribing.
        const std::string reason = thread.error().message();
        state->log_error("dictation: controller thread not started: " + reason);
        const bool kept = (*folder)->kept();
        stop_dictation_capture(*state);
        DictationOutcome outcome;
        outcome.kind = DictationOutcomeKind::Failed;
        outcome.message = kept ? localize("Dictation failed: %@ The audio was saved.", {reason})
                               : localize("Dictation failed: %@ The audio was not kept.", {reason});
        finish_dictation_status(state, outcome);
        return DictationStart::Failed;
    }
    thread->detach();
    if (stop_requests.load() != stops_before || (press != 0 && hold_released.load() >= press)) {
        // A stop or the key's release came while the microphone was opening
        // and found no session yet.
        stop_dictation_capture(*state);
    }
    return DictationStart::Started;
}

}  // namespace

bool start_dictation_capture(const std::shared_ptr<AppState>& state, bool hands_free) {
    return try_start_dictation(state, hands_free) == DictationStart::Started;
}

void stop_dictation_capture(AppState& state) {
    stop_requests.fetch_add(1);
    std::shared_ptr<DictationSession> session;
    {
        auto held_dictation = state.lock_dictation_slot();
        session = std::exchange((*held_dictation), nullptr);
    }
    if (!session) return;
    session->released->store(true);
    {
        auto status = state.lock_status();
        status->dictation.phase = DictationPhase::Transcribing;
        status->dictation.locked = false;
    }
    emit_dictation_level(state, 0);
    emit_snapshot(state);
    const auto duration = std::chrono::steady_clock::now() - session->started;
    QuickNoteOutcome stopped = quick_note_recorder_stop(session->recorder);
    state.log_info(fmt::format("Dictation recording stopped ({:.1f}s, {} frames)",
                               std::chrono::duration<double>(duration).count(), stopped.frames));
    DictationRecording recording;
    recording.track = std::move(stopped.path);
    recording.recorder_error = std::move(stopped.warning);
    recording.frames = stopped.frames;
    recording.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
    recording.ended_at = state.env.now();
    try {
        session->recording_sender.set_value(std::move(recording));
    } catch (const std::future_error&) {
        // The controller is gone; nobody takes the recording.
    }
}

std::future<DictationToggleResult> request_dictation_toggle(const std::shared_ptr<AppState>& state) {
    std::promise<DictationToggleResult> promise;
    std::future<DictationToggleResult> result = promise.get_future();
    if (!state->current_settings().enable_dictation) {
        state->log_info("--dictate ignored \u2014 dictation is turned off");
        promise.set_value({DictationToggle::TurnedOff, DictationStart::Disabled});
        return result;
    }
    state->log_info("dictation toggled from the command line");
    auto shared = std::make_shared<std::promise<DictationToggleResult>>(std::move(promise));
    try {
        std::thread([state, shared, mark = std::make_shared<DictationThreadMark>()] {
            if (dictation_is_running(*state)) {
                stop_dictation_capture(*state);
                shared->set_value({DictationToggle::Stopped, DictationStart::Started});
                return;
            }
            const DictationStart start = try_start_dictation(state, true);
            shared->set_value(
                {start == DictationStart::Started ? DictationToggle::Started : DictationToggle::Refused,
                 start});
        }).detach();
    } catch (const std::system_error& error) {
        state->log_error(std::string("dictation: toggle thread not started: ") + error.what());
        shared->set_value({DictationToggle::Refused, DictationStart::Failed});
    }
    return result;
}

void on_dictation_shortcut_pressed(const std::shared_ptr<AppState>& state, bool hands_free_shortcut) {
    const std::uint64_t press = hands_free_shortcut ? 0 : hold_presses.fetch_add(1) + 1;
    std::thread([state, hands_free_shortcut, press, mark = std::make_shared<DictationThreadMark>()] {
        if (dictation_is_running(*state)) {
            stop_dictation_capture(*state);
        } else {
            (void)start_for_press(state, hands_free_shortcut, press);
        }
    }).detach();
}

void on_dictation_shortcut_released(const std::shared_ptr<AppState>& state) {
    const std::uint64_t released = hold_presses.load();
    hold_released.store(released);
    std::thread([state, released, mark = std::make_shared<DictationThreadMark>()] {
        bool stop = false;
        {
            auto held_dictation = state->lock_dictation_slot();
            const auto& session = (*held_dictation);
            stop = session && !session->hands_free && session->press <= released;
        }
        if (stop) stop_dictation_capture(*state);
    }).detach();
}

}  // namespace norv

namespace norv {
namespace {

brund::Task<void> preload_dictation_engine(std::shared_ptr<AppState> state) {
    if (!state->model_store) co_return;
    const auto started = std::chrono::steady_clock::now();
    auto loaded = co_await engine_cache_load(*state->model_store, Progress());
    if (loaded) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state->log_info(fmt::format("dictation: Parakeet warm ({:.1f}s)", seconds));
    } else {
        state->log_warn("dictation: Parakeet not preloaded: " + loaded.error().message());
    }
}

}  // namespace

void schedule_dictation_preload(const std::shared_ptr<AppState>& state) {
    if (state->env.variable("NORV_DEMO") == std::optional<std::string_view>("1")) return;
    asio::co_spawn(state->executor, preload_dictation_engine(state), asio::detached);
}

}  // namespace norv

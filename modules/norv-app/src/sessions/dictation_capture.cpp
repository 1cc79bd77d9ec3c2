/*
 * Starts and stops dictations. A start checks that nothing else is capturing, creates the folder,
 * opens the microphone, puts a session into the dictation slot and hands the audio to a detached
 * controller thread. A stop takes the session out of the slot, stops the recorder and sends the
 * finished recording to the controller through a promise. Shortcuts and the command line toggle
 * post their work to one worker, so presses and releases are handled in order, while atomic
 * counters let a stop or release reach a start that is still opening the microphone.
 */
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

// Declared early because try_start_dictation calls it before the phases it is built from are
// defined.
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
    // A folder that already exists is accepted, and the chmod below then narrows its mode as well.
    // mkdir alone would leave an existing folder with the mode it had.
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
    // mkdtemp replaces the six X characters in place and creates the folder for the owner alone,
    // so after the call the pattern holds the real path.
    std::string pattern = (temp_root / "norv-dictation-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(brund::IoError::from_errno(errno, "create " + pattern));
    }
    return std::shared_ptr<DictationFolder>(new DictationFolder(fs::path(pattern), kind));
}

// Runs when the last holder lets go of the folder. Kept folders stay, and so does a temporary one
// that was marked to survive after a failure.
DictationFolder::~DictationFolder() {
    if (kind_ == Kind::Temporary && !keep_temporary_) remove_now();
}

void DictationFolder::remove_now() {
    // Only the first call deletes; the flag makes a later call, such as the destructor after an
    // explicit removal, do nothing.
    if (removed_.exchange(true)) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// ---- start and stop -----------------------------------------------------------

bool dictation_is_running(AppState& state) {
    // The slot is filled while the microphone records. A dictation that is still being transcribed
    // or typed has left it already, and the window's busy flag covers that time.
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

// One start of a dictation, filled in phase by phase.
struct CaptureRun {
    std::shared_ptr<AppState> state;
    bool hands_free = false;
    std::uint64_t press = 0;  // the hold shortcut's press; 0 for other starts
    AppSettings settings;     // the copy the controller gets
    brund::UtcTime started_at;
    std::string dictation_id;
    std::string folder_name;
    std::shared_ptr<DictationFolder> folder;
    // The stop counter as it stood before the microphone was opened, compared again at the end of
    // the start.
    std::uint64_t stops_before = 0;
    std::optional<std::pair<QuickNoteRecorder, LiveAudioReceiver>> recorder;
    DictationRecord record;
    // Shared by the session, which sets it on a stop, and the controller, which reads it to decide
    // when a hold dictation may type.
    std::shared_ptr<std::atomic<bool>> released;
    std::future<DictationRecording> recording;
};

// Why a start is refused before anything is opened; none when it may go on.
std::optional<DictationStart> refusal(AppState& state) {
    if (dictation_is_running(state)) return DictationStart::AlreadyRunning;
    if (!state.current_settings().enable_dictation) return DictationStart::Disabled;
    // busy lasts from store_session to finish_dictation_status, so it also refuses a start after
    // the recorder has stopped but before the previous text has been delivered.
    if (state.lock_status()->dictation_window.busy) {
        state.log_info("Dictation ignored \u2014 the previous one is still being inserted");
        return DictationStart::Busy;
    }
    bool recording_idle = false;
    {
        auto status = state.lock_status();
        recording_idle = status->recording.state == RecordingState::Idle;
    }
    if (quick_note_is_running(state) || !recording_idle || state.recording_self_test) {
        state.log_info("Dictation ignored \u2014 a recording or quick note is in progress");
        return DictationStart::CaptureInProgress;
    }
    return std::nullopt;
}

// The settings copy, the start time, the id and the folder.
bool open_folder(CaptureRun& run) {
    AppState& state = *run.state;
    run.settings = state.current_settings();
    run.started_at = state.env.now();
    run.dictation_id = brund::new_uuid_v4();
    run.folder_name = make_dictation_id(run.started_at, run.dictation_id);
    const auto kind =
        run.settings.keep_dictation_history ? DictationFolder::Kind::Kept : DictationFolder::Kind::Temporary;
    auto folder = DictationFolder::create(state, kind, run.folder_name);
    if (!folder) {
        report_user_error(state, localize("Could not start dictation: %@", {folder.error().display_text()}));
        return false;
    }
    run.folder = std::move(*folder);
    return true;
}

bool start_recorder(CaptureRun& run) {
    AppState& state = *run.state;
    // Must be read before the microphone opens. Opening can take a while, and a stop in that time
    // finds an empty slot and leaves just this counter changed.
    run.stops_before = state.dictation().stop_requests.load();
    MicRecorderOptions options;
    options.preferred_microphone = run.settings.microphone_device;
    options.opener = session_microphone(state, run.settings);
    // The recorder ends up in a session that the app state holds, so a strong pointer in its
    // callback would let the state keep itself alive.
    std::weak_ptr<AppState> weak = run.state;
    auto level_callback = std::make_shared<const LevelCallback>([weak](float mic, float) {
        if (auto held = weak.lock()) emit_dictation_level(*held, mic);
    });
    auto started = dictation_recorder_start(state.env, run.folder->path() / "dictation.wav",
                                            std::move(options), std::move(level_callback));
    if (!started) {
        const std::string text = started.error().message();
        state.log_error("Dictation: could not start microphone: " + text);
        // Nothing was recorded, so the folder goes at once, even one of the kept kind.
        run.folder->remove_now();
        report_user_error(state, localize("Could not start dictation: %@", {text}));
        return false;
    }
    run.recorder.emplace(std::move(*started));
    return true;
}

void write_first_record(CaptureRun& run) {
    DictationRecord& record = run.record;
    // A kept record carries the name of its folder, so the two can be matched; a temporary one has
    // just the plain id.
    record.id = run.folder->kept() ? run.folder_name : run.dictation_id;
    record.started_at = run.started_at;
    record.mode = run.hands_free ? DictationMode::HandsFree : DictationMode::Hold;
    record.language = run.settings.language;
    record.cleanup = run.settings.dictation_cleanup;
    // Skipped holds until the controller knows better, so a record left behind by an interrupted
    // dictation does not claim that text was typed.
    record.injection = InjectionOutcome::Skipped;
    if (!run.folder->kept()) return;
    if (auto written = write_dictation_record(run.folder->path(), record); !written) {
        run.state->log_warn("dictation.json not written: " + written.error().display_text());
    }
}

// The session into the dictation slot, and the window and status to recording.
void store_session(CaptureRun& run) {
    AppState& state = *run.state;
    run.released = std::make_shared<std::atomic<bool>>(false);
    auto session = std::make_shared<DictationSession>(
        DictationSession{std::move(run.recorder->first), std::promise<DictationRecording>(), run.released,
                         std::chrono::steady_clock::now(), run.hands_free, run.press});
    // The future is taken before the slot shows the session to other threads, because from then on
    // a stop may fulfil the promise.
    run.recording = session->recording_sender.get_future();
    {
        auto held_dictation = state.lock_dictation_slot();
        (*held_dictation) = session;
    }
    {
        auto locked = state.lock_status();
        // The new generation makes a pending autoclose of the previous dictation's window do
        // nothing, so it cannot reset the phase of this one.
        ++locked->dictation_window.generation;
        locked->dictation_window.busy = true;
        DictationStatus& status = locked->dictation;
        status.active = true;
        status.phase = DictationPhase::Recording;
        status.started_at = run.started_at;
        status.locked = run.hands_free;
        status.message.reset();
    }
    emit_dictation_event(state, "", "");
    emit_snapshot(state);
    state.log_info(fmt::format("Dictation started (hands-free: {}, cleanup: {})",
                               run.hands_free ? "true" : "false",
                               cleanup_log_name(run.settings.dictation_cleanup)));
}

bool start_controller(CaptureRun& run) {
    AppState& state = *run.state;
    // Held through a shared pointer because the inputs contain a future, which cannot be copied;
    // the thread's lambda stays copyable this way.
    auto body = std::make_shared<DictationControllerInputs>(DictationControllerInputs{
        std::move(run.recording), std::move(run.recorder->second), std::move(run.record), run.settings,
        run.folder, run.released, run.hands_free, run.state});
    auto thread = state.env.start_thread(
        "norv-dict-ctl",
        [body, mark = std::make_shared<DictationThreadMark>(state)] { dictation_thread(std::move(*body)); });
    if (thread) {
        thread->detach();
        return true;
    }
    // Without a controller nobody would finish this dictation: stop it and
    // say so, rather than leave the status at transcribing.
    const std::string reason = thread.error().message();
    state.log_error("dictation: controller thread not started: " + reason);
    // Empties the slot and stops the recorder. finish_dictation_status then clears the busy flag,
    // without which refusal would turn down later starts.
    stop_dictation_capture(state);
    DictationOutcome outcome;
    outcome.kind = DictationOutcomeKind::Failed;
    outcome.message = run.folder->kept() ? localize("Dictation failed: %@ The audio was saved.", {reason})
                                         : localize("Dictation failed: %@ The audio was not kept.", {reason});
    finish_dictation_status(run.state, outcome);
    return false;
}

// A stop or the key's release that came while the microphone was opening
// found no session yet: this start stops itself.
void stop_if_overtaken(const CaptureRun& run) {
    // Example: press 3 is being started when its key comes up, so hold_released becomes 3 and the
    // start stops itself. If the last release belonged to press 2, the dictation goes on. Press 0
    // has no key to wait for and looks at the stop counter alone.
    DictationState& dictation = run.state->dictation();
    if (dictation.stop_requests.load() != run.stops_before ||
        (run.press != 0 && dictation.hold_released.load() >= run.press)) {
        stop_dictation_capture(*run.state);
    }
}

DictationStart start_for_press(const std::shared_ptr<AppState>& state, bool hands_free, std::uint64_t press) {
    // Held for the whole start, so that the check for a running dictation and the filling of the
    // slot cannot interleave with another start.
    std::lock_guard start_lock(state->dictation().start_mutex);
    if (auto refused = refusal(*state)) return *refused;
    // The microphone permission: the desktop grants it to every program here.
    refresh_injection_status(*state);
    CaptureRun run;
    run.state = state;
    run.hands_free = hands_free;
    run.press = press;
    if (!open_folder(run) || !start_recorder(run)) return DictationStart::Failed;
    write_first_record(run);
    // The session must be in the slot before the controller starts, because the failure path in
    // start_controller stops the dictation through that slot.
    store_session(run);
    if (!start_controller(run)) return DictationStart::Failed;
    // Comes last, when there is a session to stop. The caller still gets Started, since the
    // controller is running and will report the outcome.
    stop_if_overtaken(run);
    return DictationStart::Started;
}

}  // namespace

bool start_dictation_capture(const std::shared_ptr<AppState>& state, bool hands_free) {
    return try_start_dictation(state, hands_free) == DictationStart::Started;
}

void stop_dictation_capture(AppState& state) {
    // Counted even when no session is found, because this is how a start in progress learns of the
    // stop.
    state.dictation().stop_requests.fetch_add(1);
    std::shared_ptr<DictationSession> session;
    {
        auto held_dictation = state.lock_dictation_slot();
        // Taking the session out under the lock lets one of several simultaneous stops have it;
        // the others find null and return.
        session = std::exchange((*held_dictation), nullptr);
    }
    if (!session) return;
    // Set before the recorder is stopped, so the controller can begin typing the text of a hold
    // dictation as live results arrive.
    session->released->store(true);
    {
        auto status = state.lock_status();
        status->dictation.phase = DictationPhase::Transcribing;
        status->dictation.locked = false;
    }
    emit_dictation_level(state, 0);
    emit_snapshot(state);
    // Measured before the recorder is stopped, so the time that takes does not count as speech.
    const auto duration = std::chrono::steady_clock::now() - session->started;
    QuickNoteOutcome stopped = session->recorder.stop();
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

namespace {

// Runs `job` on the dictation worker, after every shortcut and toggle posted
// before it. The reason, also logged, when the worker cannot start.
std::expected<void, std::string> post_to_dictation_worker(const std::shared_ptr<AppState>& state,
                                                          std::string_view what, std::function<void()> job) {
    // The job keeps what as a view and reads it later on the worker, so callers must pass text
    // that outlives the job, such as a string literal.
    auto posted = state->dictation().worker.post(
        state->env,
        [state, what, job = std::move(job), mark = std::make_shared<DictationThreadMark>(*state)] {
            // Caught here so that one failing job does not carry its exception into the worker
            // that runs the jobs after it.
            try {
                job();
            } catch (const std::exception& error) {
                state->log_error(fmt::format("dictation: {} failed: {}", what, error.what()));
            }
        });
    if (posted) return {};
    const std::string reason = posted.error().message();
    state->log_error(fmt::format("dictation: {} not handled, no worker thread: {}", what, reason));
    return std::unexpected(reason);
}

// Runs on the worker, where an earlier press has been dealt with in full, so the slot shows
// whether this press means stop or start.
void toggle_now(const std::shared_ptr<AppState>& state, bool hands_free, std::uint64_t press) {
    if (dictation_is_running(*state)) {
        stop_dictation_capture(*state);
    } else {
        (void)start_for_press(state, hands_free, press);
    }
}

}  // namespace

std::future<DictationToggleResult> request_dictation_toggle(const std::shared_ptr<AppState>& state) {
    std::promise<DictationToggleResult> promise;
    std::future<DictationToggleResult> result = promise.get_future();
    if (!state->current_settings().enable_dictation) {
        state->log_info("--dictate ignored \u2014 dictation is turned off");
        promise.set_value({DictationToggle::TurnedOff, DictationStart::Disabled});
        return result;
    }
    state->log_info("dictation toggled from the command line");
    // The promise is shared because std::function needs a copyable job, and because it must still
    // be reachable here if the post fails.
    auto shared = std::make_shared<std::promise<DictationToggleResult>>(std::move(promise));
    const auto posted = post_to_dictation_worker(state, "toggle", [state, shared] {
        if (dictation_is_running(*state)) {
            stop_dictation_capture(*state);
            // The start value has no meaning for a stop; the toggle value tells what happened.
            shared->set_value({DictationToggle::Stopped, DictationStart::Started});
            return;
        }
        const DictationStart start = try_start_dictation(state, true);
        shared->set_value(
            {start == DictationStart::Started ? DictationToggle::Started : DictationToggle::Refused, start});
    });
    // The job has not run when posting failed, so the promise is still open and is answered here.
    // Otherwise the caller would wait on a future that gets no proper answer.
    if (!posted) shared->set_value({DictationToggle::Refused, DictationStart::Failed});
    return result;
}

void on_dictation_shortcut_pressed(const std::shared_ptr<AppState>& state, bool hands_free_shortcut) {
    // The number is drawn when the key goes down, not when the worker gets to it. With two presses
    // so far, fetch_add returns 2 and this press becomes 3; 0 stays free for starts without a held
    // key.
    const std::uint64_t press = hands_free_shortcut ? 0 : state->dictation().hold_presses.fetch_add(1) + 1;
    const auto posted = post_to_dictation_worker(
        state, "shortcut press",
        [state, hands_free_shortcut, press] { toggle_now(state, hands_free_shortcut, press); });
    if (!posted) report_user_error(*state, localize("Could not start dictation: %@", {posted.error()}));
}

void on_dictation_shortcut_released(const std::shared_ptr<AppState>& state) {
    const std::uint64_t released = state->dictation().hold_presses.load();
    // Stored at once, ahead of the posted job, because the worker may be busy inside the very
    // start that this release should end.
    state->dictation().hold_released.store(released);
    (void)post_to_dictation_worker(state, "shortcut release", [state, released] {
        bool stop = false;
        {
            auto held_dictation = state->lock_dictation_slot();
            const auto& session = (*held_dictation);
            // Example: a release that saw 3 presses stops session 3 but leaves a session of press
            // 4 alone. The hands-free test is needed because such a session has press 0, which is
            // below any release number.
            stop = session && !session->hands_free && session->press <= released;
        }
        if (stop) stop_dictation_capture(*state);
    });
}

void stop_dictation_later(const std::shared_ptr<AppState>& state) {
    if (!post_to_dictation_worker(state, "stop", [state] { stop_dictation_capture(*state); })) {
        // Without a worker the stop runs on the calling thread, so the microphone does not stay
        // open.
        stop_dictation_capture(*state);
    }
}

}  // namespace norv

namespace norv {
namespace {

// Loads the speech engine ahead of the first dictation. A failure is just logged, as nothing waits
// for the result.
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
    // Demo mode, chosen by the value 1 in the environment, does without loading the model.
    if (state->env.variable("NORV_DEMO") == std::optional<std::string_view>("1")) return;
    asio::co_spawn(state->executor, preload_dictation_engine(state), asio::detached);
}

}  // namespace norv

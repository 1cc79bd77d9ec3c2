// The application's shared state: what every command, recorder and
// background job reads and changes, and from which the snapshot the windows
// show is copied. One AppState lives for the whole program, held through a
// shared_ptr by everything that may outlive a call (jobs, threads). Two in
// one process (tests) share none of its slots, nor their speech shutdown
// gates (norv-asr speech_shutdown.h): closing one's leaves the other's work
// running.
//
// Every slot is private behind its mutex; under clang the fields are checked
// against their guards (-Wthread-safety). The lock_* accessors return a
// guard that holds the slot's mutex for the guard's scope.
//
// Lock order: the dictation state's start mutexes (dictation().start_mutex,
// quick_note_start_mutex) are held across a whole start and taken before
// any mutex here; so is the suite-actions worker's start mutex, which is held
// across the suite store's lock file as well. Every other mutex here is a leaf (the dictation window's
// generation and busy flag are status fields, under the status mutex): held only to copy a value out
// or change one field, never across a wait or an emit, and never while
// taking another. The snapshot takes the settings lock, the capabilities
// mutex, the secret store and the status mutex one after the other, never
// two together; the snapshot emitter's mutex only guards its own flags.
// processing_lock (asynchronous) is held across a whole processing job and
// is taken with none of the mutexes held.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/async_mutex.h"
#include "brund-support/env.h"
#include "brund-support/thread_annotations.h"
#include "norv-app/lifecycle/settings_store.h"
#include "norv-app/sessions/session_backends.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/cancel_registry.h"
#include "norv-app/state/events.h"
#include "norv-app/state/maker_endpoints.h"
#include "norv-app/state/quit.h"
#include "norv-app/state/services.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-core/folders.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"
#include "norv-core/snapshot.h"
#include "norv-core/status_records.h"
#include "norv-detect/detector.h"
#include "norv-storage/database.h"

namespace norv {

struct ModelStore;
struct SpeechServices;
// The slots' records belong to the recording and dictation sessions; the
// state only keeps them.
struct ActiveRecording;
struct QuickNoteSession;
struct DictationSession;
struct PendingScreenshotEdit;
class DictationState;
struct SessionServices;
struct QuitControl;
struct UpdateControl;

// How this run was started: a user's run, or one that must not reach outside
// the process (a CI run or a probe of the installation).
enum class RunVariant { Normal, Ci, Probe };
std::string_view to_text(RunVariant variant);

// The four system-wide shortcuts' registration states.
struct ShortcutStatuses {
    ShortcutStatus quick_note;
    ShortcutStatus dictation;
    ShortcutStatus record_meeting;
    ShortcutStatus panel;
    ShortcutStatus& of(ShortcutKind kind);
    const ShortcutStatus& of(ShortcutKind kind) const;
};

// Everything the windows show that is neither a setting nor read from a
// service (AppState::lock_status). The cached lists are shared and replaced
// whole, never changed in place: a snapshot takes a reference to them.
// The dictation window's own state, beside what it shows, so one lock
// covers both.
struct DictationWindow {
    // Bumped by every start, finish and shown paste result; a delayed close
    // acts only while it is unchanged.
    std::uint64_t generation = 0;
    // From a start until its controller finished.
    bool busy = false;
};

struct StatusRecord {
    LiveRecap recap;
    std::optional<std::int64_t> processing_meeting_id;
    std::optional<std::string> processing_stage;  // already localized
    std::optional<double> processing_progress;    // 0..1
    ModelStatus model;
    ShortcutStatuses shortcuts;
    // Their `hotkey` members are filled from `shortcuts` by the snapshot.
    QuickNoteStatus quick_note;
    DictationStatus dictation;
    DictationWindow dictation_window;  // not in the snapshot
    std::vector<std::string> available_ollama_models;
    RecordingStatus recording;
    std::optional<MeetingAppRef> pending_app;
    std::optional<std::string> last_error;
    std::set<std::int64_t> stale_summary_meetings;
    // Meetings queued or running in processing jobs, so that one meeting is
    // not queued twice.
    std::set<std::int64_t> processing_meetings;
    SharedList<Meeting> meetings = share_list<Meeting>({});
    SharedList<Person> people = share_list<Person>({});
    std::shared_ptr<const ProjectTree> project_tree = std::make_shared<const ProjectTree>();
    SharedList<Template> custom_templates = share_list<Template>({});
    std::uint64_t graph_revision = 0;
    std::int64_t open_task_count = 0;
    bool onboarding_blocks_capture = false;  // set while onboarding is open
};

// What the snapshot emitter keeps from one snapshot to the next: the
// snapshot, whose members are assigned over the last ones' (their strings
// keep their capacity), and the text it is written into. After the first
// snapshot neither allocates unless the state has grown.
struct KeptSnapshot {
    AppSnapshot snapshot;
    std::string text;
};

// Called after every snapshot sent, with whether a meeting is being
// recorded, so the tray shows the same state as the windows.
using TrayUpdate = std::function<void(bool recording)>;

struct AppStateOptions {
    // The runtime's executor: jobs run on it, and its context carries the
    // blocking pool that spawn_blocking finds.
    asio::any_io_executor executor;
    AppFolders folders;
    std::filesystem::path models_dir;         // empty: folders.data_dir / "models"
    std::shared_ptr<ModelStore> model_store;  // may be empty where no speech model is used
    AppSettings settings;
    // The settings file. When given, the state's settings are read from it
    // (settings_load_repair, which replaces `settings` above) and
    // apply_settings saves there; absent, settings live in memory only.
    std::shared_ptr<SettingsStore> settings_store;
    // True when `settings` was read from settings_store already
    // (build_app_state reads it before the database opens).
    bool settings_loaded = false;
    RunVariant run_variant = RunVariant::Normal;
    // The services of the window shell and of the desktop. Left empty, events
    // go nowhere and the desktop answers as when no window is open.
    std::shared_ptr<EventSink> events;
    std::shared_ptr<DesktopServices> desktop;
    // Empty: the store secret_store_mode gives for folders.config_dir.
    std::shared_ptr<SecretStore> secrets;
    // Absent: the suite container is not known and nothing is published.
    std::shared_ptr<SuitePublisher> suite;
    // The suite's container folder, prepared; absent when unavailable.
    std::optional<std::filesystem::path> suite_container;
    std::shared_ptr<WebhookSink> webhooks;
    // Absent: no calendar enrichment.
    std::shared_ptr<CalendarEnricher> calendar;
    // Absent: the snapshot shows no calendar feed statuses.
    std::shared_ptr<CalendarFeedStatuses> calendar_feeds;
    // Empty builders are the real ones.
    AiServices ai;
    // The speech engines' sources (speech_services.h); empty ones are the
    // model store's.
    std::shared_ptr<const SpeechServices> speech;
    // What the dictation and quick-note sessions reach outside the process;
    // empty fields are the real ones.
    SessionBackends sessions;
    // The process's quit state; empty gives the state one of its own.
    std::shared_ptr<QuitState> quit;
    // Absent: the build's (default_maker_endpoints).
    std::optional<MakerEndpoints> maker;
};

// A slot of the state with its mutex held for the guard's scope.
template <class T>
class Locked {
public:
    Locked(brund::Mutex& mutex, T& value) : lock_(mutex), value_(value) {}
    T* operator->() const { return &value_; }
    T& operator*() const { return value_; }

private:
    std::lock_guard<brund::Mutex> lock_;
    T& value_;
};

class AppState : public std::enable_shared_from_this<AppState> {
public:
    AppState(brund::Env env, Database db, AppStateOptions options);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const brund::Env env;
    const asio::any_io_executor executor;
    // Processing jobs start on this strand, so they queue for processing_lock
    // in the order they were spawned.
    const asio::strand<asio::any_io_executor> job_executor;
    const AppFolders folders;
    const std::filesystem::path models_dir;
    const Database db;
    const std::shared_ptr<ModelStore> model_store;
    const RunVariant run_variant;
    const std::shared_ptr<EventSink> events;
    const std::shared_ptr<DesktopServices> desktop;
    const std::shared_ptr<SecretStore> secrets;
    const std::shared_ptr<SuitePublisher> suite;
    const std::optional<std::filesystem::path> suite_container;
    const std::shared_ptr<WebhookSink> webhooks;
    const std::shared_ptr<CalendarEnricher> calendar;
    const std::shared_ptr<CalendarFeedStatuses> calendar_feeds;  // may be empty
    const AiServices ai;
    const std::shared_ptr<const SpeechServices> speech;  // never empty
    const SessionBackends sessions;
    const std::shared_ptr<SettingsStore> settings_store;  // may be empty
    const MakerEndpoints maker;

    // A copy of the current settings.
    AppSettings current_settings() const;
    // Replaces the settings; the ticket, taken under the settings lock,
    // orders the save of these settings after those of every earlier store
    // (see apply_settings).
    SettingsSaveTicket store_settings(AppSettings settings);

    // The status record.
    Locked<StatusRecord> lock_status() BRUND_EXCLUDES(status_mutex_) BRUND_NO_THREAD_SAFETY_ANALYSIS {
        return {status_mutex_, status_};
    }
    Locked<const StatusRecord> lock_status() const
        BRUND_EXCLUDES(status_mutex_) BRUND_NO_THREAD_SAFETY_ANALYSIS {
        return {status_mutex_, status_};
    }

    // The capability probe's result; set once the services start.
    Capabilities capabilities() const BRUND_EXCLUDES(capabilities_mutex_);
    void set_capabilities(Capabilities capabilities) BRUND_EXCLUDES(capabilities_mutex_);

    // The snapshot emitter (events.cpp). One thread at a time builds and
    // sends, so snapshots go out in the order they were built; a request
    // while one is being sent is folded into one more round by the sending
    // thread. No mutex is held while building or sending.
    struct SnapshotEmitter {
        brund::Mutex mutex;
        bool sending BRUND_GUARDED_BY(mutex) = false;
        bool again BRUND_GUARDED_BY(mutex) = false;
        // Progress-only snapshots: when the last one went out (the Env's
        // steady clock), and whether one waits for the interval to pass.
        std::optional<std::chrono::steady_clock::time_point> last_sent BRUND_GUARDED_BY(mutex);
        bool progress_waiting BRUND_GUARDED_BY(mutex) = false;
        bool timer_armed BRUND_GUARDED_BY(mutex) = false;
        // Sends the progress snapshot that waited; armed under `mutex`.
        asio::steady_timer timer BRUND_GUARDED_BY(mutex);
        // Only the thread that set `sending` touches it.
        KeptSnapshot kept;
        explicit SnapshotEmitter(const asio::any_io_executor& executor) : timer(executor) {}
    };
    SnapshotEmitter& snapshot_emitter() const { return *snapshot_emitter_; }

    // The tray's hook; empty until the tray exists.
    void set_tray_update(TrayUpdate update) BRUND_EXCLUDES(tray_mutex_);
    TrayUpdate tray_update() const BRUND_EXCLUDES(tray_mutex_);

    // The recording slot and its generation counter: a stop bumps the
    // counter, so a start still in flight sees it was overtaken.
    Locked<std::shared_ptr<ActiveRecording>> lock_recording_slot()
        BRUND_EXCLUDES(recording_slot_mutex_) BRUND_NO_THREAD_SAFETY_ANALYSIS {
        return {recording_slot_mutex_, recording_slot_};
    }
    std::atomic<std::uint64_t> recording_generation{0};
    std::atomic<bool> recording_self_test{false};

    Locked<std::shared_ptr<QuickNoteSession>> lock_quick_note_slot()
        BRUND_EXCLUDES(quick_note_slot_mutex_) BRUND_NO_THREAD_SAFETY_ANALYSIS {
        return {quick_note_slot_mutex_, quick_note_slot_};
    }

    Locked<std::shared_ptr<DictationSession>> lock_dictation_slot()
        BRUND_EXCLUDES(dictation_slot_mutex_) BRUND_NO_THREAD_SAFETY_ANALYSIS {
        return {dictation_slot_mutex_, dictation_slot_};
    }

    std::atomic<std::uint64_t> detection_prompt_counter{0};

    // The running meeting detector (shell/meeting_detection.h): empty before
    // its start and once the quit took it. Dropping the handle stops it.
    Locked<std::optional<DetectorHandle>> lock_meeting_detector()
        BRUND_EXCLUDES(meeting_detector_mutex_) BRUND_NO_THREAD_SAFETY_ANALYSIS {
        return {meeting_detector_mutex_, meeting_detector_};
    }
    std::atomic<std::uint64_t> context_notice_counter{0};

    Locked<std::shared_ptr<PendingScreenshotEdit>> lock_screenshot_edit()
        BRUND_EXCLUDES(screenshot_edit_mutex_) BRUND_NO_THREAD_SAFETY_ANALYSIS {
        return {screenshot_edit_mutex_, pending_screenshot_edit_};
    }

    // One processing job at a time, served in the order they asked.
    brund::AsyncMutex processing_lock;

    // Questions and model installs that the pages can cancel by key.
    CancelRegistry cancellations;

    // Meeting id → number of claimed jobs queued or running for it; see
    // claim_pending_processing.
    void add_pending_processing(std::int64_t meeting_id) BRUND_EXCLUDES(pending_processing_mutex_);
    void drop_pending_processing(std::int64_t meeting_id) BRUND_EXCLUDES(pending_processing_mutex_);
    std::size_t pending_processing_count(std::int64_t meeting_id) const
        BRUND_EXCLUDES(pending_processing_mutex_);
    // The meetings with claimed jobs, in order.
    std::vector<std::int64_t> pending_processing_ids() const BRUND_EXCLUDES(pending_processing_mutex_);

    // Call ids whose import is queued or running (claim_call). False when
    // the id is claimed already.
    bool claim_call(std::string_view call_id) BRUND_EXCLUDES(call_claims_mutex_);
    void release_call(std::string_view call_id) BRUND_EXCLUDES(call_claims_mutex_);

    // Model preparation: a request while one runs sets the again flag, so
    // the running task starts over instead of a second one starting.
    std::atomic<bool> transcription_preparing{false};
    std::atomic<bool> transcription_again{false};
    std::atomic<bool> focus_preparing{false};
    std::atomic<bool> focus_again{false};

    // The speech shutdown gate of this state: its model store's (whose
    // engines count their native calls there), or its own without one. The
    // quit sequence closes it; processing, sessions, audio import and model
    // installs read it.
    SpeechShutdown& speech_shutdown() const { return *speech_shutdown_; }
    // The same, for a thread or job that may outlive the caller's reference.
    std::shared_ptr<SpeechShutdown> shared_speech_shutdown() const { return speech_shutdown_; }

    // The process's quit state (lifecycle/quit.h runs the quit).
    const std::shared_ptr<QuitState> shared_quit;
    QuitState& quit;
    // The quit this state is wired to (lifecycle/quit.h); empty until the
    // program wires it or the first request_quit. The first one set stays;
    // returns the one held.
    std::shared_ptr<QuitControl> set_quit_control(std::shared_ptr<QuitControl> control)
        BRUND_EXCLUDES(quit_control_mutex_);
    std::shared_ptr<QuitControl> quit_control() const BRUND_EXCLUDES(quit_control_mutex_);
    // This run's updater (lifecycle/update_control.h); empty until the
    // program sets it, and in runs that have none.
    void set_update_control(std::shared_ptr<UpdateControl> control) BRUND_EXCLUDES(update_control_mutex_);
    std::shared_ptr<UpdateControl> update_control() const BRUND_EXCLUDES(update_control_mutex_);
    // Set by the quit's step "helpers": helper programs are not started again.
    std::atomic<bool> helpers_stopping{false};

    // The activation token the tray host handed over: the tray's event
    // handler stores it, the next activation takes it.
    void store_tray_activation_token(std::string token) BRUND_EXCLUDES(token_mutex_);
    std::optional<std::string> take_tray_activation_token() BRUND_EXCLUDES(token_mutex_);

    // The running suite-actions worker's stop, kept while it runs.
    void set_suite_actions_worker_stop(std::function<void()> stop) BRUND_EXCLUDES(worker_mutex_);
    std::function<void()> take_suite_actions_worker_stop() BRUND_EXCLUDES(worker_mutex_);
    bool has_suite_actions_worker() BRUND_EXCLUDES(worker_mutex_);
    // Held across a whole start of the suite-actions worker (its registration
    // in the suite store and its creation), so that a second start waits and
    // then finds the worker. See the lock order above.
    std::mutex& suite_actions_start_mutex() { return suite_actions_start_mutex_; }
    // The background services' stop (their change-bus subscriptions), kept
    // from their start until the quit takes it.
    void set_background_services_stop(std::function<void()> stop) BRUND_EXCLUDES(worker_mutex_);
    std::function<void()> take_background_services_stop() BRUND_EXCLUDES(worker_mutex_);

    // The sessions' services (session_services.h); empty until set or first used.
    Locked<std::shared_ptr<SessionServices>> lock_session_services() const
        BRUND_EXCLUDES(session_services_mutex_) BRUND_NO_THREAD_SAFETY_ANALYSIS {
        return {session_services_mutex_, session_services_};
    }

    // ---- Dictation state ----
    // The dictation's and quick notes' own state (dictation_state.h), with
    // its own mutexes; see the lock order above.
    DictationState& dictation() const { return *dictation_; }
    // ---- end of dictation state ----

    // Log lines through the Env's sink.
    void log_debug(std::string message) const;
    void log_info(std::string message) const;
    void log_warn(std::string message) const;
    void log_error(std::string message) const;

private:
    mutable std::shared_mutex settings_mutex_;
    AppSettings settings_;

    mutable brund::Mutex status_mutex_;
    StatusRecord status_ BRUND_GUARDED_BY(status_mutex_);

    mutable brund::Mutex capabilities_mutex_;
    Capabilities capabilities_ BRUND_GUARDED_BY(capabilities_mutex_);

    mutable brund::Mutex tray_mutex_;
    TrayUpdate tray_update_ BRUND_GUARDED_BY(tray_mutex_);

    brund::Mutex recording_slot_mutex_;
    std::shared_ptr<ActiveRecording> recording_slot_ BRUND_GUARDED_BY(recording_slot_mutex_);

    brund::Mutex quick_note_slot_mutex_;
    std::shared_ptr<QuickNoteSession> quick_note_slot_ BRUND_GUARDED_BY(quick_note_slot_mutex_);

    brund::Mutex dictation_slot_mutex_;
    std::shared_ptr<DictationSession> dictation_slot_ BRUND_GUARDED_BY(dictation_slot_mutex_);

    const std::unique_ptr<SnapshotEmitter> snapshot_emitter_;

    brund::Mutex meeting_detector_mutex_;
    std::optional<DetectorHandle> meeting_detector_ BRUND_GUARDED_BY(meeting_detector_mutex_);

    brund::Mutex screenshot_edit_mutex_;
    std::shared_ptr<PendingScreenshotEdit> pending_screenshot_edit_ BRUND_GUARDED_BY(screenshot_edit_mutex_);

    mutable brund::Mutex pending_processing_mutex_;
    std::map<std::int64_t, std::size_t> pending_processing_ BRUND_GUARDED_BY(pending_processing_mutex_);

    brund::Mutex call_claims_mutex_;
    std::set<std::string, std::less<>> call_claims_ BRUND_GUARDED_BY(call_claims_mutex_);

    mutable brund::Mutex quit_control_mutex_;
    std::shared_ptr<QuitControl> quit_control_ BRUND_GUARDED_BY(quit_control_mutex_);

    mutable brund::Mutex update_control_mutex_;
    std::shared_ptr<UpdateControl> update_control_ BRUND_GUARDED_BY(update_control_mutex_);

    brund::Mutex token_mutex_;
    std::optional<std::string> tray_activation_token_ BRUND_GUARDED_BY(token_mutex_);

    std::mutex suite_actions_start_mutex_;
    brund::Mutex worker_mutex_;
    std::function<void()> suite_actions_worker_stop_ BRUND_GUARDED_BY(worker_mutex_);
    std::function<void()> background_services_stop_ BRUND_GUARDED_BY(worker_mutex_);

    // Reached through const AppState& by every session; set once, then read.
    mutable brund::Mutex session_services_mutex_;
    mutable std::shared_ptr<SessionServices> session_services_ BRUND_GUARDED_BY(session_services_mutex_);

    // Set once by the constructor, never empty; the gate itself is thread-safe.
    const std::shared_ptr<SpeechShutdown> speech_shutdown_;

    // Last, so that it ends first, with the worker that may still run a job
    // for this state while the rest is still there.
    const std::unique_ptr<DictationState> dictation_;
};

inline AppSettings current_settings(const AppState& state) {
    return state.current_settings();
}

// The keys of the pending-processing registry, in order.
inline std::vector<std::int64_t> pending_processing_ids(const AppState& state) {
    return state.pending_processing_ids();
}

}  // namespace norv

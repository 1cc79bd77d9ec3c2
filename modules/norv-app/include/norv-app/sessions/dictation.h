// Dictation: the microphone records while the user speaks, the words are
// recognised (live, or from the saved audio after the stop), optionally
// cleaned up by the AI, typed into the focused application, and kept in the
// dictation history when that is on.
//
// The shortcuts and toggles are taken in the order they came by the state's
// one dictation worker "norv-dictation", which also runs the capture (start
// and stop) they ask for; everything after the start runs on the controller
// thread "norv-dict-ctl", which waits for asynchronous work on the state's
// executor and so must never be one of its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "brund-support/time.h"
#include "norv-audio/mic_recorder.h"
#include "norv-core/dictation_store.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

// Where one dictation keeps "dictation.wav" and, when kept, "dictation.json".
// A temporary folder is removed with its contents when the last holder lets
// go, unless something asked to keep it (a failure the user must be able to
// find).
class DictationFolder {
public:
    enum class Kind { Kept, Temporary };

    // Kept: the dictations folder / `id`, created 0700 with its parents.
    // Temporary: a new "norv-dictation-XXXXXX" folder from mkdtemp in the
    // temporary folder (TMPDIR, else /tmp).
    static std::expected<std::shared_ptr<DictationFolder>, brund::IoError> create(const AppState& state,
                                                                                  Kind kind,
                                                                                  const std::string& id);
    ~DictationFolder();
    DictationFolder(const DictationFolder&) = delete;
    DictationFolder& operator=(const DictationFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    Kind kind() const { return kind_; }
    bool kept() const { return kind_ == Kind::Kept; }
    // A temporary folder then outlives its holders; the caller says where it is.
    void keep_after_release() { keep_temporary_ = true; }
    bool kept_after_release() const { return keep_temporary_; }
    // Removes the folder with its contents now (errors ignored).
    void remove_now();

private:
    DictationFolder(std::filesystem::path path, Kind kind) : path_(std::move(path)), kind_(kind) {}

    std::filesystem::path path_;
    Kind kind_;
    std::atomic<bool> keep_temporary_{false};
    std::atomic<bool> removed_{false};
};

// What the stop hands to the controller.
struct DictationRecording {
    std::filesystem::path track;
    std::optional<std::string> recorder_error;
    std::uint64_t frames = 0;
    std::chrono::nanoseconds duration{0};
    brund::UtcTime ended_at;
};

// Held in the state's dictation slot while the microphone runs.
struct DictationSession {
    QuickNoteRecorder recorder;
    std::promise<DictationRecording> recording_sender;
    std::shared_ptr<std::atomic<bool>> released;
    std::chrono::steady_clock::time_point started;
    bool hands_free = false;
    std::uint64_t press = 0;  // the hold shortcut's press that started it; 0 for others
};

enum class DictationStart {
    Started,
    AlreadyRunning,
    Disabled,
    Busy,               // the previous dictation is still being typed
    CaptureInProgress,  // a meeting recording, quick note or self-test
    Failed,             // folder, microphone or controller; the user was told
};

// Starts a dictation; Started once its controller thread runs.
DictationStart try_start_dictation(const std::shared_ptr<AppState>& state, bool hands_free);
// True when the controller thread was started.
bool start_dictation_capture(const std::shared_ptr<AppState>& state, bool hands_free);
// Stops the running dictation and hands its recording to the controller;
// nothing when none runs.
void stop_dictation_capture(AppState& state);
bool dictation_is_running(AppState& state);
enum class DictationToggle { Started, Stopped, Refused, TurnedOff };

struct DictationToggleResult {
    DictationToggle toggle = DictationToggle::Refused;
    DictationStart start = DictationStart::Started;  // for Refused: why
};

// The toggle of the command line, the command and the suite action: stops
// the running dictation or starts a hands-free one, on the dictation worker.
// The future tells what it did; Refused with Failed when the worker could
// not start. Never wait for it on the worker itself.
std::future<DictationToggleResult> request_dictation_toggle(const std::shared_ptr<AppState>& state);
// The shortcuts, on the dictation worker: a press toggles; a release stops a
// hold dictation. They return at once, also when no worker could start (the
// press then tells the user).
void on_dictation_shortcut_pressed(const std::shared_ptr<AppState>& state, bool hands_free_shortcut);
void on_dictation_shortcut_released(const std::shared_ptr<AppState>& state);
// stop_dictation_capture on the dictation worker, or here when it cannot start.
void stop_dictation_later(const std::shared_ptr<AppState>& state);

void emit_dictation_level(AppState& state, float level);
void emit_dictation_event(AppState& state, const std::string& committed, const std::string& volatile_text);

void schedule_dictation_preload(const std::shared_ptr<AppState>& state);

// ---- the controller ---------------------------------------------------------

enum class DictationOutcomeKind { Discarded, Inserted, InsertedRaw, Copied, NoSpeech, Failed };

struct DictationOutcome {
    DictationOutcomeKind kind = DictationOutcomeKind::Discarded;
    // InsertedRaw: the localized status message of the clean-up failure.
    // Failed: the localized message, which says where the audio is.
    std::optional<std::string> message;
};

// The phase and message the status shows for the outcome, and the delayed
// close of the dictation window.
void finish_dictation_status(const std::shared_ptr<AppState>& state, const DictationOutcome& outcome);

// ---- history and the last dictation -------------------------------------------

void reload_dictation_history(AppState& state);
void record_dictation(AppState& state, const DictationRecord& record);
std::optional<std::string> last_dictation_text(AppState& state);
void refresh_dictation_tray_flags(AppState& state);
std::expected<void, std::string> delete_dictation_entry(AppState& state, std::string_view id);
std::uint64_t delete_all_dictation_entries(AppState& state);
std::expected<void, std::string> reveal_dictations_folder(AppState& state);
std::expected<void, std::string> copy_last_dictation_to_clipboard(AppState& state);
// Types the last dictation again (or copies it while one of the program's
// windows has the focus) on a thread of its own.
void inject_last_dictation(const std::shared_ptr<AppState>& state);
void dictation_startup_housekeeping(const std::shared_ptr<AppState>& state);
void apply_dictation_settings(const std::shared_ptr<AppState>& state, const AppSettings& before,
                              const AppSettings& after);

}  // namespace norv

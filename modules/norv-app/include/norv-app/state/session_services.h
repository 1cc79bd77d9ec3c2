// What the recording session needs of the window shell and its neighbours
// that the shared state does not carry yet: windows by label, the recorder
// and screen capture it opens, the other captures it stops, the speech and
// AI engines of the live session and the hand-over to processing. Each is
// the least its caller needs, so the subsystems that own them complete them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/runtime.h"
#include "norv-ai/live_recap.h"
#include "norv-app/sessions/recorder_port.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/live_session.h"
#include "norv-audio/meeting_recorder.h"
#include "norv-audio/screenshot.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"
#include "norv-detect/detector.h"

namespace norv {

class AppState;

// Windows of the program by label.
class WindowServices {
public:
    virtual ~WindowServices() = default;
    // A small undecorated window that takes no focus; callers may ignore a failure.
    virtual std::expected<void, std::string> create_overlay_window(std::string label, int width,
                                                                   int height) = 0;
    virtual void close_window(std::string label) = 0;
    virtual void hide_window(std::string label) = 0;
    virtual void show_window(std::string label) = 0;
    virtual void show_onboarding_window() = 0;
    // Gives the window the logical inner size and places it again: the tray
    // panel near the tray icon, any other window at the top right of its
    // monitor. No window under the label is no error.
    virtual std::expected<void, std::string> resize_and_place_window(std::string label, int width,
                                                                     int height) {
        (void)label, (void)width, (void)height;
        return {};
    }
};

// Keeps every call as "create recorder 232x76", "close recorder", … .
class RecordingWindows : public WindowServices {
public:
    std::expected<void, std::string> create_overlay_window(std::string label, int width, int height) override;
    void close_window(std::string label) override;
    void hide_window(std::string label) override;
    void show_window(std::string label) override;
    void show_onboarding_window() override;
    // Kept as "resize recorder 301x76".
    std::expected<void, std::string> resize_and_place_window(std::string label, int width,
                                                             int height) override;
    std::vector<std::string> calls() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The live transcription a recording's live session runs: its two inputs
// with their worker threads, and the receiver of their results.
struct LiveStart {
    std::unique_ptr<LiveTranscriber> inputs;
    LiveResultReceiver results;
};

enum class LiveMode { Segments, Streaming };

// Starts the live transcription in `mode` (loading or downloading what it
// needs); the speech error when it cannot.
using LiveEngineStarter = std::function<brund::Task<std::expected<LiveStart, AsrError>>(
    std::shared_ptr<AppState> state, LiveMode mode)>;

// The recap engine for a session with these settings; none for no recap.
using RecapEngineChooser = std::function<brund::Task<std::shared_ptr<const ai::LiveRecapper>>(
    std::shared_ptr<AppState> state, AppSettings settings)>;

// Hands a stopped recording to the processing queue.
using StoppedRecordingSink = std::function<void(std::shared_ptr<AppState> state, FinishedRecording recording,
                                                std::optional<MeetingAppRef> app, AppSettings settings)>;

struct SessionServices {
    std::shared_ptr<WindowServices> windows;
    MeetingRecorderStarter start_recorder;
    ScreenshotTaker capture_screenshot;
    // Stop a running quick note and a running dictation; nothing when none runs.
    std::function<void(const std::shared_ptr<AppState>&)> finish_quick_note;
    std::function<void(const std::shared_ptr<AppState>&)> stop_dictation_capture;
    // The process the meeting detector last saw for an application id.
    std::function<std::optional<std::uint32_t>(std::string_view app_id)> meeting_app_process_id;
    // The meeting detector's probes; unset factories are the sound server's and /proc's.
    DetectorProbes detector_probes;
    // Whether the live engine's models are installed, so a session starts with the recording.
    std::function<bool(const AppState&, FocusEngineSetting)> live_models_installed;
    LiveEngineStarter start_live_engine;
    RecapEngineChooser choose_recap_engine;
    StoppedRecordingSink hand_to_processing;
};

// The services of the state; until set, the desktop ones do nothing, the
// recorder is the sound server's, the engines come from the model store and
// a stopped recording goes to spawn_finish_recording_job.
void set_session_services(const AppState& state, std::shared_ptr<SessionServices> services);
std::shared_ptr<SessionServices> session_services(const AppState& state);

// The defaults set_session_services falls back on, for callers that replace only some.
std::shared_ptr<SessionServices> default_session_services(const AppState& state);

}  // namespace norv

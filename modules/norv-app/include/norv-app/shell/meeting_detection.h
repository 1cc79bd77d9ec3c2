// The meeting detector wired into the application: started with the
// background services, configured from the settings, and its events turned
// into the "detection" prompt, the pending application of the snapshot and
// the end of a recording whose meeting ended. Also the never-for-this-app
// choice and the process ids of detected applications.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "norv-core/settings.h"
#include "norv-detect/detector.h"

namespace norv {

class AppState;
struct AppHandle;

inline constexpr int detection_prompt_width = 320;
inline constexpr int detection_prompt_height = 150;
inline constexpr std::chrono::seconds detection_prompt_autoclose{30};

// Ignored ids and browser detection from the settings, a 500 ms poll.
DetectorConfig detector_config_from_settings(const AppSettings& settings);

// Starts the detector (replacing and stopping one already held) and a
// detached listener thread that hands its events in order to
// meeting_detection_task until the detector's channel closes. The probes
// come from the state's session services (the real ones when unset).
void start_meeting_detection(const std::shared_ptr<AppState>& state);

// Hands a running detector the configuration of the current settings.
void refresh_detector_config(AppState& state);

// Whether a settings change touches what the detector or its prompt reads.
bool detector_settings_changed(const AppSettings& before, const AppSettings& after);

// One event of the detector: Started opens the prompt (after onboarding,
// not for an ignored app, not while recording); Ended withdraws it and
// stops a recording that belongs to the meeting.
void meeting_detection_task(const std::shared_ptr<AppState>& state, const DetectorEvent& event);

// Never for the pending application: withdraws the prompt and adds the
// application to the ignored ones, applying the settings.
void ignore_detected_app(const AppHandle& app);

// The process id last detected for an application; none without an id or
// when it was never detected with one. Process-wide, any thread.
std::optional<std::uint32_t> detected_app_pid(std::optional<std::string_view> bundle_id);
void record_detected_app_pid(std::string_view bundle_id, std::uint32_t pid);

// Takes the detector out of the state; the function returned stops it
// (empty when none was held). For the quit.
std::function<void()> take_meeting_detector(AppState& state);

}  // namespace norv

// The meeting detector: a thread ("norv-meeting-detector") that polls the
// recording-stream probe, maps the recording programs to the known-app
// catalogue, picks the one that counts as the meeting and reports its start
// (after 2.5 s) and end (after 3 s) on an unbounded channel. Browsers count
// only with browser detection on and a camera in use; ignored applications
// start silently, and their end is still reported.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "brund-support/channel.h"
#include "norv-detect/probes.h"

namespace norv {

using Instant = std::chrono::steady_clock::time_point;

struct DetectorConfig {
    // Bundle identifiers whose start sends no event (the `ignoredAppIDs` setting).
    std::vector<std::string> ignored_app_ids;
    // The pause after each poll; 50 ms or less counts as 50 ms.
    std::chrono::nanoseconds poll_interval{std::chrono::milliseconds(500)};
    bool detect_browser_meetings = false;

    friend bool operator==(const DetectorConfig&, const DetectorConfig&) = default;
};

struct DetectedApp {
    std::string bundle_id;
    std::string display_name;
    // The first pid a stream of the application reported in the poll that chose it.
    std::optional<std::uint32_t> pid;
    bool is_browser = false;

    friend bool operator==(const DetectedApp&, const DetectedApp&) = default;
};

struct DetectorEvent {
    enum class Kind { Started, Ended };
    Kind kind;
    DetectedApp app;

    friend bool operator==(const DetectorEvent&, const DetectorEvent&) = default;
};

struct AppCatalogue {
    // (bundle_id, display_name) of every known app, in table order.
    std::vector<std::pair<std::string, std::string>> entries;
    std::set<std::string> browser_ids;
};
AppCatalogue build_app_catalogue();

struct ActiveApps {
    // Catalogue applications found, each with the first pid reported for it.
    std::map<std::string, std::optional<std::uint32_t>> by_bundle_id;
    // For the log: the bundle ids found and "?" plus the first name of each
    // stream that matched nothing.
    std::set<std::string> shown;
};

// The catalogue applications among the streams; streams of `own_pid` and
// streams without names are skipped.
ActiveApps collect_meeting_apps(const std::vector<RecordingStream>& streams, std::uint32_t own_pid);

// The highest catalogue entry that is active (its id a key, or a key that
// starts with the id and a dot); browsers only with the camera in use.
std::optional<DetectedApp> pick_meeting_candidate(
    const AppCatalogue& catalogue, const std::map<std::string, std::optional<std::uint32_t>>& active,
    bool camera_in_use);

namespace detection_phase {
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Pending {
    Instant since;
    DetectedApp app;
    friend bool operator==(const Pending&, const Pending&) = default;
};
struct Active {
    DetectedApp app;
    friend bool operator==(const Active&, const Active&) = default;
};
struct Ending {
    Instant since;
    DetectedApp app;
    friend bool operator==(const Ending&, const Ending&) = default;
};
}  // namespace detection_phase
using DetectionPhase = std::variant<detection_phase::Idle, detection_phase::Pending, detection_phase::Active,
                                    detection_phase::Ending>;

inline constexpr std::chrono::nanoseconds detection_start_delay{std::chrono::milliseconds(2500)};
inline constexpr std::chrono::nanoseconds detection_end_delay{std::chrono::seconds(3)};

// One step of the state machine for the poll at `now`.
std::optional<DetectorEvent> advance_detection(DetectionPhase& phase,
                                               const std::optional<DetectedApp>& candidate, Instant now);

// Where the detector's probes come from; the defaults are the sound
// server's streams and /proc. Each factory runs on the detector's thread.
struct DetectorProbes {
    std::function<std::unique_ptr<StreamSource>(std::uint32_t own_pid)> stream_source;
    std::function<std::unique_ptr<CameraSource>()> camera_source;
    // 0: this process.
    std::uint32_t own_pid = 0;
};

// The poller's state; owned by one thread.
class MeetingDetector {
public:
    MeetingDetector(DetectorConfig config, DetectorProbes probes);

    std::optional<DetectorEvent> detector_poll(Instant now);
    void replace_detector_config(DetectorConfig config);
    const DetectorConfig& config() const { return config_; }
    const DetectionPhase& phase() const { return phase_; }
    bool has_camera_source() const { return camera_source_ != nullptr; }

private:
    bool camera_state(const ActiveApps& active);

    DetectorProbes probes_;
    DetectionPhase phase_;
    AppCatalogue catalogue_;
    DetectorConfig config_;
    std::set<std::string> last_shown_;
    std::optional<bool> last_camera_;
    std::unique_ptr<StreamSource> stream_source_;
    std::unique_ptr<CameraSource> camera_source_;
    std::uint32_t own_pid_;
};

namespace detail {
struct DetectorShared {
    std::mutex config_mutex;
    DetectorConfig config;  // guarded by config_mutex
    std::mutex stop_mutex;
    std::condition_variable stop_wake;
    bool stop = false;  // guarded by stop_mutex
};
}  // namespace detail

// The shell's hold on a running detector; dropping it stops the detector.
class DetectorHandle {
public:
    DetectorHandle() = default;
    DetectorHandle(std::shared_ptr<detail::DetectorShared> shared, std::optional<std::thread> thread);
    DetectorHandle(DetectorHandle&&) noexcept = default;
    DetectorHandle& operator=(DetectorHandle&& other) noexcept;
    ~DetectorHandle();

    bool running() const { return thread_.has_value(); }

private:
    friend void update_detector_config(DetectorHandle& handle, DetectorConfig config);
    friend void stop_meeting_detector(DetectorHandle& handle);

    std::shared_ptr<detail::DetectorShared> shared_;
    std::optional<std::thread> thread_;
};

// Starts the detector thread with `config`. When the thread cannot start the
// error is logged and the channel is closed from the start.
std::pair<DetectorHandle, brund::Receiver<DetectorEvent>> start_meeting_detector(DetectorConfig config,
                                                                                 DetectorProbes probes = {});

// Takes effect at the start of the next poll cycle; does not wake the thread.
void update_detector_config(DetectorHandle& handle, DetectorConfig config);

// Ends a pause at once, waits for a poll in progress and the thread's end.
// A second call is harmless.
void stop_meeting_detector(DetectorHandle& handle);

}  // namespace norv

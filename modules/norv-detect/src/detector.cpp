/*
 * Watches which known meeting apps are recording and turns that into started and ended events. A
 * background thread copies the shared config, polls, sends any event down a channel and waits
 * until the interval is over or a stop is asked for. A poll maps the recording streams to known
 * apps, asks about the camera only when a browser is among them, picks one candidate and feeds it
 * to a state machine that reports only after a delay. The config and the stop flag each have their
 * own mutex; the detector itself is used by the thread alone.
 */
#include "norv-detect/detector.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "brund-support/text.h"
#include "brund-support/thread_name.h"
#include "norv-detect/known_apps.h"

namespace norv {

namespace {

// Lower bound on the wait between polls, so that a zero or negative interval in the config cannot
// make the loop spin.
constexpr std::chrono::milliseconds shortest_poll_interval{50};

std::string shown_text(const std::set<std::string>& shown) {
    std::string text = "{";
    for (const auto& entry : shown) {
        if (text.size() > 1) text += ", ";
        text += brund::debug_quoted(entry);
    }
    text += '}';
    return text;
}

std::chrono::nanoseconds elapsed_since(Instant since, Instant now) {
    return now < since ? std::chrono::nanoseconds::zero() : now - since;
}

bool same_app(const DetectedApp& a, const DetectedApp& b) {
    return a.bundle_id == b.bundle_id;
}

std::uint32_t this_process() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace

AppCatalogue build_app_catalogue() {
    AppCatalogue catalogue;
    for (const auto& row : KNOWN_MEETING_APPS) {
        catalogue.entries.emplace_back(row.bundle_id, row.display_name);
        if (row.is_browser) catalogue.browser_ids.emplace(row.bundle_id);
    }
    return catalogue;
}

// A stream's names are tried in order and the first known one decides. A stream with no known name
// is shown with a "?" in front but stays out of by_bundle_id, so it can never become a candidate.
ActiveApps collect_meeting_apps(const std::vector<RecordingStream>& streams, std::uint32_t own_pid) {
    ActiveApps active;
    for (const auto& stream : streams) {
        if (stream.pid == own_pid || stream.names.empty()) continue;
        const KnownMeetingApp* row = nullptr;
        for (const auto& name : stream.names) {
            row = known_app_matching(normalize_process_name(name));
            if (row != nullptr) break;
        }
        if (row == nullptr) {
            active.shown.insert("?" + stream.names.front());
            continue;
        }
        active.shown.emplace(row->bundle_id);
        const auto [found, inserted] =
            active.by_bundle_id.try_emplace(std::string(row->bundle_id), stream.pid);
        // Several streams may belong to one app: the first pid stays, and a later one only fills a
        // gap.
        if (!inserted && !found->second) found->second = stream.pid;
    }
    return active;
}

std::optional<DetectedApp> pick_meeting_candidate(
    const AppCatalogue& catalogue, const std::map<std::string, std::optional<std::uint32_t>>& active,
    bool camera_in_use) {
    if (active.empty()) return std::nullopt;
    // Catalogue order decides between several active apps, not the order of the map.
    for (const auto& [bundle_id, display_name] : catalogue.entries) {
        auto key = active.find(bundle_id);
        if (key == active.end()) {
            // A longer id counts when a dot follows the catalogue's id: for "a.b" the key
            // "a.b.helper" fits and "a.bc" does not.
            key = std::find_if(active.begin(), active.end(), [&](const auto& item) {
                return item.first.size() > bundle_id.size() && item.first.starts_with(bundle_id) &&
                       item.first[bundle_id.size()] == '.';
            });
        }
        if (key == active.end()) continue;
        const bool browser = catalogue.browser_ids.contains(bundle_id);
        // A browser may record for other reasons than a meeting, so without the camera it is
        // passed over and later entries still get their turn.
        if (browser && !camera_in_use) continue;
        return DetectedApp{bundle_id, display_name, key->second, browser};
    }
    return std::nullopt;
}

// Moves the phase on by one poll and returns at most one event. A candidate has to stay the same
// through detection_start_delay to be reported as started, and has to be gone for
// detection_end_delay to be reported as ended.
std::optional<DetectorEvent> advance_detection(DetectionPhase& phase,
                                               const std::optional<DetectedApp>& candidate, Instant now) {
    using namespace detection_phase;
    using Kind = DetectorEvent::Kind;
    if (auto* pending = std::get_if<Pending>(&phase)) {
        if (!candidate) {
            phase = Idle{};
        } else if (!same_app(pending->app, *candidate)) {
            // Another app starts the delay afresh; no event is due, since the first was never
            // reported as started.
            phase = Pending{now, *candidate};
        } else if (elapsed_since(pending->since, now) >= detection_start_delay) {
            phase = Active{*candidate};
            return DetectorEvent{Kind::Started, *candidate};
        }
        return std::nullopt;
    }
    if (auto* active = std::get_if<Active>(&phase)) {
        if (!candidate) {
            phase = Ending{now, std::move(active->app)};
        } else if (!same_app(active->app, *candidate)) {
            // The app is moved out before the phase is assigned, because the assignment destroys
            // the Active that the pointer refers to. The new app must wait out its own start
            // delay.
            DetectorEvent ended{Kind::Ended, std::move(active->app)};
            phase = Pending{now, *candidate};
            return ended;
        }
        return std::nullopt;
    }
    if (auto* ending = std::get_if<Ending>(&phase)) {
        if (!candidate) {
            if (elapsed_since(ending->since, now) < detection_end_delay) return std::nullopt;
            DetectorEvent ended{Kind::Ended, std::move(ending->app)};
            phase = Idle{};
            return ended;
        }
        if (same_app(ending->app, *candidate)) {
            // The same app is back before the end was reported, so the meeting goes on and the gap
            // leaves no event.
            phase = Active{std::move(ending->app)};
            return std::nullopt;
        }
        DetectorEvent ended{Kind::Ended, std::move(ending->app)};
        phase = Pending{now, *candidate};
        return ended;
    }
    if (candidate) phase = Pending{now, *candidate};
    return std::nullopt;
}

MeetingDetector::MeetingDetector(DetectorConfig config, DetectorProbes probes)
    : probes_(std::move(probes)),
      catalogue_(build_app_catalogue()),
      config_(std::move(config)),
      own_pid_(probes_.own_pid != 0 ? probes_.own_pid : this_process()) {
    stream_source_ = probes_.stream_source ? probes_.stream_source(own_pid_)
                                           : std::make_unique<PulseStreamSource>(own_pid_);
}

void MeetingDetector::replace_detector_config(DetectorConfig config) {
    // With browser meetings off the camera source is let go; camera_state makes a new one when it
    // is needed again.
    if (!config.detect_browser_meetings) camera_source_.reset();
    config_ = std::move(config);
}

bool MeetingDetector::camera_state(const ActiveApps& active) {
    for (const auto& [bundle_id, pid] : active.by_bundle_id) {
        const auto row = known_app_by_bundle_id(bundle_id);
        if (!row || !row->get().is_browser) continue;
        if (!config_.detect_browser_meetings) return false;
        if (!camera_source_) {
            camera_source_ = probes_.camera_source
                                 ? probes_.camera_source()
                                 : std::make_unique<ProcCameraSource>(ProcCameraOptions{.own_pid = own_pid_});
        }
        // The first browser found settles the answer, since the camera question does not depend on
        // which browser it is.
        return camera_source_ && camera_source_->camera_in_use();
    }
    return false;
}

std::optional<DetectorEvent> MeetingDetector::detector_poll(Instant now) {
    const auto streams = stream_source_->recording_streams();
    auto active = collect_meeting_apps(streams, own_pid_);
    const bool camera = camera_state(active);
    // Logged only on a change, or each poll would add a line.
    if (last_camera_ != camera || last_shown_ != active.shown) {
        spdlog::info("Detector: active mics {}, cameraInUse={}", shown_text(active.shown), camera);
        last_shown_ = active.shown;
        last_camera_ = camera;
    }
    const auto candidate = pick_meeting_candidate(catalogue_, active.by_bundle_id, camera);
    auto event = advance_detection(phase_, candidate, now);
    // An ignored app still moves the phase to Active; only its Started event is dropped here.
    if (event && event->kind == DetectorEvent::Kind::Started &&
        std::ranges::find(config_.ignored_app_ids, event->app.bundle_id) != config_.ignored_app_ids.end()) {
        spdlog::info("Detector: {} is ignored \u2014 no prompt", event->app.display_name);
        return std::nullopt;
    }
    return event;
}

namespace {

void detector_loop(MeetingDetector& detector, detail::DetectorShared& shared,
                   const brund::Sender<DetectorEvent>& events) {
    for (;;) {
        // Copied under the lock and used outside it, so that a slow poll does not hold up
        // update_detector_config.
        DetectorConfig config;
        {
            std::lock_guard lock(shared.config_mutex);
            config = shared.config;
        }
        // Read before the config may be moved away below.
        const auto interval =
            std::max<std::chrono::nanoseconds>(config.poll_interval, shortest_poll_interval);
        if (config != detector.config()) detector.replace_detector_config(std::move(config));
        if (auto event = detector.detector_poll(std::chrono::steady_clock::now())) {
            if (events.try_send(std::move(*event)) != brund::SendResult::Sent) return;
        }
        // The wait counts from the end of the poll: with an interval of 2 s and a poll of 0.5 s,
        // polls begin 2.5 s apart.
        const auto resume = std::chrono::steady_clock::now() + interval;
        std::unique_lock lock(shared.stop_mutex);
        // A wait can wake without a notice, so the flag and the clock are both checked again each
        // time round.
        while (!shared.stop) {
            if (std::chrono::steady_clock::now() >= resume) break;
            shared.stop_wake.wait_until(lock, resume);
        }
        if (shared.stop) return;
    }
}

void detector_thread_main(std::shared_ptr<detail::DetectorShared> shared, DetectorConfig config,
                          DetectorProbes probes, brund::Sender<DetectorEvent> events) {
    brund::set_thread_name("norv-meeting-detector");
    // A probe that throws ends detection, never the program.
    try {
        MeetingDetector detector(std::move(config), std::move(probes));
        detector_loop(detector, *shared, events);
    } catch (const std::exception& error) {
        spdlog::error("meeting detector stopped: {}", error.what());
    }
    // Reached after a normal stop and after a caught exception alike, so the channel is closed in
    // both cases.
    events.close();
}

}  // namespace

DetectorHandle::DetectorHandle(std::shared_ptr<detail::DetectorShared> shared,
                               std::optional<std::thread> thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

DetectorHandle& DetectorHandle::operator=(DetectorHandle&& other) noexcept {
    if (this != &other) {
        // The old thread must be joined before its std::thread is replaced, since replacing a
        // joinable one ends the program.
        stop_meeting_detector(*this);
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
        // A moved-from optional still holds an empty thread, so it is cleared by hand.
        other.thread_.reset();
    }
    return *this;
}

DetectorHandle::~DetectorHandle() {
    stop_meeting_detector(*this);
}

std::pair<DetectorHandle, brund::Receiver<DetectorEvent>> start_meeting_detector(DetectorConfig config,
                                                                                 DetectorProbes probes) {
    auto [sender, receiver] = brund::make_channel<DetectorEvent>(brund::unbounded);
    auto shared = std::make_shared<detail::DetectorShared>();
    // The shared copy starts equal to the thread's own, so the first pass replaces nothing unless
    // an update came in between.
    shared->config = config;
    std::optional<std::thread> thread;
    try {
        thread.emplace(detector_thread_main, shared, std::move(config), std::move(probes), std::move(sender));
    } catch (const std::exception&) {
        // A failed start is logged and not thrown: the caller gets a handle without a thread,
        // which stop_meeting_detector accepts.
        spdlog::error("could not start the meeting detector thread");
    }
    return {DetectorHandle(std::move(shared), std::move(thread)), std::move(receiver)};
}

// Does not wake the thread; the new config is picked up at the start of its next pass.
void update_detector_config(DetectorHandle& handle, DetectorConfig config) {
    if (!handle.shared_) return;
    std::lock_guard lock(handle.shared_->config_mutex);
    handle.shared_->config = std::move(config);
}

void stop_meeting_detector(DetectorHandle& handle) {
    if (!handle.shared_) return;
    {
        std::lock_guard lock(handle.shared_->stop_mutex);
        // Set under the mutex the loop waits with; otherwise the notice could fall between its
        // check and its wait, and be missed.
        handle.shared_->stop = true;
    }
    handle.shared_->stop_wake.notify_all();
    if (handle.thread_) {
        if (handle.thread_->joinable() && handle.thread_->get_id() != std::this_thread::get_id())
            handle.thread_->join();
        // Emptied so that a second stop, such as the destructor's after an explicit one, has
        // nothing left to join.
        handle.thread_.reset();
    }
}

}  // namespace norv

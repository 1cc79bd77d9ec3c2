// Stand-ins for the recording session's tests: a recorder whose start the
// test holds and whose stop it watches, a live engine whose workers answer
// every chunk with a scripted result, and an AppState wired to them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_test_state.h"
#include "brund-support/atomic_file.h"
#include "brund-test/log_capture.h"
#include "brund-test/stepped_clock.h"
#include "norv-app/sessions/recorder_port.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/state/session_services.h"

namespace norv::test {

using namespace std::chrono_literals;

// Polls `done` until it holds or 10 s have passed.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
    // The steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

// What one stand-in recorder went through.
struct FakeRecorderLog {
    // Guards stopped and destroyed, which the recorder sets on whatever thread stops or drops it;
    // level_reads is atomic and needs no lock.
    std::mutex mutex;
    std::filesystem::path folder;
    bool stopped = false;
    bool destroyed = false;
    std::atomic<int> level_reads{0};  // how often the levels were asked for
};

// Writes what happens to it into a shared log, which a test can still read once the recorder
// itself is gone.
class FakeRecorder final : public RunningRecorder {
public:
    FakeRecorder(std::filesystem::path folder, bool system_track, std::shared_ptr<FakeRecorderLog> log,
                 std::function<std::expected<FinishedRecording, AudioError>()> stop_outcome)
        : folder_(std::move(folder)),
          system_track_(system_track),
          log_(std::move(log)),
          stop_outcome_(std::move(stop_outcome)) {}
    ~FakeRecorder() override {
        std::lock_guard lock(log_->mutex);
        log_->destroyed = true;
    }

    const std::filesystem::path& folder() const override { return folder_; }
    bool has_system_track() const override { return system_track_; }
    RecorderLevels levels() const override {
        // Possible in a const method because the log is reached through a pointer.
        ++log_->level_reads;
        return RecorderLevels{0.25F, system_track_ ? 0.5F : 0.0F};
    }
    std::vector<std::string> health_warnings() const override { return {}; }
    // Joins the list that is current at the time of the call, so a feed taken before stop() hangs
    // on the list that stop() drops.
    LiveAudioReceiver subscribe_live_audio() override { return channel_bounded_1024(*subscribers); }
    std::expected<FinishedRecording, AudioError> stop() override {
        {
            // Locked in a block of its own, so that the mutex is free again when stop_outcome_
            // runs: that is the test's code and may want to read the log.
            std::lock_guard lock(log_->mutex);
            log_->stopped = true;
        }
        subscribers = std::make_shared<LiveAudioSubscriberList>();  // the old list's senders go: feeds end
        // An unset function means a successful stop with the fixed result below.
        if (stop_outcome_) return stop_outcome_();
        FinishedRecording finished;
        finished.folder = folder_;
        finished.mic_track_path = folder_ / "me.wav";
        finished.duration_seconds = 3;
        finished.warnings = {"first warning", "second warning"};
        return finished;
    }

    std::shared_ptr<LiveAudioSubscriberList> subscribers = std::make_shared<LiveAudioSubscriberList>();

private:
    std::filesystem::path folder_;
    bool system_track_;
    std::shared_ptr<FakeRecorderLog> log_;
    std::function<std::expected<FinishedRecording, AudioError>()> stop_outcome_;
};

// Opens FakeRecorders, each only once the test releases it (when holding).
class HeldStarter {
public:
    struct Opened {
        std::shared_ptr<FakeRecorderLog> log;
        FakeRecorder* recorder = nullptr;  // valid until the recorder is stopped
    };

    // These settings are plain members that the start reads on its own thread, so a test sets them
    // before the start begins.
    bool hold = false;
    bool system_track = true;
    std::optional<AudioError> failure;
    std::function<std::expected<FinishedRecording, AudioError>()> stop_outcome;

    MeetingRecorderStarter starter() {
        // Captures this, so the HeldStarter must outlive every copy of the function it gives out.
        return [this](const RecorderStartRequest& request)
                   -> std::expected<std::unique_ptr<RunningRecorder>, AudioError> {
            std::unique_lock lock(mutex_);
            requests_.push_back(request);
            changed_.notify_all();
            // The request is already counted: the first start finds 0 released against 1 request
            // and waits until release_one() makes it 1. There is no time limit, so a held start
            // needs its release before its thread can be joined.
            changed_.wait(lock, [&] { return !hold || released_ >= requests_.size(); });
            // Checked after the wait, so a start can be held first and then fail. A failed start
            // creates no folder and adds nothing to opened_.
            if (failure) return std::unexpected(*failure);
            std::filesystem::create_directories(request.folder);
            (void)brund::write_file_atomic(request.folder / "recording.json", "{}");
            (void)brund::write_file_atomic(request.folder / "me.wav", "RIFF");
            auto log = std::make_shared<FakeRecorderLog>();
            log->folder = request.folder;
            auto recorder = std::make_unique<FakeRecorder>(request.folder, system_track, log, stop_outcome);
            // Keeps a plain pointer only; the caller gets the ownership with the return.
            opened_.push_back(Opened{log, recorder.get()});
            changed_.notify_all();
            return recorder;
        };
    }

    // Waits until `count` starts have begun; their requests.
    std::vector<RecorderStartRequest> wait_requests(std::size_t count) {
        std::unique_lock lock(mutex_);
        // After 10 s it gives back whatever has arrived, perhaps fewer than count, so the caller
        // must check the size before indexing.
        changed_.wait_for(lock, 10s, [&] { return requests_.size() >= count; });
        return requests_;
    }
    void release_one() {
        std::lock_guard lock(mutex_);
        // A count and not a flag: a release given before its start has begun is not lost.
        ++released_;
        changed_.notify_all();
    }
    std::vector<Opened> wait_opened(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return opened_.size() >= count; });
        return opened_;
    }
    std::size_t request_count() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecorderStartRequest> requests_;
    std::vector<Opened> opened_;
    std::size_t released_ = 0;
};

struct HandedRecording {
    FinishedRecording recording;
    std::optional<MeetingAppRef> app;
};

// An AppState with the session's services replaced by stand-ins.
class SessionTestState {
public:
    // With `clock`, the state's Env keeps its steady time.
    explicit SessionTestState(AppTestOptions options = {},
                              std::optional<brund::test::SteppedClock> clock = std::nullopt)
        : app(with_log(std::move(options), clock)) {
        windows = std::make_shared<RecordingWindows>();
        // Starts from the default services and replaces single ones; the set is installed last,
        // when it is complete.
        auto services = default_session_services(*app.state);
        services->windows = windows;
        services->start_recorder = starter.starter();
        services->live_models_installed = [](const AppState&, FocusEngineSetting) { return false; };
        services->hand_to_processing = [this](std::shared_ptr<AppState>, FinishedRecording recording,
                                              std::optional<MeetingAppRef> ref, AppSettings) {
            // The hand-over may come from a recording's thread while the test asks for
            // handed_count().
            std::lock_guard lock(mutex);
            handed.push_back(HandedRecording{std::move(recording), std::move(ref)});
        };
        services_ = services;
        set_session_services(*app.state, services);
    }

    // The recording's threads hold the state for up to a poll after a stop;
    // the state must go before the runtime it runs on.
    ~SessionTestState() {
        // One reference left is app's own. The threads must be gone first, also because the
        // services' lambdas point into this object, whose starter and handed are destroyed before
        // app. After the 10 s limit the destruction goes on regardless.
        eventually([&] { return app.state.use_count() == 1; });
    }

    SessionServices& services() { return *services_; }
    AppState& state() { return *app.state; }

    RecordingState recording_state() {
        // The value is copied out while the status is locked, so callers hold no lock afterwards.
        auto status = app.state->lock_status();
        return status->recording.state;
    }
    RecordingStatus recording_status() {
        auto status = app.state->lock_status();
        return status->recording;
    }
    std::optional<std::string> last_error() {
        auto status = app.state->lock_status();
        return status->last_error;
    }
    bool slot_filled() {
        auto held_recording = app.state->lock_recording_slot();
        return (*held_recording) != nullptr;
    }
    std::size_t handed_count() {
        std::lock_guard lock(mutex);
        return handed.size();
    }

    // Declared before app, whose initializer already reads log.env through with_log().
    brund::test::EnvLog log;
    AppTestState app;
    HeldStarter starter;
    std::shared_ptr<RecordingWindows> windows;
    std::mutex mutex;
    std::vector<HandedRecording> handed;

private:
    AppTestOptions with_log(AppTestOptions options, const std::optional<brund::test::SteppedClock>& clock) {
        // Replaces any env the caller put in the options: the log's sink must be in it, with the
        // clock's time on top if there is one.
        options.env = clock ? clock->env(log.env) : log.env;
        return options;
    }
    std::shared_ptr<SessionServices> services_;
};

}  // namespace norv::test

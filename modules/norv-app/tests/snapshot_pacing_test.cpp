#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app_test_state.h"
#include "brund-test/stepped_clock.h"
#include "brund-test/wait.h"
#include "norv-app/state/events.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-core/events.h"

namespace norv {
namespace {

using std::chrono::milliseconds;

std::string last_snapshot(const RecordedEvents& events) {
    const auto payloads = events.payloads(event_name::snapshot);
    return payloads.empty() ? std::string() : payloads.back();
}

std::string fresh_snapshot(AppState& state) {
    return write_app_snapshot(state_snapshot(state)).value();
}

// A state whose clock moves only when the test steps it.
test::AppTestState paced_app(brund::test::SteppedClock& clock) {
    test::AppTestOptions options;
    options.env = clock.env(brund::Env::for_test());
    return test::AppTestState(options);
}

void show_progress(AppState& state, double progress) {
    state.lock_status()->processing_progress = progress;
    emit_progress_snapshot(state);
}

TEST(SnapshotPacing, ProgressWithinTheIntervalIsSentOnceWithItsLastValue) {
    brund::test::SteppedClock clock;
    test::AppTestState app = paced_app(clock);
    AppState& state = *app.state;

    show_progress(state, 0.10);
    EXPECT_EQ(app.events->count(event_name::snapshot), 1u);
    clock.step(milliseconds(100));
    for (double progress : {0.11, 0.12, 0.13, 0.14, 0.15}) show_progress(state, progress);
    // The waiting one goes out once the interval has passed, showing the last step.
    ASSERT_TRUE(brund::test::wait_until([&] { return app.events->count(event_name::snapshot) >= 2; }));
    EXPECT_EQ(app.events->count(event_name::snapshot), 2u);
    EXPECT_EQ(last_snapshot(*app.events), fresh_snapshot(state));
    EXPECT_NE(last_snapshot(*app.events).find("\"processingProgress\":0.15"), std::string::npos);

    // After the interval a step is sent at once.
    clock.step(progress_snapshot_interval);
    show_progress(state, 0.20);
    EXPECT_EQ(app.events->count(event_name::snapshot), 3u);
}

// A snapshot of 2,000 meetings to three windows costs about a tenth of a
// second of CPU in norv and its web processes, so a transcription's
// percentages are shown at most every three seconds: one then goes at once.
TEST(SnapshotPacing, ProgressAloneIsShownAtMostEveryThreeSeconds) {
    brund::test::SteppedClock clock;
    test::AppTestState app = paced_app(clock);
    AppState& state = *app.state;

    show_progress(state, 0.10);
    for (double progress : {0.11, 0.12}) {
        clock.step(milliseconds(1000));
        show_progress(state, progress);
        EXPECT_EQ(app.events->count(event_name::snapshot), 1u) << progress;
    }
    clock.step(milliseconds(999));
    show_progress(state, 0.13);
    EXPECT_EQ(app.events->count(event_name::snapshot), 1u);
    clock.step(milliseconds(1));
    show_progress(state, 0.14);
    EXPECT_EQ(app.events->count(event_name::snapshot), 2u);
    EXPECT_NE(last_snapshot(*app.events).find("\"processingProgress\":0.14"), std::string::npos);
    // The timer armed for the one that waited finds it shown and sends nothing.
    AppState::SnapshotEmitter& emitter = state.snapshot_emitter();
    ASSERT_TRUE(brund::test::wait_until([&] {
        brund::MutexLock lock(emitter.mutex);
        return !emitter.timer_armed;
    }));
    EXPECT_EQ(app.events->count(event_name::snapshot), 2u);
}

TEST(SnapshotPacing, AFullSnapshotTakesTheWaitingProgressAlong) {
    brund::test::SteppedClock clock;
    test::AppTestState app = paced_app(clock);
    AppState& state = *app.state;

    show_progress(state, 0.10);
    clock.step(milliseconds(50));
    show_progress(state, 0.30);
    set_processing_stage(state, "Summarizing…");
    emit_snapshot(state);
    EXPECT_EQ(app.events->count(event_name::snapshot), 2u);
    EXPECT_EQ(last_snapshot(*app.events), fresh_snapshot(state));
    // The timer finds nothing waiting and sends nothing more.
    AppState::SnapshotEmitter& emitter = state.snapshot_emitter();
    ASSERT_TRUE(brund::test::wait_until([&] {
        brund::MutexLock lock(emitter.mutex);
        return !emitter.timer_armed;
    }));
    EXPECT_EQ(app.events->count(event_name::snapshot), 2u);
    // A full snapshot restarts the interval for progress too.
    clock.step(milliseconds(100));
    show_progress(state, 0.40);
    EXPECT_EQ(app.events->count(event_name::snapshot), 2u);
}

// The speech layer's reporter: a new stage is shown at once, its
// percentages are paced.
TEST(SnapshotPacing, TranscriptionStatusSendsStagesAtOnceAndPacesPercentages) {
    brund::test::SteppedClock clock;
    test::AppTestState app = paced_app(clock);
    auto status = app_transcription_status(app.state);
    TranscriptionProgressReport report;
    report.meeting_id = 3;
    auto step = [&](TranscriptionPhase phase, double overall) {
        report.phase = phase;
        report.overall = overall;
        status->set_transcription_progress(report);
        status->emit_snapshot();
    };
    step(TranscriptionPhase::AudioPreparation, 0.01);
    step(TranscriptionPhase::MicrophoneTranscription, 0.05);
    EXPECT_EQ(app.events->count(event_name::snapshot), 2u);
    for (int i = 6; i < 40; ++i) step(TranscriptionPhase::MicrophoneTranscription, i / 100.0);
    step(TranscriptionPhase::SpeakerSeparation, 0.9);
    // Three stages; at most one paced percentage besides, should the real
    // interval have passed while the steps ran.
    EXPECT_GE(app.events->count(event_name::snapshot), 3u);
    EXPECT_LE(app.events->count(event_name::snapshot), 4u);
    EXPECT_EQ(last_snapshot(*app.events), fresh_snapshot(*app.state));
}

class FailingSink : public EventSink {
public:
    std::expected<void, std::string> emit(std::string_view, std::string_view) override {
        return std::unexpected(std::string("no window"));
    }
};

TEST(SnapshotPacing, TrayFollowsEverySnapshotEvenWhenTheSendFailed) {
    test::AppTestOptions options;
    options.sink = std::make_shared<FailingSink>();
    test::AppTestState app(options);
    std::vector<bool> shown;
    app.state->set_tray_update([&](bool recording) { shown.push_back(recording); });
    emit_snapshot(*app.state);
    app.state->lock_status()->recording.state = RecordingState::Recording;
    emit_snapshot(*app.state);
    app.state->lock_status()->recording.state = RecordingState::Stopping;
    emit_snapshot(*app.state);
    EXPECT_EQ(shown, (std::vector<bool>{false, true, false}));
}

// Threads emitting at once never leave an older state as the last one sent.
TEST(SnapshotPacing, ConcurrentEmitsEndWithTheLatestState) {
    test::AppTestState app;
    AppState& state = *app.state;
    std::atomic<int> tray_calls{0};
    state.set_tray_update([&](bool) { ++tray_calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&state, t] {
            for (int k = 0; k < 50; ++k) {
                state.lock_status()->last_error = "error " + std::to_string(t) + "-" + std::to_string(k);
                emit_snapshot(state);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(last_snapshot(*app.events), fresh_snapshot(state));
    EXPECT_EQ(static_cast<std::size_t>(tray_calls.load()), app.events->count(event_name::snapshot));
}

}  // namespace
}  // namespace norv

// A meeting recorded for real: speech into the private sound server's
// microphone and played into its output, captured by the meeting recorder
// behind the recording session, with the spoken test model as the live
// engine; the stopped recording is what processing receives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/session_services.h"
#include "norv-audio/wav.h"
#include "norv-storage/open.h"
#include "pulse_daemon.h"
#include "spoken_sentences.h"
#include "test_model_store.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

constexpr const char* user_voice = "en-us-nyc+f5";
constexpr const char* other_voice = "en-gb-x-gbclan+m6";

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

const test::TestModelFiles model_files{NORV_TEST_SPOKEN_MODEL_DIR, NORV_TEST_SILERO_VAD_MODEL,
                                       NORV_TEST_SEGMENTATION_MODEL, NORV_TEST_EMBEDDING_MODEL,
                                       NORV_TEST_MODEL_CHECK_PROGRAM};

std::vector<std::int16_t> pcm16(const std::vector<float>& samples) {
    std::vector<std::int16_t> pcm;
    pcm.reserve(samples.size());
    for (float x : samples) pcm.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0F)));
    return pcm;
}

class RecordedMeeting : public test::PulseDaemonSuite<> {
protected:
    void SetUp() override {
        test::PulseDaemonSuite<>::SetUp();
        runtime = brund::test::start_runtime(2, 4);
        auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
        ASSERT_TRUE(opened) << opened.error().message();
        AppStateOptions options;
        options.executor = runtime->executor();
        options.folders = AppFolders{dir.path() / "data", dir.path() / "config"};
        std::filesystem::create_directories(options.folders.recordings_dir());
        options.model_store = test::test_model_store(dir.path() / "models", log.env, model_files);
        options.events = events;
        options.settings.has_completed_onboarding = true;
        options.settings.show_recorder_overlay = false;
        options.settings.consent_reminder = false;
        state = std::make_shared<AppState>(log.env, std::move(*opened), std::move(options));
        auto services = default_session_services(*state);
        services->start_recorder = pulse_meeting_recorder(log.env, server());
        services->choose_recap_engine =
            [](std::shared_ptr<AppState>,
               AppSettings) -> brund::Task<std::shared_ptr<const ai::LiveRecapper>> { co_return nullptr; };
        services->hand_to_processing = [this](std::shared_ptr<AppState>, FinishedRecording recording,
                                              std::optional<MeetingAppRef>, AppSettings) {
            std::lock_guard lock(mutex);
            handed.push_back(std::move(recording));
        };
        set_session_services(*state, services);
    }
    void TearDown() override {
        if (state) {
            eventually([&] { return state.use_count() == 1; }, 10000ms);
            state.reset();
        }
        if (runtime) runtime->shutdown();
        wait_for_integrity_checks(std::chrono::seconds(10));
    }

    std::string live_transcript() {
        std::lock_guard lock(state->status_mutex);
        return state->status.recap.live_transcript;
    }

    brund::test::TempDir dir;
    brund::test::EnvLog log;
    std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
    std::unique_ptr<brund::Runtime> runtime;
    std::shared_ptr<AppState> state;
    std::mutex mutex;
    std::vector<FinishedRecording> handed;
};

TEST_F(RecordedMeeting, BothSidesAreRecordedAndTheUserIsTranscribedLive) {
    const test::SpokenTrack mine =
        test::spoken_sentences(dir, {"please check the numbers in the table again"}, user_voice);
    const test::SpokenTrack theirs =
        test::spoken_sentences(dir, {"we should hire two more engineers this year"}, other_voice);

    start_meeting_recording(state);
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard lock(state->recording_slot_mutex);
            return state->recording_slot && state->recording_slot->live_inputs;
        },
        20000ms))
        << "the recorder and the live session did not start";

    // The user speaks in real time, then the other side answers through the
    // computer's output while the microphone carries silence.
    std::atomic<bool> quiet = false;
    const std::vector<std::int16_t> pcm = pcm16(mine.samples);
    std::thread microphone([&] {
        auto next = std::chrono::steady_clock::now();
        const std::vector<std::int16_t> silence(320, 0);
        for (std::size_t at = 0; !quiet; at += 320) {
            next += 20ms;
            std::this_thread::sleep_until(next);
            const std::span<const std::int16_t> block =
                at < pcm.size() ? std::span<const std::int16_t>(pcm).subspan(
                                      at, std::min<std::size_t>(320, pcm.size() - at))
                                : std::span<const std::int16_t>(silence);
            if (!daemon().write_microphone(block)) return;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(mine.samples.size() / 16));
    auto player = daemon().play(theirs.samples, 16000, 1);
    ASSERT_TRUE(player) << player.error();
    (void)player->wait();
    std::this_thread::sleep_for(1s);

    EXPECT_TRUE(eventually([&] { return live_transcript().find("numbers") != std::string::npos; }, 10000ms))
        << "live: " << live_transcript();
    stop_meeting_recording(state);
    const bool stopped = eventually(
        [&] {
            std::lock_guard lock(mutex);
            return !handed.empty();
        },
        20000ms);
    quiet = true;
    microphone.join();
    ASSERT_TRUE(stopped);

    const FinishedRecording& recording = handed[0];
    EXPECT_TRUE(recording.has_system_audio);
    ASSERT_TRUE(recording.system_track_path.has_value());
    EXPECT_GE(recording.duration_seconds, 7);
    for (const auto& track : {recording.mic_track_path, *recording.system_track_path}) {
        auto reader = WavReader::open(track);
        ASSERT_TRUE(reader) << track;
        EXPECT_GE(reader->frames(), 7U * 16000U) << track;
    }
    std::lock_guard lock(state->status_mutex);
    EXPECT_EQ(state->status.recording.state, RecordingState::Idle);
}

}  // namespace
}  // namespace norv

// Speech into the private sound server's microphone, recorded by the quick
// note recorder, and the recorded file transcribed by the Parakeet engine on
// the spoken test model (tools/test-model): the words survive the whole way,
// and so do their times relative to the first word.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "brund-test/temp_dir.h"
#include "capture_fakes.h"
#include "norv-asr/parakeet.h"
#include "norv-audio/mic_recorder.h"
#include "norv-audio/wav.h"
#include "pulse_daemon.h"
#include "spoken_sentences.h"

namespace norv {
namespace {

using std::chrono::milliseconds;

const std::filesystem::path spoken_model = NORV_TEST_SPOKEN_MODEL_DIR;
const std::filesystem::path silero_model = NORV_TEST_SILERO_VAD_MODEL;

class SpokenRecording : public test::PulseDaemonSuite<> {};

// The first sample louder than espeak-ng's trimming threshold.
std::size_t first_sound(std::span<const float> samples) {
    std::size_t i = 0;
    while (i < samples.size() && std::abs(samples[i]) <= 0.02F) ++i;
    return i;
}

TEST_F(SpokenRecording, WordsSpokenIntoTheMicrophoneAreTranscribedFromTheRecording) {
    brund::test::TempDir dir;
    test::LogCapture log;
    const test::SpokenTrack track = test::spoken_sentences(
        dir,
        {"good morning everybody the meeting starts now", "send me an email with the final plan",
         "our sales grew seven percent last month"},
        "en-us-nyc+f5");
    std::vector<std::int16_t> pcm;
    for (float x : track.samples) pcm.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0F)));

    MicRecorderOptions options;
    options.audio_server = server();
    auto recorder = quick_note_recorder_start(log.env(), dir / "note", std::move(options), nullptr);
    ASSERT_TRUE(recorder) << recorder.error().message();

    // The track in real time, 20 ms at a time, then silence until the end.
    std::atomic<bool> quiet = false;
    std::thread microphone([&] {
        auto next = std::chrono::steady_clock::now();
        const std::vector<std::int16_t> silence(320, 0);
        for (std::size_t at = 0; !quiet; at += 320) {
            next += milliseconds(20);
            std::this_thread::sleep_until(next);
            const std::span<const std::int16_t> block =
                at < pcm.size() ? std::span<const std::int16_t>(pcm).subspan(
                                      at, std::min<std::size_t>(320, pcm.size() - at))
                                : std::span<const std::int16_t>(silence);
            if (!daemon().write_microphone(block)) return;
        }
    });
    const auto seconds = static_cast<std::int64_t>(pcm.size() / 16000);
    const bool recorded = test::eventually([&] { return (*recorder).state()->frames() >= pcm.size() + 8000; },
                                           milliseconds(1000 * seconds + 10000));
    const QuickNoteOutcome outcome = recorder->stop();
    quiet = true;
    microphone.join();
    ASSERT_TRUE(recorded);

    auto reader = WavReader::open(outcome.path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->sample_rate(), 16000U);
    ASSERT_EQ(reader->channels(), 1U);
    auto samples = reader->read_float_frames(reader->frames());
    ASSERT_TRUE(samples);

    auto recognizer = parakeet_recognizer_create(spoken_model, 2, std::make_shared<SpeechShutdown>());
    ASSERT_TRUE(recognizer) << recognizer.error().message();
    const ParakeetEngine engine{
        std::make_shared<SileroDetector>(silero_model, engine_vad_params, std::make_shared<SpeechShutdown>()),
        recognizer_decoder(*recognizer), log.env()};
    const auto segments = parakeet_transcribe(engine, *samples, [](float) {});
    ASSERT_TRUE(segments) << segments.error().message();

    // The recording began some time before the track: date the placed words
    // by where the first sound landed in the file.
    const auto shift_ms = static_cast<std::int64_t>(first_sound(*samples) / 16) -
                          static_cast<std::int64_t>(first_sound(track.samples) / 16);
    test::SpokenTrack heard_track = track;
    for (test::PlacedWord& word : heard_track.words) word.start_ms += shift_ms;

    const std::vector<EngineWord> heard = test::transcript_words(*segments);
    const test::WordScore score = test::score_words(heard_track.words, heard);
    std::string text;
    for (const EngineWord& word : heard) text += word.text + " ";
    std::printf("recorded: word error rate %.1f %% (%zu of %zu words): %s\n", 100 * score.error_rate(),
                score.errors, score.spoken, text.c_str());
    EXPECT_LE(score.error_rate(), test::word_error_bound) << "heard: " << text;
    for (const auto& [s, h] : score.matched) {
        EXPECT_TRUE(test::on_time(heard_track.words[s], heard[h].start_ms, 150))
            << heard_track.words[s].text << " heard at " << heard[h].start_ms << " ms";
    }
}

}  // namespace
}  // namespace norv

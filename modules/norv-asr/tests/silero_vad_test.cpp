#include "norv-asr/silero_vad.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "brund-test/child_process.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/speech_shutdown.h"
#include "sherpa_c_api.h"
#include "spoken_audio.h"

namespace norv {
namespace {

const std::filesystem::path model = NORV_TEST_SILERO_VAD_MODEL;
constexpr int vad_rate = 16000;
using test::speak;

struct PlacedPart {
    std::int64_t start_ms;
    std::int64_t end_ms;
};

// Places each utterance at its start (ms) in a silent vad_track of `total_ms`.
std::vector<float> vad_track(const std::vector<std::vector<float>>& parts,
                             const std::vector<std::int64_t>& starts, std::int64_t total_ms,
                             std::vector<PlacedPart>& placed) {
    std::vector<float> samples(static_cast<std::size_t>(total_ms * vad_rate / 1000), 0.0F);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto at = static_cast<std::size_t>(starts[i] * vad_rate / 1000);
        std::copy(parts[i].begin(), parts[i].end(), samples.begin() + static_cast<std::ptrdiff_t>(at));
        placed.push_back(
            {starts[i], starts[i] + static_cast<std::int64_t>(parts[i].size()) * 1000 / vad_rate});
    }
    return samples;
}

constexpr VadParams unpadded{0, 0, 0.5F, 0.5F, 0.25F, 20.0F};

TEST(SileroVad, FindsEachUtteranceWhereItWasPlaced) {
    SpeechShutdown gate;
    brund::test::TempDir dir;
    const std::vector<std::vector<float>> parts = {speak(dir, "good morning everybody"),
                                                   speak(dir, "the meeting starts now"),
                                                   speak(dir, "thank you and goodbye")};
    std::vector<PlacedPart> placed;
    const std::vector<float> samples = vad_track(parts, {1500, 5000, 9000}, 13000, placed);

    auto spans = silero_vad_run(model, samples, unpadded, gate);
    ASSERT_TRUE(spans.has_value()) << spans.error().message();
    ASSERT_EQ(spans->size(), placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_NEAR((*spans)[i].start_ms, placed[i].start_ms, 300) << "utterance " << i;
        EXPECT_NEAR((*spans)[i].end_ms, placed[i].end_ms, 300) << "utterance " << i;
    }
}

TEST(SileroVad, PaddingJoinsCloseUtterancesAndStaysInsideTheTrack) {
    SpeechShutdown gate;
    brund::test::TempDir dir;
    const std::vector<float> words = speak(dir, "good morning everybody");
    std::vector<PlacedPart> placed;
    // The second starts 700 ms after the first ends: less than the 1000 ms of padding between
    // them, more than the detector's 500 ms of silence. The last ends with the vad_track.
    const auto words_ms = static_cast<std::int64_t>(words.size()) * 1000 / vad_rate;
    const std::int64_t second = 300 + words_ms + 700;
    const std::int64_t total = second + words_ms;
    const std::vector<float> samples = vad_track({words, words}, {300, second}, total, placed);

    auto spans = silero_vad_run(model, samples, vad_filter_params, gate);
    ASSERT_TRUE(spans.has_value()) << spans.error().message();
    ASSERT_EQ(spans->size(), 1U);
    EXPECT_EQ((*spans)[0].start_ms, 0);
    EXPECT_EQ((*spans)[0].end_ms, static_cast<std::int64_t>(samples.size()) * 1000 / vad_rate);
}

// One detector over several buffers gives for each what a fresh detector
// gives, after a buffer that ended in speech or was cut short by none, and
// loads its model once.
TEST(SileroVad, OneDetectorRunsBufferAfterBufferAsIfEachWereItsFirst) {
    brund::test::TempDir dir;
    const std::vector<float> morning = speak(dir, "good morning everybody");
    const std::vector<float> starts = speak(dir, "the meeting starts now");
    std::vector<PlacedPart> placed;
    const std::vector<float> two = vad_track({morning, starts}, {1500, 5000}, 9000, placed);
    // Ends in the middle of speech: the model's state and the open segment
    // would leak into the next buffer.
    const std::vector<float> cut(two.begin(),
                                 two.begin() + static_cast<std::ptrdiff_t>(6000 * vad_rate / 1000));
    const std::vector<float> one = vad_track({starts}, {700}, 4000, placed);
    const std::vector<float> silence(static_cast<std::size_t>(2 * vad_rate), 0.0F);

    SpeechShutdown gate;
    for (const VadParams& params : {unpadded, vad_filter_params, engine_vad_params}) {
        SileroDetector detector(model, params, std::make_shared<SpeechShutdown>());
        for (const std::vector<float>* samples : {&two, &cut, &one, &silence, &two, &one}) {
            const auto fresh = silero_vad_run(model, *samples, params, gate);
            ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
            const auto reused = detector.detect(*samples);
            ASSERT_TRUE(reused.has_value()) << reused.error().message();
            EXPECT_EQ(*reused, *fresh) << samples->size() << " samples, threshold " << params.threshold;
        }
        EXPECT_EQ(detector.loads(), 1U);
    }
}

TEST(SileroVad, SilenceAndNoSamplesGiveNoSpans) {
    SpeechShutdown gate;
    const std::vector<float> silence(static_cast<std::size_t>(3 * vad_rate), 0.0F);
    for (std::span<const float> samples : {std::span<const float>(silence), std::span<const float>()}) {
        auto spans = silero_vad_run(model, samples, vad_filter_params, gate);
        ASSERT_TRUE(spans.has_value()) << spans.error().message();
        EXPECT_TRUE(spans->empty());
    }
}

TEST(SileroVad, AMissingModelIsNotDownloaded) {
    SpeechShutdown gate;
    brund::test::TempDir dir;
    const std::vector<float> silence(vad_rate, 0.0F);
    auto spans = silero_vad_run(dir / "silero_vad.onnx", silence, vad_filter_params, gate);
    ASSERT_FALSE(spans.has_value());
    EXPECT_EQ(spans.error().message(), "The model “Silero VAD” is not downloaded yet.");
}

TEST(SileroVad, AFolderInPlaceOfTheModelCouldNotBeLoaded) {
    SpeechShutdown gate;
    brund::test::TempDir dir;
    std::filesystem::create_directory(dir / "silero_vad.onnx");
    const std::vector<float> silence(vad_rate, 0.0F);
    auto spans = silero_vad_run(dir / "silero_vad.onnx", silence, vad_filter_params, gate);
    ASSERT_FALSE(spans.has_value());
    EXPECT_EQ(spans.error().message(),
              "The model “Silero VAD” could not be loaded. Delete the downloaded models in Settings and try "
              "again.");
    EXPECT_EQ(gate.count(), 0U);
}

TEST(SileroVad, RefusesToStartOnceShutdownHasBegun) {
    SpeechShutdown closed;
    closed.begin();
    const std::vector<float> silence(vad_rate, 0.0F);
    auto spans = silero_vad_run(model, silence, vad_filter_params, closed);
    EXPECT_EQ(spans, std::unexpected(AsrError::cancelled()));
    EXPECT_EQ(closed.count(), 0U);
}

// A kept detector serves its gate's owner for as long as it lives: once that
// gate closes, the next run is refused without loading or counting anything.
TEST(SileroVad, AKeptDetectorStopsOnceItsGateCloses) {
    auto gate = std::make_shared<SpeechShutdown>();
    SileroDetector detector(model, vad_filter_params, gate);
    const std::vector<float> silence(vad_rate, 0.0F);
    ASSERT_TRUE(detector.detect(silence).has_value());
    gate->begin();
    EXPECT_EQ(detector.detect(silence), std::unexpected(AsrError::cancelled()));
    EXPECT_EQ(gate->count(), 0U);
    EXPECT_EQ(detector.loads(), 1U);
}

NORV_TEST_CHILD_MODE(vad_load) {
    SpeechShutdown gate;
    const std::vector<float> silence(vad_rate, 0.0F);
    auto spans = silero_vad_run(arguments.at(0), silence, vad_filter_params, gate);
    return spans ? 0 : 3;
}

// The library does not catch onnxruntime's exception on a corrupt model: the
// load takes its whole process down. This pins that down, so any loader of
// downloaded models must keep the first load out of the program's process.
TEST(SileroVad, ADamagedModelAbortsTheProcessThatLoadsIt) {
    brund::test::TempDir dir;
    std::mt19937 random(7);
    std::string bytes(4096, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    brund::test::write_file(dir / "silero_vad.onnx", bytes);

    brund::SpawnOptions options;
    options.error_output = brund::Stdio::null();
    auto child = brund::test::start_child("vad_load", {(dir / "silero_vad.onnx").string()}, options);
    ASSERT_TRUE(child.has_value());
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    // The load never comes back, neither with spans nor with an error: the
    // process aborts (under the sanitizers' default options the abort shows
    // as their exit code instead of the signal).
    EXPECT_FALSE(status->success()) << status->text();
    EXPECT_NE(*status, brund::ExitStatus::exited_with(3)) << "the load returned an error";
}

TEST(SherpaOnnx, IsTheReleaseOurDeclarationsMatch) {
    EXPECT_STREQ(SherpaOnnxGetVersionStr(), "1.13.8");
}

}  // namespace
}  // namespace norv

namespace norv {
namespace {

class SileroVadFilter : public ::testing::Test {
protected:
    void SetUp() override { runtime = brund::test::start_runtime(1, 2); }
    std::unique_ptr<brund::Runtime> runtime;
    brund::test::EnvLog log;
};

TEST_F(SileroVadFilter, FindsSpeechWithTheFilterPadding) {
    brund::test::TempDir dir;
    std::vector<PlacedPart> placed;
    auto samples = std::make_shared<const std::vector<float>>(
        vad_track({speak(dir, "good morning everybody")}, {500}, 4000, placed));
    auto vad = std::make_shared<SileroVad>(model, log.env, std::make_shared<SpeechShutdown>());
    const auto spans = runtime->block_on(vad->vad_detect(samples));
    ASSERT_EQ(spans.size(), 1u);
    // Speech within the first 800 ms starts the span at 0.
    EXPECT_EQ(spans[0].start_ms, 0);
    EXPECT_NEAR(spans[0].end_ms, placed[0].end_ms + 200, 300);
    EXPECT_EQ(log.size(), 0u);
}

// A run's filter serves both tracks with one load.
TEST_F(SileroVadFilter, BothTracksOfARunShareOneLoadOfTheModel) {
    brund::test::TempDir dir;
    std::vector<PlacedPart> placed;
    auto mic = std::make_shared<const std::vector<float>>(
        vad_track({speak(dir, "good morning everybody")}, {2500}, 7000, placed));
    auto system = std::make_shared<const std::vector<float>>(
        vad_track({speak(dir, "the meeting starts now")}, {1200}, 6000, placed));
    SpeechShutdown gate;
    auto vad = std::make_shared<SileroVad>(model, log.env, std::make_shared<SpeechShutdown>());
    for (const Samples& samples : {mic, system, mic}) {
        const auto fresh = silero_vad_run(model, *samples, vad_filter_params, gate);
        ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
        EXPECT_EQ(runtime->block_on(vad->vad_detect(samples)), *fresh);
    }
    EXPECT_EQ(vad->model_loads(), 1U);
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(SileroVadFilter, ADetectorThatCannotRunMeansNoFiltering) {
    brund::test::TempDir dir;
    auto missing =
        std::make_shared<SileroVad>(dir / "silero_vad.onnx", log.env, std::make_shared<SpeechShutdown>());
    auto samples = std::make_shared<const std::vector<float>>(16000, 0.1f);
    EXPECT_TRUE(runtime->block_on(missing->vad_detect(samples)).empty());
    EXPECT_EQ(log.count("VAD filter unavailable: The model “Silero VAD” is not downloaded yet."), 1);

    // No samples: nothing is run, nothing logged.
    log.clear();
    auto empty = std::make_shared<const std::vector<float>>();
    EXPECT_TRUE(runtime->block_on(missing->vad_detect(empty)).empty());
    EXPECT_EQ(log.size(), 0u);
}

}  // namespace
}  // namespace norv

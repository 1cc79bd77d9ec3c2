// One dictation end to end on the real engine: the microphone hears espeak-ng
// speech, the recorder writes the track, the spoken test model transcribes it
// after the release, and the words are typed and kept in the history.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "dictation_fakes.h"
#include "norv-asr/engine_cache.h"
#include "norv-asr/model_check.h"
#include "norv-asr/parakeet.h"
#include "spoken_sentences.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

const fs::path spoken_model = NORV_TEST_SPOKEN_MODEL_DIR;
const fs::path silero_model = NORV_TEST_SILERO_VAD_MODEL;
constexpr const char* unheard_voice = "en-us-nyc+f5";

// Plays the track in 10 ms buffers a few times faster than real time, then
// silence; `played` is set once the track is through.
class SpeechStream : public CaptureStream {
public:
    // Both arguments are shared so that a stream opened anew can read the same samples and report
    // to the same flag. The read position belongs to the stream itself, so each new stream starts
    // the track from sample 0.
    SpeechStream(std::shared_ptr<const std::vector<float>> samples, std::shared_ptr<std::atomic<bool>> played)
        : samples_(std::move(samples)), played_(std::move(played)) {}

    AudioResult<ReopenReason> read(const CaptureCallback& callback) override {
        // A buffer holds 160 samples, 10 ms at 16 kHz, and is handed out after a sleep of at least
        // 2 ms, so the track runs at no more than five times real time. A track of 3 s takes 300
        // reads and at least 600 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::vector<float> buffer(160, 0.0F);
        // The buffer starts as zeros, so a short tail is padded with silence and later reads are
        // all silence. With 1000 samples, six reads are full and the seventh carries 40 samples
        // and 120 zeros.
        for (std::size_t i = 0; i < buffer.size() && at_ < samples_->size(); ++i)
            buffer[i] = (*samples_)[at_++];
        if (at_ >= samples_->size()) played_->store(true);
        CaptureBuffer out;
        out.samples = buffer;
        out.rate = 16000;
        out.channels = 1;
        callback(out);
        return ReopenReason{};
    }
    std::string description() const override { return "spoken words"; }

private:
    std::shared_ptr<const std::vector<float>> samples_;
    std::shared_ptr<std::atomic<bool>> played_;
    std::size_t at_ = 0;
};

// The engine is taken by value so that the coroutine frame owns a reference of its own. A
// reference parameter could dangle if the task ran after its caller had returned.
AsrTask<std::shared_ptr<TranscriptionEngine>> ready_engine(std::shared_ptr<TranscriptionEngine> engine) {
    co_return engine;
}

class SpokenDictationTest : public test::DictationFixture {};

TEST_F(SpokenDictationTest, SpokenWordsAreTranscribedTypedAndKept) {
    ModelLoadCheck check(brund::Env::for_test(), NORV_TEST_MODEL_CHECK_PROGRAM);
    auto config = parakeet_recognizer_config(spoken_model, silero_model, 2, brund::Env::for_test(), check,
                                             std::make_shared<SpeechShutdown>());
    ASSERT_TRUE(config.has_value()) << config.error().message();
    std::shared_ptr<TranscriptionEngine> engine = std::make_shared<ParakeetTranscriber>(*config);

    const std::string sentence = "please check the numbers in the table again";
    const test::SpokenTrack track = test::spoken_sentences(app.dir, {sentence}, unheard_voice);
    auto samples = std::make_shared<const std::vector<float>>(track.samples);
    auto played = std::make_shared<std::atomic<bool>>(false);

    change_settings([](AppSettings& s) { s.keep_dictation_history = true; });
    // The lambdas capture the shared pointers by value, since they are called after this statement
    // and may open the microphone more than once.
    backends.microphone = [samples, played](const AppSettings&) -> CaptureOpener {
        return [samples, played] {
            return AudioResult<std::unique_ptr<CaptureStream>>(
                std::make_unique<SpeechStream>(samples, played));
        };
    };
    // The source ignores the progress callback and hands over the engine built above, so the real
    // pipeline runs without choosing or fetching a model of its own.
    backends.transcribe = [engine](std::shared_ptr<AppState> state, TrackTranscriptionRequest request) {
        EngineSource source = [engine](Progress) { return ready_engine(engine); };
        return pipeline_transcribe_samples(std::move(source), request.language, request.track,
                                           request.progress, state->speech_shutdown());
    };
    install();

    ASSERT_EQ(try_start_dictation(app.state, false), DictationStart::Started);
    // The steady clock keeps the 30 s limit independent of changes to the system time. The loop
    // also ends on the deadline, so the flag is asserted afterwards.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!played->load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(played->load());
    // Capture stops only after the track was read to its end; an earlier stop would cut off words
    // and count as recognition errors.
    stop_dictation_capture(*app.state);
    wait_idle(std::chrono::seconds(120));

    EXPECT_EQ(status().phase, DictationPhase::Inserted);
    ASSERT_EQ(injector->typed.size(), 1U);
    const std::string typed = injector->typed[0].text;
    // The text is scored against the spoken words instead of compared exactly, because a real
    // model may mishear. One wrong word among the eight of this sentence is an error rate of
    // 0.125, printed as 12.5 %.
    const test::WordScore score = test::score_words(track.words, test::text_words(typed));
    std::printf("typed \"%s\", word error rate %.1f %%\n", typed.c_str(), 100 * score.error_rate());
    EXPECT_LE(score.error_rate(), test::word_error_bound) << typed;

    // The history is compared with what was typed, not with the sentence, so a misheard word
    // within the bound does not fail these checks.
    ASSERT_EQ(status().history.size(), 1U);
    EXPECT_EQ(status().history[0].text, typed);
    EXPECT_EQ(last_dictation_text(*app.state), typed);
}

}  // namespace
}  // namespace norv

// A two-track meeting through the whole transcription step on the real engine
// and the spoken test model: the user on the microphone, another person on
// the sound output whose voice also leaks from the loudspeakers into the
// microphone. Each side's transcript holds that side's words, and the leak is
// nobody's words on the user's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/echo_cancel.h"
#include "norv-asr/engine_cache.h"
#include "norv-asr/meeting_transcription.h"
#include "norv-asr/model_check.h"
#include "norv-asr/parakeet.h"
#include "spoken_sentences.h"
#include "test_models.h"

namespace norv {
namespace {

using test::silero_model;
using test::spoken_model;

// Voices the training never heard.
constexpr const char* user_voice = "en-us-nyc+f5";
constexpr const char* other_voice = "en-gb-x-gbclan+m6";

constexpr std::size_t echo_delay = 40 * 16;  // samples
constexpr float echo_gain = 0.3F;

std::vector<EngineWord> words_of(const TranscriptionOutput& out, const std::string& label) {
    std::vector<EngineWord> words;
    for (const auto& segment : out.segments) {
        if (segment.speaker_label != label || !segment.words) continue;
        for (const auto& word : *segment.words) words.push_back({word.text, word.start_ms, word.end_ms, {}});
    }
    return words;
}

std::string joined(const std::vector<EngineWord>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word.text;
    }
    return text;
}

TEST(SpokenMeeting, EachSideKeepsItsWordsAndTheLoudspeakerLeakIsNobodys) {
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    ModelLoadCheck check(brund::Env::for_test(), NORV_TEST_MODEL_CHECK_PROGRAM);
    auto engine = parakeet_recognizer_config(spoken_model, silero_model, 2, log.env, check,
                                             std::make_shared<SpeechShutdown>());
    ASSERT_TRUE(engine.has_value()) << engine.error().message();

    const test::SpokenTrack mine =
        test::spoken_sentences(dir, {"please check the numbers in the table again"}, user_voice);
    test::SpokenTrack theirs =
        test::spoken_sentences(dir, {"we should hire two more engineers this year"}, other_voice);
    // The other person answers once the user is done.
    const std::size_t answer_at = mine.samples.size();
    const std::size_t length = answer_at + theirs.samples.size() + echo_delay;
    std::vector<float> system(length, 0.0F);
    std::copy(theirs.samples.begin(), theirs.samples.end(),
              system.begin() + static_cast<std::ptrdiff_t>(answer_at));
    for (auto& word : theirs.words) word.start_ms += static_cast<std::int64_t>(answer_at / 16);
    std::vector<float> mic(length, 0.0F);
    std::copy(mine.samples.begin(), mine.samples.end(), mic.begin());
    for (std::size_t i = 0; i + echo_delay < length; ++i) mic[i + echo_delay] += echo_gain * system[i];

    // The caller of the step removes the echo it can before the step runs.
    auto cancelled = echo_cancel_tracks(mic, system, 0, 0.4F, 750);
    ASSERT_TRUE(cancelled.has_value());
    mic = std::move(*cancelled);

    auto runtime = brund::test::start_runtime(2, 2);
    SpeechShutdown gate;
    PipelineSetup setup{nullptr, nullptr, std::make_shared<ParakeetTranscriber>(*engine), true, true, {}};
    const auto out = runtime->block_on(transcribe_and_diarize(
        std::nullopt, setup, std::make_shared<std::vector<float>>(std::move(mic)),
        std::make_shared<std::vector<float>>(std::move(system)), 3, {}, 0, PhaseSink(), gate));
    ASSERT_TRUE(out) << out.error().message();

    const auto me = words_of(*out, "me");
    const auto others = words_of(*out, "others");
    const auto mine_score = test::score_words(mine.words, me);
    const auto theirs_score = test::score_words(theirs.words, others);
    std::printf("word error rate: user %.1f %% (%s), other side %.1f %% (%s)\n",
                100 * mine_score.error_rate(), joined(me).c_str(), 100 * theirs_score.error_rate(),
                joined(others).c_str());
    EXPECT_LE(mine_score.error_rate(), test::word_error_bound) << joined(me);
    EXPECT_LE(theirs_score.error_rate(), test::word_error_bound) << joined(others);
    // Nothing the user's side holds lies in the time of the other's answer.
    for (const auto& word : me) {
        EXPECT_LT(word.start_ms, theirs.words.front().start_ms)
            << "\"" << word.text << "\" on the user's side";
    }
}

}  // namespace
}  // namespace norv

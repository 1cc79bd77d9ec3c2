// The Parakeet engine, the real recognizer library and a small transducer
// trained on espeak-ng speech of a closed vocabulary (tools/test-model): the
// connected sentences of a voice the training never heard come out right and
// where they were spoken.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/model_check.h"
#include "norv-asr/parakeet.h"
#include "spoken_sentences.h"
#include "test_models.h"

namespace norv {
namespace {

using test::silero_model;
using test::spoken_model;

// A voice, a variant and a speed the training never used.
constexpr const char* unheard_voice = "en-us-nyc+f5";
constexpr std::int64_t word_time_bound_ms = 150;
// One live segment of two new sentences: the model hears "after lunch" as
// "let", two of its 17 words; a third fails, and a fault loses most of them.
constexpr double live_word_error_bound = 0.15;

// Two sentences of the training texts, two new ones of its words, and digits.
const std::vector<std::string> sentences = {
    "please check the numbers in the table again", "the team will share the final report on monday",
    "we should hire two more engineers this year", "maria can present the new design after lunch",
    "call me at five one zero eight three six",
};

std::string joined_words(const std::vector<EngineWord>& words) {
    std::string text;
    for (const EngineWord& word : words) text += (text.empty() ? "" : " ") + word.text;
    return text;
}

// Scores the transcript of `track`, prints the rates and checks the bounds.
void expect_heard(const test::SpokenTrack& track, const std::vector<EngineSegment>& segments,
                  double word_error_bound = test::word_error_bound) {
    const std::vector<EngineWord> heard = test::transcript_words(segments);
    const test::WordScore score = test::score_words(track.words, heard);
    std::int64_t worst_ms = 0;
    for (const auto& [s, h] : score.matched) {
        const test::PlacedWord& word = track.words[s];
        if (word.spread_ms == 0) worst_ms = std::max(worst_ms, std::abs(heard[h].start_ms - word.start_ms));
        EXPECT_TRUE(test::on_time(word, heard[h].start_ms, word_time_bound_ms))
            << "\"" << word.text << "\" placed at " << word.start_ms << " ms (+" << word.spread_ms
            << " ms), heard at " << heard[h].start_ms << " ms";
    }
    std::printf("word error rate %.1f %% (%zu of %zu words), worst sentence start %lld ms off: %s\n",
                100 * score.error_rate(), score.errors, score.spoken, static_cast<long long>(worst_ms),
                joined_words(heard).c_str());
    EXPECT_LE(score.error_rate(), word_error_bound);
}

TEST(SpokenModel, AnUnheardVoiceIsTranscribedWordForWordAndOnTime) {
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    ModelLoadCheck check(brund::Env::for_test(), NORV_TEST_MODEL_CHECK_PROGRAM);
    const auto engine = parakeet_recognizer_config(spoken_model, silero_model, 2, log.env, check,
                                                   std::make_shared<SpeechShutdown>());
    ASSERT_TRUE(engine.has_value()) << engine.error().message();

    // Sentences apart are decoded as chunks of one batch, of unequal lengths.
    const test::SpokenTrack track = test::spoken_sentences(dir, sentences, unheard_voice);
    const auto segments = parakeet_transcribe(*engine, track.samples, [](float) {});
    ASSERT_TRUE(segments.has_value()) << segments.error().message();
    EXPECT_EQ(log.size(), 0U);  // the real detector planned the chunks
    EXPECT_GE(segments->size(), sentences.size());
    expect_heard(track, *segments);
}

TEST(SpokenModel, ALiveSegmentIsHeardAndDatedByItsStart) {
    // The live path decodes one segment by itself, dated by where it began;
    // its pauses are shorter than the track's.
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    ModelLoadCheck check(brund::Env::for_test(), NORV_TEST_MODEL_CHECK_PROGRAM);
    const auto engine = parakeet_recognizer_config(spoken_model, std::nullopt, 1, log.env, check,
                                                   std::make_shared<SpeechShutdown>());
    ASSERT_TRUE(engine.has_value()) << engine.error().message();
    const test::SpokenTrack track = test::spoken_sentences(dir, {sentences[1], sentences[3]}, unheard_voice,
                                                           {.lead_ms = 400, .sentence_ms = 600});
    const auto live = parakeet_decode_segment(*engine, track.samples, 12.0);
    ASSERT_TRUE(live.has_value()) << live.error().message();

    test::SpokenTrack shifted = track;
    for (test::PlacedWord& word : shifted.words) word.start_ms += 12000;
    expect_heard(shifted, segments_from_tokens(live->tokens, live->text, 0.0), live_word_error_bound);
}

}  // namespace
}  // namespace norv

/*
 * Checks how Parakeet transcription cuts a track into chunks, decodes them and turns tokens into
 * timed segments, with no recognizer model loaded. A fake decoder returns prepared results and
 * keeps the chunk lengths it was given, so a test can compare the output and the calls. Without a
 * working detector the chunks are planned by energy, so bursts of noise in silence decide where
 * they fall. The fake and the progress recorder hand out callbacks that point back at them, so
 * both must outlive their use.
 */
#include "norv-asr/parakeet.h"

#include <gtest/gtest.h>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "test_models.h"

namespace norv {
namespace {

using test::rate;

// A stand-in for the recognizer: records the chunks of every call and
// answers each chunk with the next prepared result (an empty one when none
// is left).
struct FakeRecognizer {
    std::vector<std::vector<std::size_t>> calls;  // chunk lengths per call
    std::vector<RawResult> results;
    // While this is set, the decoder returns it before recording anything, so a failed call leaves
    // no entry in calls.
    std::optional<AsrError> failure;

    // The returned function captures this, so the fake must stay alive and in place for as long as
    // an engine holds its decoder.
    ChunkDecoder decoder() {
        return [this](std::span<const std::span<const float>> chunks)
                   -> std::expected<std::vector<RawResult>, AsrError> {
            if (failure) {
                return std::unexpected(*failure);
            }
            std::vector<std::size_t> lengths;
            std::vector<RawResult> answers;
            for (const auto& chunk : chunks) {
                lengths.push_back(chunk.size());
                // count() covers earlier calls and answers.size() covers this one. After a first
                // call of four chunks, the first chunk of the second call gets 0 + 4, which is
                // results[4].
                const std::size_t next = answers.size() + count();
                answers.push_back(next < results.size() ? results[next] : RawResult{});
            }
            // Recorded only after the loop: if this call were already in calls, count() would
            // include its chunks and the index above would skip results.
            calls.push_back(std::move(lengths));
            return answers;
        };
    }
    std::size_t count() const {
        std::size_t n = 0;
        for (const auto& call : calls) n += call.size();
        return n;
    }
};

struct ParakeetProgress {
    std::vector<float> values;
    std::function<void(float)> callback() {
        return [this](float value) { values.push_back(value); };
    }
};

// Loud stretches of `seconds` each, at the given starts, in silence.
std::vector<float> bursts(double total, std::initializer_list<std::pair<double, double>> stretches) {
    // Both ends of a stretch are cut to whole samples, and the index is not checked against the
    // size, so a stretch has to end within total.
    std::vector<float> samples(static_cast<std::size_t>(total * rate), 0.0F);
    // A fixed start value gives the same noise on each run, so the chunk borders do not vary
    // between runs.
    std::uint32_t state = 9;
    for (const auto& [start, length] : stretches) {
        for (std::size_t i = static_cast<std::size_t>(start * rate);
             i < static_cast<std::size_t>((start + length) * rate); ++i) {
            // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
            state = state * 1664525U + 1013904223U;
            // The shift leaves 24 bits, so the quotient lies in [0, 1) and the sample in [-0.25,
            // 0.25).
            samples[i] = 0.5F * (static_cast<float>(state >> 8) / 16777216.0F - 0.5F);
        }
    }
    return samples;
}

// The two lists are stored as given and may differ in length; one test passes three texts with two
// starts to see what happens to the third.
RawResult tokens(std::vector<std::string> texts, std::vector<float> starts, std::string text = "x") {
    RawResult result;
    result.text = std::move(text);
    result.tokens = std::move(texts);
    result.timestamps = std::move(starts);
    return result;
}

TEST(ParakeetTranscribe, ATrackUnderOneSecondTouchesNothing) {
    brund::test::EnvLog log;
    FakeRecognizer recognizer;
    brund::test::TempDir dir;
    // A detector that would fail loudly if it were run.
    const ParakeetEngine engine{std::make_shared<SileroDetector>(dir / "missing.onnx", engine_vad_params,
                                                                 std::make_shared<SpeechShutdown>()),
                                recognizer.decoder(), log.env};
    ParakeetProgress progress;
    // The samples are loud, so it is the length and not silence that makes the result empty.
    const auto segments = parakeet_transcribe(engine, std::vector<float>(15999, 0.5F), progress.callback());
    ASSERT_TRUE(segments.has_value());
    EXPECT_TRUE(segments->empty());
    // The start and the end are reported even when no work is done, so a caller's progress still
    // completes.
    EXPECT_EQ(progress.values, (std::vector<float>{0.0F, 1.0F}));
    EXPECT_TRUE(recognizer.calls.empty());
    // A detector that fails leaves a log line, as the fallback test below shows, so an empty log
    // means that this one was not tried.
    EXPECT_EQ(log.size(), 0U);
}

TEST(ParakeetTranscribe, SilenceIsNotDecoded) {
    FakeRecognizer recognizer;
    brund::test::EnvLog log;
    // With no detector the windows are planned by energy, and all-zero samples give no window to
    // decode.
    const ParakeetEngine engine{nullptr, recognizer.decoder(), log.env};
    ParakeetProgress progress;
    const auto segments =
        parakeet_transcribe(engine, std::vector<float>(5 * rate, 0.0F), progress.callback());
    ASSERT_TRUE(segments.has_value());
    EXPECT_TRUE(segments->empty());
    EXPECT_EQ(progress.values, (std::vector<float>{0.0F, 1.0F}));
    EXPECT_TRUE(recognizer.calls.empty());
}

TEST(ParakeetTranscribe, DecodesFourChunksPerCallAndPlacesTokensOnTheTrack) {
    // Five bursts far apart make five chunks.
    const std::vector<float> samples = bursts(30.0, {{1, 1}, {6, 1}, {11, 1}, {16, 1}, {21, 1}});
    FakeRecognizer recognizer;
    recognizer.results = {tokens({"\u2581one"}, {0.1F}), tokens({"\u2581two"}, {0.1F}),
                          tokens({"\u2581three"}, {0.1F}), tokens({"\u2581four"}, {0.1F}),
                          tokens({"\u2581five", "s"}, {0.1F, 0.3F})};
    brund::test::EnvLog log;
    const ParakeetEngine engine{nullptr, recognizer.decoder(), log.env};
    ParakeetProgress progress;
    const auto segments = parakeet_transcribe(engine, samples, progress.callback());
    ASSERT_TRUE(segments.has_value());
    ASSERT_EQ(recognizer.calls.size(), 2U);
    EXPECT_EQ(recognizer.calls[0].size(), 4U);
    EXPECT_EQ(recognizer.calls[1].size(), 1U);
    // Progress is the share of chunks decoded: 0 at the start, 4/5 after the first call, 5/5 after
    // the second, then a closing 1.
    EXPECT_EQ(progress.values, (std::vector<float>{0.0F, 0.8F, 1.0F, 1.0F}));

    ASSERT_EQ(segments->size(), 5U);
    EXPECT_EQ(segments->at(0).text, "one");
    EXPECT_EQ(segments->at(4).text, "fives");
    // Each chunk starts 250 ms of padding plus 100 ms of energy margin before its burst.
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // A token's time in the track is its chunk's start plus its own offset of 100 ms: 1000 -
        // 350 + 100 = 750 for the first burst and 20750 for the fifth.
        EXPECT_EQ(segments->at(i).start_ms, static_cast<std::int64_t>(1000 + 5000 * i - 350 + 100));
    }
    EXPECT_EQ(segments->at(4).end_ms, 21000 - 350 + 380);  // "s" ends 80 ms after its start
    ASSERT_TRUE(segments->at(4).words.has_value());
    EXPECT_EQ(segments->at(4).words->size(), 1U);
}

TEST(ParakeetTranscribe, TextWithoutTokensSpansTheTrack) {
    const std::vector<float> samples = bursts(4.0, {{1, 2}});
    FakeRecognizer recognizer;
    // There is text but no token to date it by, so the trimmed text becomes one segment from 0 to
    // the track's 4000 ms.
    recognizer.results = {tokens({}, {}, "  spoken words ")};
    brund::test::EnvLog log;
    const ParakeetEngine engine{nullptr, recognizer.decoder(), log.env};
    ParakeetProgress progress;
    const auto segments = parakeet_transcribe(engine, samples, progress.callback());
    ASSERT_TRUE(segments.has_value());
    EngineSegment expected;
    expected.start_ms = 0;
    expected.end_ms = 4000;
    expected.text = "spoken words";
    // Whole segments are compared, so the fields not set in expected, such as words, must also
    // have kept their defaults.
    EXPECT_EQ(*segments, std::vector<EngineSegment>{expected});
}

TEST(ParakeetTranscribe, AFailingDetectorFallsBackToEnergyAndLogsOnce) {
    brund::test::TempDir dir;
    const std::vector<float> samples = bursts(4.0, {{1, 2}});
    FakeRecognizer recognizer;
    recognizer.results = {tokens({"\u2581hi"}, {0.0F})};
    brund::test::EnvLog log;
    // The temporary folder is empty, so loading the detector fails. That must cost only a log
    // line, with the burst still found by energy.
    const ParakeetEngine engine{std::make_shared<SileroDetector>(dir / "silero_vad.onnx", engine_vad_params,
                                                                 std::make_shared<SpeechShutdown>()),
                                recognizer.decoder(), log.env};
    ParakeetProgress progress;
    const auto segments = parakeet_transcribe(engine, samples, progress.callback());
    ASSERT_TRUE(segments.has_value());
    EXPECT_EQ(segments->size(), 1U);
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log.events()[0].level, brund::LogLevel::Info);
    EXPECT_TRUE(log.messages()[0].starts_with(
        "Parakeet: VAD unavailable (The model “Silero VAD” is not downloaded yet.)"))
        << log.messages()[0];
    EXPECT_TRUE(log.messages()[0].ends_with("), planning windows by energy"));
}

TEST(ParakeetTranscribe, ADecodeErrorEndsTheTrack) {
    const std::vector<float> samples = bursts(4.0, {{1, 2}});
    FakeRecognizer recognizer;
    recognizer.failure = AsrError::cancelled();
    brund::test::EnvLog log;
    const ParakeetEngine engine{nullptr, recognizer.decoder(), log.env};
    ParakeetProgress progress;
    const auto segments = parakeet_transcribe(engine, samples, progress.callback());
    // The decoder's error comes back unchanged in place of segments, so a caller can tell a
    // cancelled run from other failures.
    ASSERT_FALSE(segments.has_value());
    EXPECT_EQ(segments.error(), AsrError::cancelled());
}

TEST(SegmentsFromTokens, APauseOfMoreThanSixTenthsStartsASegment) {
    const auto token = [](std::string text, double start, double end) {
        return TokenTiming{std::move(text), start, end, 1.0F};
    };
    // The pause is 0.6 s, which must not split. In doubles 1.8 - 1.2 comes out slightly above 0.6,
    // so a plain double comparison with 0.6 would split here.
    const std::vector<TokenTiming> kept = {token("\u2581a", 1.0, 1.2), token("\u2581b", 1.8, 2.0)};
    EXPECT_EQ(segments_from_tokens(kept, "", 10.0).size(), 1U);
    // Pauses of 0.61 s and 1.0 s each start a new group, but the last group holds only the word
    // mark and is dropped.
    const std::vector<TokenTiming> split = {token("\u2581a", 1.0, 1.2), token("\u2581b", 1.81, 2.0),
                                            token("\u2581", 3.0, 3.1)};
    const auto segments = segments_from_tokens(split, "", 10.0);
    ASSERT_EQ(segments.size(), 2U);  // the third group has no text
    EXPECT_EQ(segments[0].text, "a");
    EXPECT_EQ(segments[1].text, "b");
    EXPECT_EQ(segments[1].start_ms, 1810);

    // With no tokens the text is the fallback, and blank text gives no segment at all.
    EXPECT_TRUE(segments_from_tokens({}, "  ", 3.0).empty());
}

TEST(ParakeetDecodeSegment, KeepsTheTextAndShiftsTheTokens) {
    FakeRecognizer recognizer;
    RawResult result = tokens({" hi", " there", "extra"}, {0.0F, 0.5F}, " hi there ");
    recognizer.results = {result};
    brund::test::EnvLog log;
    const ParakeetEngine engine{nullptr, recognizer.decoder(), log.env};
    // The last argument is the segment's start in seconds, which is added to each token time.
    const auto decoded = parakeet_decode_segment(engine, std::vector<float>(rate, 0.1F), 12.0);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->text, " hi there ");
    ASSERT_EQ(decoded->tokens.size(), 2U);  // no timestamp for the third token
    EXPECT_DOUBLE_EQ(decoded->tokens[0].start, 12.0);
    // A token ends where the next one starts, here 12.0 + 0.5. The last token has no successor and
    // gets 80 ms, so it ends at 12.58.
    EXPECT_DOUBLE_EQ(decoded->tokens[0].end, 12.5);
    EXPECT_DOUBLE_EQ(decoded->tokens[1].end, 12.58);
    // The samples reach the decoder as a single chunk of full length, not cut into windows as a
    // track would be.
    EXPECT_EQ(recognizer.calls, (std::vector<std::vector<std::size_t>>{{rate}}));
}

}  // namespace
}  // namespace norv

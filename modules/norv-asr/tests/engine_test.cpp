/*
 * Checks the engine base class, the wrapper that cuts silence before an engine runs, and the
 * helpers for times and join errors. Two fake engines each override one of the two transcribe
 * operations, so a call to the other has to go through the base class. One fake also records the
 * audio and language it gets, which shows what the wrapper handed over. The fixture's runtime
 * drives each task to its end before the results are compared.
 */
#include "norv-asr/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "brund-test/runtime.h"

namespace norv {
namespace {

// Supplies only `transcribe`, like the Parakeet engine: one segment per
// call at a fixed place in whatever it hears, and what it heard.
class SegmentsOnlyEngine : public TranscriptionEngine {
public:
    // Records the call before it reports or fails, so a test can see the call even when it ends in
    // an error. The segment lasts 500 ms from `start_ms`, with its word from 100 to 400 ms inside
    // it, whatever the audio is.
    AsrTask<std::vector<EngineSegment>> transcribe(Samples samples, std::optional<std::string> language,
                                                   Progress progress) override {
        {
            // The inner block ends before the callback, so `progress` does not run with the mutex
            // held.
            std::lock_guard lock(mutex);
            // Keeps the shared pointer, so a test can tell the same buffer from an equal copy.
            heard.push_back(samples);
            languages.push_back(language);
        }
        progress(0.5f);
        if (fail) co_return std::unexpected(AsrError::model_load("Parakeet TDT v3"));
        std::vector<EngineSegment> segments;
        EngineSegment segment;
        segment.start_ms = start_ms;
        segment.end_ms = start_ms + 500;
        segment.text = "hello";
        segment.words = std::vector<EngineWord>{{"hello", start_ms + 100, start_ms + 400, 0.9f}};
        segments.push_back(segment);
        co_return segments;
    }

    std::mutex mutex;
    std::vector<Samples> heard;
    std::vector<std::optional<std::string>> languages;
    // Set these two before a run starts; the mutex does not cover them.
    std::int64_t start_ms = 0;
    bool fail = false;
};

// Supplies only `transcribe_with_progress`, like the Whisper engine.
class TranscriptOnlyEngine : public TranscriptionEngine {
public:
    // Ignores its input and reports no progress. The plain segment list of `transcribe` has no
    // place for the language "de", so only the segments can be compared there.
    AsrTask<EngineTranscript> transcribe_with_progress(Samples, std::optional<std::string>,
                                                       Progress) override {
        EngineTranscript transcript;
        transcript.segments.push_back(
            EngineSegment{0, 700, "guten tag", std::nullopt, std::nullopt, std::nullopt});
        transcript.language = "de";
        co_return transcript;
    }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { runtime = brund::test::start_runtime(1, 2); }

    template <typename T>
    std::expected<T, AsrError> run(AsrTask<T> task) {
        // The calling thread waits here until the task is done. A failure comes back as a value in
        // the `expected`.
        return runtime->block_on(std::move(task));
    }

    std::unique_ptr<brund::Runtime> runtime;
};

Samples share(std::vector<float> samples) {
    return std::make_shared<const std::vector<float>>(std::move(samples));
}

// Silence with full-scale noise over [from, to) seconds.
Samples speech_at(double seconds, std::vector<std::pair<double, double>> spans) {
    // Spans must end within `seconds`, because the writes below are not checked against the size.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
    for (const auto& [from, to] : spans) {
        for (auto i = static_cast<std::size_t>(from * 16000); i < static_cast<std::size_t>(to * 16000); ++i) {
            // The sign flips with each sample, so the level stays at 0.5 through the whole span.
            samples[i] = (i % 2 == 0) ? 0.5f : -0.5f;
        }
    }
    return share(std::move(samples));
}

TEST_F(EngineTest, EachOperationIsDerivedFromTheOther) {
    auto segments_only = std::make_shared<SegmentsOnlyEngine>();
    std::atomic<int> reports = 0;
    Progress progress([&](float) { ++reports; });
    // The fake has only `transcribe`, so the base class builds this transcript from its segments
    // and has no language to add. The requested "de-DE" must still reach the fake.
    const auto full = run(segments_only->transcribe_with_progress(share({}), std::string("de-DE"), progress));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->language, std::nullopt);
    EXPECT_EQ(full->segments.size(), 1u);
    EXPECT_EQ(reports.load(), 1);  // the callback reached the native operation
    EXPECT_EQ(segments_only->languages.at(0), std::optional<std::string>("de-DE"));

    // An error of the native operation must come through the derived one unchanged.
    segments_only->fail = true;
    const auto failed = run(segments_only->transcribe_with_progress(share({}), std::nullopt, Progress()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AsrError::model_load("Parakeet TDT v3"));

    auto transcript_only = std::make_shared<TranscriptOnlyEngine>();
    const auto segments = run(transcript_only->transcribe(share({}), std::nullopt, Progress()));
    ASSERT_TRUE(segments);
    const auto expected = run(transcript_only->transcribe_with_progress(share({}), std::nullopt, Progress()));
    EXPECT_EQ(*segments, expected->segments);
}

TEST_F(EngineTest, SilenceTrimSkipsTheEngineWhenNothingIsSaid) {
    auto inner = std::make_shared<SegmentsOnlyEngine>();
    SilenceTrimEngine trim(inner);
    std::vector<float> reported;
    Progress progress([&](float f) { reported.push_back(f); });
    const auto result =
        run(trim.transcribe_with_progress(share(std::vector<float>(48000, 0.0f)), "en", progress));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->segments.empty());
    EXPECT_EQ(result->language, std::nullopt);
    // The engine that would have reported is skipped, so the wrapper itself must bring the
    // progress to its end, with a single report.
    EXPECT_EQ(reported, std::vector<float>{1.0f});
    EXPECT_TRUE(inner->heard.empty());
}

TEST_F(EngineTest, SilenceTrimHandsOverEmptyAndMostlySpokenAudioUntouched) {
    auto inner = std::make_shared<SegmentsOnlyEngine>();
    // An odd start time that would show at once if the wrapper shifted it.
    inner->start_ms = 1234;
    SilenceTrimEngine trim(inner);
    const Samples empty = share({});
    ASSERT_TRUE(run(trim.transcribe_with_progress(empty, std::nullopt, Progress())));
    std::vector<std::pair<double, double>> words;
    // Ten spans of half a second, one starting each second, leave only short pauses, so the audio
    // must be passed on whole.
    for (int i = 0; i < 10; ++i) words.emplace_back(i, i + 0.5);
    const Samples spoken = speech_at(10, words);
    const auto result = run(trim.transcribe_with_progress(spoken, "en", Progress()));
    ASSERT_TRUE(result);
    ASSERT_EQ(inner->heard.size(), 2u);
    EXPECT_EQ(inner->heard[0], empty);
    EXPECT_EQ(inner->heard[1], spoken);  // the same buffer, not a copy
    EXPECT_EQ(result->segments.at(0).start_ms, 1234);
    EXPECT_EQ(inner->languages[1], std::optional<std::string>("en"));
}

TEST_F(EngineTest, SilenceTrimMapsTimesBackOntoTheTrack) {
    auto inner = std::make_shared<SegmentsOnlyEngine>();
    // Speech at 1–2 s and 6–7 s: kept as 0.9–2.1 s (0.0 s shortened) and
    // 5.9–7.1 s (1.8 s shortened). The inner engine answers at 2.0 s of
    // the shortened audio, 0.2 s into the second range.
    inner->start_ms = 2000;
    SilenceTrimEngine trim(inner);
    const auto result =
        run(trim.transcribe_with_progress(speech_at(10, {{1, 2}, {6, 7}}), std::nullopt, Progress()));
    ASSERT_TRUE(result);
    ASSERT_EQ(inner->heard.size(), 1u);
    // Two ranges of 1.2 s with a pause of 0.6 s between them: 48,000 samples, or 3 s in place of
    // 10 s.
    EXPECT_EQ(inner->heard[0]->size(), 19200u + 9600u + 19200u);
    const auto& segment = result->segments.at(0);
    // The second range starts at 1.8 s in the shortened audio and at 5.9 s on the track, a shift
    // of 4.1 s. So 2000 becomes 6100, the end 2500 becomes 6600, and the word's 2100 to 2400
    // becomes 6200 to 6500.
    EXPECT_EQ(segment.start_ms, 6100);
    EXPECT_EQ(segment.end_ms, 6600);
    EXPECT_EQ(segment.words->at(0).start_ms, 6200);
    EXPECT_EQ(segment.words->at(0).end_ms, 6500);
    EXPECT_EQ(segment.text, "hello");
}

TEST(EngineTimesTest, SecondsBecomeRoundedSaturatedMilliseconds) {
    // Half a millisecond rounds away from zero on both sides. NaN becomes 0, and values too large
    // for the integer take its nearest limit, since a plain cast of either would be undefined.
    const std::pair<double, std::int64_t> cases[] = {
        {0.0025, 3},
        {-0.0025, -3},
        {1.0, 1000},
        {std::nan(""), 0},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [seconds, ms] : cases) EXPECT_EQ(seconds_to_ms(seconds), ms) << seconds;
}

TEST(EngineTimesTest, RebaseUsesTheLastSpanStartedAndClampsIntoIt) {
    // Each span holds its start on the track, its start in the cut audio and its length, in
    // seconds. In the cut audio the first covers 0 to 2.0 and the second 2.6 to 3.6, with a pause
    // between.
    const std::vector<KeptSpan> spans = {{10.0, 0.0, 2.0}, {20.0, 2.6, 1.0}};
    auto at = [](std::int64_t start, std::int64_t end) {
        return EngineSegment{start, end, "x", 0.5f, std::nullopt, 3};
    };
    const std::vector<EngineSegment> input = {at(500, 1500), at(2300, 2700), at(2600, 4000)};
    const auto rebased = transcript_times_rebase(input, spans);
    // In the pause (2.3 s) the first span clamps at its end; past the
    // second span's end the offset is clamped to its length.
    EXPECT_EQ(rebased[0].start_ms, 10500);
    EXPECT_EQ(rebased[0].end_ms, 11500);
    // Start and end are mapped apart. 2300 belongs to the first span and is held at its end, 10 +
    // 2 s; 2700 lies 0.1 s into the second and becomes 20100.
    EXPECT_EQ(rebased[1].start_ms, 12000);
    EXPECT_EQ(rebased[1].end_ms, 20100);
    EXPECT_EQ(rebased[2].start_ms, 20000);
    // 4000 is 1.4 s after the second span's start, but that span is 1 s long, so the end is 20 + 1
    // s.
    EXPECT_EQ(rebased[2].end_ms, 21000);
    EXPECT_EQ(rebased[2].speaker, std::optional<std::uint64_t>(3));
    // Without spans there is nothing to map, and the segments come back as they were.
    EXPECT_EQ(transcript_times_rebase(input, {}), input);
}

TEST(EngineTimesTest, JoinFailuresBecomeSpeechErrors) {
    // A cancelled job gets a fixed sentence without its task number. A panicked one puts its
    // number and its message into the text.
    const brund::JoinError cancelled{brund::JoinError::Kind::Cancelled, 4, std::nullopt};
    EXPECT_EQ(asr_error_from_join(cancelled).message(), "Transcription was cancelled.");
    const brund::JoinError panicked{brund::JoinError::Kind::Panicked, 9, "boom"};
    EXPECT_EQ(asr_error_from_join(panicked).message(),
              "Internal transcription error: task 9 panicked with message \"boom\"");
}

}  // namespace
}  // namespace norv

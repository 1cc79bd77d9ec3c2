/*
 * Checks the free functions around a speaker diarizer: counting speakers, making one voice per
 * speaker from a track, choosing between a seeded and an unseeded run, and the diarizer that
 * stands in when a model is missing. The choice tests feed a scripted diarizer two prepared
 * results or errors, run the coroutine to its end on a small runtime, then compare the returned
 * result, the run counts, the buffers passed and the log. One further test puts the real diarizer
 * class behind the same choice, with its native work replaced by a counter, to show that both runs
 * share one clustering.
 */
#include "norv-asr/diarization_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"

namespace norv {
namespace {

TEST(CountDistinctSpeakers, CountsEachSpeakerNumberOnce) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // Speaker numbers may have gaps and reach the top of their type: {top, 0, top, 7} holds three
    // speakers. Counting as highest number plus one would give 8 for {0, 7} and wrap to 0 for top.
    const struct {
        std::vector<std::uint64_t> speakers;
        std::size_t count;
    } cases[] = {
        {{}, 0}, {{0}, 1}, {{3, 3, 3}, 1}, {{0, 1, 0, 2}, 3}, {{2, 0, 1}, 3}, {{top, 0, top, 7}, 3},
    };
    for (const auto& c : cases) {
        std::vector<SpeakerTurn> turns;
        for (const std::uint64_t speaker : c.speakers) {
            turns.push_back({0, 1000, speaker});
        }
        EXPECT_EQ(count_distinct_speakers(turns), c.count) << ::testing::PrintToString(c.speakers);
    }
}

TEST(ClusterEmbeddings, OneVoicePerSpeakerWithEnoughSpeechInSpeakerOrder) {
    // Speaker n's clip holds the value n, so the stand-in's voice tells whose clip it got.
    std::vector<float> track(16 * 12000, 0.0F);
    // Speaker 2 talks first, yet the voices must come back ordered by speaker number.
    const std::vector<SpeakerTurn> turns = {
        {0, 2500, 2},     {2500, 3500, 0},                   // 1 s of speaker 0: too little for a voice
        {3500, 5500, 1},  {5500, 6500, 3}, {6500, 7500, 3},  // speaker 3: two turns make 2 s
        {7500, 10000, 4},
    };
    // At 16 samples per millisecond the turn 0-2500 fills samples 0 to 39999.
    for (const SpeakerTurn& turn : turns) {
        std::fill(track.begin() + turn.start_ms * 16, track.begin() + turn.end_ms * 16,
                  static_cast<float>(turn.speaker));
    }
    std::vector<std::size_t> clip_sizes;
    // Returning the clip's first and last sample checks both ends: a clip that ran over into
    // another speaker's turn would give two different values.
    const VoiceEmbedder embed = [&](std::span<const float> clip) -> std::expected<VoiceEmbedding, AsrError> {
        clip_sizes.push_back(clip.size());
        if (clip.front() == 4.0F) {
            return std::unexpected(AsrError::audio("clip too short for a voice embedding"));
        }
        return VoiceEmbedding{clip.front(), clip.back()};
    };
    brund::test::LogCapture log;
    const auto voices = cluster_embeddings(track, turns, embed);
    ASSERT_TRUE(voices.has_value()) << voices.error().message();
    const std::vector<SpeakerEmbedding> expected = {
        {"spk_1", {1.0F, 1.0F}, 1}, {"spk_2", {2.0F, 2.0F}, 2}, {"spk_3", {3.0F, 3.0F}, 3}};
    EXPECT_EQ(*voices, expected);
    // The calls come in the order 1, 2, 3, 4. Speaker 3's two turns of 16000 samples arrive joined
    // as one clip of 32000, speaker 4 is asked for although it fails, and speaker 0 is not asked
    // for at all.
    EXPECT_EQ(clip_sizes, (std::vector<std::size_t>{32000, 40000, 32000, 40000}));
    EXPECT_TRUE(log.contains("diarization: speaker 4 skipped — " +
                             AsrError::audio("clip too short for a voice embedding").message()))
        << log.text();
}

// `speakers` speakers with one turn each; `label` tells results apart.
Diarization with_speakers(std::size_t speakers, const std::string& label) {
    Diarization result;
    // Speaker i talks from i * 1000 for 900 ms, so the number of distinct speakers equals
    // `speakers`; zero gives no turns at all.
    for (std::uint64_t i = 0; i < speakers; ++i) {
        result.turns.push_back(
            {static_cast<std::int64_t>(i) * 1000, static_cast<std::int64_t>(i) * 1000 + 900, i});
    }
    // Added even when there are no turns, so that a seeded and a free result with zero speakers
    // still compare as different.
    result.speakers.push_back({label, {1.0F}, 0});
    return result;
}

// Answers from a script and records what it was asked.
class ScriptedOpsDiarizer final : public SpeakerDiarizer {
public:
    std::expected<Diarization, AsrError> plain = Diarization{};
    std::expected<Diarization, AsrError> seeded = Diarization{};
    int plain_runs = 0;
    int seeded_runs = 0;
    std::size_t seeds_seen = 0;
    // Addresses kept only for comparing; nothing here owns the samples, so they must not be read
    // through these pointers.
    std::vector<const std::vector<float>*> buffers;

    AsrTask<Diarization> diarize(SampleBuffer samples) override {
        ++plain_runs;
        buffers.push_back(samples.get());
        co_return plain;
    }
    AsrTask<Diarization> diarize_seeded(SampleBuffer samples, std::vector<SpeakerSeed> seeds) override {
        ++seeded_runs;
        seeds_seen = seeds.size();
        buffers.push_back(samples.get());
        co_return seeded;
    }
    AsrTask<std::vector<SpeakerEmbedding>> embed_spans(SampleBuffer, std::vector<SpeakerTurn>) override {
        co_return std::vector<SpeakerEmbedding>{};
    }
};

// The seeds share one embedding, because the scripted diarizer looks only at how many arrive.
std::vector<SpeakerSeed> seeds_of(std::size_t n) {
    std::vector<SpeakerSeed> seeds;
    for (std::size_t i = 0; i < n; ++i) {
        seeds.push_back({"seed_" + std::to_string(i), "Person " + std::to_string(i), {1.0F, 0.0F}});
    }
    return seeds;
}

class DiarizeMaybeSeeded : public ::testing::Test {
protected:
    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(1, 1);
    SampleBuffer buffer = std::make_shared<const std::vector<float>>(16000, 0.1F);
};

TEST_F(DiarizeMaybeSeeded, KeepsTheSeededResultUnlessItSplitsIntoTwoSpeakersMore) {
    const AsrError free_failed = AsrError::internal("free run failed");
    const AsrError seeded_failed = AsrError::cancelled();
    // A speaker count, or the run's error.
    using Run = std::expected<std::size_t, AsrError>;
    // A seeded result is dropped once it has at least two speakers more than the free one: 3
    // against 2 stays, 4 against 2 goes, and 1 against 3 stays. Trusted seeds skip the comparison,
    // so 5 against 1 stays with no plain run. A failed seeded run leaves plain_runs at 0, which
    // fixes the order: seeded first, then plain.
    const struct {
        const char* name;
        std::size_t seeds;
        bool trust;
        Run seeded;
        Run free;
        // Which result comes back (true: the seeded one), or the error.
        std::expected<bool, AsrError> chosen;
        int plain_runs;
        int seeded_runs;
        const char* logged;
    } cases[] = {
        {"one more speaker is kept", 1, false, 3, 2, true, 1, 1, nullptr},
        {"two more speakers are discarded", 2, false, 4, 2, false, 1, 1,
         "[info] SeededDiarization: seeding discarded — 4 vs. 2 clusters with 2 seed(s); using free "
         "clustering"},
        {"fewer speakers are kept", 1, false, 1, 3, true, 1, 1, nullptr},
        {"no turns on either side", 1, false, 0, 0, true, 1, 1, nullptr},
        {"trusted seeds skip the free run", 1, true, 5, 1, true, 0, 1, nullptr},
        {"a failed free run fails the call", 1, false, 2, std::unexpected(free_failed),
         std::unexpected(free_failed), 1, 1, nullptr},
        {"a failed seeded run does not fall back", 1, false, std::unexpected(seeded_failed), 2,
         std::unexpected(seeded_failed), 0, 1, nullptr},
        {"no seeds is the plain run", 0, false, 1, 4, false, 1, 0, nullptr},
        {"no seeds is the plain run, trusted or not", 0, true, 1, 4, false, 1, 0, nullptr},
        {"no seeds and a failed plain run", 0, true, 1, std::unexpected(free_failed),
         std::unexpected(free_failed), 1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto diarizer = std::make_shared<ScriptedOpsDiarizer>();
        // Kept apart from the diarizer's own copies for the comparison below; empty when the run
        // is scripted to fail.
        const std::optional<Diarization> seeded =
            c.seeded ? std::optional(with_speakers(*c.seeded, "seeded")) : std::nullopt;
        const std::optional<Diarization> free =
            c.free ? std::optional(with_speakers(*c.free, "free")) : std::nullopt;
        diarizer->seeded =
            seeded ? std::expected<Diarization, AsrError>(*seeded) : std::unexpected(c.seeded.error());
        diarizer->plain =
            free ? std::expected<Diarization, AsrError>(*free) : std::unexpected(c.free.error());

        brund::test::LogCapture log;
        const auto choice =
            runtime->block_on(diarize_maybe_seeded(diarizer, buffer, seeds_of(c.seeds), c.trust));
        if (c.chosen) {
            ASSERT_TRUE(choice.has_value()) << choice.error().message();
            EXPECT_EQ(choice->seeded, *c.chosen);
            // The dereference is sound because a row that names a run as chosen also gives that
            // run a speaker count, not an error.
            EXPECT_EQ(choice->diarization, *c.chosen ? *seeded : *free);
        } else {
            EXPECT_EQ(choice, std::unexpected(c.chosen.error()));
        }
        EXPECT_EQ(diarizer->plain_runs, c.plain_runs);
        EXPECT_EQ(diarizer->seeded_runs, c.seeded_runs);
        // Without seeds the seeded run must not happen, so there is no seed count to compare.
        if (c.seeded_runs > 0) {
            EXPECT_EQ(diarizer->seeds_seen, c.seeds);
        }
        for (const auto* seen : diarizer->buffers) {
            // Identity matters, not equal contents: SherpaDiarizer remembers its last result by
            // buffer, and a copy would make it cluster again.
            EXPECT_EQ(seen, buffer.get()) << "every run sees the caller's buffer";
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("SeededDiarization")) << log.text();
        }
    }
}

TEST_F(DiarizeMaybeSeeded, TheRealDiarizerClustersOnceForTheSeededRunAndItsCheck) {
    int native_runs = 0;
    // Model paths that do not exist: every voice embedding fails, so the
    // seeded run keeps the plain speakers and computes no voices.
    auto diarizer = std::make_shared<SherpaDiarizer>(
        std::make_shared<DiarizerState>(),
        [&native_runs](const DiarizerState&, std::span<const float>) -> std::expected<Diarization, AsrError> {
            ++native_runs;
            // Two speakers in the plain result; the seeded run keeps both, so 2 against 2 passes
            // the check.
            return Diarization{{{0, 500, 0}, {600, 900, 1}}, {}};
        });
    const auto choice = runtime->block_on(diarize_maybe_seeded(diarizer, buffer, seeds_of(1), false));
    ASSERT_TRUE(choice.has_value()) << choice.error().message();
    EXPECT_TRUE(choice->seeded);
    EXPECT_EQ(count_distinct_speakers(choice->diarization.turns), 2U);
    // The seeded run starts from the plain diarization, and the check then asks for the same
    // buffer and gets the remembered one.
    EXPECT_EQ(native_runs, 1);
}

TEST(UnavailableDiarizer, EveryOperationFailsWithTheReasonAsItIsShown) {
    const auto runtime = brund::test::start_runtime(1, 1);
    brund::test::LogCapture log;
    const std::shared_ptr<SpeakerDiarizer> diarizer =
        unavailable_diarizer(AsrError::model_missing("3D-Speaker ERes2Net"));
    const std::string reason = AsrError::model_missing("3D-Speaker ERes2Net").message();
    EXPECT_TRUE(log.contains("diarization unavailable, continuing without: " + reason)) << log.text();

    const SampleBuffer buffer = std::make_shared<const std::vector<float>>(16000, 0.1F);
    // The new error carries the finished message of the first one, and its own message is that
    // text with nothing added.
    const auto expected = std::unexpected(AsrError::unavailable(reason));
    EXPECT_EQ(runtime->block_on(diarizer->diarize(buffer)), expected);
    EXPECT_EQ(runtime->block_on(diarizer->diarize_seeded(buffer, seeds_of(2))), expected);
    EXPECT_EQ(runtime->block_on(diarizer->embed_spans(buffer, {{0, 1000, 0}})), expected);
    // Seeds are given, so the failure comes from the seeded run and passes through the choice
    // unchanged.
    const auto chosen = runtime->block_on(diarize_maybe_seeded(diarizer, buffer, seeds_of(1), false));
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error().message(), reason);
}

}  // namespace
}  // namespace norv

/*
 * Checks how a live voice embedding gets a name, first against known voices and then against
 * running clusters. Most inputs are two-dimensional unit vectors measured against (1, 0), so their
 * first coordinate is the cosine similarity under test. The tracker cases give known voices,
 * clusters as centroid and count, and a joining threshold; each assignment may change the
 * clusters, so the order of calls matters.
 */
#include "norv-asr/live_speakers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norv {
namespace {

// A unit vector at `cosine` to (1, 0).
VoiceEmbedding embedding_at_cosine(float cosine) {
    // Cosine must lie in [-1, 1], or the square root is NaN. For 0.6 the result is (0.6, 0.8).
    return {cosine, std::sqrt(1.0F - cosine * cosine)};
}

// A unit vector at `cosine` to (1, 0), on the other side of it.
VoiceEmbedding at_cosine_below(float cosine) {
    return {cosine, -std::sqrt(1.0F - cosine * cosine)};
}

TEST(BestKnownVoice, MatchesOnlyAClearLeaderAboveTheMinimum) {
    struct Case {
        const char* what;
        std::vector<KnownVoice> known;
        std::optional<std::string> expected;
    };
    // With minimum 0.5 and lead 0.05, 0.62 against 0.60 names nobody, while 0.9 against 0.6 names
    // Bo. The three-element voice must not count even as a runner-up.
    const Case cases[] = {
        {"exactly the minimum", {{"Ada", embedding_at_cosine(0.5F)}}, "Ada"},
        {"below the minimum", {{"Ada", embedding_at_cosine(0.49F)}}, std::nullopt},
        {"a lead of 0.02 is too little",
         {{"Ada", embedding_at_cosine(0.62F)}, {"Bo", embedding_at_cosine(0.60F)}},
         std::nullopt},
        {"a clear lead", {{"Ada", embedding_at_cosine(0.6F)}, {"Bo", embedding_at_cosine(0.9F)}}, "Bo"},
        {"another length never competes", {{"Ada", embedding_at_cosine(0.9F)}, {"Bo", {1, 0, 0}}}, "Ada"},
        {"nobody known", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto match = best_known_voice(VoiceEmbedding{1, 0}, c.known, 0.5F, 0.05F);
        EXPECT_EQ(match ? std::optional(match->first) : std::nullopt, c.expected) << c.what;
    }
}

TEST(AssignLiveSpeaker, AKnownVoiceIsNamedAndLeavesTheClustersAlone) {
    // The voice scores about 0.87 against the cluster at (0, 1), well over 0.45, so only trying
    // known voices first keeps the count at 3.
    LiveSpeakerTracker tracker{{{"Ada", {1, 0}}}, {{{0, 1}, 3}}, 0.45F};
    EXPECT_EQ(assign_live_speaker(tracker, embedding_at_cosine(0.5F)), "Ada");
    ASSERT_EQ(tracker.clusters.size(), 1U);
    EXPECT_EQ(tracker.clusters[0].count, 3U);
    EXPECT_EQ(tracker.clusters[0].centroid, (VoiceEmbedding{0, 1}));
}

TEST(AssignLiveSpeaker, AnUnclearKnownMatchGoesOnToTheClusters) {
    LiveSpeakerTracker tracker{
        {{"Ada", embedding_at_cosine(0.62F)}, {"Bo", embedding_at_cosine(0.60F)}}, {}, 0.45F};
    EXPECT_EQ(assign_live_speaker(tracker, VoiceEmbedding{1, 0}), "Speaker 1");
    EXPECT_EQ(tracker.clusters.size(), 1U);
}

TEST(AssignLiveSpeaker, JoinsAClusterFromTheThresholdOnAndOpensOneBelow) {
    struct Case {
        float cosine;
        std::string label;
        std::size_t clusters;
    };
    // The threshold is inclusive: 0.45 joins, 0.44 opens a second cluster. Labels are the
    // cluster's index plus one.
    for (const Case& c : {Case{0.45F, "Speaker 1", 1}, Case{0.44F, "Speaker 2", 2}}) {
        LiveSpeakerTracker tracker;
        EXPECT_EQ(assign_live_speaker(tracker, VoiceEmbedding{1, 0}), "Speaker 1");
        ASSERT_EQ(tracker.clusters.size(), 1U);
        EXPECT_EQ(tracker.clusters[0].count, 1U);
        EXPECT_EQ(assign_live_speaker(tracker, embedding_at_cosine(c.cosine)), c.label) << c.cosine;
        EXPECT_EQ(tracker.clusters.size(), c.clusters) << c.cosine;
    }
}

TEST(AssignLiveSpeaker, TheCentroidIsTheMeanOfEverythingMerged) {
    LiveSpeakerTracker tracker;
    // The x mean is (1 + 0.8 + 0.8) / 3, and 0.6 and -0.6 cancel in y. The centroid is not scaled
    // back to unit length.
    const VoiceEmbedding voices[] = {{1, 0}, {0.8F, 0.6F}, {0.8F, -0.6F}};
    for (const VoiceEmbedding& voice : voices) {
        EXPECT_EQ(assign_live_speaker(tracker, voice), "Speaker 1");
    }
    ASSERT_EQ(tracker.clusters.size(), 1U);
    EXPECT_EQ(tracker.clusters[0].count, 3U);
    EXPECT_NEAR(tracker.clusters[0].centroid[0], 2.6 / 3, 1e-6);
    EXPECT_NEAR(tracker.clusters[0].centroid[1], 0.0, 1e-6);
}

TEST(AssignLiveSpeaker, OfEquallySimilarClustersTheLaterOneTakesTheVoice) {
    // Both centroids have cosine 0.8 to (1, 0), so only the tie rule decides.
    LiveSpeakerTracker tracker{{}, {{embedding_at_cosine(0.8F), 1}, {at_cosine_below(0.8F), 1}}, 0.45F};
    EXPECT_EQ(assign_live_speaker(tracker, VoiceEmbedding{1, 0}), "Speaker 2");
    EXPECT_EQ(tracker.clusters[0].count, 1U);
    EXPECT_EQ(tracker.clusters[1].count, 2U);
}

TEST(AssignLiveSpeaker, AClusterOfAnotherLengthScoresNothing) {
    // The mismatched cluster still occupies the first place, so the new one is number 2.
    LiveSpeakerTracker tracker{{}, {{{1, 0, 0}, 4}}, 0.45F};
    EXPECT_EQ(assign_live_speaker(tracker, VoiceEmbedding{1, 0}), "Speaker 2");
    EXPECT_EQ(tracker.clusters[0].count, 4U);
}

}  // namespace
}  // namespace norv

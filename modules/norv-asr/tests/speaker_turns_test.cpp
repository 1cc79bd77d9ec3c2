/*
 * Checks the steps that turn raw diarization output, meaning turns with speaker numbers and a
 * voice vector per speaker, into final numbered speakers. The first tests take the vector
 * arithmetic and the cutting of audio clips by themselves. Later ones build a Diarization, run it
 * through refine_speaker_turns or merge_clusters and compare its rendering, "start-end:speaker"
 * for a turn and "label=number" for a voice. A label keeps the number a speaker was made with
 * while the number itself may change, so the rendering shows who became whom. The last tests feed
 * the renumbering and voice-adoption steps directly.
 */
#include "norv-asr/speaker_turns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-test/log_capture.h"
#include "diarization_text.h"

namespace norv {
namespace {

using test::render;

// A unit vector at `cosine` to (1, 0).
VoiceEmbedding at_cosine(float cosine) {
    // The dot product with (1, 0) is simply the first component, so 0.6 gives (0.6, 0.8). The
    // argument must lie within [-1, 1], or the root is not a number.
    return {cosine, std::sqrt(1.0F - cosine * cosine)};
}

SpeakerEmbedding entry(std::uint64_t speaker, VoiceEmbedding embedding) {
    // The label is fixed here from the starting number. RenumberClusters reads that number back
    // with substr(4), so the prefix must stay four characters long.
    return {"spk_" + std::to_string(speaker), std::move(embedding), speaker};
}

TEST(CosineSimilarity, OfTheCasesThatHaveNoAngleIsZero) {
    struct Case {
        const char* what;
        VoiceEmbedding a;
        VoiceEmbedding b;
        float expected;
    };
    // The last three rows have no defined angle. Comparing only the common part of (1, 2, 3) and
    // (1, 2) would give 1, and a zero norm would mean dividing by zero; the expected answer is 0
    // for each of them.
    const Case cases[] = {
        {"itself", {1, 2, 3}, {1, 2, 3}, 1.0F},    {"negation", {1, 2, 3}, {-1, -2, -3}, -1.0F},
        {"orthogonal", {1, 0}, {0, 5}, 0.0F},      {"scaled", {1, 2}, {10, 20}, 1.0F},
        {"other length", {1, 2, 3}, {1, 2}, 0.0F}, {"both empty", {}, {}, 0.0F},
        {"all zero", {0, 0, 0}, {1, 2, 3}, 0.0F},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(cosine_similarity(c.a, c.b), c.expected, 1e-6) << c.what;
    }
}

TEST(BlendEmbeddings, WeighsTheNewVoiceByTheClampedWeight) {
    const VoiceEmbedding stored = {1, 1};
    const VoiceEmbedding fresh = {3, -1};
    struct Case {
        float weight;
        VoiceEmbedding expected;
    };
    // Weights outside [0, 1] act like the nearer bound. At 0.25 the result is 0.75 * (1, 1) + 0.25
    // * (3, -1) = (1.5, 0.5), which floats hold exactly, so plain equality is enough.
    for (const Case& c : {Case{1.0F, {3, -1}}, Case{0.0F, {1, 1}}, Case{1.5F, {3, -1}}, Case{-0.5F, {1, 1}},
                          Case{0.25F, {1.5F, 0.5F}}}) {
        EXPECT_EQ(blend_embeddings(stored, fresh, c.weight), c.expected) << c.weight;
    }
    // The weight of 0 would otherwise keep the stored side; an empty store overrides it.
    EXPECT_EQ(blend_embeddings({}, fresh, 0.0F), fresh) << "nothing stored adopts the new voice";
    // An empty or differently sized new voice yields no vector at all, not the stored one, so a
    // caller has to check the optional.
    EXPECT_EQ(blend_embeddings(stored, {}, 0.5F), std::nullopt);
    EXPECT_EQ(blend_embeddings(stored, VoiceEmbedding{1, 2, 3}, 0.5F), std::nullopt);
}

// Sample i of the track holds i, so a clip shows where its pieces came from.
std::vector<float> numbered_track(std::size_t n) {
    std::vector<float> track(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Floats hold whole numbers exactly up to 2^24, well above the 960000 samples of the
        // longest track used here.
        track[i] = static_cast<float>(i);
    }
    return track;
}

// The clip as runs "first..last" of track positions.
std::string runs(const std::vector<float>& clip) {
    std::string out;
    for (std::size_t i = 0; i < clip.size(); ++i) {
        // A run ends where a sample is not its predecessor plus one. Samples 5 6 7 2 3 give "5..7
        // 2..3": the jump to 2 closes the first run and opens the second, and the last run is
        // closed after the loop.
        if (i == 0 || clip[i] != clip[i - 1] + 1) {
            if (i > 0) {
                out += std::to_string(static_cast<long>(clip[i - 1])) + " ";
            }
            out += std::to_string(static_cast<long>(clip[i])) + "..";
        }
    }
    if (!clip.empty()) {
        out += std::to_string(static_cast<long>(clip.back()));
    }
    return out;
}

TEST(ClipSpans, TakesTheLongestSpansFirstBetweenTwoAndThirtySeconds) {
    const std::vector<float> track = numbered_track(60 * 16000);
    struct Case {
        const char* what;
        std::vector<SpeakerTurn> spans;
        std::string expected;  // "key:runs; ..."
    };
    // Times are in milliseconds at 16 samples each, so 1990 ms is 31840 samples and misses the
    // minimum of 32000. For key 3 the 25 s span takes 400000 of the 480000 samples allowed, the 10
    // s span fills the remaining 80000, and the 5 s span gets nothing. Pieces stand in the order
    // they were taken, not in time order.
    const Case cases[] = {
        {"1.99 s is too little", {{1000, 2990, 0}}, ""},
        {"2 s is enough", {{1000, 3000, 0}}, "0:16000..47999; "},
        {"45 s are cut at 30 s from the start", {{10000, 55000, 0}}, "0:160000..639999; "},
        {"25 s, then the first 5 s of 10 s",
         {{0, 10000, 3}, {20000, 45000, 3}, {50000, 55000, 3}},
         "3:320000..719999 0..79999; "},
        {"equal lengths keep their order",
         {{5000, 6000, 1}, {1000, 2000, 1}},
         "1:80000..95999 16000..31999; "},
        {"a negative start begins at the first sample", {{-500, 2000, 0}}, "0:0..31999; "},
        {"a span past the end is cut there", {{58000, 70000, 0}}, "0:928000..959999; "},
        {"a span wholly after the track adds nothing", {{61000, 64000, 0}}, ""},
        {"overlapping spans give their samples twice",
         {{0, 1000, 0}, {500, 1500, 0}},
         "0:0..15999 8000..23999; "},
        {"keys in ascending order", {{0, 2000, 9}, {3000, 5000, 2}}, "2:48000..79999; 9:0..31999; "},
        {"no spans", {}, ""},
    };
    for (const Case& c : cases) {
        std::string got;
        // The limits are sample counts: at 16 samples per millisecond, 480000 is the 30 s maximum
        // and 32000 the 2 s minimum for a key's whole clip.
        for (const auto& [key, clip] : clip_spans(track, c.spans, 16, 480000, 32000)) {
            got += std::to_string(key) + ":" + runs(clip) + "; ";
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(ClipSpans, ExtremeTimesNeitherOverflowNorReachPastTheTrack) {
    const std::vector<float> track = numbered_track(40000);
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Multiplying these times by 16, or subtracting min from max, overflows 64 bits, so they have
    // to be limited to the track first. Speaker 0 then covers the whole track, speaker 1 starts
    // past its end and speaker 2 ends before its start.
    const std::vector<SpeakerTurn> spans = {{min, max, 0}, {max - 1, max, 1}, {min, min + 5, 2}};
    const auto clips = clip_spans(track, spans, 16, 480000, 32000);
    // Speakers 1 and 2 must have no entry, not an empty clip. The 40000 samples left for speaker 0
    // are 2.5 s, above the minimum.
    ASSERT_EQ(clips.size(), 1U);
    EXPECT_EQ(runs(clips[0].second), "0..39999");
}

TEST(RefineSpeakerTurns, FoldsAlikeVoicesAtTheThresholdAndNotBelow) {
    struct Case {
        float cosine;
        std::string expected;
    };
    for (const Case& c : {Case{0.6F, "0-12000:0 12000-24000:0 | spk_0=0"},
                          Case{0.59F, "0-12000:0 12000-24000:1 | spk_0=0 spk_1=1"}}) {
        // Both speak for 12 s, so neither is handled as a short speaker. That leaves the fold
        // threshold alone to decide: 0.60 joins them and 0.59 does not.
        Diarization d{{{0, 12000, 0}, {12000, 24000, 1}}, {entry(0, {1, 0}), entry(1, at_cosine(c.cosine))}};
        EXPECT_EQ(render(refine_speaker_turns(d)), c.expected) << c.cosine;
    }
}

TEST(RefineSpeakerTurns, TheDebugLinesShowTheCosineWithTwoDecimals) {
    struct Case {
        const char* what;
        std::int64_t second_turn_ms;  // a short second speaker is merged, a long one folded
        float cosine;
        std::string line;
    };
    // The merge row uses 0.50, which is too low for a fold, so its line can come only from the
    // treatment of short speakers. 0.876 shows that the cosine is rounded, not cut off, to 0.88.
    const Case cases[] = {
        {"fold at the threshold", 12000, 0.6F, "diarization: fragment 1 folded into 0 (cosine 0.60)"},
        {"fold of one voice", 12000, 1.0F, "diarization: fragment 1 folded into 0 (cosine 1.00)"},
        {"fold rounded", 12000, 0.876F, "diarization: fragment 1 folded into 0 (cosine 0.88)"},
        {"merge", 5000, 0.5F, "diarization: cluster 1 merged into 0 (cosine 0.50)"},
    };
    for (const Case& c : cases) {
        brund::test::LogCapture log;
        Diarization d{{{0, 12000, 0}, {12000, 12000 + c.second_turn_ms, 1}},
                      {entry(0, {1, 0}), entry(1, at_cosine(c.cosine))}};
        (void)refine_speaker_turns(d);
        EXPECT_TRUE(log.contains(c.line)) << c.what << "\n" << log.text();
    }
}

TEST(RefineSpeakerTurns, AFoldedVoiceTakesTheGroupsDirectionAtItsOwnLength) {
    // Equal talk times: the group's direction is halfway between the two voices.
    Diarization d{{{0, 12000, 0}, {12000, 24000, 1}}, {entry(0, {2, 0}), entry(1, at_cosine(0.8F))}};
    const Diarization refined = refine_speaker_turns(d);
    ASSERT_EQ(refined.speakers.size(), 1U);
    const VoiceEmbedding& voice = refined.speakers[0].embedding;
    ASSERT_EQ(voice.size(), 2U);
    // The surviving voice keeps its own length of 2, although the voice folded into it has length
    // 1.
    EXPECT_NEAR(std::hypot(voice[0], voice[1]), 2.0, 1e-5);
    // Both voices count as unit vectors: (1, 0) + (0.8, 0.6) = (1.8, 0.6). Adding them at their
    // raw lengths would give (2.8, 0.6) and a different slope.
    EXPECT_NEAR(voice[1] / voice[0], 0.6 / 1.8, 1e-5);
}

TEST(RefineSpeakerTurns, ThreeAlikeVoicesFoldIntoTheFirstInTwoPasses) {
    brund::test::LogCapture log;
    // Voice 0 has cosine 0.9 / sqrt(0.9), about 0.95, with each of the other two, while those have
    // 0.81 / 0.9 = 0.90 with each other. The first fold is therefore a tie between 1 and 2, and
    // the log line below expects 1 to go first.
    Diarization d{{{0, 11000, 0}, {11000, 22000, 1}, {22000, 33000, 2}},
                  {entry(0, {1, 0, 0}), entry(1, {0.9F, 0.3F, 0}), entry(2, {0.9F, 0, 0.3F})}};
    EXPECT_EQ(render(refine_speaker_turns(d)), "0-11000:0 11000-22000:0 22000-33000:0 | spk_0=0");
    EXPECT_TRUE(log.contains("diarization: fragment 1 folded into 0 (cosine 0.95)")) << log.text();
    // The cosine is left out here, so this check does not depend on the voice the group has after
    // the first fold.
    EXPECT_TRUE(log.contains("diarization: fragment 2 folded into 0")) << log.text();
}

TEST(RefineSpeakerTurns, AVoiceWithoutTurnsStillFoldsWithWeightOne) {
    // Speaker 5 never speaks; its voice is folded into speaker 0 all the same.
    Diarization d{{{0, 12000, 0}}, {entry(0, {1, 0}), entry(5, {1, 0.1F})}};
    EXPECT_EQ(render(refine_speaker_turns(d)), "0-12000:0 | spk_0=0");
}

TEST(RefineSpeakerTurns, WithoutVoicesTheTurnsKeepTheirSpeakers) {
    // Each speaker talks for 13 s in all; speaker 0 gets there with two separate turns.
    Diarization d{{{0, 12000, 0}, {12000, 25000, 1}, {25000, 26000, 0}}, {}};
    EXPECT_EQ(render(refine_speaker_turns(d)), "0-12000:0 12000-25000:1 25000-26000:0 |");
}

TEST(MergeClusters, NothingChangesWhileNoSpeakerIsEstablished) {
    Diarization d{{{0, 9000, 3}, {9000, 18000, 7}}, {entry(7, {1, 0}), entry(3, {1, 0})}};
    // Both speakers have 9 s, under the 10 s needed, so there is nobody to merge into. The input
    // comes back whole: identical voices stay apart, 3 and 7 are not renumbered, and the voices
    // keep their order.
    EXPECT_EQ(merge_clusters(d, 10000), d);
    EXPECT_EQ(merge_clusters(Diarization{}, 10000), Diarization{});
}

TEST(MergeClusters, AShortSpeakerJoinsTheMostSimilarEstablishedOne) {
    brund::test::LogCapture log;
    struct Case {
        const char* what;
        float cosine;
        std::string expected;
    };
    const Case cases[] = {
        {"0.35 merges", 0.35F, "0-12000:0 12000-21900:0 | spk_4=0"},
        {"0.34 stays, renumbered", 0.34F, "0-12000:0 12000-21900:1 | spk_4=0 spk_9=1"},
    };
    for (const Case& c : cases) {
        // Speaker 9 talks for 9900 ms, just short of the 10000 that would establish it. What
        // remains is numbered from 0, so 4 becomes 0 and an unmerged 9 becomes 1.
        Diarization d{{{0, 12000, 4}, {12000, 21900, 9}}, {entry(4, {1, 0}), entry(9, at_cosine(c.cosine))}};
        EXPECT_EQ(render(merge_clusters(d, 10000)), c.expected) << c.what;
    }
    // The message names the speakers by their numbers before renumbering.
    EXPECT_TRUE(log.contains("diarization: cluster 9 merged into 4 (cosine 0.35)")) << log.text();
}

TEST(MergeClusters, EqualScoresGoToTheHigherSpeaker) {
    Diarization d{{{0, 10000, 0}, {10000, 20000, 1}, {20000, 25000, 2}},
                  {entry(0, {1, 0}), entry(1, {0, 1}), entry(2, {1, 1})}};
    // The voice (1, 1) has cosine 0.71 with both (1, 0) and (0, 1). The two others talk for
    // exactly 10000 ms, which is enough to be established.
    EXPECT_EQ(render(merge_clusters(d, 10000)), "0-10000:0 10000-20000:1 20000-25000:1 | spk_0=0 spk_1=1");
}

TEST(MergeClusters, TurnsOfAVoicelessShortSpeakerGoToANeighbour) {
    struct Case {
        const char* what;
        std::vector<SpeakerTurn> turns;
        std::string expected;
    };
    // In the first case the 1 s turn goes to speaker 1 before it, not to speaker 0 right after it.
    // In the second, numbers follow the first appearance in the resulting turns, so 1 becomes 0
    // and 0 becomes 1, while the voices stay in their given order. In the third, speaker 3 has
    // cosine -1 with the only established speaker and remains a speaker of its own.
    const Case cases[] = {
        {"the nearest earlier established turn",
         {{0, 10000, 0}, {10000, 20000, 1}, {20000, 21000, 2}, {21000, 22000, 0}},
         "0-10000:0 10000-20000:1 20000-21000:1 21000-22000:0 | spk_0=0 spk_1=1"},
        {"at the start, the nearest later one",
         {{0, 1000, 2}, {1000, 11000, 1}, {11000, 21000, 0}},
         "0-1000:0 1000-11000:0 11000-21000:1 | spk_0=1 spk_1=0"},
        {"a short speaker with a voice keeps its turns",
         {{0, 10000, 0}, {10000, 11000, 3}},
         "0-10000:0 10000-11000:1 | spk_3=1 spk_0=0"},
    };
    for (const Case& c : cases) {
        // Speaker 3's voice is unlike every established one; 2 has none.
        Diarization d{c.turns, {entry(3, {-1, 0}), entry(0, {1, 0}), entry(1, {0, 1})}};
        EXPECT_EQ(render(merge_clusters(d, 10000)), c.expected) << c.what;
    }
}

TEST(MergeClusters, AVoiceOfNoTurnIsDropped) {
    Diarization d{{{0, 12000, 5}}, {entry(5, {1, 0}), entry(8, {0, 1})}};
    // Speaker 8 has a voice but no turn, so it gets no number and its entry goes.
    EXPECT_EQ(render(merge_clusters(d, 10000)), "0-12000:0 | spk_5=0");
}

TEST(RenumberClusters, KeepsMappedSpeakersInOrderWithTheirLabels) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> made_as;
        std::map<std::uint64_t, std::uint64_t> numbers;
        std::vector<std::pair<std::string, std::uint64_t>> expected;  // label, number
    };
    // The map decides both who stays and which number they get. Keys that match no cluster are
    // ignored, and the numbers are taken as they are: 7 becomes 2 even though 0 and 1 are not in
    // use.
    std::vector<Case> const cases = {
        {"a cluster absent from the map", {3, 4, 5}, {{3, 0}, {5, 1}}, {{"spk_3", 0}, {"spk_5", 1}}},
        {"order kept, not sorted by the new number", {1, 2}, {{1, 1}, {2, 0}}, {{"spk_1", 1}, {"spk_2", 0}}},
        {"an empty map", {0, 1}, {}, {}},
        {"keys without a cluster", {7}, {{6, 0}, {7, 2}, {8, 1}}, {{"spk_7", 2}}},
    };
    for (auto const& c : cases) {
        std::vector<SpeakerEmbedding> speakers;
        // The first component repeats the speaker number, so the check below can tell whether
        // voice and label stayed together.
        for (std::uint64_t s : c.made_as) speakers.push_back(entry(s, {static_cast<float>(s), 1.0F}));
        std::vector<SpeakerEmbedding> const out = renumber_clusters(std::move(speakers), c.numbers);
        std::vector<std::pair<std::string, std::uint64_t>> got;
        for (const SpeakerEmbedding& e : out) {
            got.emplace_back(e.label, e.speaker);
            // The voice travels with the speaker it was made for.
            EXPECT_EQ(e.embedding, (VoiceEmbedding{static_cast<float>(std::stoull(e.label.substr(4))), 1.0F}))
                << c.what;
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(AdoptGroupEmbeddings, TakesTheGroupDirectionAtTheOwnLength) {
    struct Case {
        const char* what;
        VoiceEmbedding own;
        // Three outcomes: a missing key drops the speaker, a key without a value keeps its own
        // voice, and a key with a value replaces the direction.
        std::map<std::uint64_t, std::optional<VoiceEmbedding>> groups;
        std::optional<VoiceEmbedding> expected;  // none: dropped
    };
    // (3, 4) has length 5, so the group's (1, 0, 0) becomes (5, 0, 0), with the group's dimension.
    // (0, 0, 10) is first brought to length 1 and then to the own length 2. An empty own voice has
    // length 0, which gives zeros in the group's dimension.
    std::vector<Case> const cases = {
        {"a longer group value", {3, 4}, {{0, VoiceEmbedding{1, 0, 0}}}, VoiceEmbedding{5, 0, 0}},
        {"a scaled group value", {0, 2}, {{0, VoiceEmbedding{0, 0, 10}}}, VoiceEmbedding{0, 0, 2}},
        {"a group value of zero norm", {3, 4}, {{0, VoiceEmbedding{0, 0}}}, VoiceEmbedding{0, 0}},
        {"an empty own voice", {}, {{0, VoiceEmbedding{1, 2}}}, VoiceEmbedding{0, 0}},
        {"a key without a value", {3, 4}, {{0, std::nullopt}}, VoiceEmbedding{3, 4}},
        {"absent from the map", {3, 4}, {{1, VoiceEmbedding{1, 0}}}, std::nullopt},
    };
    for (auto const& c : cases) {
        std::vector<SpeakerEmbedding> out = adopt_group_embeddings({entry(0, c.own)}, c.groups);
        if (!c.expected) {
            EXPECT_TRUE(out.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(out.size(), 1U) << c.what;
        EXPECT_EQ(out[0].embedding, *c.expected) << c.what;
        EXPECT_EQ(out[0].label, "spk_0") << c.what;
        EXPECT_EQ(out[0].speaker, 0U) << c.what;
        // Scaling a zero-norm group by its own length would divide zero by zero, so the components
        // are checked for that as well.
        for (float x : out[0].embedding) EXPECT_TRUE(std::isfinite(x)) << c.what;
    }
}

TEST(AdoptGroupEmbeddings, KeepsTheRepresentativesInOrder) {
    std::vector<SpeakerEmbedding> speakers = {entry(4, {1, 0}), entry(1, {0, 3}), entry(2, {2, 0})};
    std::map<std::uint64_t, std::optional<VoiceEmbedding>> const groups = {{1, VoiceEmbedding{1, 0}},
                                                                           {4, std::nullopt}};
    std::vector<SpeakerEmbedding> const out = adopt_group_embeddings(std::move(speakers), groups);
    // The order is that of the speakers, 4 before 1, not that of the sorted map. Speaker 2 has no
    // key and goes; speaker 1 takes the direction (1, 0) at its own length 3.
    EXPECT_EQ(out, (std::vector<SpeakerEmbedding>{entry(4, {1, 0}), entry(1, {3, 0})}));
}

}  // namespace
}  // namespace norv

/*
 * Checks how a separated speaker is matched to a known person's voiceprint, what a match writes to
 * the database, and which names are offered as hints. Matching compares voices by cosine and needs
 * both a threshold and a lead over the next best. A match then links the speaker to the person and
 * blends the new voice into the stored one.
 */
#include "norv-app/processing/voice_profiles.h"

#include <gtest/gtest.h>

#include "app_test_state.h"
#include "norv-app/processing/run.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {
namespace {

// A unit vector of `length` leaning towards axis `axis` by `lean` (0..1).
std::vector<float> voice(std::size_t length, std::size_t axis, float lean) {
    // `axis` must lie below `length` and not be 0, or the second write would replace the first.
    // Voices on different axes share just the first component, so a larger lean drives them apart.
    std::vector<float> v(length, 0.0F);
    v[0] = 1.0F - lean;
    v[axis] = lean;
    return v;
}

// The speaker has 0.5 on axes 0 and 1. A lean of 1.0 on axis 2 gives cosine 0, below the
// threshold. Leans of 0.5 and 0.49 on axis 1 both come out near 1, too close to choose between, so
// nobody is matched. A lean of 0.9 on axis 2 gives about 0.08, which leaves the second person a
// clear winner.
TEST(VoiceProfiles, BestMatchNeedsTheThresholdAndAMarginOverTheRunnerUp) {
    const std::vector<float> speaker = voice(192, 1, 0.5F);
    const struct {
        const char* name;
        std::vector<VoiceCandidate> candidates;
        float threshold;
        std::optional<std::int64_t> person;
    } cases[] = {
        {"one close candidate", {{1, "a", voice(192, 1, 0.5F)}}, 0.5F, 1},
        {"one candidate below the threshold", {{1, "a", voice(192, 2, 1.0F)}}, 0.5F, std::nullopt},
        {"two within the margin",
         {{1, "a", voice(192, 1, 0.5F)}, {2, "b", voice(192, 1, 0.49F)}},
         0.5F,
         std::nullopt},
        {"a clear winner", {{1, "a", voice(192, 2, 0.9F)}, {2, "b", voice(192, 1, 0.5F)}}, 0.5F, 2},
        {"other lengths are never compared", {{1, "a", voice(256, 1, 0.5F)}}, 0.5F, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto match = best_voice_match(speaker, c.candidates, c.threshold);
        EXPECT_EQ(match ? std::optional(match->person_id) : std::nullopt, c.person) << c.name;
    }
    // The threshold depends on the vector's length, and a length without one, such as 128, gives
    // no threshold at all.
    EXPECT_EQ(voice_match_threshold(192), 0.5F);
    EXPECT_EQ(voice_match_threshold(256), 0.65F);
    EXPECT_FALSE(voice_match_threshold(128).has_value());
    // A zero vector has no direction; the result is 0 instead of a division by zero.
    EXPECT_EQ(voice_cosine(std::vector<float>{0, 0}, std::vector<float>{1, 0}), 0.0F);
}

TEST(VoiceProfiles, MatchingLinksTheSpeakerAndRefinesTheVoiceprintByTheSpeakingTime) {
    test::AppTestState app;
    Meeting meeting;
    meeting.title = "m";
    const auto id = *insert_meeting(app.state->db, meeting);
    TranscriptSegment segment;
    segment.speaker_label = "others_1";
    segment.end_ms = 30000;
    segment.text = "hello";
    ASSERT_TRUE(replace_transcript(app.state->db, id, std::vector{segment}));
    const auto anna = *insert_person(app.state->db, "Anna");
    // Gives Anna a voiceprint to be matched against, with 0.5 on axis 1.
    ASSERT_TRUE(merge_person_voiceprint(app.state->db, anna, voice(192, 1, 0.5F), brund::UtcTime{}));

    VoiceMatchInput input;
    // Slightly off Anna's 0.5, close enough to match yet different enough for the blend to show.
    input.speakers.push_back(SeparatedSpeaker{"others_1", "", voice(192, 1, 0.45F)});
    input.speaking_ms["others_1"] = 30000;
    const auto voiceprints = *fetch_voice_candidates(app.state->db);
    ASSERT_TRUE(match_voice_profiles(app.state->env, app.state->db, id, input, voiceprints));

    const auto speakers = *fetch_speakers(app.state->db, id);
    ASSERT_EQ(speakers.size(), 1u);
    EXPECT_EQ(speakers[0].person_id, anna);
    EXPECT_EQ(speakers[0].display_name, "Anna");
    // The blend gives 0.425 + 0.0675 = 0.4925, a small step from the stored 0.5 towards the new
    // 0.45.
    const auto print = **fetch_person_voiceprint(app.state->db, anna);
    // Half a minute of speech blends with weight 0.15.
    EXPECT_NEAR(print[1], 0.5F * 0.85F + 0.45F * 0.15F, 1e-4);
}

// Carla is both an attendee, with spaces to trim, and a known voice, and appears once. "X" is too
// short, and the lower-case title words and "Q3" are left out. The order is by bytes, which puts
// "Émile" after the ASCII names.
TEST(VoiceProfiles, NameHintsAreSortedDistinctAndAtLeastTwoCharacters) {
    Meeting meeting;
    meeting.title = "Sync with Émile and bob, Q3-Review";
    meeting.attendees = {" Carla ", "X"};
    const std::vector<VoiceCandidate> voices{{1, "Anna", {}}, {2, "Carla", {}}};
    EXPECT_EQ(speaker_name_hints(meeting, voices),
              (std::vector<std::string>{"Anna", "Carla", "Review", "Sync", "Émile"}));
}

}  // namespace
}  // namespace norv

/*
 * Checks how people, their voiceprints and the speakers of meetings depend on each other. A
 * speaker row belongs to a meeting and a label and may carry an embedding; linking it to a person
 * copies the name across and can seed the voiceprint, the vector kept for that person. A sample
 * count beside the voiceprint grows when a vector is stored, and unlinking recomputes both from
 * the speakers that remain. The tests act through the repository functions and use raw SQL to
 * plant odd values or to read columns directly.
 */
#include <gtest/gtest.h>

#include "brund-test/case_name.h"
#include "repo_fixture.h"

namespace norv {
namespace {

using test::must;
using test::segment;
using Kind = VoiceprintUpdate::Kind;

class PeopleTest : public test::RepoTest {
protected:
    // The sample count of the person, which later decides whether the voiceprint is mature.
    std::int64_t sources(std::int64_t person) { return must(fetch_person_voice_sources(db(), person)); }
    // Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper, and
    // the test body goes on.
    void speaker_with_embedding(std::int64_t m, const std::string& label, const std::vector<float>& v) {
        ASSERT_TRUE(set_speaker_embedding(db(), m, label, embedding_to_blob(v)).has_value());
    }
    // Replaces the stored vector instead of blending, and adds one to the sample count. Calling it
    // twice therefore leaves the second vector with a count of 2.
    void set_voiceprint(std::int64_t person, const std::vector<float>& v) {
        ASSERT_TRUE(
            merge_person_voiceprint(db(), person, v, test::at("2025-01-01 00:00:00.000")).has_value());
    }
};

// The weight is the share of the new vector: at 0.5, the vectors 1, 3 and 3, 5 give 2, 4. Weights
// outside 0 to 1 are clamped, so 1.5 yields the new vector and -1 the stored one.
TEST(BlendEmbeddings, WeighsAndRefuses) {
    using Refusal = std::pair<std::size_t, std::size_t>;
    const std::vector<float> stored{1.0f, 3.0f};
    EXPECT_EQ(std::get<std::vector<float>>(blend_voiceprint(stored, std::vector{3.0f, 5.0f}, 0.5f)),
              (std::vector{2.0f, 4.0f}));
    EXPECT_EQ(std::get<std::vector<float>>(blend_voiceprint(stored, std::vector{3.0f, 5.0f}, 1.5f)),
              (std::vector{3.0f, 5.0f}));
    EXPECT_EQ(std::get<std::vector<float>>(blend_voiceprint(stored, std::vector{3.0f, 5.0f}, -1.0f)), stored);
    // With nothing stored, the new vector is taken whole and the weight has no effect.
    EXPECT_EQ(std::get<std::vector<float>>(blend_voiceprint({}, std::vector{7.0f}, 0.3f)), std::vector{7.0f});
    // Vectors of different lengths cannot be blended. The refusal carries the stored length first
    // and the new length second.
    EXPECT_EQ(std::get<Refusal>(blend_voiceprint(stored, {}, 0.3f)), Refusal(2, 0));
    EXPECT_EQ(std::get<Refusal>(blend_voiceprint(stored, std::vector{1.0f}, 0.3f)), Refusal(2, 1));
}

// Names need not be unique, so the two people called Ann get separate ids.
TEST_F(PeopleTest, PeopleAreListedByNameInByteOrderAndMarkedOnce) {
    const auto zed = must(insert_person(db(), "zed"));
    const auto ann = must(insert_person(db(), "Ann"));
    const auto twin = must(insert_person(db(), "Ann"));
    EXPECT_NE(ann, twin);
    const auto people = must(fetch_people(db()));
    ASSERT_EQ(people.size(), 3u);
    EXPECT_EQ(people.back().name, "zed");
    EXPECT_EQ(people[0].created_at, people[0].updated_at);

    const auto marked = [&] { return count("SELECT COUNT(*) FROM people WHERE is_me = 1"); };
    must(set_me_person(db(), ann));
    // Marking one person takes the mark from the previous one, so at most one row has is_me set.
    must(set_me_person(db(), zed));
    EXPECT_EQ(marked(), 1);
    EXPECT_TRUE(must(fetch_person(db(), zed))->is_me);
    // An id without a row still clears the old mark and is no error, which leaves nobody marked.
    must(set_me_person(db(), 999));
    EXPECT_EQ(marked(), 0);
    must(set_me_person(db(), ann));
    must(delete_person_row(db(), ann));
    EXPECT_EQ(marked(), 0);
}

// The rename must follow the person id across meetings and leave the unlinked speaker "me" alone.
// The first meeting has a folder because the clip path set later requires one.
TEST_F(PeopleTest, RenameAndDeleteReachLinkedSpeakersOnly) {
    const auto m1 = add(test::meeting_record("one", (dir_ / "rec-1").string()));
    const auto m2 = add("two");
    const auto ann = must(insert_person(db(), "Ann"));
    must(replace_transcript(db(), m1, std::vector{segment("me", 0, 1, "a"), segment("others", 1, 2, "b")}));
    must(replace_transcript(db(), m2, std::vector{segment("others", 0, 1, "c")}));
    must(link_speaker_to_person(db(), m1, "others", ann));
    must(link_speaker_to_person(db(), m2, "others", ann));
    must(rename_person_everywhere(db(), ann, "Anna"));
    EXPECT_EQ(
        text("SELECT group_concat(display_name, ',') FROM (SELECT display_name FROM speakers ORDER BY id)"),
        "Me,Anna,Anna");
    must(set_speaker_clip_path(db(), m1, "others", std::optional<std::string_view>("clips/others.wav")));
    // Deleting the person only cuts the link: the speaker keeps the name and the clip, and
    // person_id becomes NULL.
    must(delete_person_row(db(), ann));
    EXPECT_EQ(text("SELECT display_name || '/' || clip_path || '/' || quote(person_id) FROM speakers WHERE "
                   "meeting_id = " +
                   std::to_string(m1) + " AND label = 'others'"),
              "Anna/clips/others.wav/NULL");
}

// The first link copies the speaker's embedding into the empty voiceprint and counts one sample. A
// later link leaves both as they are, unlike assign_speaker_tx, which blends.
TEST_F(PeopleTest, LinkingSeedsAnEmptyVoiceprintOnce) {
    const auto m = add("m");
    const auto ann = must(insert_person(db(), "Ann"));
    speaker_with_embedding(m, "others_1", {1.0f, 2.0f});
    speaker_with_embedding(m, "others_2", {5.0f, 6.0f});
    must(link_speaker_to_person(db(), m, "others_1", ann));
    EXPECT_EQ(must(fetch_person_voiceprint(db(), ann)), (std::vector{1.0f, 2.0f}));
    EXPECT_EQ(sources(ann), 1);
    must(link_speaker_to_person(db(), m, "others_2", ann));
    EXPECT_EQ(must(fetch_person_voiceprint(db(), ann)), (std::vector{1.0f, 2.0f}));
    EXPECT_EQ(sources(ann), 1);

    // Linking to a person who does not exist succeeds but leaves person_id NULL. The name from the
    // earlier link stays.
    must(link_speaker_to_person(db(), m, "others_2", 4242));
    EXPECT_EQ(text("SELECT display_name || quote(person_id) FROM speakers WHERE label = 'others_2'"),
              "AnnNULL");
}

TEST_F(PeopleTest, SpeakerWritesCreateTheRowFirstAndNeedTheMeeting) {
    const auto m = add("m");
    // No speaker exists yet, so even a call that sets no clip creates the row, named Speaker 3
    // after its label.
    must(set_speaker_clip_path(db(), m, "others_3", std::nullopt));
    EXPECT_EQ(text("SELECT display_name FROM speakers WHERE label = 'others_3'"), "Speaker 3");
    // The row cannot be created without its meeting, and the refusal surfaces as an SQLite error.
    const auto r = set_speaker_embedding(db(), 999, "me", embedding_to_blob(std::vector{1.0f}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Sqlite);
}

struct ClipCase {
    const char* clip;
    bool accepted;
};
void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.clip;
}

class ClipPaths : public PeopleTest, public ::testing::WithParamInterface<ClipCase> {};

// The clip files themselves are never created, so acceptance depends on the path alone. A refused
// path must also leave clip_path NULL.
TEST_P(ClipPaths, StayInsideTheMeetingFolder) {
    const auto folder = dir_ / "rec-1";
    std::filesystem::create_directories(folder / "clips");
    std::filesystem::create_directories(dir_ / "elsewhere");
    // This link lies inside the folder but leads out of it. A check of the path text alone would
    // accept clips/out/me.wav.
    std::filesystem::create_symlink(dir_ / "elsewhere", folder / "clips" / "out");
    const auto m = add(test::meeting_record("m", folder.string()));
    const auto r = set_speaker_clip_path(db(), m, "me", std::optional<std::string_view>(GetParam().clip));
    EXPECT_EQ(r.has_value(), GetParam().accepted) << (r ? "" : r.error().message());
    EXPECT_EQ(count("SELECT COUNT(*) FROM speakers WHERE clip_path IS NOT NULL"),
              GetParam().accepted ? 1 : 0);
}

// The path clips/../../x.wav starts inside but ends one level above the folder: the first pair of
// dots undoes clips, the second leaves the folder. Backslashes are refused as well, and so are
// absolute paths.
INSTANTIATE_TEST_SUITE_P(Cases, ClipPaths,
                         ::testing::Values(ClipCase{"clips/me.wav", true}, ClipCase{"me.wav", true},
                                           ClipCase{"/etc/passwd", false},
                                           ClipCase{"../rec-2/clips/me.wav", false},
                                           ClipCase{"clips/../../x.wav", false},
                                           ClipCase{"clips\\me.wav", false},
                                           ClipCase{"clips/out/me.wav", false}, ClipCase{"", false}),
                         brund::test::CaseName());

// A clip path is relative to the recording folder, so it is refused when the meeting has none.
TEST_F(PeopleTest, ClipsNeedAMeetingFolder) {
    const auto m = add("m");
    EXPECT_FALSE(
        set_speaker_clip_path(db(), m, "me", std::optional<std::string_view>("clips/me.wav")).has_value());
}

// An empty vector and an unknown person both give Unchanged, not an error. Each successful store
// adds one sample.
TEST_F(PeopleTest, UpdatingAVoiceprintChecksPersonLengthAndCountsEachStore) {
    const auto ann = must(insert_person(db(), "Ann"));
    const auto when = test::at("2025-05-05 05:05:05.005");
    EXPECT_EQ(must(merge_person_voiceprint(db(), ann, {}, when)).kind, Kind::Unchanged);
    EXPECT_EQ(must(merge_person_voiceprint(db(), 999, std::vector{1.0f}, when)).kind, Kind::Unchanged);
    EXPECT_EQ(must(merge_person_voiceprint(db(), ann, std::vector<float>(192, 1.0f), when)).kind,
              Kind::Updated);
    EXPECT_EQ(must(merge_person_voiceprint(db(), ann, std::vector<float>(192, 2.0f), when)).kind,
              Kind::Updated);
    EXPECT_EQ(sources(ann), 2);
    EXPECT_EQ(text(fmt::format("SELECT updated_at FROM people WHERE id = {}", ann)),
              "2025-05-05 05:05:05.005");
    // The lengths 192 and 256 differ, so nothing is written: the count stays at 2 and updated_at
    // keeps the earlier time, not the one passed here.
    EXPECT_EQ(must(merge_person_voiceprint(db(), ann, std::vector<float>(256, 1.0f),
                                           test::at("2026-01-01 00:00:00.000"))),
              VoiceprintUpdate::mismatch(192, 256));
    EXPECT_EQ(sources(ann), 2);
    EXPECT_EQ(text(fmt::format("SELECT updated_at FROM people WHERE id = {}", ann)),
              "2025-05-05 05:05:05.005");

    // Clearing removes the vector and resets the count together. The count of an unknown person
    // also reads as 0.
    must(clear_person_voiceprint(db(), ann));
    EXPECT_EQ(must(fetch_person_voiceprint(db(), ann)), std::nullopt);
    EXPECT_EQ(sources(ann), 0);
    EXPECT_EQ(sources(999), 0);
}

// A float takes four bytes, so three bytes hold none. The read returns an empty vector, which
// differs from the nullopt of a cleared column, yet the transaction helper treats it as having no
// voiceprint.
TEST_F(PeopleTest, ShortBlobsDecodeAsEmptyAndCountAsNoVoiceprint) {
    const auto ann = must(insert_person(db(), "Ann"));
    exec(fmt::format("UPDATE people SET voice_embedding = x'000000' WHERE id = {}", ann));
    EXPECT_EQ(must(fetch_person_voiceprint(db(), ann)), std::vector<float>{});
    EXPECT_TRUE(db().read_transaction([&](Connection& c) -> StorageResult<void> {
        EXPECT_EQ(BRUND_TRY(person_voiceprint_in_tx(c, ann)).kind, PersonVoiceprint::Kind::NoVoiceprint);
        return {};
    }));
    // Six bytes hold one whole float; the two left over are ignored.
    exec(fmt::format("UPDATE people SET voice_embedding = x'0000803f0000' WHERE id = {}", ann));
    EXPECT_EQ(must(fetch_person_voiceprint(db(), ann)), std::vector{1.0f});
}

// With weight 0.3 the first value is 0.7 * 0 + 0.3 * 10 = 3 and the second is 0.7 * 10 + 0.3 * 0 =
// 7.
TEST_F(PeopleTest, BlendsAfterProcessing) {
    const auto ann = must(insert_person(db(), "Ann"));
    set_voiceprint(ann, {0.0f, 10.0f});
    EXPECT_EQ(must(merge_voiceprints_after_processing(db(), ann, std::vector{10.0f, 0.0f}, 0.3f)).kind,
              Kind::Updated);
    const auto v = *must(fetch_person_voiceprint(db(), ann));
    EXPECT_FLOAT_EQ(v[0], 3.0f);
    EXPECT_FLOAT_EQ(v[1], 7.0f);
    EXPECT_EQ(must(merge_voiceprints_after_processing(db(), ann, std::vector{1.0f}, 0.3f)),
              VoiceprintUpdate::mismatch(2, 1));
    // The weight -1 is clamped to 0, so the vector stays as it was, but the call still counts as a
    // sample. With the initial store and the first blend that makes 3; the mismatch added none.
    EXPECT_EQ(must(merge_voiceprints_after_processing(db(), ann, std::vector{1.0f, 1.0f}, -1.0f)).kind,
              Kind::Updated);
    EXPECT_FLOAT_EQ((*must(fetch_person_voiceprint(db(), ann)))[0], 3.0f);
    EXPECT_EQ(sources(ann), 3);
    EXPECT_EQ(must(merge_voiceprints_after_processing(db(), 999, std::vector{1.0f}, 0.3f)).kind,
              Kind::Unchanged);
}

// The threshold is inclusive: two samples are enough for a minimum of 2. The person without a
// voiceprint is in neither list.
TEST_F(PeopleTest, MatureVoiceprintsNeedEnoughSamples) {
    const auto once = must(insert_person(db(), "Once"));
    const auto twice = must(insert_person(db(), "Twice"));
    must(insert_person(db(), "None"));
    set_voiceprint(once, {1.0f});
    set_voiceprint(twice, {2.0f});
    set_voiceprint(twice, {3.0f});
    EXPECT_EQ(must(fetch_voiceprints(db())).size(), 2u);
    const auto mature = must(fetch_mature_voiceprints(db(), 2));
    ASSERT_EQ(mature.size(), 1u);
    EXPECT_EQ(mature[0], (StoredVoiceprint{twice, "Twice", {3.0f}}));
}

// Assigning links the speaker and updates the voiceprint in one call. The first sample must be
// counted once, not once for seeding and again for merging.
TEST_F(PeopleTest, AssigningASpeakerCountsItsSampleOnce) {
    const auto m = add("m");
    const auto ann = must(insert_person(db(), "Ann"));
    speaker_with_embedding(m, "others_1", {1.0f, 2.0f});
    EXPECT_EQ(must(assign_speaker_tx(db(), m, "others_1", ann)).kind, Kind::Updated);
    EXPECT_EQ(must(fetch_person_voiceprint(db(), ann)), (std::vector{1.0f, 2.0f}));
    EXPECT_EQ(sources(ann), 1);

    speaker_with_embedding(m, "others_2", {11.0f, 2.0f});
    EXPECT_EQ(must(assign_speaker_tx(db(), m, "others_2", ann)).kind, Kind::Updated);
    // The stored 1 moves three tenths of the way towards 11, giving 0.7 * 1 + 0.3 * 11 = 4.
    EXPECT_FLOAT_EQ((*must(fetch_person_voiceprint(db(), ann)))[0], 4.0f);
    EXPECT_EQ(sources(ann), 2);

    must(replace_transcript(db(), m,
                            std::vector{segment("others_1", 0, 1, "x"), segment("others_3", 1, 2, "y")}));
    // This speaker came from the transcript and has no embedding, so the voiceprint is Unchanged
    // although the link and the name are set.
    EXPECT_EQ(must(assign_speaker_tx(db(), m, "others_3", ann)).kind, Kind::Unchanged);
    EXPECT_EQ(text("SELECT display_name FROM speakers WHERE label = 'others_3'"), "Ann");
    EXPECT_EQ(must(assign_speaker_tx(db(), m, "others_1", std::nullopt)).kind, Kind::Unchanged);
}

// After c is taken away the voiceprint is the plain mean of a and b: (1 + 3) / 2 = 2 and (1 + 5) /
// 2 = 3. The large values of c would show at once if it were still included.
TEST_F(PeopleTest, UnlinkingRecomputesTheMeanOfTheRemainingSpeakers) {
    const auto m = add("m");
    const auto ann = must(insert_person(db(), "Ann"));
    speaker_with_embedding(m, "a", {1.0f, 1.0f});
    speaker_with_embedding(m, "b", {3.0f, 5.0f});
    speaker_with_embedding(m, "c", {100.0f, 100.0f});
    for (const char* label : {"a", "b", "c"}) must(link_speaker_to_person(db(), m, label, ann));
    const auto when = test::at("2025-06-01 00:00:00.000");
    EXPECT_EQ(must(unlink_speaker_from_person(db(), m, "c", ann, when)).kind, Kind::Updated);
    EXPECT_EQ(must(fetch_person_voiceprint(db(), ann)), (std::vector{2.0f, 3.0f}));
    EXPECT_EQ(must(fetch_person_appearances(db(), ann)).size(), 2u);
    // Only the seeding link counted a sample; taking one away adds none.
    EXPECT_EQ(sources(ann), 1);

    const auto solo = must(insert_person(db(), "Solo"));
    speaker_with_embedding(m, "d", {7.0f, 7.0f});
    must(link_speaker_to_person(db(), m, "d", solo));
    // No speaker is left to compute a mean from, so the old voiceprint stays and the result is
    // Unchanged.
    EXPECT_EQ(must(unlink_speaker_from_person(db(), m, "d", solo, when)).kind, Kind::Unchanged);
    EXPECT_EQ(must(fetch_person_voiceprint(db(), solo)), (std::vector{7.0f, 7.0f}));
}

// Here each assignment counted a sample, so the count starts at 3 and drops to 2 and then 1 as
// speakers go. In the test above it was already below the two speakers left and stayed at 1; it is
// lowered to what remains, never raised.
TEST_F(PeopleTest, UnlinkingLowersTheSampleCountToTheSamplesLeft) {
    const auto m = add("m");
    const auto ann = must(insert_person(db(), "Ann"));
    for (const char* label : {"a", "b", "c"}) {
        speaker_with_embedding(m, label, {1.0f, 2.0f});
        must(assign_speaker_tx(db(), m, label, ann));
    }
    EXPECT_EQ(sources(ann), 3);
    const auto when = test::at("2025-06-01 00:00:00.000");
    EXPECT_EQ(must(unlink_speaker_from_person(db(), m, "c", ann, when)).kind, Kind::Updated);
    EXPECT_EQ(sources(ann), 2);
    EXPECT_EQ(must(unlink_speaker_from_person(db(), m, "b", ann, when)).kind, Kind::Updated);
    EXPECT_EQ(sources(ann), 1);
}

// Linking creates the missing speaker rows. The result has one pair per speaker, so a meeting with
// two linked speakers appears twice.
TEST_F(PeopleTest, PersonSpeakersComeWithTheirMeetings) {
    const auto ann = must(insert_person(db(), "Ann"));
    EXPECT_TRUE(must(fetch_person_speakers(db(), ann)).empty());
    const auto m = add("m");
    must(link_speaker_to_person(db(), m, "others_1", ann));
    must(link_speaker_to_person(db(), m, "others_2", ann));
    const auto pairs = must(fetch_person_speakers(db(), ann));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first.label, "others_1");
    EXPECT_EQ(pairs[1].second.title, "m");
}

// Text in the blob column is an error, not a missing voiceprint. One such row makes the read of
// the whole list fail, not just the read of that person.
TEST_F(PeopleTest, ABrokenVoiceprintColumnFailsTheRead) {
    const auto ann = must(insert_person(db(), "Ann"));
    exec(fmt::format("UPDATE people SET voice_embedding = 'text' WHERE id = {}", ann));
    EXPECT_FALSE(fetch_voiceprints(db()).has_value());
    EXPECT_FALSE(fetch_person_voiceprint(db(), ann).has_value());
}

}  // namespace
}  // namespace norv

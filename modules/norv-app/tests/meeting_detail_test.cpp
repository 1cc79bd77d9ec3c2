/*
 * Checks what load_meeting_detail gathers for one meeting: the audio tracks in its folder, its
 * database records, the flags held in memory and the suite link. Each test has an AppTestState
 * with a directory and database of its own, stores rows, places files where needed and compares
 * the loaded result. The track rules run as a table of folders, and the other parts have single
 * tests. A missing meeting and an unreadable transcript end the load with an error, while missing
 * audio or a missing link leaves empty fields.
 */
#include "norv-app/shell/meeting_detail.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app_test_state.h"
#include "brund-sqlite/sqlite.h"
#include "brund-test/case_name.h"
#include "meeting_rows.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_people.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// The folders are made first because several names lie below audio/. The stream is a temporary, so
// the file is closed and its bytes are written before the function returns.
void touch(const fs::path& file, std::string_view bytes = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A WAV header with one 16-bit mono frame, so the layout takes the WAV over
// an M4A beside it.
std::string one_frame_wav() {
    std::string wav = "RIFF";
    // WAV numbers are little-endian, lowest byte first: 16000 is 0x3E80 and is written as 80 3E 00
    // 00.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        wav.push_back(static_cast<char>(v & 0xff));
        wav.push_back(static_cast<char>(v >> 8));
    };
    // The RIFF size counts what follows it: 4 bytes for WAVE, 8 + 16 for the format chunk and 8 +
    // 2 for the data chunk, 38 in all.
    u32(38);
    wav += "WAVEfmt ";
    u32(16);
    // The format chunk in its fixed order: PCM, one channel, 16000 frames per second, 32000 bytes
    // per second, 2 bytes per frame, 16 bits per sample. The rates depend on each other: 16000
    // frames of 2 bytes make 32000.
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    wav += "data";
    // The data length must match the one sample written after it; it also enters the 38 above.
    u32(2);
    u16(0);
    return wav;
}

// One folder and what the view should make of it. The rows below fill the fields by position, so a
// new field has to be added in the same place in each of them. The kind matters because notes and
// meetings use different track names.
struct AudioCase {
    const char* name;
    MeetingKind kind;
    bool folder_exists;
    std::vector<const char*> files;  // relative to the folder
    bool has_audio;
    std::optional<const char*> me;      // relative path expected
    std::optional<const char*> others;  // relative path expected
    // Labels are file names below audio/ without the ending, so "others_1" stands for
    // audio/others_1.wav.
    std::vector<const char*> speaker_labels;
};

class MeetingDetailAudio : public testing::TestWithParam<AudioCase> {};

// Numbered call tracks are accepted by exact form. others_1 and others_10 count, while others_0, a
// leading zero as in others_01, a sign, an upper-case ending or a missing number does not. A file
// such as guest.wav is passed over in the same way.
TEST_P(MeetingDetailAudio, FollowsTheFilesOfTheMeetingFolder) {
    const AudioCase& c = GetParam();
    test::AppTestState app;
    const fs::path folder = app.dir / "data" / "recordings" / "m1";
    if (c.folder_exists) fs::create_directories(folder);
    for (const char* file : c.files)
        touch(folder / file, std::string_view(file).ends_with(".wav") ? one_frame_wav() : "m4a");
    // A link to a track and a folder named like one are no tracks.
    if (c.folder_exists && c.kind == MeetingKind::Meeting) {
        // These two are added to every meeting folder that exists, yet no row expects others_7 or
        // others_8. The link points to a valid WAV, so being a link is the one thing that rules it
        // out.
        fs::create_directories(folder / "audio" / "others_7.wav");
        touch(app.dir / "elsewhere.wav", one_frame_wav());
        fs::create_symlink(app.dir / "elsewhere.wav", folder / "audio" / "others_8.wav");
    }
    test::MeetingRow row;
    row.kind = c.kind;
    // Stored even when the folder was not created, which gives the deleted-folder row a path in
    // the database with nothing on disk.
    row.recording_path = folder.string();
    const std::int64_t id = test::store_meeting(app.state->db, row);

    auto detail = load_meeting_detail(*app.state, id);
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ(detail->has_audio, c.has_audio);
    auto expected_path = [&](std::optional<const char*> relative) -> std::optional<std::string> {
        if (!relative) return std::nullopt;
        return (folder / *relative).string();
    };
    EXPECT_EQ(detail->me_track_path, expected_path(c.me));
    EXPECT_EQ(detail->others_track_path, expected_path(c.others));
    // Separating speakers again depends on the recorded sound-output track; call tracks below
    // audio/ do not make it possible.
    EXPECT_EQ(detail->can_rediarize, c.others.has_value());
    std::map<std::string, std::string> expected_tracks;
    for (const char* label : c.speaker_labels)
        expected_tracks[label] = (folder / "audio" / (std::string(label) + ".wav")).string();
    // The whole map is compared, so a track too many fails just like a missing one.
    EXPECT_EQ(detail->speaker_track_paths, expected_tracks);
    EXPECT_EQ(detail->recording_directory,
              c.folder_exists ? std::optional<std::string>(folder.string()) : std::nullopt);
}

using K = MeetingKind;
INSTANTIATE_TEST_SUITE_P(
    Folders, MeetingDetailAudio,
    testing::Values(
        AudioCase{"folder deleted", K::Meeting, false, {}, false, {}, {}, {}},
        AudioCase{
            "both tracks", K::Meeting, true, {"me.wav", "others.wav"}, true, "me.wav", "others.wav", {}},
        AudioCase{"m4a in place of the wav", K::Meeting, true, {"me.m4a"}, true, "me.m4a", {}, {}},
        AudioCase{"sound output only", K::Meeting, true, {"others.wav"}, false, {}, "others.wav", {}},
        AudioCase{"call tracks only",
                  K::Meeting,
                  true,
                  {"audio/others_1.wav", "audio/others_01.wav", "audio/others_0.wav", "audio/others_+3.wav",
                   "audio/others_2.WAV", "audio/guest.wav", "audio/others.wav"},
                  true,
                  {},
                  {},
                  {"others_1"}},
        AudioCase{"call tracks beside the recorded ones",
                  K::Meeting,
                  true,
                  {"others.wav", "audio/me.wav", "audio/others_2.wav", "audio/others_10.wav"},
                  true,
                  {},
                  "others.wav",
                  {"me", "others_2", "others_10"}},
        AudioCase{"note with its track",
                  K::Note,
                  true,
                  {"note.wav", "me.wav", "others.wav"},
                  true,
                  "note.wav",
                  {},
                  {}},
        AudioCase{"note without its track", K::Note, true, {"me.wav"}, false, {}, {}, {}}),
    brund::test::CaseName());

// A row stored with the defaults loads without an error; the audio fields are simply empty.
TEST(MeetingDetail, AMeetingWithoutAFolderHasNoAudio) {
    test::AppTestState app;
    const std::int64_t id = test::store_meeting(app.state->db, {});
    auto detail = load_meeting_detail(*app.state, id);
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_FALSE(detail->has_audio);
    EXPECT_FALSE(detail->recording_directory);
    EXPECT_FALSE(detail->me_track_path);
    EXPECT_TRUE(detail->speaker_track_paths.empty());
}

TEST(MeetingDetail, AMissingMeetingIsNamedAsSuch) {
    test::AppTestState app;
    // The new database holds no such id. The comparison covers the exact text, as it is what the
    // caller gets to show.
    EXPECT_EQ(load_meeting_detail(*app.state, 4242),
              std::unexpected(std::string("This meeting no longer exists.")));
}

// Quote and offset can each be left out, since the offset in the view depends on which of them is
// stored.
ActionItem item(std::int64_t meeting, std::string text, std::optional<std::string> quote,
                std::optional<std::int64_t> offset) {
    ActionItem a;
    a.meeting_id = meeting;
    a.text = std::move(text);
    a.source_quote = std::move(quote);
    a.transcript_offset_ms = offset;
    return a;
}

TEST(MeetingDetail, CarriesTheMeetingsRecordsFlagsAndTaskOffsets) {
    test::AppTestState app;
    test::MeetingRow row;
    row.with_summary = true;
    const std::int64_t id = test::store_meeting(app.state->db, row);
    // A second meeting in the same database, with its own task and flag, shows that nothing leaks
    // from one meeting into the other.
    const std::int64_t other = test::store_meeting(app.state->db, {});
    std::vector<TranscriptSegment> segments(2);
    segments[0].speaker_label = "me";
    segments[0].start_ms = 0;
    segments[0].end_ms = 4000;
    segments[0].text = "welcome everybody to the planning";
    segments[1].speaker_label = "others";
    segments[1].start_ms = 5000;
    segments[1].end_ms = 9000;
    segments[1].text = "I will send the budget spreadsheet tomorrow";
    ASSERT_TRUE(replace_transcript(app.state->db, id, segments));
    ASSERT_TRUE(
        insert_action_item(app.state->db, item(id, "Send the budget", "send the budget spreadsheet", {})));
    // A stored offset is kept as it is: 123 is not moved to the start of the segment it falls
    // into.
    ASSERT_TRUE(insert_action_item(app.state->db, item(id, "Kept where it was", {}, 123)));
    // No quote, no offset and no words in common with the transcript: the offset stays empty
    // instead of falling back to 0.
    ASSERT_TRUE(insert_action_item(app.state->db, item(id, "Unrelated errand", {}, {})));
    ASSERT_TRUE(insert_action_item(app.state->db, item(other, "Another meeting's task", {}, {})));
    auto person = insert_person(app.state->db, "Anna");
    ASSERT_TRUE(person);
    const std::vector<float> voice(8, 0.5f);
    // Anna gets a voiceprint and Ben below does not, so the list of ids must hold hers alone.
    ASSERT_TRUE(merge_person_voiceprint(app.state->db, *person, voice, {1'700'000'000, 0}));
    ASSERT_TRUE(insert_person(app.state->db, "Ben"));
    {
        // The inner scope gives the lock back before the load, which needs the flags from this
        // same status. Each meeting gets a different flag, so mixing up the two sets or the two
        // ids would show.
        auto status = app.state->lock_status();
        status->stale_summary_meetings.insert(id);
        status->processing_meetings.insert(other);
    }

    auto detail = load_meeting_detail(*app.state, id);
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ(detail->meeting.id, id);
    ASSERT_EQ(detail->segments.size(), 2u);
    EXPECT_EQ(detail->segments[1].text, segments[1].text);
    EXPECT_EQ(detail->speakers.size(), 2u);
    ASSERT_TRUE(detail->summary);
    EXPECT_EQ(detail->summary->markdown, "# Summary");
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> offsets;
    // Collected as pairs in the order returned, so the comparison also covers the order of the
    // tasks.
    for (const auto& a : detail->action_items) offsets.emplace_back(a.text, a.transcript_offset_ms);
    EXPECT_EQ(
        offsets,
        (std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
            {"Send the budget", 5000}, {"Kept where it was", 123}, {"Unrelated errand", std::nullopt}}));
    // Computed for the answer only.
    auto stored = fetch_action_items(app.state->db, id);
    ASSERT_TRUE(stored);
    // The first task is the one shown at 5000 above; its row in the database still has no offset.
    EXPECT_FALSE((*stored)[0].transcript_offset_ms);
    EXPECT_EQ(detail->person_ids_with_voiceprint, (std::vector<std::int64_t>{*person}));
    EXPECT_TRUE(detail->is_summary_stale);
    EXPECT_FALSE(detail->is_retry_processing);
    EXPECT_FALSE(detail->brund) << "no suite container";
    EXPECT_TRUE(detail->screenshots.empty());
    EXPECT_TRUE(detail->context_items.empty());

    auto other_detail = load_meeting_detail(*app.state, other);
    ASSERT_TRUE(other_detail);
    EXPECT_FALSE(other_detail->is_summary_stale);
    EXPECT_TRUE(other_detail->is_retry_processing);
    EXPECT_FALSE(other_detail->summary);
}

// The link is found by the meeting's UUID, not by its database id. Without a UUID the meeting
// loads normally and the link stays empty.
TEST(MeetingDetail, TheSuiteLinkNeedsTheContainerAndTheMeetingsUuid) {
    test::AppTestOptions options;
    options.with_suite_container = true;
    test::AppTestState app(options);
    test::MeetingRow with_uuid;
    with_uuid.uuid = "5f1c0000-0000-4000-8000-000000000001";
    const std::int64_t linked = test::store_meeting(app.state->db, with_uuid);
    const std::int64_t without_uuid = test::store_meeting(app.state->db, {});
    MeetingSuiteLink link;
    link.project_name = "Website";
    link.tracked_seconds = 1800;
    link.tracked_entry_count = 2;
    // Stored under the first meeting's UUID alone, so the second meeting has nothing to find.
    app.suite->set_suite_link(*with_uuid.uuid, link);

    auto detail = load_meeting_detail(*app.state, linked);
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ(detail->brund, link);
    auto plain = load_meeting_detail(*app.state, without_uuid);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->brund);

    // The same publisher without a container: no link, the rest complete.
    test::AppTestState no_container;
    const std::int64_t id = test::store_meeting(no_container.state->db, with_uuid);
    // The publisher knows a link for this UUID here too, so the missing container is the one
    // reason for the empty field.
    no_container.suite->set_suite_link(*with_uuid.uuid, link);
    auto unlinked = load_meeting_detail(*no_container.state, id);
    ASSERT_TRUE(unlinked) << unlinked.error();
    EXPECT_FALSE(unlinked->brund);
    EXPECT_EQ(unlinked->meeting.uuid, with_uuid.uuid);
}

TEST(MeetingDetail, AReadTheViewNeedsEndsItWithTheDatabaseError) {
    test::AppTestState app;
    const std::int64_t id = test::store_meeting(app.state->db, {});
    // A transcript that cannot be read.
    bool dropped = false;
    // Foreign keys are switched off because SQLite otherwise deletes the rows of a dropped table
    // first and checks the references to it. The callback reports success in either case, so the
    // outcome is carried out in dropped and asserted afterwards.
    ASSERT_TRUE(app.state->db.with_locked_writer([&](brund::sqlite::Connection& c) -> StorageResult<void> {
        dropped = c.execute_batch("PRAGMA foreign_keys = OFF; DROP TABLE transcript_segments").has_value();
        return {};
    }));
    ASSERT_TRUE(dropped);
    auto detail = load_meeting_detail(*app.state, id);
    ASSERT_FALSE(detail);
    // The table name in the text shows that the database's own error reaches the caller instead of
    // an empty transcript or a general message.
    EXPECT_NE(detail.error().find("transcript_segments"), std::string::npos) << detail.error();
}

}  // namespace
}  // namespace norv

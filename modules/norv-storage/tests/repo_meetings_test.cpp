/*
 * Checks how meetings are inserted, found again, imported, changed and deleted in the database.
 * The tests write through the repository functions on db() and then compare either what the fetch
 * functions return or what raw SQL on the second connection sees. Three threads run through them:
 * a meeting is recognised by its uuid or its folder however these are spelled, a write of several
 * rows lands whole or not at all, and files on disk are removed only under narrow conditions.
 * Parameterised suites cover uuid spellings, deletable folder names and the text form of end
 * times.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "brund-support/uuid.h"
#include "brund-test/case_name.h"
#include "brund-test/log_capture.h"
#include "repo_fixture.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::must;
using test::segment;

// The canonical lower-case spelling. Tests hand in upper_uuid, the same value in capitals, and
// expect this one back from the database.
constexpr const char* sample_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* upper_uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

class MeetingTest : public test::RepoTest {
protected:
    // Builds a bundle with gaps the import has to handle: two labels speak but only "me" has a
    // speaker entry, and that entry names person 77, whom no test creates.
    MeetingBundle bundle(std::string uuid) {
        MeetingBundle b;
        b.meeting = test::meeting_record("Imported");
        b.uuid = std::move(uuid);
        b.segments = {segment("me", 0, 10, "hi"), segment("others_2", 10, 20, "yo")};
        Speaker s;
        s.label = "me";
        s.display_name = "Myself";
        s.person_id = 77;
        b.speakers = {s};
        Summary sum;
        sum.template_id = "general";
        sum.markdown = "# S";
        sum.model = "x";
        sum.generated_at = test::at("2025-01-01 00:00:00.000");
        b.summary = sum;
        ActionItem a;
        a.text = "Do it";
        b.action_items = {a};
        return b;
    }
};

// The stored field is compared with the output of SQL quote(), so text appears inside single
// quotes and a missing value as bare NULL.
struct StoredUuidCase {
    std::optional<std::string> given;
    const char* stored;
};
void PrintTo(const StoredUuidCase& c, std::ostream* os) {
    *os << c.given.value_or("<none>");
}

class InsertUuid : public MeetingTest, public ::testing::WithParamInterface<StoredUuidCase> {};

// The uuid is read with raw SQL rather than fetch_meeting, so the check sees the column itself and
// not a value tidied up on reading.
TEST_P(InsertUuid, StoresTheKeyOfTheUuid) {
    auto m = test::meeting_record("m");
    m.uuid = GetParam().given;
    const auto id = add(m);
    EXPECT_EQ(text(fmt::format("SELECT quote(uuid) FROM meetings WHERE id = {}", id)), GetParam().stored);
}

// A full uuid is lowered to its canonical spelling. Text that is no uuid, such as ABC, keeps its
// capitals, and an absent uuid is stored as NULL.
INSTANTIATE_TEST_SUITE_P(Cases, InsertUuid,
                         ::testing::Values(StoredUuidCase{upper_uuid,
                                                          "'0f8fad5b-d9cb-469f-a165-70867728950e'"},
                                           StoredUuidCase{"ABC", "'ABC'"}, StoredUuidCase{"", "NULL"},
                                           StoredUuidCase{std::nullopt, "NULL"}),
                         brund::test::CaseName());

// Sets the optional fields too, so a column missing from either the insert or the read shows up in
// the comparison of whole records.
TEST_F(MeetingTest, InsertedMeetingsReadBackWhole) {
    auto m = test::meeting_record("Full", "/data/rec-x");
    m.app_source = "zoom";
    m.ended_at = test::at("2025-03-01 11:00:00.500");
    m.duration_seconds = 3600;
    m.language = "de";
    m.status = MeetingStatus::Processing;
    // Attendees are stored as JSON text, so the quotation marks in this name must be escaped on
    // the way in and restored on the way out.
    m.attendees = {"Ann", "Bo \"B\""};
    m.seeded_speaker_names = {"Cy"};
    m.kind = MeetingKind::Note;
    m.processing_stage = ProcessingStage::Summarizing;
    m.inter_track_offset_ms = -12;
    m.uuid = sample_uuid;
    const auto id = add(m);
    auto back = *must(fetch_meeting(db(), id));
    // The database assigns the id, so it is copied over before the two records can be equal.
    m.id = id;
    EXPECT_EQ(back, m);
}

// create_meeting returns the existing id when a meeting of the same kind already has the folder.
// Folders are compared by where they lead, so a trailing slash or a symlink gives no second row.
TEST_F(MeetingTest, FoldersAreRegisteredOncePerKind) {
    const auto folder = dir_ / "rec-1";
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, dir_ / "alias");
    const auto first = must(create_meeting(db(), test::meeting_record("a", folder.string())));
    EXPECT_EQ(must(create_meeting(db(), test::meeting_record("b", folder.string() + "/"))), first);
    EXPECT_EQ(must(create_meeting(db(), test::meeting_record("c", (dir_ / "alias").string()))), first);
    // Kind is part of the match: a note may use the folder of a meeting and still gets a row of
    // its own.
    auto note = test::meeting_record("n", folder.string());
    note.kind = MeetingKind::Note;
    EXPECT_NE(must(create_meeting(db(), note)), first);
    EXPECT_NE(must(create_meeting(db(), test::meeting_record("empty", ""))),
              must(create_meeting(db(), test::meeting_record("empty", ""))));
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE kind = 'meeting' AND recording_path <> ''"), 1);
}

// The folder is new here, so only the uuid can lead to the known row. The lookup has to normalise
// the capitals first, otherwise a second meeting would be added.
TEST_F(MeetingTest, AFolderMeetingCarryingAKnownUuidIsTheKnownMeeting) {
    auto known = test::meeting_record("known");
    known.uuid = sample_uuid;
    const auto id = add(known);
    auto again = test::meeting_record("again", (dir_ / "rec-new").string());
    again.uuid = upper_uuid;
    EXPECT_EQ(must(create_meeting(db(), again)), id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 1);
}

TEST_F(MeetingTest, ImportStoresTheBundleOnce) {
    fs::create_directories(dir_ / "rec-i");
    auto b = bundle(upper_uuid);
    const auto first = must(import_meeting_bundle(db(), b));
    EXPECT_FALSE(first.already_present);
    EXPECT_EQ(text(fmt::format("SELECT uuid FROM meetings WHERE id = {}", first.meeting_id)), sample_uuid);
    EXPECT_EQ(must(fetch_segments(db(), first.meeting_id)).size(), 2u);
    // The unknown person 77 is dropped to NULL instead of failing the import, and the label
    // without a speaker entry gets a row whose name comes from its number, others_2 becoming
    // Speaker 2.
    EXPECT_EQ(
        text("SELECT group_concat(label || '=' || display_name || quote(person_id), ',') FROM speakers"),
        "me=MyselfNULL,others_2=Speaker 2NULL");
    EXPECT_EQ(must(fetch_action_items(db(), first.meeting_id)).size(), 1u);
    EXPECT_TRUE(must(fetch_latest_summary(db(), first.meeting_id)).has_value());

    // The second import uses the other spelling of the same uuid. It reports the meeting as
    // present and returns the id of the first import, adding no row.
    EXPECT_EQ(must(import_meeting_bundle(db(), bundle(sample_uuid))),
              (ImportedMeeting{true, first.meeting_id}));
    // Ids that are no uuid are matched with their case intact, so Plain-Id and PLAIN-ID are two
    // meetings. With the uuid meeting that makes three rows.
    const auto plain = must(import_meeting_bundle(db(), bundle("Plain-Id")));
    EXPECT_FALSE(plain.already_present);
    EXPECT_FALSE(must(import_meeting_bundle(db(), bundle("PLAIN-ID"))).already_present);
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 3);
}

// Two imports fail for different reasons, and the table counts at the end cover both. One
// surviving row in one of the tables would mean that part of an import was committed.
TEST_F(MeetingTest, AnImportFailingLateLeavesNothing) {
    auto b = bundle(sample_uuid);
    b.screenshots = {ScreenshotFile{dir_ / "x.png", 5}};  // the meeting has no folder
    const auto r = import_meeting_bundle(db(), b);
    ASSERT_FALSE(r.has_value());
    // The message names an id, so the meeting row had already been inserted when the screenshot
    // step failed. The zero counts below therefore show a rollback, not an early refusal.
    EXPECT_EQ(r.error().message(), "Meeting 1 has no recording directory");

    auto outside = bundle(sample_uuid);
    // A folder is set so that its absence cannot be the reason for the refusal; only the clip path
    // that climbs out of it can.
    outside.meeting.recording_path = (dir_ / "rec-o").string();
    outside.speakers[0].clip_path = "../../etc/passwd";
    EXPECT_FALSE(import_meeting_bundle(db(), outside).has_value());
    for (const char* table : {"meetings", "transcript_segments", "speakers", "summaries", "action_items"}) {
        EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {}", table)), 0) << table;
    }
}

// Three segments with two distinct labels must give three segment rows but only two speaker rows,
// named from their labels.
TEST_F(MeetingTest, AMeetingWithItsTranscriptIsWrittenWholeOrNotAtAll) {
    auto m = test::meeting_record("Demo");
    m.uuid = upper_uuid;
    const std::vector<TranscriptSegment> said = {
        segment("others_2", 0, 10, "hi"), segment("me", 10, 20, "yo"), segment("others_2", 20, 30, "ok")};
    const auto id = must(insert_meeting_with_transcript(db(), m, said));
    EXPECT_EQ(text(fmt::format("SELECT uuid FROM meetings WHERE id = {}", id)), sample_uuid);
    EXPECT_EQ(must(fetch_segments(db(), id)).size(), 3u);
    EXPECT_EQ(text("SELECT group_concat(label || '=' || display_name, ',') FROM speakers"),
              "me=Me,others_2=Speaker 2");

    // A failure after the meeting row leaves neither it nor its segments.
    exec(
        "CREATE TRIGGER refuse_speakers BEFORE INSERT ON speakers BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // This record has no uuid and so cannot clash with the first meeting; the refused speaker
    // insert is the only cause of failure.
    auto other = test::meeting_record("Refused");
    EXPECT_FALSE(insert_meeting_with_transcript(db(), other, said).has_value());
    // The counts are still those of the first call, one meeting and three segments.
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_segments"), 3);
}

// Covers a stored uuid in the wrong spelling, a row that needs a new one, and an id without a row.
TEST_F(MeetingTest, EnsureUuidNormalisesAssignsAndNeedsTheRow) {
    const auto upper = add("upper");
    // Raw SQL is needed to get capitals into the column, because insert_meeting would lower them.
    // The call must both return the canonical form and write it back.
    exec(fmt::format("UPDATE meetings SET uuid = '{}' WHERE id = {}", upper_uuid, upper));
    EXPECT_EQ(must(ensure_meeting_uuid(db(), upper)), sample_uuid);
    EXPECT_EQ(text(fmt::format("SELECT uuid FROM meetings WHERE id = {}", upper)), sample_uuid);

    const auto blank = add("blank");
    exec(fmt::format("UPDATE meetings SET uuid = '' WHERE id = {}", blank));
    const auto fresh = must(ensure_meeting_uuid(db(), blank));
    EXPECT_TRUE(brund::is_canonical_uuid(fresh));
    // Index 14 is the first character of the third group, after 8 digits, a hyphen, 4 digits and a
    // hyphen. It holds the uuid version, here 4 for a random one.
    EXPECT_EQ(fresh[14], '4');
    EXPECT_EQ(normalize_uuid(fresh), fresh);
    // A second call returns the same value, so the new uuid was saved and not just handed out.
    EXPECT_EQ(must(ensure_meeting_uuid(db(), blank)), fresh);

    // An id without a row is an error here, unlike in set_meeting_status, which accepts one
    // silently.
    const auto missing = ensure_meeting_uuid(db(), 999);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "record not found in meetings: 999");
}

TEST_F(MeetingTest, DeletingReportsAFolderOtherMeetingsShare) {
    const auto folder = dir_ / "rec-s";
    fs::create_directories(folder);
    const auto a = add(test::meeting_record("a", folder.string()));
    // The second record spells the folder with a dot and a trailing slash and is a note. It still
    // counts as sharing, so neither a plain text comparison nor one limited to the same kind would
    // do.
    auto b_record = test::meeting_record("b", (dir_ / "." / "rec-s" / "").string());
    b_record.kind = MeetingKind::Note;
    add(b_record);
    // The folder comes back as the deleted row spelled it, and true says that another meeting
    // still uses it.
    EXPECT_EQ(must(delete_meeting_record(db(), a)), (DeletedMeetingFolder{folder.string(), true}));
    // Deleting an id that has no row succeeds and reports no folder.
    EXPECT_EQ(must(delete_meeting_record(db(), 999)), (DeletedMeetingFolder{std::nullopt, false}));
}

struct MediaCase {
    const char* name;
    std::string folder;  // relative to the media root's parent
    bool removed;
};
void PrintTo(const MediaCase& c, std::ostream* os) {
    *os << c.name;
}

class DeleteWithMedia : public MeetingTest, public ::testing::WithParamInterface<MediaCase> {};

// The row goes in every case; only the fate of the folder differs. The media root is the
// recordings folder under the test's own directory.
TEST_P(DeleteWithMedia, RemovesOnlyOwnMeetingFoldersInTheMediaRoot) {
    const auto root = dir_ / "recordings";
    const auto folder = dir_ / GetParam().folder;
    fs::create_directories(folder);
    // A file inside makes the folder non-empty, so removal has to take the contents along.
    brund::test::write_file(folder / "me.wav", "x");
    const auto id = add(test::meeting_record("m", folder.string()));
    must(delete_meeting_with_media(RepositoryContext{db(), root}, id));
    EXPECT_EQ(must(fetch_meeting(db(), id)), std::nullopt);
    EXPECT_EQ(fs::exists(folder), !GetParam().removed);
}

// A std::string rather than a literal, so that the cases below can join it to their prefixes with
// +.
const std::string rest = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A folder is removed if it lies directly in the root and is named rec- or note- followed by a
// uuid. One uuid in capitals passes, and so do two in lower case, but capitals followed by a
// second uuid do not. ShortUuid drops the first digit, leaving 35 characters instead of 36.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteWithMedia,
    ::testing::Values(MediaCase{"Recording", "recordings/rec-" + rest, true},
                      MediaCase{"Note", "recordings/note-" + rest, true},
                      MediaCase{"UpperCaseUuid", "recordings/rec-0F8FAD5B-D9CB-469F-A165-70867728950E", true},
                      MediaCase{"TwoUuids", "recordings/rec-" + rest + "-" + rest, true},
                      MediaCase{"TwoUuidsFirstUpper",
                                "recordings/rec-0F8FAD5B-D9CB-469F-A165-70867728950E-" + rest, false},
                      MediaCase{"TheRootItself", "recordings", false},
                      MediaCase{"TwoLevelsDown", "recordings/x/rec-" + rest, false},
                      MediaCase{"OutsideTheRoot", "rec-" + rest, false},
                      MediaCase{"ShortUuid", "recordings/rec-" + rest.substr(1), false},
                      MediaCase{"ForeignName", "recordings/photos", false}),
    brund::test::CaseName());

// The order of the deletes matters. While b still uses the folder, deleting a must leave it.
// Afterwards b is the last user, so the missing media root is the only thing that keeps the
// folder.
TEST_F(MeetingTest, DeleteWithMediaLeavesSharedAndUnconfiguredFolders) {
    const auto root = dir_ / "recordings";
    const auto folder = root / ("rec-" + rest);
    fs::create_directories(folder);
    const auto a = add(test::meeting_record("a", folder.string()));
    const auto b = add(test::meeting_record("b", folder.string()));
    must(delete_meeting_with_media(RepositoryContext{db(), root}, a));
    EXPECT_TRUE(fs::exists(folder));
    must(delete_meeting_with_media(RepositoryContext{db(), std::nullopt}, b));
    EXPECT_TRUE(fs::exists(folder));
}

// Three places are involved: the stored path is a link outside the root, it leads to a real folder
// inside the root, and that folder holds a link to files elsewhere. The real folder must go, and
// the files behind the inner link must stay.
TEST_F(MeetingTest, DeleteWithMediaRemovesTheCheckedFolderNotALinkTarget) {
    const auto root = dir_ / "recordings";
    const auto real = root / ("rec-" + rest);
    fs::create_directories(real);
    fs::create_directories(dir_ / "precious");
    brund::test::write_file(dir_ / "precious" / "keep.txt", "x");
    fs::create_directory_symlink(dir_ / "precious", real / "link");
    // The stored path leads through a link elsewhere into the real folder.
    fs::create_directory_symlink(real, dir_ / "via");
    const auto id = add(test::meeting_record("m", (dir_ / "via").string()));
    brund::test::LogCapture log;
    must(delete_meeting_with_media(RepositoryContext{db(), root}, id));
    EXPECT_FALSE(fs::exists(real));
    // Removal deletes the inner link itself and does not follow it; following it would have taken
    // keep.txt.
    EXPECT_TRUE(fs::exists(dir_ / "precious" / "keep.txt"));

    // This folder was never created. The delete still has to succeed, as a recording may already
    // be gone from disk.
    const auto gone = add(test::meeting_record("gone", (root / ("note-" + rest)).string()));
    must(delete_meeting_with_media(RepositoryContext{db(), root}, gone));
    EXPECT_EQ(log.text(), "");
}

// A match needs both the unique-constraint code and the column name, which is compared without
// regard to case. The foreign-key error and the plain database error carry the right name but lack
// the code, so neither counts.
TEST(UniqueViolation, NamesTheColumn) {
    auto e =
        brund::sqlite::Error::from_code(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: Meetings.UUID");
    EXPECT_TRUE(is_unique_violation_on(StorageError(e), "meetings.uuid"));
    EXPECT_FALSE(is_unique_violation_on(StorageError(e), "people.name"));
    auto fk = brund::sqlite::Error::from_code(SQLITE_CONSTRAINT_FOREIGNKEY, "meetings.uuid");
    EXPECT_FALSE(is_unique_violation_on(StorageError(fk), "meetings.uuid"));
    EXPECT_FALSE(is_unique_violation_on(StorageError::database("meetings.uuid"), "meetings.uuid"));
}

// The time is given as whole seconds and nanoseconds.
struct EndCase {
    brund::UtcTime time;
    const char* stored;
};
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.stored;
}

class MeetingEnd : public MeetingTest, public ::testing::WithParamInterface<EndCase> {};

// The fraction is written in groups of three digits and left out when zero: 250000000 ns gives
// .250, 250500000 ns gives .250500 and 1 ns gives .000000001.
TEST_P(MeetingEnd, WritesTheFewestFractionDigitsAndAnOffset) {
    const auto id = add("m");
    must(set_meeting_end(db(), id, GetParam().time, 42));
    EXPECT_EQ(text(fmt::format("SELECT ended_at || '|' || duration_seconds FROM meetings WHERE id = {}", id)),
              std::string(GetParam().stored) + "|42");
    // Reading back gives the exact value, so the shortened text loses no precision, down to one
    // nanosecond.
    EXPECT_EQ(must(fetch_meeting(db(), id))->ended_at, GetParam().time);
}

// That is 20119 days of 86400 seconds plus 50709 seconds, and 50709 is 14 hours, 5 minutes and 9
// seconds.
constexpr std::int64_t jan31 = 1738332309;  // 2025-01-31 14:05:09 UTC
INSTANTIATE_TEST_SUITE_P(Cases, MeetingEnd,
                         ::testing::Values(EndCase{{jan31, 0}, "2025-01-31 14:05:09+00:00"},
                                           EndCase{{jan31, 250'000'000}, "2025-01-31 14:05:09.250+00:00"},
                                           EndCase{{jan31, 250'500'000}, "2025-01-31 14:05:09.250500+00:00"},
                                           EndCase{{jan31, 1}, "2025-01-31 14:05:09.000000001+00:00"}),
                         brund::test::CaseName());

TEST_F(MeetingTest, FieldSettersWriteTheirColumns) {
    const auto id = add("m");
    // Reads the raw columns of this one meeting. Callers join several with ||, which yields NULL
    // if one part is NULL, so columns that may be NULL go through quote().
    const auto row = [&](const char* columns) {
        return text(fmt::format("SELECT {} FROM meetings WHERE id = {}", columns, id));
    };
    must(set_meeting_status(db(), id, MeetingStatus::Failed));
    must(set_meeting_title(db(), id, "T"));
    must(set_title_and_attendees(db(), id, "T2", {"Ann", "Bo"}));
    // An empty list is stored as the JSON text [], not as NULL.
    must(set_seeded_speaker_names(db(), id, {}));
    EXPECT_EQ(row("status || '|' || title || '|' || attendees || '|' || seeded_speaker_names"),
              "failed|T2|[\"Ann\",\"Bo\"]|[]");
    must(set_processing_state(db(), id, ProcessingStage::Transcribing, std::optional<std::string>("whisper"),
                              std::optional<std::string>("oops")));
    EXPECT_EQ(row("processing_stage || attempted_transcription_engine || processing_error"),
              "transcribingwhisperoops");
    // Absent values clear the three columns; they do not mean that the old contents are kept.
    must(set_processing_state(db(), id, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(
        row("quote(processing_stage) || quote(attempted_transcription_engine) || quote(processing_error)"),
        "NULLNULLNULL");
    must(set_meeting_language_if_unset(db(), id, "en"));
    // The second call changes nothing because en is already set. set_meeting_language_row below
    // has no such condition and can clear the value.
    must(set_meeting_language_if_unset(db(), id, "fr"));
    EXPECT_EQ(row("language"), "en");
    must(set_meeting_language_row(db(), id, std::nullopt));
    EXPECT_EQ(row("quote(language)"), "NULL");
    must(set_recording_path(db(), id, std::optional<std::string>("/x")));
    must(set_recording_path(db(), id, std::nullopt));
    EXPECT_EQ(row("quote(recording_path)"), "NULL");
    // Updating an id without a row is accepted as success.
    must(set_meeting_status(db(), 999, MeetingStatus::Ready));
}

// The returned number counts the rows changed by this call. Three were processing, so it is 3,
// while the failed total is 4 because one had failed before.
TEST_F(MeetingTest, StaleProcessingBecomesFailed) {
    EXPECT_EQ(must(mark_stale_processing_as_failed(db())), 0);
    for (auto status : {MeetingStatus::Processing, MeetingStatus::Processing, MeetingStatus::Processing,
                        MeetingStatus::Ready, MeetingStatus::Failed}) {
        auto m = test::meeting_record("m");
        m.status = status;
        add(m);
    }
    EXPECT_EQ(must(mark_stale_processing_as_failed(db())), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE status = 'failed'"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE status = 'ready'"), 1);
}

// Only the processing row without a reason gets the new text, so the result is 1. The explained
// row keeps its reason, and rows in other states are not touched.
TEST_F(MeetingTest, InterruptedProcessingKeepsAnEarlierReasonAndLeavesOtherMeetings) {
    struct Row {
        const char* title;
        MeetingStatus status;
        std::optional<std::string> error;
    };
    for (const Row& r : {Row{"fresh", MeetingStatus::Processing, std::nullopt},
                         Row{"explained", MeetingStatus::Processing, "the model was missing"},
                         Row{"ready", MeetingStatus::Ready, std::nullopt},
                         Row{"failed", MeetingStatus::Failed, std::nullopt}}) {
        auto m = test::meeting_record(r.title);
        m.status = r.status;
        m.processing_error = r.error;
        add(m);
    }
    EXPECT_EQ(must(note_interrupted_processing(db(), "ended")), 1);
    // The inner query orders by id, so the joined text follows the order of insertion.
    EXPECT_EQ(text("SELECT group_concat(title || '=' || ifnull(processing_error, '-'), ',') FROM "
                   "(SELECT title, processing_error FROM meetings ORDER BY id)"),
              "fresh=ended,explained=the model was missing,ready=-,failed=-");
    const auto ro = test::read_only_handle(path());
    const auto refused = note_interrupted_processing(ro, "ended");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StorageError::Kind::ReadOnly);
}

TEST_F(MeetingTest, WritesOnAReadOnlyHandleChangeNothing) {
    const auto id = add("m");
    const auto ro = test::read_only_handle(path());
    // The calls are gathered under one signature so that the loop can hold them all to the same
    // error kind.
    const std::vector<std::function<StorageResult<void>()>> writes{
        [&] { return set_meeting_status(ro, id, MeetingStatus::Failed); },
        [&] { return set_meeting_title(ro, id, "x"); },
        [&] { return replace_transcript(ro, id, {}); },
        [&] {
            return delete_meeting_with_media(RepositoryContext{ro, dir_.path()}, id);
        },
        [&]() -> StorageResult<void> {
            // ensure_meeting_uuid returns a string, so this wrapper drops the value and passes on
            // just the error.
            auto r = ensure_meeting_uuid(ro, id);
            if (!r) return std::unexpected(r.error());
            return {};
        },
    };
    for (const auto& w : writes) {
        const auto r = w();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), StorageError::Kind::ReadOnly);
    }
    // The title m and the status ready, which the record had from the start, show that none of the
    // refused writes got through.
    EXPECT_EQ(text("SELECT title || status FROM meetings"), "mready");
}

}  // namespace
}  // namespace norv

/*
 * Covers small helpers of the app's shell: path checks, the calendar's answer, the names and tasks
 * of a meeting, inferred speaker names and the filter for upcoming events. Most tests build plain
 * values with the small makers here and collect the sequence a helper returns. The test of
 * inferred names works on a real database in a temporary folder, because its sequence writes as it
 * is walked.
 */
#include "norv-app/shell/service_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"
#include "meeting_rows.h"
#include "norv-storage/open.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

struct PackagePathCase {
    const char* name;
    const char* path;
    bool package;
};

class PackageExtension : public testing::TestWithParam<PackagePathCase> {};

TEST_P(PackageExtension, TakesTheLastPlainNameInAnyLetterCase) {
    // Trailing separators and dot components are passed over, so "/tmp/a.norv/./." is judged by
    // "a.norv". A bare ".norv" counts too, although fs::path::extension() gives nothing for such a
    // name.
    EXPECT_EQ(has_package_extension(fs::path(GetParam().path)), GetParam().package) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Paths, PackageExtension,
                         testing::Values(PackagePathCase{"plain", "/tmp/talk.norv", true},
                                         PackagePathCase{"trailing separator", "/tmp/a.norv/", true},
                                         PackagePathCase{"dot components after it", "/tmp/a.norv/./.", true},
                                         PackagePathCase{"capitals", "MEETING.NORV", true},
                                         PackagePathCase{"mixed case", "x.NoRv", true},
                                         PackagePathCase{"bare extension", ".norv", true},
                                         PackagePathCase{"zip ending", "/tmp/a.norv.zip", false},
                                         PackagePathCase{"parent", "/tmp/..", false},
                                         PackagePathCase{"root", "/", false},
                                         PackagePathCase{"empty", "", false},
                                         PackagePathCase{"shorter than the extension", "norv", false},
                                         // Ill-formed bytes are replaced before lower-casing, and
                                         // the extension still counts.
                                         PackagePathCase{"ill-formed name", "\xff\xfe.NORV", true},
                                         // U+0130 lower-cases to "i" and a combining dot: a full
                                         // mapping, not one byte per byte.
                                         PackagePathCase{"full case mapping", "\xc4\xb0.NORV", true}),
                         brund::test::CaseName());

TEST(SystemCalendarSource, AnswersTheGuardsRefusalOrThatThereIsNone) {
    // A refusal from the guard is answered with that refusal's own message, one check for each of
    // two kinds.
    EXPECT_EQ(system_calendar_source(std::unexpected(SystemEffectsRefusal::Hermetic)),
              message(SystemEffectsRefusal::Hermetic));
    EXPECT_EQ(system_calendar_source(std::unexpected(SystemEffectsRefusal::BuildTool)),
              message(SystemEffectsRefusal::BuildTool));
    // An empty expected holds a value, which means the guard allows the effect; what remains to be
    // said is that there is no such calendar here.
    EXPECT_EQ(system_calendar_source({}), "EventKit exists on macOS only");
}

// Compares native() strings, since fs::path's own comparison goes by components and would take
// "relative//x" and "relative/x" for equal. Dots, doubled separators and capitals must all
// survive.
TEST(ComparablePath, IsTheSamePathByteForByte) {
    for (const char* path : {"/Home/Anna/.local/share/norv", "/a/./b/../c/", "relative//x"})
        EXPECT_EQ(comparable_path(path).native(), std::string(path));
}

Speaker speaker(std::string label, std::string name) {
    Speaker s;
    s.label = std::move(label);
    s.display_name = std::move(name);
    return s;
}

TEST(MeetingParticipantNames, AttendeesThenRenamedSpeakersExceptMe) {
    const std::vector<std::string> attendees = {"Ben", "Anna"};
    const std::vector<Speaker> speakers = {
        speaker("me", "Chris"),            // never, whatever its name
        speaker("others_2", "Speaker 2"),  // still its default name
        speaker("others_2", "Anna"),       // renamed: duplicates stay
        speaker("others", "Others"),
        speaker("others", "Dana"),
        speaker("Eva", "Eva"),  // a seeded label is its own default
        speaker("others_3", "speaker 3"),
    };
    // The attendees keep their order and come first. "Anna" appears twice because a renamed
    // speaker is not checked against them. "speaker 3" counts as renamed: it differs from the
    // default "Speaker 3" in its first letter.
    EXPECT_EQ(meeting_participant_names(attendees, speakers).collect(),
              (std::vector<std::string>{"Ben", "Anna", "Anna", "Dana", "speaker 3"}));
    EXPECT_TRUE(meeting_participant_names({}, {}).collect().empty());
}

// Open unless told otherwise; an absent meeting or assignee is passed as nullopt.
ActionItem task(std::int64_t id, std::optional<std::int64_t> meeting, std::optional<std::string> assignee,
                bool done = false) {
    ActionItem item;
    item.id = id;
    item.meeting_id = meeting;
    item.assignee = std::move(assignee);
    item.done = done;
    item.text = "task " + std::to_string(id);
    return item;
}

std::vector<std::int64_t> ids(const std::vector<ActionItem>& items) {
    std::vector<std::int64_t> out;
    // The id is optional and is dereferenced unchecked, so the items must come from task(), which
    // sets it.
    for (const auto& item : items) out.push_back(*item.id);
    return out;
}

TEST(OpenTasksAssignedTo, MatchesTheTrimmedAssigneeInAnyCaseInTheGivenMeetings) {
    const std::vector<ActionItem> items = {
        task(1, 10, "  Anna \t"),      task(2, 10, "anna", true), task(3, 11, "Anna"),
        task(4, std::nullopt, "Anna"), task(5, 12, "ANNA"),       task(6, 12, std::nullopt),
        task(7, 12, "Anna B"),
    };
    const std::set<std::int64_t> meetings = {10, 12};
    // Task 1 matches once trimmed and 5 by ignoring case. The others fall out: 2 is done, 3 is in
    // meeting 11, 4 has no meeting, 6 has no assignee, and 7 has a longer name.
    EXPECT_EQ(ids(open_tasks_assigned_to(items, meetings, "ANNA").collect()),
              (std::vector<std::int64_t>{1, 5}));
    // The given name is not trimmed.
    EXPECT_TRUE(open_tasks_assigned_to(items, meetings, " Anna").collect().empty());
}

TEST(ApplyInferredSpeakerNames, RenamesOnlyDefaultNamesAndGivesThoseThatChanged) {
    // Declared before the database, so that the database is closed before its folder is removed.
    brund::test::TempDir dir;
    auto db = open_database_with_backups((dir / "norv.sqlite").string());
    ASSERT_TRUE(db) << db.error().message();
    const std::int64_t meeting = test::store_meeting(*db, {});
    std::vector<TranscriptSegment> segments(3);
    const char* labels[] = {"others_1", "others_2", "me"};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        segments[i].speaker_label = labels[i];
        // The segments follow each other without overlap: 0 to 900, 1000 to 1900 and 2000 to 2900
        // ms.
        segments[i].start_ms = static_cast<std::int64_t>(i) * 1000;
        segments[i].end_ms = segments[i].start_ms + 900;
        segments[i].text = "words";
    }
    ASSERT_TRUE(replace_transcript(*db, meeting, segments));
    // Gives others_2 a name that is no longer its default, which the inferred "Ben" must not
    // replace.
    ASSERT_TRUE(set_speaker_name(*db, meeting, "others_2", "Chosen by the user"));

    // One pair for each outcome: others_1 and me still have default names and are renamed,
    // others_2 keeps its chosen name, and "nobody" is no speaker of this meeting and is passed
    // over.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"others_1", "Anna"}, {"others_2", "Ben"}, {"nobody", "Eve"}, {"me", "Chris"}};
    // db and pairs must stay alive until the collect() below, which is what carries out the
    // renames.
    auto applied = apply_inferred_speaker_names(*db, meeting, pairs);
    // Nothing is renamed before the sequence is walked.
    auto before = fetch_speakers(*db, meeting);
    ASSERT_TRUE(before);
    for (const auto& s : *before) EXPECT_NE(s.display_name, "Anna");

    EXPECT_EQ(applied.collect(),
              (std::vector<std::pair<std::string, std::string>>{{"others_1", "Anna"}, {"me", "Chris"}}));
    auto after = fetch_speakers(*db, meeting);
    ASSERT_TRUE(after);
    // Keyed by label, so the comparison does not depend on the order in which the speakers are
    // fetched.
    std::map<std::string, std::string> names;
    for (const auto& s : *after) names[s.label] = s.display_name;
    EXPECT_EQ(names, (std::map<std::string, std::string>{
                         {"me", "Chris"}, {"others_1", "Anna"}, {"others_2", "Chosen by the user"}}));
    // The integrity check's own thread is done before the folder goes.
    EXPECT_TRUE(wait_for_integrity_checks(std::chrono::seconds(10)));
}

// Only the end can have a fraction of a second; the start is on a whole one.
UpcomingEvent event(std::string title, std::int64_t start, std::int64_t end, std::uint32_t end_nanos = 0) {
    UpcomingEvent e;
    e.title = std::move(title);
    e.start = {start, 0};
    e.end = {end, end_nanos};
    return e;
}

TEST(UpcomingEventFilter, KeepsRunningAndSoonStartingEventsShorterThanTwentyHours) {
    // Any fixed time would do, since each event is placed relative to it and the filter is given
    // it as the present.
    const std::int64_t now = 1'800'000'000;
    const std::int64_t span = 3600;
    const std::vector<UpcomingEvent> events = {
        event("running", now - 600, now + 600),
        event("ends now", now - 600, now),
        event("starts at the horizon", now + span, now + span + 60),
        event("starts just before the horizon", now + span - 1, now + span + 60),
        event("exactly twenty hours", now - 10, now - 10 + 72'000),
        event("a second less", now - 10, now - 10 + 71'999),
        // 71,999.5 seconds are 71,999 whole seconds.
        event("a part of a second less", now - 10, now - 10 + 71'999, 500'000'000),
        event("over", now - 7200, now - 3600),
    };
    std::vector<std::string> titles;
    // Both time limits are strict: an event must end after now and start before now + 3600, so
    // "ends now" and "starts at the horizon" are dropped. The length must be below 72,000 whole
    // seconds, which is 20 hours, so 71,999.5 still passes.
    for (const UpcomingEvent& e : upcoming_event_filter(events, {now, 0}, std::chrono::seconds(span)))
        titles.push_back(e.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"running", "starts just before the horizon", "a second less",
                                                "a part of a second less"}));
}

}  // namespace
}  // namespace norv

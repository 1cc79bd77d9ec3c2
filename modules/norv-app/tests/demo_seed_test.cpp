/*
 * Seeds demo meetings and people into a test database and reads back what was stored. SeedFixture
 * builds an app state with a captured log, demo_seed or demo_seed_from writes into it, and the
 * tests compare the rows as text lines or field by field against the decoded document. Log counts
 * show whether a run reached its end and which meetings failed. Starts in the documents are local
 * wall-clock times, so the expected UTC instants hold only in the zone that the test class sets.
 */
#include "norv-app/shell/demo_seed.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "norv-app/state/localize.h"
#include "norv-core/demo_data.h"
#include "norv-core/records_json.h"
#include "norv-core/time_text.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

using brund::test::EnvLog;

// Local times are read in a zone with daylight-saving changes.
class DemoSeedTest : public ::testing::Test {
protected:
    // The zone member is built before SetUp runs, so TZ already has its value when the C library
    // reads it here.
    void SetUp() override { tzset(); }
    void TearDown() override {
        // The interface language is shared by the process. A test that seeded in German would
        // otherwise pass its language on to the next one.
        set_ui_language(brund::Env::for_test(), "en");
        tzset();
    }
    // Berlin is one hour ahead of UTC in winter and two in summer. The tests need both offsets,
    // and the nights when the clocks change.
    brund::test::ScopedEnv zone_{"TZ", "Europe/Berlin"};
};

// The log must stay declared before the app: members are initialised in declaration order, and the
// app's options copy the environment out of the log.
struct SeedFixture {
    // A null demo value leaves NORV_DEMO unset, which differs from setting it to an empty string.
    explicit SeedFixture(const char* demo = "1", std::optional<std::string> ui_language = std::nullopt)
        : log(demo ? brund::Env::Variables{{"NORV_DEMO", demo}} : brund::Env::Variables{}), app([&] {
              test::AppTestOptions options;
              options.env = log.env;
              // The state sets the interface language from its settings.
              options.settings.ui_language = std::move(ui_language);
              return options;
          }()) {}
    EnvLog log;
    test::AppTestState app;
    const Database& db() const { return app.state->db; }
};

// An absent assignee prints as "(none)", so it cannot be mistaken for an empty name. expect_seeded
// builds its wanted lines in this same form, so the two must change together.
std::string item_line(const ActionItem& item) {
    return fmt::format("{} '{}' {}", to_text(item.kind), item.text, item.assignee.value_or("(none)"));
}

// Everything the seed writes for one meeting, one fact a line.
std::vector<std::string> dump_meeting(const Database& db, const Meeting& m) {
    // Absent fields print as "-" or -1 so that a missing value shows up in a comparison. The
    // meeting must come from the database, because its id is dereferenced below without a check.
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{} '{}' {} {} {} {}s {} {} {} [{}]", m.uuid.value_or("-"), m.title,
                                m.template_id, format_db_timestamp(m.started_at),
                                m.ended_at ? format_db_timestamp(*m.ended_at) : "-",
                                m.duration_seconds.value_or(-1), m.language.value_or("-"), to_text(m.status),
                                m.app_source.value_or("-"), fmt::join(m.attendees, ", ")));
    const auto speakers = fetch_speakers(db, *m.id).value();
    for (const auto& s : speakers) lines.push_back(s.label + " = " + s.display_name);
    const auto segments = fetch_segments(db, *m.id).value();
    // Segments with a confidence or word data get a "(timed)" mark. The expected lines of the
    // small document lack it, which pins that seeded segments carry neither.
    for (const auto& s : segments) {
        lines.push_back(fmt::format("{} {}-{} {}{}", s.speaker_label, s.start_ms, s.end_ms, s.text,
                                    s.confidence || s.words ? " (timed)" : ""));
    }
    // A meeting without a summary adds no line, so a lost summary makes the dump shorter.
    if (const auto summary = fetch_latest_summary(db, *m.id).value()) {
        lines.push_back(fmt::format("summary {} {} {} '{}'", summary->template_id, summary->model,
                                    format_db_timestamp(summary->generated_at), summary->markdown));
    }
    const auto items = fetch_action_items(db, *m.id).value();
    for (const auto& item : items) lines.push_back(item_line(item));
    return lines;
}

std::vector<std::string> people_names(const Database& db) {
    std::vector<std::string> names;
    // The result is held in a local before the loop. Before C++23, a range-for directly over
    // value() of a temporary may walk an object that is already destroyed.
    const auto people = fetch_people(db).value();
    for (const auto& p : people) names.push_back(p.name);
    return names;
}

// A small document: one meeting per language, lines of known lengths.
// 100 two-byte characters.
const std::string long_line = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "ä";
    return text;
}();

// Both halves use the same uuid, and the German start falls in the hour that Berlin skips in
// spring. This constant reads long_line while it is initialised, so it has to stay below it in
// this file.
const std::string small_document = [] {
    std::string doc = R"({
  "people": ["Ana", "Ben"],
  "en": [{"uuid": "11111111-2222-4333-8444-555555555555", "title": "Sync", "template": "general",
          "start": [2026, 3, 16, 9, 0], "minutes": 30, "attendees": ["Ana"],
          "speakers": [["me", "You"], ["others_1", "Ana"]],
          "lines": [["me", "0123456789"], ["others_1", "@LONG@"]],
          "summary": "# Sync", "actions": [{"kind": "task", "text": "Call back", "assignee": null},
                                           {"kind": "decision", "text": "Ship it", "assignee": "Ana"}]}],
  "de": [{"uuid": "11111111-2222-4333-8444-555555555555", "title": "Abgleich", "template": "general",
          "start": [2026, 3, 29, 2, 30], "minutes": 30, "attendees": ["Ana"],
          "speakers": [["me", "Du"]], "lines": [["me", "Hallo"]],
          "summary": "# Abgleich", "actions": []}]
})";
    // The marker is six characters long, hence the 6. If it were missing from the text, find would
    // give npos and replace would throw.
    doc.replace(doc.find("@LONG@"), 6, long_line);
    return doc;
}();

TEST_F(DemoSeedTest, OnlyTheExactValueOneEnablesSeeding) {
    // The value is compared as exact text: it is neither trimmed nor read as a number, so " 1" and
    // "01" both leave seeding off.
    const struct {
        const char* value;  // nullptr: unset
        bool enabled;
    } cases[] = {{nullptr, false}, {"", false},   {"0", false},  {"true", false},
                 {" 1", false},    {"1 ", false}, {"01", false}, {"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        brund::Env::Variables variables;
        if (c.value) variables["NORV_DEMO"] = c.value;
        EXPECT_EQ(demo_seed_enabled(brund::Env::for_test(variables)), c.enabled);
    }
    // The switch is also tested through demo_seed itself, which must leave both the meetings and
    // the people empty.
    SeedFixture off("true");
    demo_seed(*off.app.state);
    EXPECT_TRUE(fetch_meetings(off.db()).value().empty());
    EXPECT_TRUE(people_names(off.db()).empty());
}

TEST_F(DemoSeedTest, SeedsTheSmallDocumentWhole) {
    SeedFixture f;
    demo_seed_from(*f.app.state, small_document);
    EXPECT_EQ(people_names(f.db()), (std::vector<std::string>{"Ana", "Ben"}));
    const auto meetings = fetch_meetings(f.db()).value();
    ASSERT_EQ(meetings.size(), 1u);
    // 10 characters last the minimum 4 s; 100 two-byte characters 6 s.
    EXPECT_EQ(dump_meeting(f.db(), meetings[0]),
              (std::vector<std::string>{
                  "11111111-2222-4333-8444-555555555555 'Sync' general 2026-03-16 08:00:00.000 "
                  "2026-03-16 08:30:00.000 1800s en ready zoom [Ana]",
                  "me = You",
                  "others_1 = Ana",
                  "me 0-4000 0123456789",
                  "others_1 4800-10800 " + long_line,
                  "summary general qwen2.5:14b 2026-03-16 08:30:00.000 '# Sync'",
                  "task 'Call back' (none)",
                  "decision 'Ship it' Ana",
              }));
    EXPECT_EQ(f.log.count("Demo data seeded"), 1);
}

TEST_F(DemoSeedTest, GermanWritesTheGermanHalfAndASkippedHourStartsNow) {
    SeedFixture f("1", "de");
    // demo_seed_from takes no language argument; it follows the interface language, which building
    // the state has set from the settings.
    ASSERT_TRUE(ui_language_is_german());
    // The clock is read on both sides of the seeding to enclose the fallback start. Only whole
    // seconds are compared, so a fraction stored more coarsely does no harm.
    const brund::UtcTime before = brund::utc_now();
    demo_seed_from(*f.app.state, small_document);
    const auto meetings = fetch_meetings(f.db()).value();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].title, "Abgleich");
    EXPECT_EQ(meetings[0].uuid, "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(meetings[0].language, "de");
    // 02:30 on 29 March does not exist in Berlin.
    EXPECT_GE(meetings[0].started_at.seconds, before.seconds);
    EXPECT_LE(meetings[0].started_at.seconds, brund::utc_now().seconds);
    // The length still counts from the replaced start: 30 minutes are 1800 s.
    EXPECT_EQ(meetings[0].ended_at->seconds, meetings[0].started_at.seconds + 1800);
}

// Every meeting of `expected` is stored under its uuid with its texts,
// speaker names, segments, summary and items.
void expect_seeded(const Database& db, const std::vector<DemoMeeting>& expected, std::string_view language) {
    // A failed ASSERT returns from this helper only, and the calling test goes on. Such macros
    // also require the helper to return void.
    ASSERT_EQ(fetch_meetings(db).value().size(), expected.size());
    for (const DemoMeeting& demo : expected) {
        SCOPED_TRACE(demo.title);
        // Looking up by uuid keeps the check independent of the order in which meetings are
        // fetched.
        const auto id = find_meeting_by_uuid(db, demo.uuid).value();
        ASSERT_TRUE(id);
        const auto meeting = fetch_meeting(db, *id).value().value();
        EXPECT_EQ(meeting.title, demo.title);
        EXPECT_EQ(meeting.language, language);
        EXPECT_EQ(meeting.template_id, demo.template_id);
        EXPECT_EQ(meeting.attendees, demo.attendees);
        // Lines are compared by number here; their text and timing are pinned by the small
        // document's test.
        EXPECT_EQ(fetch_segments(db, *id).value().size(), demo.lines.size());
        const auto speakers = fetch_speakers(db, *id).value();
        for (const auto& speaker : speakers) {
            // The projection compares only the label of each pair. The assertion below must come
            // before named is dereferenced, since a label unknown to the document gives the end
            // iterator.
            const auto named =
                std::ranges::find(demo.speakers, speaker.label, &std::pair<std::string, std::string>::first);
            ASSERT_NE(named, demo.speakers.end()) << speaker.label;
            EXPECT_EQ(speaker.display_name, named->second);
        }
        EXPECT_EQ(fetch_latest_summary(db, *id).value()->markdown, demo.summary);
        std::vector<std::string> items;
        const auto stored = fetch_action_items(db, *id).value();
        for (const auto& item : stored) items.push_back(item_line(item));
        // Any kind other than "decision" is expected to be stored as a task.
        std::vector<std::string> wanted;
        for (const auto& action : demo.actions) {
            wanted.push_back(fmt::format("{} '{}' {}", action.kind == "decision" ? "decision" : "task",
                                         action.text, action.assignee.value_or("(none)")));
        }
        // Both lists are sorted because the stored order is not part of this check. Duplicates
        // still count, as the whole lists are compared.
        std::ranges::sort(items);
        std::ranges::sort(wanted);
        EXPECT_EQ(items, wanted);
    }
}

TEST_F(DemoSeedTest, TheEmbeddedGermanHalfKeepsTheEnglishUuids) {
    SeedFixture f("1", "de");
    demo_seed(*f.app.state);
    const auto doc = decode_demo_document(embedded_demo_document).value();
    // The loop below indexes both halves with one counter, so unequal sizes have to stop the test
    // first.
    ASSERT_EQ(doc.de.size(), doc.en.size());
    for (std::size_t i = 0; i < doc.de.size(); ++i) EXPECT_EQ(doc.de[i].uuid, doc.en[i].uuid);
    expect_seeded(f.db(), doc.de, "de");
    // People stand outside the two language halves, so German seeding writes the same three.
    EXPECT_EQ(people_names(f.db()).size(), 3u);
}

TEST_F(DemoSeedTest, TheEmbeddedDocumentGivesThreePeopleAndFiveMeetingsOnce) {
    SeedFixture f;
    demo_seed(*f.app.state);
    const auto doc = decode_demo_document(embedded_demo_document).value();
    EXPECT_EQ(people_names(f.db()), (std::vector<std::string>{"Lena Hoffmann", "Marco Weber", "Priya Shah"}));
    ASSERT_EQ(doc.en.size(), 5u);
    expect_seeded(f.db(), doc.en, "en");
    auto meetings = fetch_meetings(f.db()).value();
    EXPECT_EQ(f.log.count("demo seed failed"), 0);

    // The next start with the variable still set writes nothing.
    std::vector<std::vector<std::string>> before;
    // Full dumps are kept, not just counts, so a second run that rewrote a row with other values
    // would be noticed.
    for (const auto& m : meetings) before.push_back(dump_meeting(f.db(), m));
    demo_seed(*f.app.state);
    EXPECT_EQ(people_names(f.db()).size(), 3u);
    meetings = fetch_meetings(f.db()).value();
    ASSERT_EQ(meetings.size(), 5u);
    for (std::size_t i = 0; i < meetings.size(); ++i) EXPECT_EQ(dump_meeting(f.db(), meetings[i]), before[i]);
    // The count is still one after two calls: the second run returned before its closing message.
    EXPECT_EQ(f.log.count("Demo data seeded"), 1);
}

TEST_F(DemoSeedTest, ADatabaseWithAMeetingOfItsOwnIsLeftAsItWas) {
    SeedFixture f;
    Meeting own;
    own.title = "My own meeting";
    own.started_at = brund::UtcTime{1'700'000'000, 0};
    own.created_at = own.started_at;
    own.template_id = "general";
    TranscriptSegment said;
    said.speaker_label = "me";
    said.end_ms = 1000;
    said.text = "hello";
    // The span lends the single segment without building a vector for it.
    const auto id = insert_meeting_with_transcript(f.db(), own, std::span(&said, 1)).value();
    const auto before = dump_meeting(f.db(), fetch_meeting(f.db(), id).value().value());

    demo_seed(*f.app.state);
    const auto meetings = fetch_meetings(f.db()).value();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(dump_meeting(f.db(), meetings[0]), before);
    // The existing meeting holds back the people too, not only the demo meetings.
    EXPECT_TRUE(people_names(f.db()).empty());
    EXPECT_EQ(f.log.count("Demo data seeded"), 0);
}

TEST_F(DemoSeedTest, AFailedMeetingLeavesNoRowAndTheOthersAreWritten) {
    SeedFixture f;
    // The second meeting repeats the first one's uuid, the third lasts
    // longer than any time can hold; the fourth is fine.
    const std::string meeting = R"({{"uuid": "{}", "title": "{}", "template": "general",
        "start": [2026, 1, 5, 10, 0], "minutes": {}, "attendees": [], "speakers": [],
        "lines": [["me", "hi"]], "summary": "", "actions": []}})";
    const std::string uuid = "11111111-2222-4333-8444-555555555555";
    // The minutes come in as text and land unquoted in the JSON, so they are read as a number. The
    // doubled braces in the template are fmt's escape for literal ones, and fmt::runtime is needed
    // because the template is not a compile-time constant.
    const auto one = [&](std::string_view id, std::string_view title, std::string_view minutes) {
        return fmt::format(fmt::runtime(meeting), id, title, minutes);
    };
    // 9223372036854775807 is the largest signed 64-bit number, so turning these minutes into
    // seconds cannot fit. Endless has a uuid of its own, which leaves its length as the only
    // reason to fail.
    const std::string doc = fmt::format(
        R"({{"people": [], "en": [{}, {}, {}, {}], "de": []}})", one(uuid, "First", "5"),
        one(uuid, "Twin", "5"), one("11111111-2222-4333-8444-777777777777", "Endless", "9223372036854775807"),
        one("11111111-2222-4333-8444-666666666666", "Third", "5"));
    demo_seed_from(*f.app.state, doc);
    std::vector<std::string> titles;
    const auto meetings = fetch_meetings(f.db()).value();
    for (const auto& m : meetings) titles.push_back(m.title);
    std::ranges::sort(titles);
    // Each meeting stands or falls alone: First survives the clash with Twin, and Third is written
    // after two failures.
    EXPECT_EQ(titles, (std::vector<std::string>{"First", "Third"}));
    EXPECT_EQ(f.log.count("demo seed failed for Twin: "), 1);
    EXPECT_EQ(f.log.count("demo seed failed for Endless: the meeting's length is out of range"), 1);
    EXPECT_EQ(f.log.count("Demo data seeded"), 1);
}

TEST_F(DemoSeedTest, ADatabaseThatRefusesWritesIsLoggedPerMeetingAndKeepsNothing) {
    // The state is built by hand because SeedFixture has no way to ask for a read-only database.
    EnvLog log(brund::Env::Variables{{"NORV_DEMO", "1"}});
    test::AppTestOptions options;
    options.env = log.env;
    options.read_only_database = true;
    test::AppTestState app(options);
    demo_seed(*app.state);
    EXPECT_TRUE(fetch_meetings(app.writer()).value().empty());
    EXPECT_TRUE(people_names(app.writer()).empty());
    // The refused people are not logged; every meeting is, by its title.
    EXPECT_EQ(log.count("demo seed failed for "), 5);
    EXPECT_EQ(log.count("demo seed failed for Daily stand-up: "), 1);
    // The closing message marks the end of the run, not that rows were stored; it appears even
    // though every meeting was refused.
    EXPECT_EQ(log.count("Demo data seeded"), 1);
}

TEST_F(DemoSeedTest, AnUnreadableDocumentWritesNothing) {
    // The cases are text that is no JSON, a repeated "people" key, and a missing "de" half, which
    // is required even when seeding in English. Ana must not be stored in the last two, so the
    // whole document is decoded before the first write.
    const std::string cases[] = {
        "not json",
        R"({"people": ["Ana"], "en": [], "de": [], "people": []})",
        R"({"people": ["Ana"], "en": []})",
    };
    for (const auto& doc : cases) {
        SCOPED_TRACE(doc);
        // A new fixture per case keeps the log counts and the database free of earlier cases.
        SeedFixture f;
        demo_seed_from(*f.app.state, doc);
        EXPECT_TRUE(people_names(f.db()).empty());
        EXPECT_EQ(f.log.count("demo seed unreadable: "), 1);
        EXPECT_EQ(f.log.count("Demo data seeded"), 0);
    }
}

TEST_F(DemoSeedTest, LocalStartsNameOneInstantOrNone) {
    // The five numbers are year, month, day, hour and minute. A wall time that names no instant,
    // or two, gives nothing. Out-of-range fields are refused too, where mktime would roll them
    // over and turn 30 February into 2 March. In July the offset is two hours, so 12:00 becomes
    // 10:00 UTC.
    const struct {
        std::array<std::int32_t, 5> start;
        std::optional<std::string> utc;
    } cases[] = {
        {{2026, 3, 16, 9, 0}, "2026-03-16 08:00:00.000"},
        {{2026, 7, 1, 12, 0}, "2026-07-01 10:00:00.000"},
        {{2026, 3, 29, 2, 30}, std::nullopt},   // skipped when the clocks go forward
        {{2026, 10, 25, 2, 30}, std::nullopt},  // repeated when they go back
        {{2026, 2, 30, 9, 0}, std::nullopt},
        {{2026, 13, 1, 9, 0}, std::nullopt},
        {{2026, 1, 1, 24, 0}, std::nullopt},
        {{2026, 1, 1, 9, 60}, std::nullopt},
        {{2026, 0, 1, 9, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.start, "-")));
        const auto instant = demo_local_start(c.start);
        // Comparing optionals lets one check cover both outcomes: two empty ones are equal, and an
        // empty one never equals a text.
        EXPECT_EQ(instant ? std::optional(format_db_timestamp(*instant)) : std::nullopt, c.utc);
    }
}

}  // namespace
}  // namespace norv

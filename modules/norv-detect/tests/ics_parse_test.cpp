// The calendar reader's rules one by one: content lines, values, lengths,
// zones, recurrence and meeting links, each against the feed text that
// shows it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norv-detect/calendar_events.h"

namespace norv {
namespace {

constexpr brund::UtcTime june_1{1'780'272'000, 0};  // 2026-06-01T00:00:00Z
constexpr brund::UtcTime july_1{1'782'864'000, 0};

std::string feed(std::string_view events) {
    return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n{}END:VCALENDAR\r\n", events);
}

// One VEVENT of the given properties (each line without its CR LF).
std::string vevent(std::initializer_list<std::string_view> lines) {
    std::string text = "BEGIN:VEVENT\r\nSUMMARY:Sync\r\n";
    for (const auto line : lines) text += fmt::format("{}\r\n", line);
    return text + "END:VEVENT\r\n";
}

std::vector<std::string> starts(const std::vector<CalendarEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(brund::format_rfc3339(e.start));
    return out;
}

TEST(IcsLines, CrLfAndLfReadAlikeAndFoldedLinesJoin) {
    const std::string crlf = feed(
        "BEGIN:VEVENT\r\nSUMMARY:Quar\r\n terly plan\r\n"
        "\tning\r\nDTSTART:20260601T090000Z\r\nEND:VEVENT\r\n");
    std::string lf = crlf;
    for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    const auto from_crlf = ics_parse(crlf, june_1, july_1);
    ASSERT_EQ(from_crlf.size(), 1u);
    EXPECT_EQ(from_crlf[0].title, "Quarterly planning");
    EXPECT_EQ(ics_parse(lf, june_1, july_1), from_crlf);
}

TEST(IcsLines, PropertiesSplitOutsideQuotes) {
    struct Case {
        std::string line;
        std::optional<IcsProperty> expected;
    };
    const Case cases[] = {
        {"ATTENDEE;CN=\"Doe; Jane\";ROLE=CHAIR:mailto:j@example.com",
         IcsProperty{"ATTENDEE", "mailto:j@example.com", {{"CN", "Doe; Jane"}, {"ROLE", "CHAIR"}}}},
        {"dtstart;tzid=A;TZID=B:20260601T090000", IcsProperty{"DTSTART", "20260601T090000", {{"TZID", "B"}}}},
        {"DESCRIPTION:a:b:c", IcsProperty{"DESCRIPTION", "a:b:c", {}}},
        {"X-ROOM;ALT=\"a:b\":v", IcsProperty{"X-ROOM", "v", {{"ALT", "a:b"}}}},
        {"X;FLAG;Q=\"\"x\"\":v", IcsProperty{"X", "v", {{"Q", "x"}}}},
        {":value", IcsProperty{"", "value", {}}},
        {"no colon here", std::nullopt},
        {"X;CN=\"a:b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ics_property(c.line), c.expected) << c.line;
}

TEST(IcsValues, EscapesDecodeOnceAndOthersStay) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\\nb\\Nc", "a\nb\nc"}, {"a\\,b\\;c", "a,b;c"}, {"\\\\n", "\\n"},
        {"\\x", "\\x"},           {"end\\", "end\\"},     {"\\\\\\,", "\\,"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(ics_unescape(value), expected) << value;
}

TEST(IcsValues, LengthsFromTheEndTheDurationOrAnHour) {
    struct Case {
        std::vector<std::string_view> lines;
        std::optional<std::int64_t> seconds;  // none: no event at all
    };
    const Case cases[] = {
        {{"DTSTART:20260601T090000Z", "DTEND:20260601T093000Z"}, 1800},
        {{"DTSTART:20260601T090000Z", "DTEND:20260601T090000Z", "DURATION:PT45M"}, 2700},
        {{"DTSTART:20260601T090000Z", "DTEND:20260601T080000Z"}, 3600},
        {{"DTSTART:20260601T090000Z"}, 3600},
        {{"DTSTART:20260601T090000Z", "DURATION:P1DT2H"}, 93600},
        {{"DTSTART:20260601T090000Z", "DURATION:PT1H30M"}, 5400},
        {{"DTSTART:20260601T090000Z", "DURATION:P2W"}, 1209600},
        {{"DTSTART:20260601T090000Z", "DURATION: ++PT10M "}, 600},
        {{"DTSTART:20260601T090000Z", "DURATION:P2H"}, 3600},     // hours before the T
        {{"DTSTART:20260601T090000Z", "DURATION:P1Y"}, 3600},     // no year unit
        {{"DTSTART:20260601T090000Z", "DURATION:-PT30M"}, 3600},  // negative
        {{"DTSTART:20260601T090000Z", "DURATION:PT"}, 3600},      // zero
        {{"DTSTART:20260601T090000Z", "DURATION:PTM"}, 3600},     // a unit without digits
        {{"DTSTART:20260601T090000Z", "DURATION:PT99999999999999999999S"}, 3600},
        {{"DTSTART;VALUE=date:20260601"}, std::nullopt},
        {{"DTSTART:20260601"}, std::nullopt},
        {{"DTSTART:20260601T090000z"}, std::nullopt},
        {{"DTSTART:20260601T090000Z", "DTSTART:soon"}, std::nullopt},  // the later one counts
        {{"DTSTART:20260631T090000Z"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string text = "BEGIN:VEVENT\r\n";
        for (const auto line : c.lines) text += fmt::format("{}\r\n", line);
        const auto found = ics_parse(feed(text + "END:VEVENT\r\n"), june_1, july_1);
        const std::string what = fmt::format("{}", fmt::join(c.lines, " | "));
        if (!c.seconds) {
            EXPECT_TRUE(found.empty()) << what;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << what;
        EXPECT_EQ(found[0].end.seconds - found[0].start.seconds, *c.seconds) << what;
    }
}

TEST(IcsZones, TzidsWindowsNamesAndTheComputersZone) {
    struct Case {
        std::string_view start;
        std::string_view expected;
    };
    // New York stands for the computer's zone: 10:00 there is 15:00 UTC in January.
    const Case cases[] = {
        {"DTSTART;TZID=W. Europe Standard Time:20260115T100000", "2026-01-15T09:00:00Z"},
        {"DTSTART;TZID=/Europe/Berlin:20260115T100000", "2026-01-15T09:00:00Z"},
        {"DTSTART;TZID=\"Europe/Berlin\":20260115T100000", "2026-01-15T09:00:00Z"},
        {"DTSTART;TZID=Tokyo Standard Time:20260115T100000", "2026-01-15T01:00:00Z"},
        {"DTSTART;TZID=europe/berlin:20260115T100000", "2026-01-15T15:00:00Z"},
        {"DTSTART;TZID=w. europe standard time:20260115T100000", "2026-01-15T15:00:00Z"},
        {"DTSTART;TZID=Nowhere/City:20260115T100000", "2026-01-15T15:00:00Z"},
        {"DTSTART:20260115T100000", "2026-01-15T15:00:00Z"},
        {"DTSTART: 20260115T100000Z ", "2026-01-15T10:00:00Z"},
    };
    for (const auto& c : cases) {
        const auto found = ics_parse(feed(vevent({c.start})), {1'767'225'600, 0}, june_1, "America/New_York");
        ASSERT_EQ(found.size(), 1u) << c.start;
        EXPECT_EQ(brund::format_rfc3339(found[0].start), c.expected) << c.start;
    }
    EXPECT_EQ(windows_zone_to_iana("AUS Eastern Standard Time"), "Australia/Sydney");
    EXPECT_EQ(windows_zone_to_iana("tokyo standard time"), std::nullopt);
}

TEST(IcsZones, AZonedSeriesKeepsItsWallTimeAFloatingOneItsUtcTime) {
    const auto series = [](std::string_view start) {
        return starts(ics_parse(feed(vevent({start, "RRULE:FREQ=WEEKLY;COUNT=3"})), {1'772'323'200, 0},
                                {1'777'593'600, 0}, "America/New_York"));
    };
    // The clocks go forward in New York on 8 March.
    EXPECT_EQ(
        series("DTSTART;TZID=America/New_York:20260302T090000"),
        (std::vector<std::string>{"2026-03-02T14:00:00Z", "2026-03-09T13:00:00Z", "2026-03-16T13:00:00Z"}));
    EXPECT_EQ(
        series("DTSTART:20260302T090000"),
        (std::vector<std::string>{"2026-03-02T14:00:00Z", "2026-03-09T14:00:00Z", "2026-03-16T14:00:00Z"}));
    // A weekly series at a wall time the zone skips leaves that day out.
    EXPECT_EQ(
        series("DTSTART;TZID=Europe/Berlin:20260322T023000"),
        (std::vector<std::string>{"2026-03-22T01:30:00Z", "2026-04-05T00:30:00Z", "2026-04-12T00:30:00Z"}));
}

TEST(IcsRecurrence, RulesExpandAsTheirPartsSay) {
    struct Case {
        std::string_view name;
        std::vector<std::string_view> lines;
        std::vector<std::string> expected;
        brund::UtcTime from = june_1;
        brund::UtcTime to = july_1;
    };
    const Case cases[] = {
        {"weekdays listed, start on one of them",
         {"DTSTART:20260603T090000Z", "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3"},
         {"2026-06-03T09:00:00Z", "2026-06-08T09:00:00Z", "2026-06-10T09:00:00Z"}},
        {"an ordinal weekday is the plain weekday",
         {"DTSTART:20260601T090000Z", "RRULE:FREQ=WEEKLY;BYDAY=2MO;COUNT=2"},
         {"2026-06-01T09:00:00Z", "2026-06-08T09:00:00Z"}},
        {"lower-case weekdays count for nothing",
         {"DTSTART:20260603T090000Z", "RRULE:FREQ=WEEKLY;BYDAY=mo;COUNT=2"},
         {"2026-06-03T09:00:00Z", "2026-06-10T09:00:00Z"}},
        {"a start on an unlisted weekday is no occurrence",
         {"DTSTART:20260602T090000Z", "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=2"},
         {"2026-06-08T09:00:00Z", "2026-06-15T09:00:00Z"}},
        {"daily on listed weekdays",
         {"DTSTART:20260601T090000Z", "RRULE:FREQ=DAILY;BYDAY=MO,TU;COUNT=3"},
         {"2026-06-01T09:00:00Z", "2026-06-02T09:00:00Z", "2026-06-08T09:00:00Z"}},
        {"an interval below one is one",
         {"DTSTART:20260601T090000Z", "RRULE:FREQ=DAILY;INTERVAL=0;COUNT=2"},
         {"2026-06-01T09:00:00Z", "2026-06-02T09:00:00Z"}},
        {"monthly on the 31st skips shorter months",
         {"DTSTART:20260131T090000Z", "RRULE:FREQ=MONTHLY;COUNT=3"},
         {"2026-01-31T09:00:00Z", "2026-03-31T09:00:00Z", "2026-05-31T09:00:00Z"},
         {1'767'225'600, 0}},
        {"yearly on 29 February only in leap years",
         {"DTSTART:20240229T090000Z", "RRULE:FREQ=YEARLY;COUNT=2"},
         {"2024-02-29T09:00:00Z", "2028-02-29T09:00:00Z"},
         {1'704'067'200, 0},
         {1'861'920'000, 0}},
        {"the count runs from the start, before the window",
         {"DTSTART:20260601T090000Z", "RRULE:FREQ=DAILY;COUNT=3"},
         {},
         {1'780'617'600, 0}},
        {"a skipped wall time long before the window is not counted",
         {"DTSTART;TZID=Europe/Berlin:20260320T023000", "RRULE:FREQ=DAILY;COUNT=12"},
         {"2026-04-01T00:30:00Z"},
         {1'774'958'400, 0}},
        {"a count of none", {"DTSTART:20260601T090000Z", "RRULE:FREQ=DAILY;COUNT=0"}, {}},
        {"an unreadable count counts as none",
         {"DTSTART:20260629T090000Z", "RRULE:FREQ=DAILY;COUNT=three"},
         {"2026-06-29T09:00:00Z", "2026-06-30T09:00:00Z"}},
        {"a date limit takes in its whole day",
         {"DTSTART:20260601T230000Z", "RRULE:FREQ=DAILY;UNTIL=20260603"},
         {"2026-06-01T23:00:00Z", "2026-06-02T23:00:00Z", "2026-06-03T23:00:00Z"}},
        {"a limit in UTC",
         {"DTSTART:20260601T090000Z", "RRULE:FREQ=DAILY;UNTIL=20260602T090000Z"},
         {"2026-06-01T09:00:00Z", "2026-06-02T09:00:00Z"}},
        {"an hourly rule is one occurrence",
         {"DTSTART:20260601T090000Z", "RRULE:FREQ=HOURLY;COUNT=5"},
         {"2026-06-01T09:00:00Z"}},
        {"a frequency in lower case is one occurrence",
         {"DTSTART:20260601T090000Z", "RRULE:FREQ=weekly;COUNT=5"},
         {"2026-06-01T09:00:00Z"}},
        {"an excluded date a second off removes nothing",
         {"DTSTART:20260601T090000Z", "RRULE:FREQ=DAILY;COUNT=2", "EXDATE:20260601T090001Z"},
         {"2026-06-01T09:00:00Z", "2026-06-02T09:00:00Z"}},
        {"excluded dates of several properties add up",
         {"DTSTART:20260601T090000Z", "RRULE:FREQ=DAILY;COUNT=3", "EXDATE:20260601T090000Z",
          "EXDATE:20260603T090000Z"},
         {"2026-06-02T09:00:00Z"}},
        {"an occurrence still running at the window's start",
         {"DTSTART:20260530T230000Z", "DURATION:PT2H", "RRULE:FREQ=DAILY;COUNT=2"},
         {"2026-05-31T23:00:00Z"}},
        {"an occurrence ending exactly at the window's start",
         {"DTSTART:20260531T230000Z", "DTEND:20260601T000000Z"},
         {"2026-05-31T23:00:00Z"}},
        {"an occurrence starting exactly at the window's end",
         {"DTSTART:20260601T090000Z", "RRULE:FREQ=DAILY"},
         {"2026-06-01T09:00:00Z", "2026-06-02T09:00:00Z"},
         june_1,
         {1'780'390'800, 0}},
        {"ended one second before the window", {"DTSTART:20260531T225959Z", "DTEND:20260531T235959Z"}, {}},
    };
    for (const auto& c : cases) {
        std::string text = "BEGIN:VEVENT\r\n";
        for (const auto line : c.lines) text += fmt::format("{}\r\n", line);
        EXPECT_EQ(starts(ics_parse(feed(text + "END:VEVENT\r\n"), c.from, c.to)), c.expected) << c.name;
    }
}

TEST(IcsComponents, NestedComponentsAndUnclosedEventsAreLeftOut) {
    const std::string text = feed(
        "BEGIN:VEVENT\r\nSUMMARY:Dropped for the next\r\nDTSTART:20260601T080000Z\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Kept\r\nDTSTART:20260601T090000Z\r\n"
        "BEGIN:VALARM\r\nSUMMARY:Alarm\r\nEND:VALARM\r\nURL:https://zoom.us/j/1\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Never closed\r\nDTSTART:20260601T100000Z\r\n");
    const auto found = ics_parse(text, june_1, july_1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, "Kept");
    EXPECT_EQ(found[0].meeting_url, "https://zoom.us/j/1");
}

TEST(MeetingLinks, TheUrlThenEachTextsLinksFirstKnownServiceWins) {
    struct Case {
        std::optional<std::string> url;
        std::vector<std::string> texts;
        std::optional<MeetingLink> expected;
    };
    const Case cases[] = {
        {std::nullopt,
         {"Join: https://teams.microsoft.com/l/meetup-join/abc."},
         MeetingLink{"https://teams.microsoft.com/l/meetup-join/abc", "Teams"}},
        {"https://intranet.example.com/room",
         {"https://us02web.zoom.us/j/123"},
         MeetingLink{"https://us02web.zoom.us/j/123", "Zoom"}},
        {"https://meet.google.com/abc-defg-hij",
         {"https://zoom.us/j/1"},
         MeetingLink{"https://meet.google.com/abc-defg-hij", "Meet"}},
        {std::nullopt,
         {"<https://acme.webex.com/meet/x>;"},
         MeetingLink{"https://acme.webex.com/meet/x", "Webex"}},
        {std::nullopt,
         {"room\u00a0https://whereby.com/team);"},
         MeetingLink{"https://whereby.com/team", "Whereby"}},
        {std::nullopt,
         {"'https://teams.live.com/meet/1'"},
         MeetingLink{"https://teams.live.com/meet/1", "Teams"}},
        {std::nullopt, {"http://around.co:8080/r/x"}, MeetingLink{"http://around.co:8080/r/x", "Around"}},
        {std::nullopt, {"HTTPS://zoom.us/j/1"}, std::nullopt},
        {std::nullopt, {"https://www.google.com/calendar"}, std::nullopt},
        {"zoom.us/j/1", {}, std::nullopt},
        {std::nullopt, {"no link at all"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meeting_link_provider(c.url, c.texts), c.expected)
            << c.url.value_or("") << " " << c.texts.size();
    }
    EXPECT_EQ(web_links("see https://a.example/x), then http://b.example/y;. and ftp://c"),
              (std::vector<std::string>{"https://a.example/x", "http://b.example/y"}));
    EXPECT_EQ(byday_weekdays("MO,-1FR,+2SU,mo,XX,TU,MO"), (std::vector<int>{0, 4, 6, 1, 0}));
}

}  // namespace
}  // namespace norv

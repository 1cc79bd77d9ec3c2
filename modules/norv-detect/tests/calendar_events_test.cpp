// The ICS reader, the meeting-link services and the choice of the event of a moment.
#include "norv-detect/calendar_events.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv {
namespace {

// 2026-06-01T08:00:00Z, the middle of the first test's window.
constexpr brund::UtcTime monday_8am{1'780'300'800, 0};

// An empty end leaves out the DTEND line, but an empty start still writes a bare DTSTART: line.
// Callers that pass one put the full DTSTART with its TZID in extra, so the reader has to take the
// start from the later line. The text in extra must bring its own CRLF.
std::string event(std::string_view title, std::string_view start, std::string_view end,
                  std::string_view extra = "") {
    return fmt::format("BEGIN:VEVENT\r\nSUMMARY:{}\r\nDTSTART:{}\r\n{}{}END:VEVENT\r\n", title, start,
                       end.empty() ? std::string() : fmt::format("DTEND:{}\r\n", end), extra);
}

// Joins the events without separators, so an event must end with CRLF or its END:VEVENT would run
// into the next line.
std::string calendar(std::initializer_list<std::string> events) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (const auto& e : events) text += e;
    return text + "END:VCALENDAR\r\n";
}

CalendarEvent at(std::string title, std::int64_t start, std::int64_t end, std::uint32_t start_nanos = 0) {
    CalendarEvent e;
    e.title = std::move(title);
    e.start = {start, start_nanos};
    e.end = {end, 0};
    return e;
}

// Fixes the tolerance at 1800 s, which the cases of PickEventAt lie around. No event becomes "-",
// so a test event must not have that title.
std::string picked(const std::vector<CalendarEvent>& events, brund::UtcTime t) {
    const auto found = pick_event_at(events, t, std::chrono::seconds(1800));
    return found ? found->title : "-";
}

// Short series ends on 19 January, and Until May has its last occurrence on 31 May at 10:00,
// before the window opens. The alarm's SUMMARY and DTSTART must not replace those of the event
// around it. Since 2013 is 4,899 days old on 1 June 2026, just within the reach of a daily rule.
TEST(IcsParse, RecurringEventsFollowTheirZoneAndRule) {
    const std::string text = calendar({
        // Mondays at 11:00 in Berlin from January: 10:00 UTC in winter, 09:00 in summer.
        event("Weekly", "", "",
              "DTSTART;TZID=Europe/Berlin:20260105T110000\r\nDURATION:PT30M\r\n"
              "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n"),
        // Ended after three weeks.
        event("Short series", "20260105T100000Z", "20260105T103000Z", "RRULE:FREQ=WEEKLY;COUNT=3\r\n"),
        event("Until May", "20260105T100000Z", "20260105T103000Z",
              "RRULE:FREQ=DAILY;UNTIL=20260531T235959Z\r\n"),
        event("Every other day", "20260530T120000Z", "20260530T130000Z", "RRULE:FREQ=DAILY;INTERVAL=2\r\n"),
        "BEGIN:VEVENT\r\nSUMMARY:With alarm\r\nDTSTART:20260601T140000Z\r\nBEGIN:VALARM\r\nSUMMARY:not me\r\n"
        "DTSTART:20200101T000000Z\r\nEND:VALARM\r\nEND:VEVENT\r\n",
        // Daily at 09:00 in New York, 13:00 UTC in summer, since 2013.
        event("Since 2013", "", "",
              "DTSTART;TZID=America/New_York:20130101T090000\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY\r\n"),
        // A daily rule reaches 5,000 days at most: this one ends in 2014.
        event("Since 2001", "", "",
              "DTSTART;TZID=America/New_York:20010101T090000\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY\r\n"),
    });
    // The window runs from 31 May 20:00 to 2 June 08:00 UTC, so a series adds at most one
    // occurrence: Since 2013 has 31 May 13:00 before it and 2 June 13:00 after it.
    const auto found =
        ics_parse(text, {monday_8am.seconds - 12 * 3600, 0}, {monday_8am.seconds + 24 * 3600, 0});
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : found) got.emplace_back(e.title, brund::format_rfc3339(e.start));
    // Sorted by start, feed order aside.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"Weekly", "2026-06-01T09:00:00Z"},
                       {"Every other day", "2026-06-01T12:00:00Z"},
                       {"Since 2013", "2026-06-01T13:00:00Z"},
                       {"With alarm", "2026-06-01T14:00:00Z"},
                   }));
    // This event has no DTEND: its end is the start plus PT30M, 30 * 60 = 1800 s.
    EXPECT_EQ(found[0].end.seconds - found[0].start.seconds, 1800);
    // Weekly, Short series and Until May begin at the same instant on this day, so just the start
    // is compared. With the summer offset, Weekly would come out at 09:00, sort first and fail the
    // check.
    const auto january = ics_parse(text, {1'767'571'200, 0}, {1'767'657'600, 0});  // 2026-01-05
    ASSERT_FALSE(january.empty());
    EXPECT_EQ(brund::format_rfc3339(january[0].start), "2026-01-05T10:00:00Z");
}

// Unfolding removes the line break and one leading space, so the space before the break is what
// keeps "review" and "and" apart. The URL property names no known service and is passed over for
// the Teams link in the description, which ends before the full stop and the escaped line break.
TEST(IcsParse, FoldedLinesEscapesAndLinksOfKnownServices) {
    const std::string text =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Plan\\, review \r\n and decide\r\n"
        "DTSTART:20260601T090000Z\r\nDTEND:20260601T100000Z\r\n"
        "URL:https://intranet.example.com/room\r\n"
        "DESCRIPTION:Dial in: https://teams.microsoft.com/l/meetup-join/abc.\\nThanks\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    const auto found = ics_parse(text, {0, 0}, {2'000'000'000, 0});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, "Plan, review and decide");
    EXPECT_EQ(found[0].meeting_url, "https://teams.microsoft.com/l/meetup-join/abc");
    EXPECT_EQ(found[0].meeting_provider, "Teams");
}

// The quoted CN keeps its comma. An upper-case MAILTO: is read and the address keeps its letter
// case, while the line with Mailto: adds nobody. Nor does an empty address, or a urn with an empty
// CN.
TEST(IcsParse, AttendeesAndTheOrganizerOnceEachWithNameOrAddress) {
    const std::string text =
        calendar({event("Review", "20260601T090000Z", "20260601T100000Z",
                        "ORGANIZER;CN=\"Brenn, Olaf\":mailto:olaf@example.com\r\n"
                        "ATTENDEE;CN=\"Brenn, Olaf\":mailto:olaf@example.com\r\n"
                        "ATTENDEE;ROLE=REQ-PARTICIPANT;CN=Clara:MAILTO:Clara@Example.com\r\n"
                        "ATTENDEE;CN=Clara:MAILTO:Clara@Example.com\r\n"
                        "ATTENDEE:mailto:anna@example.com\r\n"
                        "ATTENDEE:Mailto:mixed@example.com\r\n"
                        "ATTENDEE:mailto:\r\n"
                        "ATTENDEE;CN=:urn:uuid:1\r\n")});
    const auto found = ics_parse(text, {0, 0}, {2'000'000'000, 0});
    ASSERT_EQ(found.size(), 1u);
    // In order of first mention in the feed. Without a CN the name is nullopt, not an empty
    // string.
    const std::vector<CalendarAttendee> expected = {
        {"olaf@example.com", "Brenn, Olaf"},
        {"Clara@Example.com", "Clara"},
        {"anna@example.com", std::nullopt},
    };
    EXPECT_EQ(found[0].attendees, expected);
}

// COUNT=5 covers 1 to 5 June, and the excluded, moved and cancelled days still use up their
// places, so nothing appears on 6 June. The EXDATE of 10 June matches no occurrence and has no
// effect. STATUS is compared without regard to case, but the spelling has to be CANCELLED.
TEST(IcsParse, CancelledEventsExcludedDatesAndOverridesLeaveTheSeries) {
    const std::string text = calendar({
        // Daily at 09:00 UTC from Monday 1 June; Tuesday excluded, Wednesday moved to 15:00.
        event("Daily", "20260601T090000Z", "20260601T093000Z",
              "UID:series-1\r\nRRULE:FREQ=DAILY;COUNT=5\r\nEXDATE:20260602T090000Z,20260610T090000Z\r\n"),
        event("Daily moved", "20260603T150000Z", "20260603T153000Z",
              "UID:series-1\r\nRECURRENCE-ID:20260603T090000Z\r\n"),
        // Thursday's occurrence is cancelled by an override that is itself cancelled.
        event("Daily cancelled", "20260604T090000Z", "20260604T093000Z",
              "UID:series-1\r\nRECURRENCE-ID:20260604T090000Z\r\nSTATUS:CANCELLED\r\n"),
        // An override of another series changes nothing here.
        event("Other", "20260605T160000Z", "20260605T163000Z",
              "UID:other\r\nRECURRENCE-ID:20260605T090000Z\r\n"),
        event("Called off", "20260601T120000Z", "20260601T130000Z", "STATUS:cancelled\r\n"),
        event("Misspelled status stays", "20260601T130000Z", "20260601T140000Z", "STATUS:CANCELED\r\n"),
        // A series excluded in its zone's wall time: Berlin 11:00 is 09:00 UTC in summer.
        event("Berlin", "", "",
              "DTSTART;TZID=Europe/Berlin:20260601T110000\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"
              "EXDATE;TZID=Europe/Berlin:20260601T110000\r\n"),
    });
    std::vector<std::string> got;
    for (const auto& e : ics_parse(text, {1'780'272'000, 0}, {1'780'272'000 + 7 * 86400, 0}))
        got.push_back(brund::format_rfc3339(e.start) + " " + e.title);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "2026-06-01T09:00:00Z Daily",
                       "2026-06-01T13:00:00Z Misspelled status stays",
                       "2026-06-02T09:00:00Z Berlin",
                       "2026-06-03T15:00:00Z Daily moved",
                       "2026-06-05T09:00:00Z Daily",
                       "2026-06-05T16:00:00Z Other",
                   }));
}

// 02:30 on 25 October happens in Berlin at 00:30 UTC under summer time and again at 01:30 UTC, and
// the earlier is expected. Sydney changes its clocks in the opposite direction in spring and
// autumn months, so a rule tied to northern dates would fail.
TEST(IcsParse, RepeatedWallTimesTakeTheEarlierInstantAndSkippedOnesReadAsUtc) {
    const struct {
        const char* zone;
        const char* wall;
        const char* expected;
    } cases[] = {
        {"Europe/Berlin", "20260329T023000", "2026-03-29T02:30:00Z"},  // skipped: as UTC
        {"Europe/Berlin", "20261025T023000", "2026-10-25T00:30:00Z"},  // twice: summer time's
        {"Europe/Berlin", "20260115T090000", "2026-01-15T08:00:00Z"},
        {"America/New_York", "20260308T023000", "2026-03-08T02:30:00Z"},  // skipped
        {"America/New_York", "20261101T013000", "2026-11-01T05:30:00Z"},  // twice
        {"America/New_York", "20260701T090000", "2026-07-01T13:00:00Z"},
        {"Australia/Sydney", "20261004T023000", "2026-10-04T02:30:00Z"},  // skipped
        {"Australia/Sydney", "20260405T023000", "2026-04-04T15:30:00Z"},  // twice
        {"Australia/Sydney", "20260701T090000", "2026-06-30T23:00:00Z"},
    };
    for (const auto& c : cases) {
        const auto text =
            calendar({event("One", "", "", fmt::format("DTSTART;TZID={}:{}\r\n", c.zone, c.wall))});
        const auto found = ics_parse(text, {0, 0}, {2'000'000'000, 0});
        ASSERT_EQ(found.size(), 1u) << c.zone << " " << c.wall;
        EXPECT_EQ(brund::format_rfc3339(found[0].start), c.expected) << c.zone << " " << c.wall;
    }
}

// Unlike a single event, a series drops a skipped wall time instead of reading it as UTC. In
// Berlin 28 March 02:30 is 01:30 UTC, 29 March has no 02:30, and 30 and 31 March give 00:30 UTC.
// COUNT=3 still yields three starts, so the dropped day, unlike an EXDATE, used up no place.
TEST(IcsParse, ASeriesSkipsAWallTimeTheZoneDoesNotHaveWithoutCountingIt) {
    const struct {
        const char* zone;
        const char* first;
        std::vector<std::string> expected;
    } cases[] = {
        {"Europe/Berlin",
         "20260328T023000",
         {"2026-03-28T01:30:00Z", "2026-03-30T00:30:00Z", "2026-03-31T00:30:00Z"}},
        {"America/New_York",
         "20260307T023000",
         {"2026-03-07T07:30:00Z", "2026-03-09T06:30:00Z", "2026-03-10T06:30:00Z"}},
        {"Australia/Sydney",
         "20261003T023000",
         {"2026-10-02T16:30:00Z", "2026-10-04T15:30:00Z", "2026-10-05T15:30:00Z"}},
    };
    for (const auto& c : cases) {
        const auto text = calendar(
            {event("Daily", "", "",
                   fmt::format("DTSTART;TZID={}:{}\r\nDURATION:PT10M\r\nRRULE:FREQ=DAILY;COUNT=3\r\n", c.zone,
                               c.first))});
        std::vector<std::string> got;
        for (const auto& e : ics_parse(text, {0, 0}, {2'000'000'000, 0}))
            got.push_back(brund::format_rfc3339(e.start));
        EXPECT_EQ(got, c.expected) << c.zone;
    }
}

// List order decides between running events: early wins although late began nearer to t. In the
// second check ended is listed first, so it would win if an event still ran at its end.
TEST(PickEventAt, ARunningEventWinsElseTheNearestStartWithinTheTolerance) {
    const std::int64_t t = 36'000;
    // Overlapping: the first listed that runs at t.
    EXPECT_EQ(picked({at("early", t - 600, t + 600), at("late", t - 60, t + 3600)}, {t, 0}), "early");
    // The end is exclusive, the start inclusive.
    EXPECT_EQ(picked({at("ended", t - 600, t), at("starts", t, t + 600)}, {t, 0}), "starts");
    // With nothing running at t, the distance to the start decides, before or after t. In "the
    // nearer start wins" the farther event ended just 300 s before t, but its start is 1500 s away
    // against 1200 s, so the end plays no part.
    const struct {
        const char* name;
        std::vector<CalendarEvent> events;
        const char* expected;
    } cases[] = {
        {"25 minutes later", {at("a", t + 1500, t + 3300)}, "a"},
        {"35 minutes later", {at("a", t + 2100, t + 3300)}, "-"},
        // 1799.9 s away counts as 1799 whole seconds.
        {"just inside", {at("a", t + 1799, t + 3600, 900'000'000)}, "a"},
        {"exactly the tolerance", {at("a", t + 1800, t + 3600)}, "a"},
        {"just outside", {at("a", t + 1801, t + 3600)}, "-"},
        {"ended 10 minutes before, starts are compared", {at("a", t - 1200, t - 600)}, "a"},
        {"the nearer start wins",
         {at("nearer", t + 1200, t + 2000), at("farther", t - 1500, t - 300)},
         "nearer"},
        {"equal distances: the first listed",
         {at("before", t - 900, t - 300), at("after", t + 900, t + 1000)},
         "before"},
        {"nothing", {}, "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(picked(c.events, {t, 0}), c.expected) << c.name;
}

}  // namespace
}  // namespace norv

// The events of a subscribed calendar feed (an ICS text) and the few of
// them the today view shows. The reader is lenient: what it does not
// understand is skipped, never an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/time.h"
#include "norv-core/app_results.h"

namespace norv {

// An organizer or attendee of an event: at least one of the two is set.
struct CalendarAttendee {
    // The value after a "mailto:" or "MAILTO:" prefix, as written.
    std::optional<std::string> email;
    // The CN parameter, when not empty.
    std::optional<std::string> name;

    friend bool operator==(const CalendarAttendee&, const CalendarAttendee&) = default;
};

struct CalendarEvent {
    // The SUMMARY, unescaped; empty when the event has none.
    std::string title;
    // ORGANIZER and ATTENDEE entries in the order they appear, exact duplicates once.
    std::vector<CalendarAttendee> attendees;
    // The event's online-meeting link and the service hosting it ("Zoom",
    // "Meet", "Teams", …): both set or neither.
    std::optional<std::string> meeting_url;
    std::optional<std::string> meeting_provider;
    brund::UtcTime start;
    brund::UtcTime end;  // always after `start`

    friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

// One unfolded content line.
struct IcsProperty {
    std::string name;   // ASCII upper case
    std::string value;  // after the first colon outside quotes, as written
    // Names in ASCII upper case; values without their surrounding quotes. A
    // later parameter of a name replaces an earlier one.
    std::map<std::string, std::string, std::less<>> params;

    friend bool operator==(const IcsProperty&, const IcsProperty&) = default;
};

struct MeetingLink {
    std::string url;
    std::string provider;

    friend bool operator==(const MeetingLink&, const MeetingLink&) = default;
};

// None for a line without a colon outside double quotes.
std::optional<IcsProperty> parse_ics_property(std::string_view line);

// A DATE-TIME value with its TZID: "Z" times in UTC, others in the TZID's
// zone (Windows names mapped) or, without a known one, the computer's. Dates
// without a time of day give none, so all-day events never have an instant.
std::optional<brund::UtcTime> parse_ics_datetime(const IcsProperty& property);

// Decodes \n, \N, \, \; and \\ once each; any other backslash stays.
std::string ics_unescape(std::string_view value);

// The IANA zone of a Windows zone name feeds written on Windows use.
std::optional<std::string> windows_zone_to_iana(std::string_view name);

// The web links of a text in order, trailing punctuation removed.
std::vector<std::string> web_links(std::string_view text);

// The first of `url`, then the links inside `texts`, whose host holds a
// known meeting service's host name.
std::optional<MeetingLink> meeting_link_provider(const std::optional<std::string>& url,
                                                 const std::vector<std::string>& texts);

// The weekdays of a BYDAY value in order, 0 for Monday to 6 for Sunday;
// ordinals dropped, duplicates kept, anything else skipped.
std::vector<int> byday_weekdays(std::string_view list);

// The occurrences of the text's events that overlap [from, to] (both ends
// included), sorted by start (stable). Recurring events are expanded by
// their RRULE; cancelled events, excluded dates and replaced occurrences
// are left out. Never fails: what cannot be read is skipped.
std::vector<CalendarEvent> ics_parse(std::string_view text, brund::UtcTime from, brund::UtcTime to);

// As ics_parse, with `local_zone` (an IANA name) standing for the
// computer's zone; an unknown name leaves the computer's.
std::vector<CalendarEvent> ics_parse(std::string_view text, brund::UtcTime from, brund::UtcTime to,
                                     std::string_view local_zone);

// The event of the moment `t`: the first listed that runs at `t` (start
// inclusive, end exclusive), else the one whose start is nearest in whole
// seconds within `tolerance` (the first listed of equally near ones).
std::optional<CalendarEvent> pick_event_at(const std::vector<CalendarEvent>& events, brund::UtcTime t,
                                           std::chrono::seconds tolerance);

// Events still running or starting within `span` of `now` that last less
// than 20 hours, by start and then title (bytes), the same start and title
// only once, at most `limit`.
std::vector<UpcomingEvent> select_upcoming_events(std::vector<CalendarEvent> events, brund::UtcTime now,
                                                  std::chrono::seconds span, std::size_t limit);

}  // namespace norv

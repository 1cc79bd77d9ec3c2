// The events of a subscribed calendar feed (an ICS text) and the few of
// them the today view shows. The reader is lenient: what it does not
// understand is skipped, never an error.
#pragma once

#include <chrono>
#include <cstddef>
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
    std::string title;
    // ORGANIZER and ATTENDEE entries in the order they appear, exact duplicates once.
    std::vector<CalendarAttendee> attendees;
    // The service of the event's meeting link ("Zoom", "Meet", "Teams", …).
    std::optional<std::string> provider;
    brund::UtcTime start;
    brund::UtcTime end;

    friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

// The service named by the first link among `candidates` (in order) whose
// host holds one of the known meeting hosts.
std::optional<std::string> meeting_link_provider(const std::vector<std::string>& candidates);

// The events of the text that overlap [from, to), a recurring one (RRULE
// with FREQ, INTERVAL, COUNT, UNTIL and BYDAY) once per occurrence. Times
// with a TZID are read in that zone, times without "Z" or TZID in the
// computer's zone. An event without an end, or whose end is not after its
// start, lasts one hour.
std::vector<CalendarEvent> ics_parse(std::string_view text, brund::UtcTime from, brund::UtcTime to);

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

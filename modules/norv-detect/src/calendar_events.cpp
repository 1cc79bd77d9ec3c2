#include "norv-detect/calendar_events.h"

#include <algorithm>

namespace norv {

std::optional<CalendarEvent> pick_event_at(const std::vector<CalendarEvent>& events, brund::UtcTime t,
                                           std::chrono::seconds tolerance) {
    for (const auto& event : events) {
        if (event.start <= t && t < event.end) return event;
    }
    const CalendarEvent* nearest = nullptr;
    std::int64_t nearest_distance = 0;
    for (const auto& event : events) {
        // Whole seconds, the fraction dropped towards zero.
        const std::int64_t millis = brund::millis_between(t, event.start);
        const std::int64_t distance = (millis < 0 ? -millis : millis) / 1000;
        if (distance > tolerance.count()) continue;
        if (!nearest || distance < nearest_distance) {
            nearest = &event;
            nearest_distance = distance;
        }
    }
    if (!nearest) return std::nullopt;
    return *nearest;
}

std::vector<UpcomingEvent> select_upcoming_events(std::vector<CalendarEvent> events, brund::UtcTime now,
                                                  std::chrono::seconds span, std::size_t limit) {
    const brund::UtcTime horizon = brund::add_seconds(now, span.count()).value_or(now);
    std::erase_if(events, [&](const CalendarEvent& e) {
        return !(e.end > now) || !(e.start < horizon) || e.end.seconds - e.start.seconds >= 72'000;
    });
    std::ranges::stable_sort(events, [](const CalendarEvent& a, const CalendarEvent& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.title < b.title;
    });
    std::vector<UpcomingEvent> chosen;
    const CalendarEvent* previous = nullptr;
    for (const auto& event : events) {
        if (previous && previous->start == event.start && previous->title == event.title) continue;
        previous = &event;
        if (chosen.size() == limit) break;
        chosen.push_back(
            {event.title, event.start, event.end, event.attendees.size(), event.meeting_provider});
    }
    return chosen;
}

}  // namespace norv

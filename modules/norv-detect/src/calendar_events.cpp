#include "norv-detect/calendar_events.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <ranges>
#include <set>
#include <utility>

#include "brund-support/text.h"

namespace norv {

namespace {

// Occurrences looked at per event at most: a rule that never reaches the
// window must not keep the reader busy.
constexpr int occurrence_budget = 20'000;
constexpr std::int64_t default_length_seconds = 3600;

struct Property {
    std::string name;                                         // upper case
    std::vector<std::pair<std::string, std::string>> params;  // names upper case
    std::string value;

    std::optional<std::string> param(std::string_view key) const {
        for (const auto& [name, value] : params) {
            if (name == key) return value;
        }
        return std::nullopt;
    }
};

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Lines with their continuations joined.
std::vector<std::string> unfolded_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !lines.empty()) {
            lines.back().append(line.substr(1));
        } else {
            lines.emplace_back(line);
        }
        at = end + 1;
    }
    return lines;
}

std::optional<Property> parse_property(std::string_view line) {
    Property property;
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view head = line.substr(0, colon);
    property.value = std::string(line.substr(colon + 1));
    std::size_t semi = head.find(';');
    property.name = ascii_upper(head.substr(0, semi));
    while (semi != std::string_view::npos) {
        const std::size_t next = head.find(';', semi + 1);
        const std::string_view param =
            head.substr(semi + 1, next == std::string_view::npos ? next : next - semi - 1);
        const std::size_t equals = param.find('=');
        if (equals != std::string_view::npos) {
            std::string key = ascii_upper(param.substr(0, equals));
            std::string value(param.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            property.params.emplace_back(std::move(key), std::move(value));
        }
        semi = next;
    }
    return property;
}

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += (next == 'n' || next == 'N') ? '\n' : next;
    }
    return out;
}

template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A DATE or DATE-TIME value with the zone it is read in.
struct Stamp {
    brund::CivilDateTime civil;
    bool utc = false;
    std::optional<std::string> zone;
};

std::optional<Stamp> parse_stamp(std::string_view value, const std::optional<std::string>& zone) {
    Stamp stamp;
    stamp.zone = zone;
    if (value.size() < 8) return std::nullopt;
    auto year = number<std::int64_t>(value.substr(0, 4));
    auto month = number<int>(value.substr(4, 2));
    auto day = number<int>(value.substr(6, 2));
    if (!year || !month || !day) return std::nullopt;
    stamp.civil = {*year, *month, *day, 0, 0, 0, 0};
    if (value.size() > 8) {
        if (value.size() < 15 || value[8] != 'T') return std::nullopt;
        auto hour = number<int>(value.substr(9, 2));
        auto minute = number<int>(value.substr(11, 2));
        auto second = number<int>(value.substr(13, 2));
        if (!hour || !minute || !second) return std::nullopt;
        stamp.civil.hour = *hour;
        stamp.civil.minute = *minute;
        stamp.civil.second = *second;
        stamp.utc = value.size() == 16 && (value[15] == 'Z' || value[15] == 'z');
        if (value.size() > 16 || (value.size() == 16 && !stamp.utc)) return std::nullopt;
    }
    if (!brund::to_utc(stamp.civil)) return std::nullopt;
    return stamp;
}

std::unique_ptr<icu::TimeZone> zone_named(const std::optional<std::string>& name) {
    if (!name) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    const icu::UnicodeString id = icu::UnicodeString::fromUTF8(*name);
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    if (*zone != icu::TimeZone::getUnknown()) return zone;
    // Feeds written by Windows programs name their zones the Windows way.
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString mapped;
    icu::TimeZone::getIDForWindowsID(id, nullptr, mapped, status);
    if (U_SUCCESS(status) && !mapped.isEmpty())
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(mapped));
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
}

// What a wall-clock time that the zone skips (the hour the clocks go
// forward) becomes: read as UTC for a single time, dropped as a candidate
// of a recurrence.
enum class SkippedWallTime { AsUtc, Drop };

// The instant of a wall-clock time in the stamp's zone (`zone`, when the
// caller has it at hand already). A time that occurs twice (the hour the
// clocks go back) is the earlier of its two instants.
std::optional<brund::UtcTime> instant(const brund::CivilDateTime& civil, const Stamp& stamp,
                                      const icu::TimeZone* zone = nullptr,
                                      SkippedWallTime skipped = SkippedWallTime::AsUtc) {
    auto as_utc = brund::to_utc(civil);
    if (!as_utc || stamp.utc) return as_utc;
    std::unique_ptr<icu::TimeZone> made;
    if (!zone) {
        made = zone_named(stamp.zone);
        zone = made.get();
    }
    const auto offset_at = [&](std::int64_t seconds) -> std::optional<std::int64_t> {
        UErrorCode status = U_ZERO_ERROR;
        std::int32_t raw = 0;
        std::int32_t dst = 0;
        zone->getOffset(static_cast<UDate>(seconds) * 1000.0, false, raw, dst, status);
        if (U_FAILURE(status)) return std::nullopt;
        return (static_cast<std::int64_t>(raw) + dst) / 1000;
    };
    // The offsets in force around the wall time (a zone changes at most once
    // within a day on each side); each gives an instant, which counts when
    // the zone has that offset at that instant.
    constexpr std::int64_t around = 26 * 3600;
    std::optional<std::int64_t> earliest;
    for (const std::int64_t probe : {as_utc->seconds - around, as_utc->seconds, as_utc->seconds + around}) {
        const auto offset = offset_at(probe);
        if (!offset) return as_utc;
        const std::int64_t candidate = as_utc->seconds - *offset;
        if (offset_at(candidate) != offset) continue;
        if (!earliest || candidate < *earliest) earliest = candidate;
    }
    if (!earliest) {
        if (skipped == SkippedWallTime::Drop) return std::nullopt;
        return as_utc;
    }
    return brund::UtcTime{*earliest, as_utc->nanos};
}

// [+-]P[nW][nD][T[nH][nM][nS]] in seconds.
std::optional<std::int64_t> parse_duration(std::string_view text) {
    std::int64_t sign = 1;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        if (text.front() == '-') sign = -1;
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() != 'P') return std::nullopt;
    text.remove_prefix(1);
    std::int64_t total = 0;
    bool time = false;
    std::int64_t amount = 0;
    bool digits = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            amount = amount * 10 + (c - '0');
            digits = true;
            if (amount > 100'000'000) return std::nullopt;
            continue;
        }
        if (c == 'T') {
            time = true;
            continue;
        }
        if (!digits) return std::nullopt;
        switch (c) {
            case 'W':
                total += amount * 7 * 86400;
                break;
            case 'D':
                total += amount * 86400;
                break;
            case 'H':
                if (!time) return std::nullopt;
                total += amount * 3600;
                break;
            case 'M':
                if (!time) return std::nullopt;
                total += amount * 60;
                break;
            case 'S':
                if (!time) return std::nullopt;
                total += amount;
                break;
            default:
                return std::nullopt;
        }
        amount = 0;
        digits = false;
    }
    return sign * total;
}

struct Rule {
    enum class Freq { Daily, Weekly, Monthly, Yearly } freq = Freq::Daily;
    std::int64_t interval = 1;
    std::optional<std::int64_t> count;
    std::optional<brund::UtcTime> until;
    std::vector<int> weekdays;  // 0 Monday … 6 Sunday
};

std::optional<Rule> parse_rule(std::string_view text, const Stamp& start) {
    Rule rule;
    bool has_freq = false;
    for (const auto part : std::views::split(text, ';')) {
        const std::string_view item(part.begin(), part.end());
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string key = brund::ascii_lower(item.substr(0, equals));
        const std::string_view value = item.substr(equals + 1);
        if (key == "freq") {
            const std::string freq = brund::ascii_lower(value);
            if (freq == "daily")
                rule.freq = Rule::Freq::Daily;
            else if (freq == "weekly")
                rule.freq = Rule::Freq::Weekly;
            else if (freq == "monthly")
                rule.freq = Rule::Freq::Monthly;
            else if (freq == "yearly")
                rule.freq = Rule::Freq::Yearly;
            else
                return std::nullopt;
            has_freq = true;
        } else if (key == "interval") {
            auto interval = number<std::int64_t>(value);
            if (interval && *interval > 0) rule.interval = *interval;
        } else if (key == "count") {
            rule.count = number<std::int64_t>(value);
        } else if (key == "until") {
            if (auto stamp = parse_stamp(value, start.zone)) {
                // A date-only limit includes its whole day.
                if (value.size() == 8)
                    stamp->civil = {stamp->civil.year, stamp->civil.month, stamp->civil.day, 23, 59, 59, 0};
                rule.until = instant(stamp->civil, *stamp);
            }
        } else if (key == "byday") {
            static constexpr std::array<std::string_view, 7> names = {"mo", "tu", "we", "th",
                                                                      "fr", "sa", "su"};
            for (const auto day : std::views::split(value, ',')) {
                const std::string name = brund::ascii_lower(std::string_view(day.begin(), day.end()));
                if (name.size() < 2) continue;
                // An ordinal ("2TU") is read as the plain weekday.
                const auto at = std::ranges::find(names, std::string_view(name).substr(name.size() - 2));
                if (at != names.end()) rule.weekdays.push_back(static_cast<int>(at - names.begin()));
            }
            std::ranges::sort(rule.weekdays);
        }
    }
    if (!has_freq) return std::nullopt;
    return rule;
}

// The address after an exact "mailto:" or "MAILTO:" prefix and the CN; an
// entry with neither, or one already listed, adds nothing.
template <class Property>
void add_attendee(std::vector<CalendarAttendee>& attendees, const Property& property) {
    CalendarAttendee attendee;
    const std::string_view value = property.value;
    if (value.size() > 7 && (value.starts_with("mailto:") || value.starts_with("MAILTO:")))
        attendee.email = std::string(value.substr(7));
    if (auto cn = property.param("CN"); cn && !cn->empty()) attendee.name = std::string(*cn);
    if (!attendee.email && !attendee.name) return;
    if (std::ranges::find(attendees, attendee) != attendees.end()) return;
    attendees.push_back(std::move(attendee));
}

struct RawEvent {
    std::string title;
    std::vector<CalendarAttendee> attendees;
    std::vector<std::string> link_candidates;
    std::optional<std::string> url;
    std::optional<Stamp> start;
    std::optional<Stamp> end;
    std::optional<std::int64_t> duration;
    std::optional<std::string> rule;
    // Empty when absent; overrides of an event without one match each other.
    std::string uid;
    std::optional<Stamp> recurrence_id;
    std::vector<Stamp> exdates;
    bool cancelled = false;
};

// The (uid, start) pairs of the occurrences that override events replace.
using Overrides = std::set<std::pair<std::string, brund::UtcTime>>;

int weekday_of(std::int64_t days) {
    // 1970-01-01 was a Thursday (3 from Monday).
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

// Each occurrence's wall-clock start, in order, until `keep` says stop.
template <class Keep>
void each_occurrence(const brund::CivilDateTime& first, const Rule& rule, Keep keep) {
    const auto first_day = brund::days_from_civil(first.year, first.month, first.day);
    if (!first_day) return;
    const auto at_day = [&](std::int64_t days) {
        const brund::CivilDate date = brund::civil_from_days(days);
        return brund::CivilDateTime{date.year,    date.month,   date.day, first.hour,
                                    first.minute, first.second, 0};
    };
    int budget = occurrence_budget;
    switch (rule.freq) {
        case Rule::Freq::Daily:
            for (std::int64_t step = 0; budget-- > 0; ++step) {
                if (!keep(at_day(*first_day + step * rule.interval))) return;
            }
            return;
        case Rule::Freq::Weekly: {
            std::vector<int> days = rule.weekdays;
            if (days.empty()) days.push_back(weekday_of(*first_day));
            const std::int64_t week_start = *first_day - weekday_of(*first_day);
            for (std::int64_t week = 0; budget > 0; ++week) {
                for (const int day : days) {
                    const std::int64_t at = week_start + week * 7 * rule.interval + day;
                    if (at < *first_day) continue;
                    --budget;
                    if (!keep(at_day(at))) return;
                }
            }
            return;
        }
        case Rule::Freq::Monthly:
        case Rule::Freq::Yearly:
            for (std::int64_t step = 0; budget-- > 0;) {
                const std::int64_t months =
                    (rule.freq == Rule::Freq::Monthly ? 1 : 12) * rule.interval * step++;
                const std::int64_t index = first.month - 1 + months;
                brund::CivilDateTime at = first;
                at.year = first.year + index / 12;
                at.month = static_cast<int>(index % 12) + 1;
                // A day the month does not have is no occurrence.
                if (first.day > brund::days_in_month(at.year, at.month)) continue;
                if (!keep(at)) return;
            }
            return;
    }
}

void add_event(const RawEvent& raw, const Overrides& overrides, brund::UtcTime from, brund::UtcTime to,
               std::vector<CalendarEvent>& out) {
    if (!raw.start || raw.cancelled) return;
    const auto start = instant(raw.start->civil, *raw.start);
    if (!start) return;
    std::int64_t length = default_length_seconds;
    if (raw.end) {
        if (auto end = instant(raw.end->civil, *raw.end)) length = end->seconds - start->seconds;
    } else if (raw.duration) {
        length = *raw.duration;
    }
    if (length <= 0) length = default_length_seconds;
    std::vector<std::string> candidates;
    if (raw.url) candidates.push_back(*raw.url);
    candidates.insert(candidates.end(), raw.link_candidates.begin(), raw.link_candidates.end());
    CalendarEvent event{raw.title, raw.attendees, meeting_link_provider(candidates), {}, {}};
    const auto take = [&](brund::UtcTime at) {
        const auto end = brund::add_seconds(at, length);
        if (!end || !(*end > from) || !(at < to)) return;
        event.start = at;
        event.end = *end;
        out.push_back(event);
    };
    std::optional<Rule> rule;
    // An override is one occurrence of its own, whatever its rule says.
    if (raw.rule && !raw.recurrence_id) rule = parse_rule(*raw.rule, *raw.start);
    if (!rule) {
        take(*start);
        return;
    }
    std::vector<brund::UtcTime> excluded;
    for (const auto& stamp : raw.exdates) {
        if (auto at = instant(stamp.civil, stamp)) excluded.push_back(*at);
    }
    const auto take_unless_replaced = [&](brund::UtcTime at) {
        if (std::ranges::find(excluded, at) != excluded.end()) return;
        if (overrides.contains({raw.uid, at})) return;
        take(at);
    };
    // Zone offsets never reach two days: occurrences that far before the
    // window (and the limit) need no zone at all.
    constexpr std::int64_t slack = 2 * 86400;
    const auto zone = raw.start->utc ? nullptr : zone_named(raw.start->zone);
    std::int64_t counted = 0;
    each_occurrence(raw.start->civil, *rule, [&](const brund::CivilDateTime& civil) {
        if (rule->count && counted >= *rule->count) return false;
        ++counted;
        if (const auto rough = brund::to_utc(civil);
            rough && rough->seconds + length + slack < from.seconds &&
            (!rule->until || rough->seconds + slack < rule->until->seconds))
            return true;
        const auto at = instant(civil, *raw.start, zone.get(), SkippedWallTime::Drop);
        if (!at) {
            // A skipped wall time is no occurrence and is not counted.
            --counted;
            return true;
        }
        if (rule->until && *at > *rule->until) return false;
        if (!(*at < to)) return false;
        take_unless_replaced(*at);
        return true;
    });
}

// The part of a link after "://" up to the path, lower-cased.
std::string link_host(std::string_view link) {
    const std::size_t scheme = link.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = link.substr(scheme + 3);
    rest = rest.substr(0, rest.find("://"));
    rest = rest.substr(0, rest.find_first_of("/?#"));
    return brund::to_lower(rest);
}

}  // namespace

std::optional<std::string> meeting_link_provider(const std::vector<std::string>& candidates) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> services = {{
        {"zoom.us", "Zoom"},
        {"meet.google.com", "Meet"},
        {"teams.microsoft.com", "Teams"},
        {"teams.live.com", "Teams"},
        {"whereby.com", "Whereby"},
        {"webex.com", "Webex"},
        {"around.co", "Around"},
    }};
    // Every link inside the texts, in order.
    std::vector<std::string> links;
    for (const auto& text : candidates) {
        std::size_t at = 0;
        while ((at = text.find("https://", at)) != std::string::npos) {
            const std::size_t end = text.find_first_of(" \t\r\n<>\"'", at);
            std::string link = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            while (!link.empty() && (link.back() == '.' || link.back() == ',' || link.back() == ')'))
                link.pop_back();
            links.push_back(std::move(link));
            at += 8;
        }
    }
    for (const auto& link : links) {
        const std::string host = link_host(link);
        for (const auto& [name, provider] : services) {
            if (host.find(name) != std::string::npos) return std::string(provider);
        }
    }
    return std::nullopt;
}

std::vector<CalendarEvent> ics_parse(std::string_view text, brund::UtcTime from, brund::UtcTime to) {
    std::vector<RawEvent> read;
    std::optional<RawEvent> current;
    int nested = 0;  // components inside the event (alarms)
    for (const auto& line : unfolded_lines(text)) {
        auto property = parse_property(line);
        if (!property) continue;
        const std::string value_lower = brund::ascii_lower(property->value);
        if (property->name == "BEGIN") {
            if (value_lower == "vevent" && !current) {
                current.emplace();
                nested = 0;
            } else if (current) {
                ++nested;
            }
            continue;
        }
        if (property->name == "END") {
            if (!current) continue;
            if (nested > 0) {
                --nested;
            } else if (value_lower == "vevent") {
                read.push_back(std::move(*current));
                current.reset();
            }
            continue;
        }
        if (!current || nested > 0) continue;
        RawEvent& event = *current;
        const std::string& name = property->name;
        if (name == "SUMMARY") {
            event.title = unescape(property->value);
        } else if (name == "DTSTART") {
            event.start = parse_stamp(property->value, property->param("TZID"));
        } else if (name == "DTEND") {
            event.end = parse_stamp(property->value, property->param("TZID"));
        } else if (name == "DURATION") {
            event.duration = parse_duration(property->value);
        } else if (name == "RRULE") {
            event.rule = property->value;
        } else if (name == "UID") {
            event.uid = property->value;
        } else if (name == "RECURRENCE-ID") {
            event.recurrence_id = parse_stamp(property->value, property->param("TZID"));
        } else if (name == "STATUS") {
            event.cancelled = brund::ascii_lower(property->value) == "cancelled";
        } else if (name == "EXDATE") {
            const auto zone = property->param("TZID");
            for (const auto piece : std::views::split(std::string_view(property->value), ',')) {
                if (auto stamp = parse_stamp(std::string_view(piece.begin(), piece.end()), zone))
                    event.exdates.push_back(std::move(*stamp));
            }
        } else if (name == "ATTENDEE" || name == "ORGANIZER") {
            add_attendee(event.attendees, *property);
        } else if (name == "URL") {
            event.url = property->value;
        } else if (name == "LOCATION" || name == "DESCRIPTION" || name == "X-GOOGLE-CONFERENCE") {
            event.link_candidates.push_back(unescape(property->value));
        }
    }
    Overrides overrides;
    for (const auto& event : read) {
        if (!event.recurrence_id) continue;
        if (auto at = instant(event.recurrence_id->civil, *event.recurrence_id))
            overrides.emplace(event.uid, *at);
    }
    std::vector<CalendarEvent> events;
    for (const auto& event : read) add_event(event, overrides, from, to, events);
    std::ranges::stable_sort(events, {}, &CalendarEvent::start);
    return events;
}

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
        chosen.push_back({event.title, event.start, event.end, event.attendees.size(), event.provider});
    }
    return chosen;
}

}  // namespace norv

// The reader of calendar feed texts (iCalendar). It reads only what a
// meeting needs and skips everything else without a word: a feed is the
// user's, written by any program, and one bad line must not cost the rest.
#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "brund-support/text.h"
#include "norv-detect/calendar_events.h"

namespace norv {

namespace {

// The length given to an event that has neither an end after its start nor a duration above zero.
constexpr std::int64_t default_length_seconds = 3600;
// Candidates looked at per event at most, whatever COUNT and UNTIL say.
constexpr std::int64_t candidate_limit = 5000;
// A yearly rule gets far with each step, so fewer are enough: 200 steps at interval 1 span two
// centuries.
constexpr std::int64_t yearly_candidate_limit = 200;

// Changes only the letters a to z, whatever the locale, so the bytes of multi-byte characters pass
// through as they are.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// parse_ics_property stores parameter names in upper case, so `name` must be given in upper case
// too. The returned view points into the property and must not outlive it.
std::optional<std::string_view> param(const IcsProperty& property, std::string_view name) {
    const auto found = property.params.find(name);
    if (found == property.params.end()) return std::nullopt;
    return std::string_view(found->second);
}

// Each line, split at line feeds with one carriage return dropped, and its
// continuation lines (a leading space or tab) joined to it, handed to
// `take` in order; one line is held at a time.
template <class Take>
void each_unfolded_line(std::string_view text, Take take) {
    std::string line;
    bool have_line = false;
    std::size_t at = 0;
    while (true) {
        std::size_t end = text.find('\n', at);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view physical = text.substr(at, end - at);
        if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
        // The leading space or tab only marks the fold and is dropped: "SUMMARY:Stand" followed by
        // " up" gives "SUMMARY:Standup". An empty line never continues another, and the first line
        // of the text has nothing to join.
        if (have_line && !physical.empty() && (physical.front() == ' ' || physical.front() == '\t')) {
            line.append(physical.substr(1));
        } else {
            // A line is known to be complete only when the next one does not continue it, so it is
            // handed on one step late and the last one after the loop. The view is valid only
            // during the call, because the buffer is used again.
            if (have_line) take(std::string_view(line));
            line.assign(physical);
            have_line = true;
        }
        if (last) break;
        at = end + 1;
    }
    if (have_line) take(std::string_view(line));
}

// ---- zones ----------------------------------------------------------------

using Zone = std::unique_ptr<icu::TimeZone>;

Zone default_zone() {
    return Zone(icu::TimeZone::createDefault());
}

// The zone of an exact IANA name, none for any other name.
Zone zone_of_name(std::string_view name) {
    const icu::UnicodeString id = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()));
    Zone zone(icu::TimeZone::createTimeZone(id));
    // For a name it does not know the library answers with its "unknown" zone and not with null,
    // so both are checked.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    icu::UnicodeString found;
    zone->getID(found);
    // The library also answers names in other spellings and its own custom ones.
    if (found != id) return nullptr;
    return zone;
}

// A TZID's zone: leading "/" dropped, Windows names mapped.
Zone zone_of_tzid(std::string_view tzid) {
    while (!tzid.empty() && tzid.front() == '/') tzid.remove_prefix(1);
    // A name outside the Windows table is tried as an IANA name as it stands. When that fails too
    // the result is null, and datetime_in turns to the local zone.
    if (auto mapped = windows_zone_to_iana(tzid)) return zone_of_name(*mapped);
    return zone_of_name(tzid);
}

// A stretch of time without a change of a zone's rules, asked of the zone
// once and kept for every later candidate inside it.
struct SteadySpan {
    // Seconds since 1970 in UTC, inclusive.
    std::int64_t from = 0;
    std::int64_t to = 0;                 // exclusive
    std::optional<std::int64_t> offset;  // the zone's offset throughout
};

// The spans asked of one zone, by their start; they never overlap.
struct SteadySpans {
    std::map<std::int64_t, SteadySpan> by_start;
    // The span that answered last, tried first because candidates come in increasing time and tend
    // to fall into the same one. It points into by_start, whose elements stay in place when others
    // are added.
    const SteadySpan* last = nullptr;
};

// The zones one reading needs, each made once: making one is far dearer
// than using it, and a feed names the same few zones thousands of times.
class Zones {
public:
    // `local` must not be null, since local() dereferences it without asking.
    explicit Zones(Zone local) : local_(std::move(local)) {}

    const icu::TimeZone& local() const { return *local_; }
    // The zone a TZID names, or null.
    const icu::TimeZone* of_tzid(std::string_view tzid) {
        auto found = named_.find(tzid);
        // A name without a zone is kept as null, so that a feed repeating an unknown name pays for
        // one lookup only.
        if (found == named_.end()) found = named_.emplace(std::string(tzid), zone_of_tzid(tzid)).first;
        return found->second.get();
    }

    // Events of one zone share its spans.
    SteadySpans& steady_spans(const icu::TimeZone& zone) { return spans_[&zone]; }

private:
    Zone local_;
    std::map<std::string, Zone, std::less<>> named_;
    // Keyed by address, which works because named_ and local_ own their zones as long as this
    // object lives, so an address always means the same zone.
    std::unordered_map<const icu::TimeZone*, SteadySpans> spans_;
};

// The zone's offset from UTC in seconds, daylight saving included, at an instant given in UTC; the
// `false` tells the library that the time is not a local one. The library counts in milliseconds,
// hence the factors of 1000.
std::optional<std::int64_t> offset_at(const icu::TimeZone& zone, std::int64_t seconds) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t raw = 0;
    std::int32_t dst = 0;
    zone.getOffset(static_cast<UDate>(seconds) * 1000.0, false, raw, dst, status);
    if (U_FAILURE(status)) return std::nullopt;
    return (static_cast<std::int64_t>(raw) + dst) / 1000;
}

// The instant of a wall time in `zone`: the earlier of two when the clocks
// go back; none when the zone skips it (the hour the clocks go forward).
std::optional<brund::UtcTime> wall_instant(const brund::CivilDateTime& wall, const icu::TimeZone& zone) {
    // The wall time read as if it were UTC. It differs from the true instant by just the zone's
    // offset, so it is a fair middle for the probes.
    const auto as_utc = brund::to_utc(wall);
    if (!as_utc) return std::nullopt;
    // A zone changes its offset at most once within a day on each side; each
    // offset in force near the wall time gives an instant, which counts when
    // the zone has that offset there.
    constexpr std::int64_t around = 26 * 3600;
    std::optional<std::int64_t> earliest;
    for (const std::int64_t probe : {as_utc->seconds - around, as_utc->seconds, as_utc->seconds + around}) {
        const auto offset = offset_at(zone, probe);
        if (!offset) return std::nullopt;
        const std::int64_t candidate = as_utc->seconds - *offset;
        // Suppose the clocks go back from +2 h to +1 h at 01:00 UTC. The wall time 02:30 gives
        // 00:30 and 01:30 UTC, both hold, and the earlier one is kept. Suppose they go forward
        // from +1 h to +2 h at 01:00 UTC. Then 02:30 gives 01:30 and 00:30 UTC, the zone has the
        // other offset at each, and neither counts.
        if (offset_at(zone, candidate) != offset) continue;
        if (!earliest || candidate < *earliest) earliest = candidate;
    }
    if (!earliest) return std::nullopt;
    return brund::UtcTime{*earliest, as_utc->nanos};
}

// The span holding every instant within `margin` of `seconds`, or null
// when the offset changes that near (or the zone cannot say).
const SteadySpan* steady_around(const icu::TimeZone& zone, std::int64_t seconds, std::int64_t margin,
                                SteadySpans& spans) {
    // The margin on both sides must lie inside the span, not just the instant itself.
    const auto holds = [&](const SteadySpan& span) {
        return seconds - margin >= span.from && seconds + margin < span.to;
    };
    if (spans.last && holds(*spans.last)) return spans.last;
    // The span before the first one that starts later is the only one that can hold the instant,
    // since spans do not overlap.
    if (auto after = spans.by_start.upper_bound(seconds); after != spans.by_start.begin()) {
        const SteadySpan& span = std::prev(after)->second;
        if (seconds < span.to) {
            spans.last = &span;
            // The span holds the instant but not its margin, so a change is near. Asking the zone
            // again would only yield the same span.
            return holds(span) ? &span : nullptr;
        }
    }
    // Only this kind of zone can list its changes. For any other the answer is null, and the
    // caller works out each instant through wall_instant.
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone);
    if (!basic) return nullptr;
    icu::TimeZoneTransition previous;
    icu::TimeZoneTransition next;
    const UDate at = static_cast<UDate>(seconds) * 1000.0;
    // The bound used on a side without any change: some 35 million years in seconds, yet far
    // enough from the limits of the type that a margin can be added.
    constexpr std::int64_t far = std::int64_t{1} << 50;
    SteadySpan span;
    // The change before is searched inclusively and the one after exclusively, so an instant right
    // on a change belongs to the span which that change opens.
    span.from = basic->getPreviousTransition(at, true, previous)
                    ? static_cast<std::int64_t>(std::floor(previous.getTime() / 1000.0))
                    : -far;
    span.to = basic->getNextTransition(at, false, next)
                  ? static_cast<std::int64_t>(std::floor(next.getTime() / 1000.0))
                  : far;
    span.offset = offset_at(zone, seconds);
    if (!span.offset || seconds < span.from || seconds >= span.to) return nullptr;
    const SteadySpan& kept = spans.by_start.insert_or_assign(span.from, span).first->second;
    spans.last = &kept;
    return holds(kept) ? &kept : nullptr;
}

// Shifts the instant by the zone's offset and splits the result as if it were UTC, which gives the
// reading of a clock in the zone. A zone that cannot tell its offset counts as UTC.
brund::CivilDateTime wall_time(brund::UtcTime instant, const icu::TimeZone& zone) {
    const std::int64_t offset = offset_at(zone, instant.seconds).value_or(0);
    return brund::to_civil(brund::add_seconds(instant, offset).value_or(instant));
}

// ---- values ---------------------------------------------------------------

std::optional<int> digits(std::string_view text) {
    // Takes neither sign nor space, and empty text gives 0. Nothing guards against overflow, so
    // `text` must be short; the callers pass two or four characters.
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "%Y%m%d" as a valid date.
std::optional<brund::CivilDateTime> parse_date(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    const auto year = digits(text.substr(0, 4));
    const auto month = digits(text.substr(4, 2));
    const auto day = digits(text.substr(6, 2));
    // Eight digits are not yet a date: days_from_civil has to accept them as one as well.
    if (!year || !month || !day || !brund::days_from_civil(*year, *month, *day)) return std::nullopt;
    return brund::CivilDateTime{*year, *month, *day, 0, 0, 0, 0};
}

// "%Y%m%dT%H%M%S", the whole text.
std::optional<brund::CivilDateTime> parse_date_time(std::string_view text) {
    // The length is checked first, which keeps index 8 and all the pieces cut below in range.
    if (text.size() != 15 || text[8] != 'T') return std::nullopt;
    auto civil = parse_date(text.substr(0, 8));
    const auto hour = digits(text.substr(9, 2));
    const auto minute = digits(text.substr(11, 2));
    const auto second = digits(text.substr(13, 2));
    // A leap second, written as 60, is turned away too.
    if (!civil || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    civil->hour = *hour;
    civil->minute = *minute;
    civil->second = *second;
    return civil;
}

// parse_ics_datetime with the zone that stands for the computer's.
std::optional<brund::UtcTime> datetime_in(const IcsProperty& property, Zones& zones) {
    const std::string_view value = brund::trim(property.value);
    // A date without a time marks an all-day event. It yields no start, and add_occurrences passes
    // over an event without one.
    if (auto kind = param(property, "VALUE"); kind && brund::equals_ignore_ascii_case(*kind, "DATE")) {
        return std::nullopt;
    }
    // Eight characters are a bare date even when no VALUE parameter says so.
    if (value.size() == 8) return std::nullopt;
    // A trailing Z means UTC, and a TZID beside it is not looked at.
    if (value.ends_with('Z')) {
        const auto civil = parse_date_time(value.substr(0, value.size() - 1));
        if (!civil) return std::nullopt;
        return brund::to_utc(*civil);
    }
    const auto wall = parse_date_time(value);
    if (!wall) return std::nullopt;
    const icu::TimeZone* named = nullptr;
    if (auto tzid = param(property, "TZID")) named = zones.of_tzid(*tzid);
    // A missing TZID and one that names no known zone are treated alike: the time is read in the
    // local zone.
    const icu::TimeZone& zone = named ? *named : zones.local();
    if (auto at = wall_instant(*wall, zone)) return at;
    // Reached when the zone skips this wall time. Reading it as UTC still gives the event a start.
    return brund::to_utc(*wall);
}

// [+…][-…]P[nW][nD][T[nH][nM][nS]] in seconds.
std::optional<std::int64_t> parse_duration(std::string_view text) {
    text = brund::trim(text);
    while (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // A run of signs counts as one, so "+-PT15M" gives -900.
    const bool negative = !text.empty() && text.front() == '-';
    while (!text.empty() && text.front() == '-') text.remove_prefix(1);
    if (text.empty() || text.front() != 'P') return std::nullopt;
    text.remove_prefix(1);
    std::int64_t total = 0;
    // Set once the T has been passed. Hours, minutes and seconds count only after it; an M before
    // it would mean months, which have no fixed length, and makes the whole text no duration.
    bool time_part = false;
    std::string buffer;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            buffer.push_back(c);
            continue;
        }
        if (c == 'T') {
            time_part = true;
            continue;
        }
        std::int64_t unit = 0;
        switch (c) {
            case 'W':
                unit = 604800;
                break;
            case 'D':
                unit = 86400;
                break;
            case 'H':
                unit = time_part ? 3600 : 0;
                break;
            case 'M':
                unit = time_part ? 60 : 0;
                break;
            case 'S':
                unit = time_part ? 1 : 0;
                break;
            default:
                return std::nullopt;
        }
        // Turns away a unit in the wrong place as well as a letter with no number before it.
        if (unit == 0 || buffer.empty()) return std::nullopt;
        std::int64_t amount = 0;
        // The buffer holds at least one character and digits only, so the one way this can fail is
        // a number too large for the type.
        const auto [end, error] = std::from_chars(buffer.data(), buffer.data() + buffer.size(), amount);
        std::int64_t part = 0;
        // A length beyond any calendar is no length.
        if (error != std::errc() || __builtin_mul_overflow(amount, unit, &part) ||
            __builtin_add_overflow(total, part, &total))
            return std::nullopt;
        // Emptied for the next number. "P1DT2H30M" adds 86400, 7200 and 1800 and comes to 95400.
        buffer.clear();
    }
    return negative ? -total : total;
}

// ---- events ---------------------------------------------------------------

// One VEVENT as read, before expansion.
struct IcsEvent {
    std::optional<std::int64_t> duration;
    std::string title;
    std::vector<CalendarAttendee> attendees;
    std::vector<std::string> link_texts;
    // Starts taken out of the series, compared as exact instants.
    std::vector<brund::UtcTime> exdates;
    std::string uid;
    // DTSTART as it was read, kept because its TZID tells in which zone's wall time the rule
    // repeats.
    std::optional<IcsProperty> start_property;
    std::optional<std::string> url;
    std::optional<std::string> rrule;
    std::optional<brund::UtcTime> start;
    std::optional<brund::UtcTime> end;
    // Present only on an override: the start of the occurrence it replaces, which may differ from
    // its own start.
    std::optional<brund::UtcTime> recurrence_id;
    bool cancelled = false;
};

// An address or a name is enough for an attendee; a property with neither adds nothing.
void add_attendee(std::vector<CalendarAttendee>& attendees, const IcsProperty& property) {
    CalendarAttendee attendee;
    const std::string_view value = property.value;
    // The prefix is seven characters long, so a value that consists of it alone gives no address.
    if (value.size() > 7 && (value.starts_with("mailto:") || value.starts_with("MAILTO:"))) {
        attendee.email = std::string(value.substr(7));
    }
    if (auto cn = param(property, "CN"); cn && !cn->empty()) attendee.name = std::string(*cn);
    if (!attendee.email && !attendee.name) return;
    // A person may be both organizer and attendee; an entry equal to one already listed is not
    // added again.
    if (std::ranges::find(attendees, attendee) != attendees.end()) return;
    attendees.push_back(std::move(attendee));
}

// Names arrive in upper case from parse_ics_property, so plain comparison is enough. When a
// property comes twice the later value replaces the earlier, except for excluded times, link texts
// and attendees, which are gathered.
void apply(IcsEvent& event, const IcsProperty& property, Zones& zones) {
    const std::string& name = property.name;
    if (name == "UID") {
        event.uid = property.value;
    } else if (name == "SUMMARY") {
        event.title = ics_unescape(property.value);
    } else if (name == "DTSTART") {
        event.start = datetime_in(property, zones);
        event.start_property = property;
    } else if (name == "DTEND") {
        event.end = datetime_in(property, zones);
    } else if (name == "DURATION") {
        event.duration = parse_duration(property.value);
    } else if (name == "RRULE") {
        event.rrule = property.value;
    } else if (name == "EXDATE") {
        // One EXDATE may list several times with commas between them. Each piece keeps the
        // parameters of the whole, so a shared TZID applies to all of them, and a piece that
        // cannot be read is left out without harm to the others.
        IcsProperty piece = property;
        std::string_view rest = property.value;
        while (true) {
            const std::size_t comma = rest.find(',');
            piece.value = std::string(rest.substr(0, comma));
            if (auto at = datetime_in(piece, zones)) event.exdates.push_back(*at);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    } else if (name == "RECURRENCE-ID") {
        event.recurrence_id = datetime_in(property, zones);
    } else if (name == "STATUS") {
        // Exactly the nine letters: the one-L spelling does not cancel.
        event.cancelled = brund::equals_ignore_ascii_case(property.value, "cancelled");
    } else if (name == "URL") {
        event.url = property.value;
    } else if (name == "LOCATION" || name == "DESCRIPTION" || name == "X-GOOGLE-CONFERENCE") {
        // The order in which these arrive is kept, and it decides which link wins in
        // meeting_link_provider.
        event.link_texts.push_back(ics_unescape(property.value));
    } else if (name == "ATTENDEE" || name == "ORGANIZER") {
        add_attendee(event.attendees, property);
    }
}

// Each VEVENT of the text, handed to `take` as it closes. With `ids_only`
// only UID and RECURRENCE-ID are read: enough to find the overrides.
template <class Take>
void read_events(std::string_view text, Zones& zones, bool ids_only, Take take) {
    std::optional<IcsEvent> open;
    // Components inside the event (alarms): their properties are not the
    // event's. Opening or closing an event leaves the count as it is.
    int nesting = 0;
    // A look at the start of the line saves parsing the many lines the first pass has no use for.
    // BEGIN and END must get through, because the bounds of events and the nesting hang on them.
    // The character after the name is checked so that a longer name with the same beginning does
    // not pass.
    const auto names_one_of_the_ids = [](std::string_view line) {
        for (const std::string_view name : {"BEGIN", "END", "UID", "RECURRENCE-ID"}) {
            if (line.size() > name.size() &&
                brund::equals_ignore_ascii_case(line.substr(0, name.size()), name) &&
                (line[name.size()] == ':' || line[name.size()] == ';'))
                return true;
        }
        return false;
    };
    each_unfolded_line(text, [&](std::string_view line) {
        if (ids_only && !names_one_of_the_ids(line)) return;
        auto property = parse_ics_property(line);
        if (!property) return;
        const bool begin = property->name == "BEGIN";
        const bool end = property->name == "END";
        const bool vevent = (begin || end) && brund::equals_ignore_ascii_case(property->value, "VEVENT");
        if (begin && vevent) {
            // A second BEGIN while an event is still open starts afresh, and what was read of the
            // unfinished one is dropped.
            open.emplace();
        } else if (end && vevent) {
            // Only its END hands an event on, so one cut off by the end of the text is never
            // taken.
            if (open) take(std::move(*open));
            open.reset();
        } else if (begin && open) {
            // Without this count an alarm's DESCRIPTION or DURATION would be taken for the event's
            // own.
            ++nesting;
        } else if (end && open && nesting > 0) {
            --nesting;
        } else if (open && nesting == 0) {
            if (!ids_only || property->name == "UID" || property->name == "RECURRENCE-ID")
                apply(*open, *property, zones);
        }
    });
}

// ---- recurrence -----------------------------------------------------------

struct Rule {
    enum class Freq { Daily, Weekly, Monthly, Yearly };
    // None when FREQ is absent or not one of these four; add_occurrences then treats the event as
    // a single one.
    std::optional<Freq> freq;
    std::int64_t interval = 1;
    std::optional<std::uint64_t> count;
    std::optional<brund::UtcTime> until;
    // 0 is Monday and 6 is Sunday, in the order listed. Empty means that the rule names no
    // weekday.
    std::vector<int> weekdays;
};

// A rule part's decimal value, one "+" allowed in front; none when absent or
// not a number of that type.
template <class T>
std::optional<T> decimal(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    T value{};
    // The number ends at the first character that does not belong to it, so `end` has to be
    // compared below: "3x" would otherwise pass as 3.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

Rule parse_rule(std::string_view text, Zones& zones) {
    std::map<std::string, std::string, std::less<>> parts;
    while (true) {
        const std::size_t semi = text.find(';');
        const std::string_view piece = text.substr(0, semi);
        if (const std::size_t equals = piece.find('='); equals != std::string_view::npos) {
            // Only the part's name is put in upper case, the value stays as written. A name that
            // comes twice keeps its later value, and a piece without "=" is ignored.
            parts.insert_or_assign(ascii_upper(piece.substr(0, equals)),
                                   std::string(piece.substr(equals + 1)));
        }
        if (semi == std::string_view::npos) break;
        text.remove_prefix(semi + 1);
    }
    const auto part = [&](std::string_view name) -> std::optional<std::string_view> {
        const auto found = parts.find(name);
        if (found == parts.end()) return std::nullopt;
        return std::string_view(found->second);
    };
    Rule rule;
    if (auto freq = part("FREQ")) {
        static constexpr std::array<std::pair<std::string_view, Rule::Freq>, 4> names = {{
            {"DAILY", Rule::Freq::Daily},
            {"WEEKLY", Rule::Freq::Weekly},
            {"MONTHLY", Rule::Freq::Monthly},
            {"YEARLY", Rule::Freq::Yearly},
        }};
        for (const auto& [name, value] : names) {
            // Compared exactly, so a value in lower case leaves the rule without a frequency.
            if (*freq == name) rule.freq = value;
        }
    }
    // An interval of zero would offer the same day again and again and a negative one would run
    // backwards, so both leave it at 1.
    if (auto interval = decimal<std::int64_t>(part("INTERVAL")); interval && *interval >= 1)
        rule.interval = *interval;
    rule.count = decimal<std::uint64_t>(part("COUNT"));
    if (auto until = part("UNTIL")) {
        IcsProperty bare;
        bare.name = "UNTIL";
        bare.value = std::string(*until);
        // The property carries no TZID, so a limit without a Z is read in the local zone.
        rule.until = datetime_in(bare, zones);
        if (!rule.until) {
            // A date limit takes in its whole day.
            if (auto date = parse_date(*until)) {
                date->hour = 23;
                date->minute = 59;
                date->second = 59;
                rule.until = brund::to_utc(*date);
            }
        }
    }
    if (auto byday = part("BYDAY")) rule.weekdays = byday_weekdays(*byday);
    return rule;
}

// Gives 0 for Monday to 6 for Sunday. Adding 7 keeps the result in range for days before 1970: day
// -1 gives (-1 + 7 + 3) % 7 = 2, a Wednesday.
int weekday_of(std::int64_t days) {
    // 1970-01-01 was a Thursday (3 counted from Monday).
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

// Counts the candidates of one expansion and keeps those in its window.
struct Expansion {
    brund::UtcTime start;
    brund::UtcTime window_from;  // `from` minus the length
    brund::UtcTime window_to;
    std::optional<brund::UtcTime> until;
    std::optional<std::uint64_t> count;
    // Counts occurrences from the start on, whether or not they fall in the window, so that COUNT
    // means the same for every window.
    std::uint64_t counted = 0;
};

// One candidate start, in increasing time: whether it is collected and
// whether generation goes on.
struct Accepted {
    bool collected = false;
    bool go_on = true;
};

// The order of the checks matters. A candidate before the start is passed over uncounted, a limit
// that is reached ends the series, and only then is the candidate counted. Take a weekly series
// with a count of 3 and a window from day 10: days 0 and 7 are counted but not collected, day 14
// is both, and day 21 finds the count used up. A candidate past the window ends the series as
// well.
Accepted accept_occurrence(Expansion& expansion, brund::UtcTime candidate) {
    if (candidate < expansion.start) return {false, true};
    if (expansion.until && candidate > *expansion.until) return {false, false};
    if (expansion.count && expansion.counted >= *expansion.count) return {false, false};
    ++expansion.counted;
    const bool collected = candidate >= expansion.window_from && candidate <= expansion.window_to;
    return {collected, !(candidate > expansion.window_to)};
}

CalendarEvent event_occurrence(const IcsEvent& event, const std::optional<MeetingLink>& link,
                               brund::UtcTime start, std::int64_t length) {
    CalendarEvent occurrence;
    occurrence.title = event.title;
    occurrence.attendees = event.attendees;
    if (link) {
        occurrence.meeting_url = link->url;
        occurrence.meeting_provider = link->provider;
    }
    occurrence.start = start;
    // An end that cannot be represented leaves an occurrence without length.
    occurrence.end = brund::add_seconds(start, length).value_or(start);
    return occurrence;
}

// The candidate wall times of a rule, each handed to `take` (which answers
// whether to go on) in increasing time. `zone` is the zone whose wall time
// the rule follows, or none for UTC.
template <class Take>
void each_candidate(const Rule& rule, brund::UtcTime start, const icu::TimeZone* zone, Take take) {
    // The time of day comes from the first occurrence as its own zone shows it and is used for
    // every candidate. A meeting at 09:00 thus stays at 09:00 when the clocks change.
    const brund::CivilDateTime local = zone ? wall_time(start, *zone) : brund::to_civil(start);
    const auto first_day = brund::days_from_civil(local.year, local.month, local.day);
    if (!first_day) return;
    const auto offer = [&](std::int64_t year, int month, int day) {
        brund::CivilDateTime civil = local;
        civil.year = year;
        civil.month = month;
        civil.day = day;
        return take(civil);
    };
    const auto offer_day = [&](std::int64_t days) {
        const brund::CivilDate date = brund::civil_from_days(days);
        return offer(date.year, date.month, date.day);
    };
    // The frequency must be present here; add_occurrences makes sure of it before calling.
    switch (*rule.freq) {
        case Rule::Freq::Daily:
            for (std::int64_t k = 0; k < candidate_limit; ++k) {
                const std::int64_t day = *first_day + k * rule.interval;
                // A day that fails the weekday filter still uses up one of the steps allowed, so
                // the limit bounds the days looked at and not those offered.
                if (!rule.weekdays.empty() &&
                    std::ranges::find(rule.weekdays, weekday_of(day)) == rule.weekdays.end())
                    continue;
                if (!offer_day(day)) return;
            }
            return;
        case Rule::Freq::Weekly: {
            std::vector<int> weekdays = rule.weekdays;
            if (weekdays.empty()) weekdays.push_back(weekday_of(*first_day));
            // Candidates must come in increasing time, or accept_occurrence could end the series
            // too soon. For "FR,MO" Monday has to be offered first.
            std::ranges::sort(weekdays);
            // Weeks are counted from the Monday of the first week, which keeps the days of one
            // week together when the interval is above 1. For a start on a Wednesday with "MO,WE"
            // every second week, the days offered are -2, 0, 12 and 14 from the start;
            // accept_occurrence passes over the first.
            const std::int64_t monday = *first_day - weekday_of(*first_day);
            for (std::int64_t k = 0; k < candidate_limit; ++k) {
                for (const int weekday : weekdays) {
                    if (!offer_day(monday + k * 7 * rule.interval + weekday)) return;
                }
            }
            return;
        }
        case Rule::Freq::Monthly:
            for (std::int64_t k = 0; k < candidate_limit; ++k) {
                // Months are counted from zero so that division carries into the year. From
                // November in steps of three, k = 1 gives 10 + 3 = 13, which is one year on and
                // month 2, February.
                const std::int64_t index = (local.month - 1) + k * rule.interval;
                const std::int64_t year = local.year + index / 12;
                const int month = static_cast<int>(index % 12) + 1;
                // A month too short for the day is left out rather than shortened: a series on the
                // 31st has nothing in April. Such a month is not counted towards COUNT.
                if (local.day > brund::days_in_month(year, month)) continue;
                if (!offer(year, month, local.day)) return;
            }
            return;
        case Rule::Freq::Yearly:
            for (std::int64_t k = 0; k < yearly_candidate_limit; ++k) {
                const std::int64_t year = local.year + k * rule.interval;
                // A series on 29 February has candidates in leap years only.
                if (local.day > brund::days_in_month(year, local.month)) continue;
                if (!offer(year, local.month, local.day)) return;
            }
            return;
    }
}

// The (uid, start) pairs of the occurrences that overrides replace.
using Overrides = std::set<std::pair<std::string, brund::UtcTime>>;

// Appends the event's occurrences between `from` and `to`, be it a single event, an override or a
// series. A cancelled event adds nothing. A cancelled override still takes its occurrence out of
// the series, because the overrides were gathered before without a look at their status.
void add_occurrences(const IcsEvent& event, const Overrides& overrides, brund::UtcTime from,
                     brund::UtcTime to, Zones& zones, std::vector<CalendarEvent>& out) {
    if (!event.start || event.cancelled) return;
    const brund::UtcTime start = *event.start;
    std::int64_t length = default_length_seconds;
    // An end after the start wins over a duration; an end at or before the start is passed over in
    // favour of the duration or the default.
    if (event.end && *event.end > start) {
        length = event.end->seconds - start.seconds;
    } else if (event.duration && *event.duration > 0) {
        length = *event.duration;
    }
    const std::optional<MeetingLink> link = meeting_link_provider(event.url, event.link_texts);
    // An occurrence that began before `from` still belongs in the window when it lasts until then:
    // with `from` at 10:00 and a length of one hour, starts from 09:00 on are taken.
    const brund::UtcTime window_from =
        brund::add_seconds(from, -length)
            .value_or(brund::UtcTime{std::numeric_limits<std::int64_t>::min(), 0});

    // An override is one occurrence of its own, whatever its rule says.
    const Rule rule = event.rrule && !event.recurrence_id ? parse_rule(*event.rrule, zones) : Rule{};
    // Asked only once an occurrence has been counted, so an excluded or replaced one still uses up
    // its share of COUNT.
    const auto replaced = [&](brund::UtcTime at) {
        return std::ranges::find(event.exdates, at) != event.exdates.end() ||
               overrides.contains({event.uid, at});
    };
    // `replaced` is not asked here. An override that keeps its original start is itself in
    // `overrides` under that very pair and would remove itself.
    if (!event.rrule || event.recurrence_id) {
        if (start >= window_from && start <= to) out.push_back(event_occurrence(event, link, start, length));
        return;
    }
    if (!rule.freq) {
        if (start >= window_from && start <= to && !replaced(start))
            out.push_back(event_occurrence(event, link, start, length));
        return;
    }
    // Stays null when no TZID leads to a known zone, and the candidates then follow UTC.
    const icu::TimeZone* zone = nullptr;
    if (event.start_property) {
        if (auto tzid = param(*event.start_property, "TZID")) zone = zones.of_tzid(*tzid);
    }
    Expansion expansion{start, window_from, to, rule.until, rule.count};
    // Candidates long before the window need no exact instant: without a
    // count they change nothing, with one they only count, and a wall time
    // far from any change of the zone's offset exists exactly once.
    constexpr std::int64_t slack = 2 * 86400;
    SteadySpans* steady = zone ? &zones.steady_spans(*zone) : nullptr;
    each_candidate(rule, start, zone, [&](const brund::CivilDateTime& civil) {
        // The wall time read as UTC, off from the true instant by the zone's offset. That is less
        // than the slack of two days, so comparisons that allow for the slack hold for the true
        // instant too.
        const auto rough = brund::to_utc(civil);
        // A date that cannot be represented ends the series, since later ones lie still further
        // out.
        if (!rough) return false;
        // True only when the candidate is certainly after the start, certainly over before the
        // window opens and certainly not past UNTIL.
        const bool early = rough->seconds > start.seconds + slack &&
                           rough->seconds + length + slack < window_from.seconds &&
                           (!rule.until || rough->seconds + slack < rule.until->seconds);
        if (early && !rule.count) return true;
        const SteadySpan* span = zone ? steady_around(*zone, rough->seconds, slack, *steady) : nullptr;
        // Here there is a COUNT, so the candidate must be counted if its wall time exists. UTC
        // skips no time, and neither does a zone with no change nearby; in other cases the exact
        // way below decides.
        if (early && (!zone || span)) {
            if (expansion.counted >= *rule.count) return false;
            ++expansion.counted;
            return true;
        }
        // A wall time the zone skips drops out uncounted. Far from a change
        // of offset, the wall time exists once, at the span's offset.
        std::optional<brund::UtcTime> at = rough;
        // A wall time is the instant plus the offset, so the offset is taken away again: 09:00 at
        // +2 h is 07:00 UTC.
        if (span)
            at = brund::UtcTime{rough->seconds - *span->offset, rough->nanos};
        else if (zone)
            at = wall_instant(civil, *zone);
        if (!at) return true;
        const Accepted accepted = accept_occurrence(expansion, *at);
        if (accepted.collected && !replaced(*at)) out.push_back(event_occurrence(event, link, *at, length));
        return accepted.go_on;
    });
}

std::vector<CalendarEvent> parse_in(std::string_view text, brund::UtcTime from, brund::UtcTime to,
                                    Zones& zones) {
    // An override may come after its series: they are all found first, so
    // that each event is expanded as soon as it is read and then let go.
    Overrides overrides;
    read_events(text, zones, true, [&](IcsEvent&& event) {
        if (event.recurrence_id) overrides.emplace(std::move(event.uid), *event.recurrence_id);
    });
    std::vector<CalendarEvent> events;
    read_events(text, zones, false,
                [&](IcsEvent&& event) { add_occurrences(event, overrides, from, to, zones, events); });
    // Stable, so that events with the same start keep the order they have in the feed.
    std::ranges::stable_sort(events, {}, &CalendarEvent::start);
    return events;
}

// The host of a link: after the first "://", up to a second one, before
// the path, query or fragment, lower case.
std::string link_host(std::string_view link) {
    // Text without "://" has no host. The empty result then matches no service in
    // meeting_link_provider.
    const std::size_t scheme = link.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = link.substr(scheme + 3);
    rest = rest.substr(0, rest.find("://"));
    rest = rest.substr(0, rest.find_first_of("/?#"));
    return brund::to_lower(rest);
}

}  // namespace

std::optional<IcsProperty> parse_ics_property(std::string_view line) {
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A quoted parameter value may hold a colon, so only the first colon outside quotes parts
        // the name and parameters from the value. Later colons belong to the value.
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    IcsProperty property;
    property.value = std::string(line.substr(colon + 1));
    const std::string_view head = line.substr(0, colon);
    // Semicolons inside quotes belong to a parameter's value.
    std::vector<std::string_view> pieces;
    quoted = false;
    std::size_t piece_start = 0;
    // Runs one step past the end so that the last piece is closed like the others. This also
    // yields at least one piece, which the name below relies on.
    for (std::size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"') quoted = !quoted;
        if (i == head.size() || (head[i] == ';' && !quoted)) {
            pieces.push_back(head.substr(piece_start, i - piece_start));
            piece_start = i + 1;
        }
    }
    property.name = ascii_upper(pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view value = piece.substr(equals + 1);
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        // Names are stored in upper case because `param` looks them up exactly. A parameter given
        // twice keeps its later value.
        property.params.insert_or_assign(ascii_upper(piece.substr(0, equals)), std::string(value));
    }
    return property;
}

std::optional<brund::UtcTime> parse_ics_datetime(const IcsProperty& property) {
    // Makes its zones anew for each call; a whole feed is read through ics_parse, which shares one
    // set.
    Zones zones(default_zone());
    return datetime_in(property, zones);
}

std::string ics_unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != '\\' || i + 1 == value.size()) {
            out.push_back(c);
            continue;
        }
        const char next = value[i + 1];
        if (next == 'n' || next == 'N') {
            out.push_back('\n');
        } else if (next == ',' || next == ';' || next == '\\') {
            out.push_back(next);
        } else {
            // An escape that is not known keeps its backslash, and the character after it is read
            // as ordinary text in the next round.
            out.push_back(c);
            continue;
        }
        // Steps over the second character of the pair. Two backslashes followed by "n" therefore
        // give one backslash and an "n", not a line feed.
        ++i;
    }
    return out;
}

// Names must match exactly, case included. None is returned for any other name, which zone_of_tzid
// then tries unchanged.
std::optional<std::string> windows_zone_to_iana(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> zones = {{
        {"UTC", "UTC"},
        {"Coordinated Universal Time", "UTC"},
        {"GMT Standard Time", "Europe/London"},
        {"Greenwich Standard Time", "Atlantic/Reykjavik"},
        {"W. Europe Standard Time", "Europe/Berlin"},
        {"Romance Standard Time", "Europe/Paris"},
        {"Central Europe Standard Time", "Europe/Budapest"},
        {"Central European Standard Time", "Europe/Warsaw"},
        {"E. Europe Standard Time", "Europe/Chisinau"},
        {"FLE Standard Time", "Europe/Helsinki"},
        {"GTB Standard Time", "Europe/Bucharest"},
        {"Russian Standard Time", "Europe/Moscow"},
        {"Eastern Standard Time", "America/New_York"},
        {"Central Standard Time", "America/Chicago"},
        {"Mountain Standard Time", "America/Denver"},
        {"Pacific Standard Time", "America/Los_Angeles"},
        {"India Standard Time", "Asia/Kolkata"},
        {"China Standard Time", "Asia/Shanghai"},
        {"Tokyo Standard Time", "Asia/Tokyo"},
        {"AUS Eastern Standard Time", "Australia/Sydney"},
    }};
    for (const auto& [windows, iana] : zones) {
        if (windows == name) return std::string(iana);
    }
    return std::nullopt;
}

// Cuts the text at white space, quotes and angle brackets and keeps the pieces that begin like a
// web link, in order and with repeats.
std::vector<std::string> web_links(std::string_view text) {
    std::vector<std::string> links;
    std::size_t piece_start = 0;
    const auto end_piece = [&](std::size_t end) {
        std::string_view piece = text.substr(piece_start, end - piece_start);
        if (piece.starts_with("http://") || piece.starts_with("https://")) {
            // Marks at the end usually belong to the sentence around the link, as in "(see
            // link).", so they are taken off one by one.
            while (!piece.empty() && std::string_view(",.);").find(piece.back()) != std::string_view::npos)
                piece.remove_suffix(1);
            links.emplace_back(piece);
        }
    };
    for (std::size_t at = 0; at < text.size();) {
        const brund::Utf8Char c = brund::decode_utf8(text, at);
        // A separator may be several bytes long: the piece ends where it begins, and the next one
        // starts behind it.
        const std::size_t before = at;
        at += c.size;
        const bool separator = (c.well_formed && brund::is_white_space(c.value)) || c.value == U'"' ||
                               c.value == U'\'' || c.value == U'<' || c.value == U'>';
        if (!separator) continue;
        end_piece(before);
        piece_start = at;
    }
    // No separator follows the last piece, so it is closed by hand.
    end_piece(text.size());
    return links;
}

// The event's own URL is tried first, then the links of the texts in order. The first link that
// belongs to any service wins, so the order of the links counts for more than that of the table.
std::optional<MeetingLink> meeting_link_provider(const std::optional<std::string>& url,
                                                 const std::vector<std::string>& texts) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> services = {{
        {"zoom.us", "Zoom"},
        {"meet.google.com", "Meet"},
        {"teams.microsoft.com", "Teams"},
        {"teams.live.com", "Teams"},
        {"whereby.com", "Whereby"},
        {"webex.com", "Webex"},
        {"around.co", "Around"},
    }};
    std::vector<std::string> candidates;
    if (url) candidates.push_back(*url);
    for (const std::string& text : texts) {
        for (std::string& link : web_links(text)) candidates.push_back(std::move(link));
    }
    for (const std::string& candidate : candidates) {
        const std::string host = link_host(candidate);
        for (const auto& [name, provider] : services) {
            // The name need only occur in the host, which lets a host with a subdomain in front
            // match as well.
            if (host.find(name) != std::string::npos) return MeetingLink{candidate, std::string(provider)};
        }
    }
    return std::nullopt;
}

std::vector<int> byday_weekdays(std::string_view list) {
    static constexpr std::array<std::string_view, 7> names = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    std::vector<int> weekdays;
    while (true) {
        const std::size_t comma = list.find(',');
        std::string_view piece = list.substr(0, comma);
        // A number in front, as in "2TU" or "-1FR", is dropped and only the weekday is kept.
        while (!piece.empty() && (piece.front() == '+' || piece.front() == '-' ||
                                  (piece.front() >= '0' && piece.front() <= '9')))
            piece.remove_prefix(1);
        // The position in `names` is the weekday's number, so the table must keep its order from
        // Monday to Sunday to agree with weekday_of. A piece that is no weekday is left out.
        if (const auto found = std::ranges::find(names, piece); found != names.end()) {
            weekdays.push_back(static_cast<int>(found - names.begin()));
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return weekdays;
}

std::vector<CalendarEvent> ics_parse(std::string_view text, brund::UtcTime from, brund::UtcTime to) {
    Zones zones(default_zone());
    return parse_in(text, from, to, zones);
}

std::vector<CalendarEvent> ics_parse(std::string_view text, brund::UtcTime from, brund::UtcTime to,
                                     std::string_view local_zone) {
    // `local_zone` takes the place of the computer's zone for times that name no known zone. A
    // name that is not an exact IANA one gives null here, and the computer's zone is used after
    // all.
    Zone zone = zone_of_name(local_zone);
    Zones zones(zone ? std::move(zone) : default_zone());
    return parse_in(text, from, to, zones);
}

}  // namespace norv

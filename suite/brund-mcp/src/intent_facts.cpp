#include "brund-mcp/intent_facts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

namespace brund::mcp {

namespace {

using json::Value;

constexpr std::array<std::string_view, 7> german_weekdays{"Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa.", "So."};
constexpr std::array<std::string_view, 7> english_weekdays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

bool listed(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string year_text(std::int64_t year) {
    return fmt::format("{:04}", year);
}

// The local wall clock of a value; a value whose shift leaves the calendar
// is shown in UTC rather than not at all.
CivilDateTime fact_civil(const OffsetDateTime& time) {
    if (auto civil = offset_civil(time)) return *civil;
    return to_civil(time.utc);
}

std::string clock_text(const CivilDateTime& c) {
    return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

std::string day_text(const CivilDateTime& c, bool german) {
    const auto days = days_from_civil(c.year, c.month, c.day).value_or(0);
    const int weekday = weekday_from_days(days);
    if (german) {
        return fmt::format("{}, {:02}.{:02}.{}", german_weekdays[weekday], c.day, c.month, year_text(c.year));
    }
    return fmt::format("{}, {}-{:02}-{:02}", english_weekdays[weekday], year_text(c.year), c.month, c.day);
}

std::string date_time_text(const OffsetDateTime& time, bool german) {
    const CivilDateTime c = fact_civil(time);
    if (german) return fmt::format("{:02}.{:02}.{}, {}", c.day, c.month, year_text(c.year), clock_text(c));
    return fmt::format("{}-{:02}-{:02} {}", year_text(c.year), c.month, c.day, clock_text(c));
}

// Whole hours, then the remaining whole minutes: 1:30, 0:05. An end before
// the start (nothing rejects one the model sent) reads as a negative span.
std::string span_text(const OffsetDateTime& start, const OffsetDateTime& end) {
    const std::int64_t millis = millis_between(start.utc, end.utc);
    const std::uint64_t minutes =
        (millis < 0 ? 0 - static_cast<std::uint64_t>(millis) : static_cast<std::uint64_t>(millis)) / 60000;
    return fmt::format("{}{}:{:02}", millis < 0 && minutes > 0 ? "-" : "", minutes / 60, minutes % 60);
}

std::string fact_value_text(const Value& value, bool german) {
    if (value.is_boolean()) {
        const bool yes = value.get<bool>();
        if (german) return yes ? "ja" : "nein";
        return yes ? "yes" : "no";
    }
    if (value.is_string()) return value.get<std::string>();
    return json::dump(value);
}

}  // namespace

void intent_fact_push(std::vector<IntentFact>& lines, bool german, std::string_view id, std::string value,
                      bool assumed, std::optional<IntentChoice> choice) {
    lines.push_back(IntentFact{std::string(id), intent_param_label(id, german), std::move(value), assumed,
                               std::move(choice)});
}

void intent_facts_complete(std::vector<IntentFact>& lines, const Value& params,
                           const IntentDateTimes& date_times, const std::vector<std::string>& assumed,
                           const IntentCandidate& candidate, bool german) {
    const auto stated = [&](std::string_view key) {
        return candidate.params.is_object() && candidate.params.contains(key) &&
               !listed(candidate.assumed, key);
    };
    // The project and client lines: their parameters get no second line.
    std::set<std::string, std::less<>> made;
    for (const auto& line : lines) made.insert(line.id);

    bool same_day = false;
    const auto start = date_times.find("start");
    const auto end = date_times.find("end");
    if (start != date_times.end() && end != date_times.end()) {
        const CivilDateTime from = fact_civil(start->second);
        const CivilDateTime to = fact_civil(end->second);
        same_day = from.year == to.year && from.month == to.month && from.day == to.day;
        if (same_day) {
            intent_fact_push(lines, german, "day", day_text(from, german),
                             !(stated("start") || stated("end")));
            const bool duration_assumed =
                !candidate.duration_minutes.has_value() && !(stated("start") && stated("end"));
            intent_fact_push(lines, german, "duration", span_text(start->second, end->second),
                             duration_assumed);
            intent_fact_push(lines, german, "start", clock_text(from), listed(assumed, "start"));
        }
    }

    std::vector<std::string> keys;
    if (params.is_object()) {
        for (auto it = params.begin(); it != params.end(); ++it) {
            const std::string& key = it.key();
            if (made.contains(key)) continue;
            if (same_day && (key == "start" || key == "end")) continue;
            keys.push_back(key);
        }
    }
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return intent_param_order_less(a, b);
    });
    for (const auto& key : keys) {
        const auto date_time = date_times.find(key);
        std::string text = date_time != date_times.end() ? date_time_text(date_time->second, german)
                                                         : fact_value_text(params[key], german);
        intent_fact_push(lines, german, key, std::move(text), listed(assumed, key));
    }

    std::stable_sort(lines.begin(), lines.end(), [](const IntentFact& a, const IntentFact& b) {
        return intent_param_rank(a.id) < intent_param_rank(b.id);
    });
}

}  // namespace brund::mcp

/*
 * Works out Berlin's offset from UTC by the summer time rule, checks JSON values against a small
 * part of a JSON schema, and gives intent parameters their labels and display order. The functions
 * share no mutable state, so they can be called in any order. The calendar part counts in whole
 * days since 1970-01-01, while the schema part compares JSON values deeply and by number kind.
 * Labels and ranks both come from one table, whose row order is the sort order.
 */
#include "brund-mcp/intent_rules.h"

#include <array>

namespace brund::mcp {

namespace {

using json::Value;

constexpr std::int64_t seconds_per_day = 86400;

// C++ division truncates toward zero; this rounds down, so days before 1970 work too. For -1 and 7
// the quotient is 0 with a remainder and differing signs, which gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The last Sunday on or before the 31st of `month`, 01:00 UTC, in seconds
// (wide, so no year of UtcTime overflows).
std::optional<__int128> berlin_switch(std::int64_t year, int month) {
    const auto last_day = days_from_civil(year, month, 31);
    if (!last_day) return std::nullopt;
    // Weekdays run from Monday 0 to Sunday 6, so (weekday + 1) % 7 is the number of days since the
    // last Sunday. 31 October 2024 is a Thursday, 3, so 4 days come off and the 27th is left.
    const std::int64_t sunday = *last_day - (weekday_from_days(*last_day) + 1) % 7;
    // The cast comes before the multiplication, which could otherwise overflow 64 bits.
    return static_cast<__int128>(sunday) * seconds_per_day + 3600;
}

// Numbers compare by kind first: an integer never equals a fraction, and
// the tree keeps non-negative integers unsigned, negative ones signed.
bool same_number(const Value& a, const Value& b) {
    if (a.is_number_integer() != b.is_number_integer()) return false;
    if (!a.is_number_integer()) return a.get<double>() == b.get<double>();
    const auto as_wide = [](const Value& v) -> __int128 {
        // Both integer kinds fit the wide type, so a signed 5 equals an unsigned 5 and large
        // unsigned values don't wrap.
        if (v.is_number_unsigned()) return static_cast<__int128>(v.get<std::uint64_t>());
        return static_cast<__int128>(v.get<std::int64_t>());
    };
    return as_wide(a) == as_wide(b);
}

bool same_json(const Value& a, const Value& b) {
    if (a.is_number() && b.is_number()) return same_number(a, b);
    if (a.is_number() || b.is_number() || a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_json(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // With equal sizes, finding each key of one object in the other is enough; key order plays
        // no part.
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !same_json(*it, *other)) return false;
        }
        return true;
    }
    return a == b;
}

struct ParamLabel {
    std::string_view key;
    std::string_view german;
    std::string_view english;
};

// In rank order.
constexpr std::array<ParamLabel, 13> param_labels{{
    {"projectId", "Projekt", "Project"},
    {"projectName", "Projekt", "Project"},
    {"clientName", "Kunde", "Client"},
    {"name", "Name", "Name"},
    {"day", "Tag", "Day"},
    {"duration", "Dauer", "Duration"},
    {"start", "Beginn", "Start"},
    {"end", "Ende", "End"},
    {"description", "Beschreibung", "Description"},
    {"mode", "Laufender Timer", "Running timer"},
    {"billable", "Abrechenbar", "Billable"},
    {"hourlyRate", "Stundensatz", "Hourly rate"},
    {"notes", "Notizen", "Notes"},
}};

// Must stay above the last table index, now 12, so that unknown keys sort last.
constexpr int unranked = 100;

}  // namespace

std::optional<CivilDateTime> offset_civil(const OffsetDateTime& time) {
    const auto shifted = add_seconds(time.utc, time.offset_seconds);
    if (!shifted) return std::nullopt;
    return to_civil(*shifted);
}

int weekday_from_days(std::int64_t days) {
    // 1970-01-01 was a Thursday.
    const std::int64_t shifted = days + 3;
    // Monday is 0. Day -4 shifts to -1, floors to -1 and gives -1 + 7 = 6, a Sunday.
    return static_cast<int>(shifted - floor_div(shifted, 7) * 7);
}

// Summer time runs from the March switch up to, but not including, the October one. If either
// switch can't be computed, winter time is assumed.
std::int32_t berlin_utc_offset(UtcTime time) {
    const std::int64_t year = to_civil(time).year;
    const auto march = berlin_switch(year, 3);
    const auto october = berlin_switch(year, 10);
    if (!march || !october) return 3600;
    const __int128 at = time.seconds;
    return *march <= at && at < *october ? 7200 : 3600;
}

// The storage kind decides: 1.0 is a "number" but no "integer", while 1 is both. An unknown type
// name accepts any value.
bool json_type_matches(const Value& value, std::string_view type) {
    if (type == "null") return value.is_null();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "number") return value.is_number();
    if (type == "object") return value.is_object();
    if (type == "integer") return value.is_number_integer();
    if (type == "boolean") return value.is_boolean();
    return true;
}

// Looks at "type" and "enum" alone; other schema keywords are ignored. In a list of types one
// match is enough, and an empty list rejects every value.
bool intent_param_value_ok(const Value& value, const Value& property_schema) {
    if (!property_schema.is_object() || property_schema.empty()) return true;
    if (const auto type = property_schema.find("type"); type != property_schema.end()) {
        if (type->is_string()) {
            if (!json_type_matches(value, type->get_ref<const std::string&>())) return false;
        } else if (type->is_array()) {
            bool matched = false;
            for (const auto& name : *type) {
                if (name.is_string() && json_type_matches(value, name.get_ref<const std::string&>())) {
                    matched = true;
                    break;
                }
            }
            if (!matched) return false;
        }
    }
    if (const auto allowed = property_schema.find("enum");
        allowed != property_schema.end() && allowed->is_array()) {
        bool found = false;
        for (const auto& member : *allowed) {
            if (same_json(member, value)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

std::string intent_param_label(std::string_view key, bool german) {
    for (const auto& label : param_labels) {
        if (label.key == key) return std::string(german ? label.german : label.english);
    }
    return std::string(key);
}

int intent_param_rank(std::string_view key) {
    for (std::size_t i = 0; i < param_labels.size(); ++i) {
        if (param_labels[i].key == key) return static_cast<int>(i);
    }
    return unranked;
}

// Known keys come first in table order, then unknown ones alphabetically. Equal ranks fall through
// to the text comparison, which keeps this a strict ordering fit for sorting.
bool intent_param_order_less(std::string_view a, std::string_view b) {
    const int rank_a = intent_param_rank(a);
    const int rank_b = intent_param_rank(b);
    if (rank_a != rank_b) return rank_a < rank_b;
    return a < b;
}

}  // namespace brund::mcp

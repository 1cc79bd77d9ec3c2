// What the sentence resolution of the command palette shares: the candidate
// read from the model's answer, Berlin time, the check of a parameter value
// against its property schema, and the labels and display order of
// parameter keys. Plain functions without state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/time.h"

namespace brund::mcp {

// One candidate of the model's answer. `action_id` always names an offered
// command; `params` holds only its declared properties, none null, each of
// which passed intent_param_value_ok; `assumed` only declared names, in the
// answer's order (repeats stay); `duration_minutes` only 1..1440.
struct IntentCandidate {
    std::string action_id;
    json::Value params = json::Value::object();
    std::vector<std::string> assumed;
    std::optional<std::int64_t> duration_minutes;
    friend bool operator==(const IntentCandidate&, const IntentCandidate&) = default;
};

// An instant together with the UTC offset it is shown in.
struct OffsetDateTime {
    UtcTime utc;
    std::int32_t offset_seconds = 0;
    friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// The wall-clock form of `time` in its own offset (none when it leaves the
// calendar's range).
std::optional<CivilDateTime> offset_civil(const OffsetDateTime& time);

// Berlin's offset from UTC at `time`, in seconds: 7200 from the last Sunday
// of March 01:00 UTC (included) to the last Sunday of October 01:00 UTC
// (excluded), else 3600. The EU rule, whatever the machine's own zone.
std::int32_t berlin_utc_offset(UtcTime time);

// Day of the week of a day count from 1970-01-01: 0 Monday .. 6 Sunday.
int weekday_from_days(std::int64_t days);

// "null", "array", "string", "number", "object", "integer" (a number
// without fraction or exponent), "boolean"; any other name matches all.
bool json_type_matches(const json::Value& value, std::string_view type);

// Whether `value` satisfies `type` and `enum` of `property_schema`; a schema
// that is no object, or an empty one, accepts everything. Enum members
// compare by kind and value: an integer never equals a fraction.
bool intent_param_value_ok(const json::Value& value, const json::Value& property_schema);

// The label of a parameter key in the UI language; keys outside the table
// show themselves.
std::string intent_param_label(std::string_view key, bool german);
// 0 (projectId) .. 12 (notes); 100 for any other key.
int intent_param_rank(std::string_view key);
// By rank, then by byte order of the key.
bool intent_param_order_less(std::string_view a, std::string_view b);

}  // namespace brund::mcp

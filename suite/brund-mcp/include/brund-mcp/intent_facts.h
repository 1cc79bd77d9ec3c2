// The readable lines of a resolved intent that the confirmation dialog shows
// before the user runs the command: one per parameter, a same-day start and
// end shown as day, duration and start time, project and client lines with
// their alternatives. Pure; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"
#include "brund-mcp/intent_rules.h"

namespace brund::mcp {

struct IntentOption {
    std::string value;  // the parameter value to use when picked
    std::string label;
    friend bool operator==(const IntentOption&, const IntentOption&) = default;
};

// At most 8 options.
struct IntentChoice {
    std::vector<IntentOption> options;
    std::string value;  // chosen now
    std::optional<std::string> note;
    friend bool operator==(const IntentChoice&, const IntentChoice&) = default;
};

struct IntentFact {
    std::string id;  // a parameter name, or "day" / "duration"
    std::string label;
    std::string value;
    bool assumed = false;
    std::optional<IntentChoice> choice;
    friend bool operator==(const IntentFact&, const IntentFact&) = default;
};

inline constexpr std::size_t intent_choice_limit = 8;

// Appends a line labelled intent_param_label(id).
void intent_fact_push(std::vector<IntentFact>& lines, bool german, std::string_view id, std::string value,
                      bool assumed, std::optional<IntentChoice> choice = std::nullopt);

// The parameter name to the instant it was resolved to, with its offset.
using IntentDateTimes = std::map<std::string, OffsetDateTime, std::less<>>;

// Completes `lines` (the project and client lines made so far) from the
// completed parameters: the same-day block when start and end fall on one
// day in their own offsets, one line for every other parameter, then all
// lines in rank order. `assumed` is the resolution's list; `candidate` what
// the model sent, which decides what the user stated.
void intent_facts_complete(std::vector<IntentFact>& lines, const json::Value& params,
                           const IntentDateTimes& date_times, const std::vector<std::string>& assumed,
                           const IntentCandidate& candidate, bool german);

}  // namespace brund::mcp

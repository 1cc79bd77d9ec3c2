// Turns the model's candidates for one sentence into the rows the palette
// shows: parameters completed and checked against the command's schema,
// project and client names matched against the suite's catalog, date words
// and times of day made exact in Berlin time, a missing start or end
// computed, and the readable lines added. A candidate that cannot be
// completed is dropped without a message. Only the store reads can fail;
// the rest is pure. One caller per reader; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-graph/declarations.h"
#include "brund-graph/error.h"
#include "brund-graph/reader.h"
#include "brund-json/json.h"
#include "brund-mcp/intent_facts.h"
#include "brund-mcp/intent_rules.h"
#include "brund-support/ids.h"
#include "brund-support/time.h"

namespace brund::mcp {

struct ResolvedIntent {
    std::string id;  // "{actionId}:{position of the candidate in the answer}"
    SuiteApp app = SuiteApp::Norv;
    std::string action_id;
    std::string title;
    std::vector<IntentFact> facts;
    json::Value params = json::Value::object();
    bool adjust_in_app = false;  // the running program's own command
    friend bool operator==(const ResolvedIntent&, const ResolvedIntent&) = default;
};

// Reads the project list and the client names (sorted by their lower-cased
// form, stably), then resolves each candidate in order; a dropped one still
// counts for the positions in the ids. `language` "de" is German, anything
// else English. `now` is the instant the prompt named.
std::expected<std::vector<ResolvedIntent>, graph::GraphError> intent_candidates_resolve(
    graph::SuiteReader& reader, const std::vector<IntentCandidate>& candidates,
    const std::vector<graph::DeclaredAction>& commands, std::string_view language, SuiteApp own_app,
    UtcTime now);

// The candidate at `position` against the first command of its id; none
// when there is no such command or the candidate is dropped.
std::optional<ResolvedIntent> intent_candidate_resolve(const std::vector<graph::DeclaredAction>& commands,
                                                       const std::vector<graph::ProjectChoice>& projects,
                                                       const std::vector<std::string>& client_names,
                                                       std::string_view language, SuiteApp own_app,
                                                       UtcTime now, std::size_t position,
                                                       const IntentCandidate& candidate);

// One candidate against its command; the result has an empty id. None
// drops the candidate.
std::optional<ResolvedIntent> suite_intent_parse(const std::vector<graph::ProjectChoice>& projects,
                                                 const std::vector<std::string>& client_names,
                                                 const IntentCandidate& candidate,
                                                 const graph::DeclaredAction& command, SuiteApp own_app,
                                                 std::string_view language, UtcTime now);

// A Berlin wall-clock time as an instant with its offset. A time skipped in
// March reads one hour later; one that exists twice in October is the
// first of the two. None outside the calendar's range.
std::optional<OffsetDateTime> berlin_local_to_utc(const CivilDateTime& local);

// Positions of the names that match `text` (trimmed, lower-cased): those
// equal to it, else those beginning with it, else those containing it.
// None for a blank text.
std::vector<std::size_t> intent_name_matches(std::string_view text, const std::vector<std::string>& names);

// The white-space separated words of `text` (already lower-cased) without
// the filler words "um", "at", "ab", "uhr", "von", "from".
std::vector<std::string_view> intent_time_words(std::string_view text);

// "%Y-%m-%dT%H:%M:%S%:z" of the wall clock in the value's own offset.
std::string offset_date_time_text(const OffsetDateTime& time);

}  // namespace brund::mcp

// The suite search of the command palette: a short query against the other
// programs' projection stores, ranked in two stages (each store's full-text
// index finds candidates, a private index of their match texts ranks them),
// grouped by kind; and the newest entries of every kind for an empty query.
// Each entry becomes a SearchHit with its facts, deep link and, for quav
// contacts, the actions quav offers. Reads only; runs on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brund-graph/error.h"
#include "brund-graph/nodes.h"
#include "brund-graph/props.h"
#include "brund-graph/reader.h"
#include "brund-json/json.h"
#include "brund-support/ids.h"

namespace brund::graph {

// The node kinds the search knows, in the order of the groups of an answer.
enum class SearchKind : std::uint8_t { Meeting, Task, Decision, TimeEntry, Call, Contact, Invoice, Expense };

// "meeting", "task", "decision", "timeentry", "call", "contact", "invoice",
// "expense".
std::string_view search_kind_type(SearchKind kind);
// The program that owns the kind's nodes.
SuiteApp search_kind_app(SearchKind kind);
// The kind of a node of `app` with type `type`; none for any other pair.
std::optional<SearchKind> search_kind_of(SuiteApp app, std::string_view type);

struct MeetingFacts {
    std::optional<std::string> start;
    std::optional<std::int64_t> duration_seconds;
    std::uint64_t attendee_count = 0;
    friend bool operator==(const MeetingFacts&, const MeetingFacts&) = default;
};
struct TaskMeeting {
    std::string urn;
    std::optional<std::string> title;
    std::optional<std::string> start;
    friend bool operator==(const TaskMeeting&, const TaskMeeting&) = default;
};
struct TaskFacts {
    bool done = false;
    std::optional<std::string> assignee;
    std::optional<TaskMeeting> meeting;
    friend bool operator==(const TaskFacts&, const TaskFacts&) = default;
};
struct TimeEntryFacts {
    std::optional<std::string> project;
    std::optional<std::string> client;
    std::optional<std::string> start;
    std::optional<std::int64_t> duration_minutes;
    friend bool operator==(const TimeEntryFacts&, const TimeEntryFacts&) = default;
};
struct CallFacts {
    std::optional<std::string> start;
    std::optional<std::int64_t> duration_seconds;
    std::uint64_t participant_count = 0;
    friend bool operator==(const CallFacts&, const CallFacts&) = default;
};
struct ContactFacts {
    std::optional<ContactStatus> status;
    std::optional<std::string> observed_at;
    bool quav_running = false;
    friend bool operator==(const ContactFacts&, const ContactFacts&) = default;
};
struct InvoiceFacts {
    std::optional<std::string> number;
    std::optional<std::string> customer;
    std::optional<std::int64_t> gross_cents;
    std::optional<std::string> currency_code;
    std::optional<std::string> issue_date;
    std::optional<std::string> state;
    friend bool operator==(const InvoiceFacts&, const InvoiceFacts&) = default;
};
struct ExpenseFacts {
    std::optional<std::string> vendor;
    std::optional<std::int64_t> gross_cents;
    std::optional<std::string> currency_code;
    std::optional<std::string> date;
    friend bool operator==(const ExpenseFacts&, const ExpenseFacts&) = default;
};

using HitFacts = std::variant<MeetingFacts, TaskFacts, TimeEntryFacts, CallFacts, ContactFacts, InvoiceFacts,
                              ExpenseFacts>;

struct HitAction {
    std::string action_id;
    std::string title;
    std::optional<std::string> title_de;
    std::optional<std::string> title_en;
    json::Value params = json::Value::object();
    friend bool operator==(const HitAction&, const HitAction&) = default;
};

struct SearchHit {
    std::string kind;  // the kind's type text
    SuiteApp app = SuiteApp::Norv;
    std::string urn;
    std::string title;
    HitFacts facts;
    std::optional<std::string> deep_link;
    std::vector<HitAction> actions;  // contact hits only
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// What one search call looks up through its reader, each id read once.
struct SearchLookups {
    explicit SearchLookups(SuiteReader& reader) : reader(&reader) {}
    struct EngagementEntry {
        std::optional<std::string> title;
        std::optional<std::string> org_id;
    };
    SuiteReader* reader;
    std::map<std::string, EngagementEntry, std::less<>> engagements;
    std::map<std::string, std::optional<std::string>, std::less<>> organizations;
    std::optional<std::vector<HitAction>> contact_actions;
};

// The FTS5 expression of a query: its first 256 characters, everything but
// letters and numbers made a blank, at most 8 words of at most 64 characters,
// each a quoted prefix term. None when no word is left.
std::optional<std::string> search_match_expression(std::string_view query);

// Hits of up to `limit` (clamped to 1..50) per kind, grouped in kind order,
// best first within a kind and done tasks last. The stores of `excluded`
// are not read.
std::expected<std::vector<SearchHit>, GraphError> suite_search_query(SuiteReader& reader,
                                                                     std::string_view query,
                                                                     SuiteApp excluded, unsigned limit);
// The newest `limit` (clamped to 1..50) entries of every kind not owned by
// `excluded`, newest first within a kind.
std::expected<std::vector<SearchHit>, GraphError> suite_recent_entries(SuiteReader& reader, SuiteApp excluded,
                                                                       unsigned limit);

// "2025-03-07" and "07.03.2025" for a value starting with a date; none
// otherwise.
std::vector<std::string> date_search_variants(const std::optional<std::string>& value);
// "-1234,05", "-1.234,05", "-1234.05" for -123405 cents; none when absent.
std::vector<std::string> money_search_variants(std::optional<std::int64_t> cents);

struct EngagementLabels {
    std::optional<std::string> project;
    std::optional<std::string> client;
    friend bool operator==(const EngagementLabels&, const EngagementLabels&) = default;
};
// By the node's engagementId, else from a subtitle "client · project".
EngagementLabels engagement_labels(SearchLookups& lookups, const GraphNode& node);
// The name of an organization given by id or URN; none when unknown.
std::optional<std::string> organization_name_lookup(SearchLookups& lookups,
                                                    const std::optional<std::string>& organization);

// Never fails: what cannot be read stays absent.
SearchHit search_hit_from_node(const GraphNode& node, SearchKind kind, SearchLookups& lookups);

// Nodes of every projection store matching `query` (the same match
// expression), best bm25 first over all stores (equal scores keep store and
// row order), at most `limit` in all, leaving out nodes of `excluded_types`.
// For assistants; no kinds, no grouping.
std::expected<std::vector<GraphNode>, GraphError> graph_fts_search(
    SuiteReader& reader, std::string_view query, std::int64_t limit,
    const std::vector<std::string>& excluded_types);

// The answer as the palette receives it: a compact JSON array.
std::string search_hits_to_json(const std::vector<SearchHit>& hits);

}  // namespace brund::graph

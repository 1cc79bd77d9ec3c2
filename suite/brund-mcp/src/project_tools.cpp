/*
 * Answers queries about projects, recent nodes and unbilled time as JSON text. Each query opens
 * its own reader, and a failed read leaves early through BRUND_TRY. Project and client names are
 * loaded into maps once per call and then joined to the rows, so a row whose name is unknown still
 * keeps its id. The billing summary sorts each readable time entry into a total, a list of
 * problems or neither, and adds up minutes and cents without wrapping around.
 */
#include "brund-mcp/project_tools.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "brund-graph/json_text.h"
#include "brund-graph/reader.h"
#include "brund-support/try.h"
#include "tool_text.h"

namespace brund::mcp {

using graph::GraphError;
using json::Value;

namespace {

// Group key for billable entries that name no engagement.
constexpr std::string_view no_engagement = "\u2014";

// Converting a double outside the 64-bit range is undefined, so the ends are cut off first. The
// upper literal rounds to 2^63 as a double, one more than the largest integer, which is why the
// test includes equality.
std::int64_t saturate(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Addition can only overflow when both operands have the same sign, so the sign of b tells which
// end was passed.
std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

// The value must be an object already, as nothing here checks it. With non_empty set, an empty
// string counts as missing.
std::optional<std::string> string_member(const Value& object, std::string_view key, bool non_empty) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    if (non_empty && it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

std::expected<std::map<std::string, std::string, std::less<>>, GraphError> client_names_load(
    graph::SuiteReader& reader) {
    auto orgs = BRUND_TRY(reader.organizations_list());
    std::map<std::string, std::string, std::less<>> out;
    for (auto& org : orgs) out.emplace(std::move(org.id), std::move(org.name));
    return out;
}

std::expected<ProjectLookup, GraphError> project_lookup_load(graph::SuiteReader& reader) {
    ProjectLookup lookup;
    // Passing false where mcp_list_projects passes active_only brings in archived projects too, so
    // time booked on them can still be named.
    auto engagements = BRUND_TRY(reader.engagements_list(false));
    for (auto& e : engagements) lookup.projects.emplace(e.id, ProjectLookup::Project{e.title, e.org_id});
    lookup.clients = BRUND_TRY(client_names_load(reader));
    return lookup;
}

// Whole rates are written as integers, so 85.0 becomes 85 while 85.5 stays a fraction. The bound
// lies just under 2^53, up to which a double holds each whole number exactly. NaN and infinity
// become null, as JSON has no form for them.
Value rate_json(double rate) {
    if (!std::isfinite(rate)) return Value();
    if (std::trunc(rate) == rate && std::fabs(rate) < 9e15) return static_cast<std::int64_t>(rate);
    return rate;
}

struct BillingEntry {
    std::string urn;
    std::string currency;
    std::optional<std::string> invoice_ref;
    std::optional<std::string> engagement_id;
    std::optional<std::string> org_id;
    std::int64_t billed_minutes = 0;
    std::int64_t effective_rate_cents = 0;
    bool billable = false;
};

// Minutes, rate and currency are required; a node that lacks one, or whose props are no JSON
// object, gives nullopt and is left out of the scanned count.
std::optional<BillingEntry> billing_entry_from_node(const graph::GraphNode& node) {
    auto props = json::parse(node.props_json);
    if (!props || !props->is_object()) return std::nullopt;
    auto number = [&](std::string_view key) -> std::optional<std::int64_t> {
        auto it = props->find(key);
        return it == props->end() ? std::nullopt : json_value_as_i64(*it);
    };
    BillingEntry entry;
    auto minutes = number("billedMinutes");
    auto rate = number("effectiveRateCents");
    auto currency = string_member(*props, "currencyCode", true);
    if (!minutes || !rate || !currency) return std::nullopt;
    entry.billed_minutes = *minutes;
    entry.effective_rate_cents = *rate;
    entry.currency = std::move(*currency);
    // The flag may be a boolean or a number, where anything but 0 means true. If it is missing or
    // of another type, the entry stays not billable.
    if (auto it = props->find("billable"); it != props->end()) {
        if (it->is_boolean()) {
            entry.billable = it->get<bool>();
        } else if (auto flag = json_value_as_i64(*it)) {
            entry.billable = *flag != 0;
        }
    }
    entry.invoice_ref = string_member(*props, "invoiceRef", true);
    entry.engagement_id = string_member(*props, "engagementId", true);
    entry.org_id = string_member(*props, "orgId", true);
    entry.urn = node.urn.text();
    return entry;
}

}  // namespace

std::optional<std::int64_t> json_value_as_i64(const Value& value) {
    // This test must come first, since is_number_integer also holds for unsigned values and a huge
    // one would then be converted without the clamp.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!std::isfinite(v)) return std::nullopt;
        // Fractions are cut toward zero: 90.9 gives 90 and -1.5 gives -1.
        return saturate(std::trunc(v));
    }
    return std::nullopt;
}

void project_lookup_annotate(const ProjectLookup& lookup, Value& object,
                             const std::optional<std::string>& engagement_id,
                             std::optional<std::string> org_id) {
    if (engagement_id && !lookup.projects.empty()) {
        if (auto found = lookup.projects.find(*engagement_id); found != lookup.projects.end()) {
            if (!found->second.title.empty()) object["projectName"] = found->second.title;
            // The project's own client takes precedence over the one passed in, which serves only
            // when the project is unknown or has no client.
            if (found->second.org_id) org_id = found->second.org_id;
        }
    }
    if (org_id && !lookup.clients.empty()) {
        if (auto client = lookup.clients.find(*org_id); client != lookup.clients.end())
            object["client"] = client->second;
    }
}

std::expected<std::string, GraphError> mcp_list_projects(const Env& env,
                                                         const std::filesystem::path& container,
                                                         SensitiveAccess& access, bool active_only) {
    auto reader = graph::SuiteReader::open(env, container);
    const auto clients = BRUND_TRY(client_names_load(reader));
    auto engagements = BRUND_TRY(reader.engagements_list(active_only));
    Value answer = Value::array();
    for (const auto& e : engagements) {
        Value project{{"id", e.id},
                      {"name", e.title},
                      {"status", e.status == graph::EngagementStatus::Archived ? "archived" : "active"}};
        if (e.org_id) {
            if (auto client = clients.find(*e.org_id); client != clients.end())
                project["client"] = client->second;
        }
        if (e.default_hourly_rate) {
            // Set before the access check, so the caller learns that a rate was met whether it was
            // shown or withheld. A project without a rate gets neither key.
            access.met_financial = true;
            if (access.show_financial) {
                project["hourlyRate"] = rate_json(*e.default_hourly_rate);
            } else {
                project["redacted"] = std::string(financial_withheld_text);
            }
        }
        answer.push_back(std::move(project));
    }
    return pretty(answer);
}

std::expected<std::string, GraphError> mcp_list_nodes(const Env& env, const std::filesystem::path& container,
                                                      SensitiveAccess& access, std::string_view node_type,
                                                      std::int64_t limit) {
    auto reader = graph::SuiteReader::open(env, container);
    // A negative limit becomes 0, which skips the node query and gives an empty array.
    const std::int64_t bounded = std::clamp<std::int64_t>(limit, 0, max_list_limit);
    std::vector<graph::GraphNode> nodes;
    if (bounded > 0) nodes = BRUND_TRY(reader.nodes_recent_by_type(node_type, std::nullopt, bounded));
    std::optional<ProjectLookup> lookup;
    // Loading the names takes two more list reads, so it is done for time entries only.
    if (node_type == "timeentry") lookup = BRUND_TRY(project_lookup_load(reader));
    Value answer = Value::array();
    for (const auto& node : nodes) {
        Value object = node_redact(access, node);
        if (lookup) {
            // The ids are read from the redacted object and not from the node, so an id that
            // redaction took out adds no name.
            if (auto props = object.find("props"); props != object.end() && props->is_object()) {
                auto engagement = string_member(*props, "engagementId", false);
                auto org = string_member(*props, "orgId", false);
                project_lookup_annotate(*lookup, object, engagement, std::move(org));
            }
        }
        answer.push_back(std::move(object));
    }
    return pretty(answer);
}

std::expected<std::string, GraphError> engagement_billing_summary(const Env& env,
                                                                  const std::filesystem::path& container) {
    auto reader = graph::SuiteReader::open(env, container);
    // The scan is limited, so the totals cover the entries this call returns and not necessarily
    // all tracked time.
    auto nodes = BRUND_TRY(reader.nodes_recent_by_type("timeentry", std::nullopt, billing_scan_limit));
    const auto lookup = BRUND_TRY(project_lookup_load(reader));

    std::int64_t scanned = 0;
    std::vector<std::string> rate_missing;
    std::vector<std::string> unassigned;
    struct Group {
        std::int64_t minutes = 0;
        std::int64_t cents = 0;
        std::int64_t count = 0;
    };
    // Currency is part of the key, so amounts in different currencies are not added together. The
    // ordered map also gives the answer a fixed order.
    std::map<std::pair<std::string, std::string>, Group> groups;
    for (const auto& node : nodes) {
        auto entry = billing_entry_from_node(node);
        if (!entry) continue;
        // Counts each readable entry, including those dropped just below as not billable or
        // already invoiced.
        ++scanned;
        if (!entry->billable || entry->invoice_ref) continue;
        // Tested before the rate, so an entry that lacks both a client and a rate is listed once,
        // as unassigned.
        if (!entry->org_id) {
            unassigned.push_back(entry->urn);
            continue;
        }
        if (entry->effective_rate_cents < 1) {
            rate_missing.push_back(entry->urn);
            continue;
        }
        // Each entry is rounded to whole cents before it is added. Three entries of 20 minutes at
        // 10000 cents an hour give 3333 each and 9999 in total, not 10000.
        const double amount = std::round(static_cast<double>(entry->billed_minutes) / 60.0 *
                                         static_cast<double>(entry->effective_rate_cents));
        auto& group = groups[{entry->engagement_id.value_or(std::string(no_engagement)), entry->currency}];
        group.minutes = add_saturating(group.minutes, entry->billed_minutes);
        group.cents = add_saturating(group.cents, saturate(amount));
        ++group.count;
    }
    // Sorting makes both lists independent of the order in which the nodes were read.
    std::stable_sort(rate_missing.begin(), rate_missing.end());
    std::stable_sort(unassigned.begin(), unassigned.end());

    Value ready = Value::array();
    for (const auto& [key, group] : groups) {
        Value object{{"engagementId", key.first},
                     {"currency", key.second},
                     {"readyMinutes", group.minutes},
                     {"readyCents", group.cents},
                     {"entryCount", group.count}};
        // The group does not keep the entries' client ids, so a client name can only come by way
        // of the project.
        project_lookup_annotate(lookup, object, key.first, std::nullopt);
        ready.push_back(std::move(object));
    }
    Value answer{{"ready", std::move(ready)}, {"scanned", scanned}};
    answer["rateMissing"] = rate_missing;
    answer["unassigned"] = unassigned;
    return pretty(answer);
}

}  // namespace brund::mcp

// The read-only tools list_projects, list_nodes and get_engagement_summary:
// projects with their clients and rates, the newest nodes of one type, and
// what billable time has not been invoiced yet. Each call opens its own suite
// reader; a store failure is the call's GraphError.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "brund-graph/error.h"
#include "brund-json/json.h"
#include "brund-mcp/node_object.h"
#include "brund-support/env.h"

namespace brund::mcp {

inline constexpr std::int64_t default_list_limit = 200;
inline constexpr std::int64_t max_list_limit = 1000;
// The summary looks at this many time entries at most.
inline constexpr std::int64_t billing_scan_limit = 5000;

// Engagement id to (title, organization id), and organization id to name;
// built once for a call.
struct ProjectLookup {
    struct Project {
        std::string title;
        std::optional<std::string> org_id;
    };
    std::map<std::string, Project, std::less<>> projects;
    std::map<std::string, std::string, std::less<>> clients;
};

// Sets "projectName" (a non-empty title of the engagement) and "client" (the
// engagement's organization, else `org_id`) on `object`.
void project_lookup_annotate(const ProjectLookup& lookup, json::Value& object,
                             const std::optional<std::string>& engagement_id,
                             std::optional<std::string> org_id);

// An integer as it is, a finite fraction truncated, saturated at the ends of
// the 64-bit range; none for anything but a number.
std::optional<std::int64_t> json_value_as_i64(const json::Value& value);

// [{"client", "hourlyRate", "id", "name", "status"}], by title. A rate is
// money: without show_financial it is left out and "redacted" says why.
std::expected<std::string, graph::GraphError> mcp_list_projects(const Env& env,
                                                                const std::filesystem::path& container,
                                                                SensitiveAccess& access, bool active_only);

// The newest `limit` (capped at max_list_limit) nodes of `node_type` as node
// objects; time entries also name their project and client.
std::expected<std::string, graph::GraphError> mcp_list_nodes(const Env& env,
                                                             const std::filesystem::path& container,
                                                             SensitiveAccess& access,
                                                             std::string_view node_type, std::int64_t limit);

// {"rateMissing", "ready", "scanned", "unassigned"}: billable, uninvoiced
// time summed per engagement and currency, and the entries that lack a rate
// or a client.
std::expected<std::string, graph::GraphError> engagement_billing_summary(
    const Env& env, const std::filesystem::path& container);

}  // namespace brund::mcp

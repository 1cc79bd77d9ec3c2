// The suite catalog in the core store: clients (organizations), projects
// (engagements) and the catalog states other suite programs set.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "brund-graph/error.h"
#include "brund-graph/store.h"
#include "brund-json/forward.h"
#include "brund-support/ids.h"

namespace brund::graph {

struct Organization {
    std::string id;
    std::string name;
    std::optional<std::string> domain;
    std::optional<std::string> vat_id;
    std::optional<std::string> address;
    std::optional<std::string> color;
    UtcTime created_at;
    UtcTime updated_at;
    friend bool operator==(const Organization&, const Organization&) = default;
};

enum class EngagementStatus { Active, Archived };

struct Engagement {
    std::string id;
    std::string title;
    std::optional<std::string> org_id;
    std::optional<std::string> contact_id;
    EngagementStatus status = EngagementStatus::Active;
    std::optional<double> default_hourly_rate;
    std::optional<std::string> currency_code;
    UtcTime created_at;
    UtcTime updated_at;
    friend bool operator==(const Engagement&, const Engagement&) = default;
};

enum class CatalogState { None, Archived, Deleted };

// The texts the other suite programs show their users.
inline constexpr std::string_view catalog_deleted_text =
    "Der Kunde oder das Projekt wurde suiteweit gelöscht. Bitte die Ansicht aktualisieren.";
inline constexpr std::string_view catalog_state_invalid_text = "Ungültiger Katalogstatus.";

// brund:core/org/{id lower-cased} and brund:core/engagement/{id lower-cased}
Urn client_urn(std::string_view org_id);
Urn project_urn(std::string_view engagement_id);

// Both append "catalog.changed" and post the change bus after the commit.
std::expected<void, GraphError> engagement_upsert(CoreStore& store, const Engagement& engagement);
std::expected<void, GraphError> organization_upsert(CoreStore& store, const Organization& organization);

// Refuses a node whose props refer to a catalog entry deleted suite-wide.
// Passes when the container has no core store or the props are not JSON.
// Opens the core store read-only for this one check; publishing through a
// projection store keeps its connection between nodes instead.
std::expected<void, GraphError> node_catalog_check(const std::filesystem::path& container,
                                                   std::string_view props_json);

// True when the JSON value refers to the URN (see the catalog check).
bool json_refers_to(const json::Value& value, const Urn& urn);

}  // namespace brund::graph

// Clients (organizations) and projects (engagements) of the suite's core
// store as norv reads and changes them: the project tree of the meeting
// list, the project list, a meeting's project and tracked time, saving a
// project (with a new client when asked) and assigning a meeting to one.
//
// The readers open their own read-only view for each call and close it
// before returning. A store that does not exist yet, or has no tables yet,
// reads as empty (a debug line "brund: store not created yet, reading it as
// empty ({})" for the missing table); every other store error is returned.
// Blocking; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-graph/error.h"
#include "brund-support/env.h"
#include "brund-support/time.h"
#include "norv-core/command_results.h"
#include "norv-core/records.h"
#include "norv-core/status_records.h"

namespace norv {

// One engagement as norv lists it.
struct ProjectSummary {
    std::string id;
    std::string name;
    std::optional<double> hourly_rate;
    std::optional<std::string> org_id;
    bool is_archived = false;
    brund::UtcTime updated_at;  // ordering only
    friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;
};

// One organization as norv lists it.
struct FirmSummary {
    std::string id;
    std::string name;
    std::optional<std::string> color;
    bool is_archived = false;
    friend bool operator==(const FirmSummary&, const FirmSummary&) = default;
};

// The project a meeting is assigned to.
struct MeetingProjectContext {
    std::optional<double> hourly_rate;
    std::string project_id;
    std::string project_name;
    std::optional<std::string> org_id;
    std::optional<std::string> firm_name;
    friend bool operator==(const MeetingProjectContext&, const MeetingProjectContext&) = default;
};
using MeetingEngagement = MeetingProjectContext;

struct TrackedTime {
    std::uint64_t tracked_entry_count = 0;
    std::int64_t tracked_seconds = 0;
    friend bool operator==(const TrackedTime&, const TrackedTime&) = default;
};

// Meeting uuid as the caller gave it → engagement id.
using AssignmentMap = std::map<std::string, std::string, std::less<>>;

// True for a store error that reports a missing table.
bool is_missing_table_error(const brund::graph::GraphError& error);

// All engagements, or only the active ones; newest change first, equal
// times in title order.
std::expected<std::vector<ProjectSummary>, brund::graph::GraphError> suite_projects_read(
    const brund::Env& env, const std::filesystem::path& container, bool active_only);

// All organizations in name order; archived and deleted ones flagged.
std::expected<std::vector<FirmSummary>, brund::graph::GraphError> suite_firms_read(
    const brund::Env& env, const std::filesystem::path& container);

// The engagement of each meeting that has one: the node's own
// "engagementId" first, else one reached over tracked_as and for edges.
std::expected<AssignmentMap, brund::graph::GraphError> meeting_assignments_read(
    const brund::Env& env, const std::filesystem::path& container,
    std::span<const std::string> meeting_uuids);

std::expected<std::optional<MeetingProjectContext>, brund::graph::GraphError> meeting_project_context_read(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid);

// The id of the meeting's latest tracked time entry.
std::expected<std::optional<std::string>, brund::graph::GraphError> meeting_tracked_entry_read(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid);

std::expected<TrackedTime, brund::graph::GraphError> meeting_tracked_time_read(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid);

// A non-empty "engagementId" string of a props text.
std::optional<std::string> props_engagement_id(std::string_view props_json);

// The firm key and name of projects without an organization.
inline constexpr std::string_view no_firm_key = "\u2014";
inline constexpr std::string_view no_firm_name = "Ohne Firma";

// Inbox and client groups; pure.
ProjectTree project_tree_build(std::span<const MeetingRef> meetings, const AssignmentMap& assignments,
                               std::span<const ProjectSummary> projects, std::span<const FirmSummary> firms);

// ---- the catalogue ------------------------------------------------------

// Never fails: a part that cannot be read is logged as a warning and left
// empty.
ProjectTree suite_catalog_load(const brund::Env& env, const std::filesystem::path& container,
                               std::span<const MeetingRef> meetings);

// Every project and client, archived ones included, as the project list
// command answers them; both empty (after a warning "brund: list_projects
// failed: {}") when either cannot be read.
ProjectList suite_projects_list(const brund::Env& env, const std::filesystem::path& container);

struct NewProject {
    std::string name;
    std::optional<double> hourly_rate;
    std::optional<std::string> firm_id;
    std::optional<std::string> firm_name;
    std::vector<std::string> attendees;
};

struct SavedProject {
    std::string project_id;
    std::optional<std::string> firm_id;
    friend bool operator==(const SavedProject&, const SavedProject&) = default;
};

// The client colour of a new firm name: the palette entry of the sum of its
// code points modulo 8.
std::string_view firm_color_for_name(std::string_view firm_name);

// Saves the project (and a new client for a firm name without firm id, with
// its colour and the attendees' main mail domain).
std::expected<SavedProject, brund::graph::GraphError> project_save(const brund::Env& env,
                                                                   const std::filesystem::path& container,
                                                                   const NewProject& project);

// Sets the meeting's project, or clears it when `project_id` is absent or
// empty.
std::expected<void, brund::graph::GraphError> assign_meeting_engagement(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid,
    const std::optional<std::string>& project_id);

// The meeting's project, client and tracked time for the meeting detail;
// none when it has neither project nor tracked time. The tracked entry id
// is left to the caller.
std::expected<std::optional<MeetingSuiteLink>, brund::graph::GraphError> meeting_project_context(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid);

std::expected<std::optional<MeetingEngagement>, brund::graph::GraphError> meeting_engagement_get(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid);

// The letters and digits of the text after canonical decomposition,
// combining marks dropped.
std::string name_fold(std::string_view text);

// ---- writes -------------------------------------------------------------

// Creates a new project (title trimmed; refused when empty) linked to
// `firm_id`, or to a new organization made from `firm_name`; appends
// "engagement.updated" and posts the change bus.
std::expected<SavedProject, brund::graph::GraphError> engagement_save(
    const brund::Env& env, const std::filesystem::path& container, std::string_view name,
    const std::optional<std::string>& firm_id, std::optional<double> hourly_rate,
    const std::optional<std::string>& firm_name, const std::optional<std::string>& firm_domain,
    const std::optional<std::string>& color, brund::UtcTime now);

// Records the project on the meeting node, adds the `about` edge and
// appends "meeting.assigned".
std::expected<void, brund::graph::GraphError> meeting_assignment_set(const brund::Env& env,
                                                                     const std::filesystem::path& container,
                                                                     std::string_view meeting_uuid,
                                                                     std::string_view project_id,
                                                                     brund::UtcTime now);

// Removes the project from the meeting node and appends "meeting.assigned"
// with {"engagementId":null}; edges stay.
std::expected<void, brund::graph::GraphError> meeting_assignment_clear(const brund::Env& env,
                                                                       const std::filesystem::path& container,
                                                                       std::string_view meeting_uuid,
                                                                       brund::UtcTime now);

// Sets or removes "engagementId" in the meeting node's props, keeping the
// rest of the node; a meeting without node gets a minimal one titled
// "Meeting". A node that cannot be read fails the call.
std::expected<void, brund::graph::GraphError> meeting_node_engagement_write(
    const brund::Env& env, const std::filesystem::path& container, const brund::Urn& meeting_urn,
    const std::optional<std::string>& project_id, brund::UtcTime now);

// ---- the firm suggestion -------------------------------------------------

// The first non-empty dot-separated piece of the lower-cased text after the
// first "@"; none for a free-mail provider.
std::optional<std::string> attendee_domain_label(std::string_view address);
// The lower-cased text after the first "@" when it has a label.
std::optional<std::string> attendee_firm_domain(std::string_view address);
// The most frequent firm domain; ties go to the smallest in byte order.
std::optional<std::string> attendees_main_domain(std::span<const std::string> addresses);

// The active organization whose domain is one of the attendees' domains,
// else the first whose folded name begins with a folded domain label.
std::expected<std::optional<FirmSummary>, brund::graph::GraphError> firm_suggest(
    const brund::Env& env, const std::filesystem::path& container, std::span<const std::string> addresses);

// firm_suggest with every error read as no suggestion.
std::optional<FirmSummary> firm_suggestion_lookup(const brund::Env& env,
                                                  const std::filesystem::path& container,
                                                  std::span<const std::string> addresses);

// The meeting's tracked entry for a meeting package, as
// meeting_tracked_entry_read gives it.
std::expected<std::optional<std::string>, brund::graph::GraphError> package_tracked_entry_lookup(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid);

}  // namespace norv

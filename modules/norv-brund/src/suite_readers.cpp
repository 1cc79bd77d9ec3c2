/*
 * Reads projects, firms, meeting assignments and tracked time from the graph, and arranges
 * meetings into a tree of firms and projects. The functions that touch the container run inside
 * read_frame, so a store whose tables do not exist yet gives an empty result instead of an error.
 * A meeting's project comes from assignment_of, which looks at the meeting's props first and then
 * follows edges by way of its tracked entries. project_tree_build does no reading: it joins lists
 * and an assignment map that the caller has already obtained.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "brund-graph/catalog.h"
#include "brund-graph/json_text.h"
#include "brund-graph/log.h"
#include "brund-graph/reader.h"
#include "brund-support/try.h"
#include "norv-brund/suite_catalog.h"
#include "norv-brund/suite_publish.h"

namespace norv {
namespace {

namespace graph = brund::graph;
using brund::Urn;
using graph::GraphError;
using graph::SuiteReader;

// Runs `body` on a reader of its own, closed before returning; a missing
// table reads as `empty`.
template <class T, class Body>
std::expected<T, GraphError> read_frame(const brund::Env& env, const std::filesystem::path& container,
                                        T empty, Body&& body) {
    std::expected<T, GraphError> result = [&] {
        SuiteReader reader = SuiteReader::open(env, container);
        return body(reader);
    }();
    // Other errors go to the caller unchanged. A table missing halfway through the body also gives
    // the empty value, and what the body had gathered until then is dropped.
    if (!result && is_missing_table_error(result.error())) {
        graph::log_event(env, brund::LogLevel::Debug,
                         "brund: store not created yet, reading it as empty (" +
                             graph::graph_error_display(result.error()) + ")");
        return empty;
    }
    return result;
}

// Lets callers ignore which way an edge points: for an edge A to B, starting from A gives B and
// starting from B gives A. The reference points into the edge, so it must not outlive it.
const Urn& other_end(const graph::GraphEdge& edge, const Urn& from) {
    return edge.from_urn == from ? edge.to_urn : edge.from_urn;
}

// Finds the engagement id of one meeting. The props come first; failing that, the path goes from
// the meeting over TrackedAs to an entry and over For to an engagement, and the first one reached
// is taken. No match is a normal empty result, not an error.
std::expected<std::optional<std::string>, GraphError> assignment_of(SuiteReader& reader,
                                                                    std::string_view meeting_uuid) {
    const Urn meeting = meeting_node_urn(meeting_uuid);
    auto node = BRUND_TRY(reader.node_get(meeting));
    // A missing meeting node does not end the search, because the edges are looked up by URN and
    // may still lead to an engagement.
    if (node) {
        if (auto id = props_engagement_id(node->props_json)) return id;
    }
    for (const auto& [edge, tracked_node] :
         BRUND_TRY(reader.node_neighbors(meeting, std::vector{graph::EdgeType::TrackedAs}))) {
        const Urn entry = other_end(edge, meeting);
        for (const auto& [far_edge, far_node] :
             BRUND_TRY(reader.node_neighbors(entry, std::vector{graph::EdgeType::For}))) {
            const Urn& far = other_end(far_edge, entry);
            // For edges may lead to other types, which are passed over. The id is taken from the
            // edge's URN, so the engagement's own node need not be present.
            if (far.type == "engagement") return std::optional<std::string>(far.id);
        }
    }
    return std::optional<std::string>();
}

// "durationSeconds" of a tracked node: integers as they are, reals toward
// zero and clamped, anything else 0.
std::int64_t duration_of(std::string_view props_json) {
    const brund::json::Value props = graph::parse_json_object_or_empty(props_json);
    auto found = props.find("durationSeconds");
    if (found == props.end()) return 0;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // is_number_integer is also true for unsigned numbers, so these are excluded here and get the
    // range check below.
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(value);
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // Casting NaN, an infinity or an out-of-range real to an integer is undefined, so these
        // cases are settled before the cast. 90.9 gives 90 and -1.5 gives -1.
        if (!std::isfinite(value)) return 0;
        const double truncated = std::trunc(value);
        // As a double this constant is 2^63, one more than the largest int64, so ">=" catches the
        // first value that does not fit. The lower bound, -2^63, is exact.
        if (truncated >= 9223372036854775807.0) return max;
        if (truncated <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(truncated);
    }
    return 0;
}

// Equal dates fall back to the smaller id, so the order does not depend on how the meetings were
// passed in.
bool newer_first(const MeetingRef& a, const MeetingRef& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.id < b.id;
}

}  // namespace

// SQLite reports a missing table under its general error code, so the message text has to tell it
// apart. read_frame depends on the detail keeping that text.
bool is_missing_table_error(const GraphError& error) {
    return error.kind() == graph::GraphErrorKind::Sqlite &&
           error.detail().find("no such table") != std::string::npos;
}

// Absent, empty and non-string values all read as no id, which is what sends assignment_of on to
// the edges. publish_meeting_node applies the same test when it carries the value over.
std::optional<std::string> props_engagement_id(std::string_view props_json) {
    const brund::json::Value props = graph::parse_json_object_or_empty(props_json);
    auto found = props.find("engagementId");
    if (found == props.end() || !found->is_string()) return std::nullopt;
    std::string id = found->get<std::string>();
    if (id.empty()) return std::nullopt;
    return id;
}

std::expected<std::vector<ProjectSummary>, GraphError> suite_projects_read(
    const brund::Env& env, const std::filesystem::path& container, bool active_only) {
    return read_frame(
        env, container, std::vector<ProjectSummary>(),
        [&](SuiteReader& reader) -> std::expected<std::vector<ProjectSummary>, GraphError> {
            auto engagements = BRUND_TRY(reader.engagements_list(active_only));
            // The most recently updated come first, and those with equal times keep the order in
            // which the reader gave them.
            std::stable_sort(engagements.begin(), engagements.end(),
                             [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
            std::vector<ProjectSummary> out;
            out.reserve(engagements.size());
            for (graph::Engagement& e : engagements) {
                out.push_back(ProjectSummary{std::move(e.id), std::move(e.title), e.default_hourly_rate,
                                             std::move(e.org_id),
                                             e.status == graph::EngagementStatus::Archived, e.updated_at});
            }
            return out;
        });
}

std::expected<std::vector<FirmSummary>, GraphError> suite_firms_read(const brund::Env& env,
                                                                     const std::filesystem::path& container) {
    return read_frame(env, container, std::vector<FirmSummary>(),
                      [&](SuiteReader& reader) -> std::expected<std::vector<FirmSummary>, GraphError> {
                          std::vector<FirmSummary> out;
                          for (graph::Organization& org : BRUND_TRY(reader.organizations_list())) {
                              bool archived = false;
                              // Without a core store there is no catalog state to ask for, and the
                              // firm counts as not archived. Otherwise any state but None counts
                              // as archived.
                              if (reader.core) {
                                  archived = BRUND_TRY(reader.catalog_state_get(graph::client_urn(org.id))) !=
                                             graph::CatalogState::None;
                              }
                              // The id is moved away here, so the catalog lookup above has to come
                              // first.
                              out.push_back(FirmSummary{std::move(org.id), std::move(org.name),
                                                        std::move(org.color), archived});
                          }
                          return out;
                      });
}

// The map holds assigned meetings alone; a missing key means no project was found. Keys are the
// uuids exactly as passed in, and project_tree_build looks them up in that same spelling.
std::expected<AssignmentMap, GraphError> meeting_assignments_read(
    const brund::Env& env, const std::filesystem::path& container,
    std::span<const std::string> meeting_uuids) {
    // Returns before a reader is opened, as there is nothing to look up.
    if (meeting_uuids.empty()) return AssignmentMap();
    return read_frame(env, container, AssignmentMap(),
                      [&](SuiteReader& reader) -> std::expected<AssignmentMap, GraphError> {
                          AssignmentMap out;
                          for (const std::string& uuid : meeting_uuids) {
                              if (auto id = BRUND_TRY(assignment_of(reader, uuid)))
                                  out.insert_or_assign(uuid, *id);
                          }
                          return out;
                      });
}

std::expected<std::optional<MeetingProjectContext>, GraphError> meeting_project_context_read(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid) {
    const std::string uuid(meeting_uuid);
    // The span points at the local copy, which serves as a list of one. The lookup runs in a
    // read_frame of its own, so that reader is closed before the second one opens.
    auto assignments = BRUND_TRY(meeting_assignments_read(env, container, std::span(&uuid, 1)));
    auto assigned = assignments.find(uuid);
    if (assigned == assignments.end()) return std::optional<MeetingProjectContext>();
    const std::string project_id = assigned->second;
    using Result = std::optional<MeetingProjectContext>;
    return read_frame(env, container, Result(),
                      [&](SuiteReader& reader) -> std::expected<Result, GraphError> {
                          auto engagement = BRUND_TRY(reader.engagement_get(project_id));
                          // An assignment can name an engagement that the store does not have; the
                          // meeting then has no context, as if it were unassigned.
                          if (!engagement) return Result();
                          // The firm name starts out empty and stays so when the engagement has no
                          // organization or its id is not in the list.
                          MeetingProjectContext context{engagement->default_hourly_rate, engagement->id,
                                                        engagement->title, engagement->org_id, std::nullopt};
                          if (engagement->org_id) {
                              // A client list that cannot be read leaves the name out.
                              if (auto orgs = reader.organizations_list()) {
                                  for (const graph::Organization& org : *orgs) {
                                      if (org.id == *engagement->org_id) {
                                          context.firm_name = org.name;
                                          break;
                                      }
                                  }
                              }
                          }
                          return Result(std::move(context));
                      });
}

// Picks the time entry updated last among the meeting's TrackedAs neighbours, or nothing when
// there is none.
std::expected<std::optional<std::string>, GraphError> meeting_tracked_entry_read(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid) {
    using Result = std::optional<std::string>;
    return read_frame(
        env, container, Result(), [&](SuiteReader& reader) -> std::expected<Result, GraphError> {
            const Urn meeting = meeting_node_urn(meeting_uuid);
            Result picked;
            std::optional<brund::UtcTime> picked_time;
            for (const auto& [edge, node] :
                 BRUND_TRY(reader.node_neighbors(meeting, std::vector{graph::EdgeType::TrackedAs}))) {
                const Urn& entry = other_end(edge, meeting);
                if (entry.type != "timeentry") continue;
                // An entry whose node is missing gets the lowest time, so it is picked only when
                // no entry with a later time exists.
                const brund::UtcTime time =
                    node ? node->updated_at : brund::UtcTime{std::numeric_limits<std::int64_t>::min(), 0};
                // The first entry is taken whatever its time, even the lowest. After that the
                // comparison is strict, so of two equal times the earlier one in the list stays.
                if (!picked_time || time > *picked_time) {
                    picked = entry.id;
                    picked_time = time;
                }
            }
            return picked;
        });
}

std::expected<TrackedTime, GraphError> meeting_tracked_time_read(const brund::Env& env,
                                                                 const std::filesystem::path& container,
                                                                 std::string_view meeting_uuid) {
    return read_frame(
        env, container, TrackedTime(), [&](SuiteReader& reader) -> std::expected<TrackedTime, GraphError> {
            TrackedTime out;
            for (const auto& [edge, node] : BRUND_TRY(reader.node_neighbors(
                     meeting_node_urn(meeting_uuid), std::vector{graph::EdgeType::TrackedAs}))) {
                // Counted before the node check, so an entry without a node still counts but adds
                // no time. Two neighbours, one with 1800 s and one without a node, give a count of
                // 2 and 1800 s.
                ++out.tracked_entry_count;
                if (!node) continue;
                const std::int64_t seconds = duration_of(node->props_json);
                // The sum saturates rather than wrap.
                if (__builtin_add_overflow(out.tracked_seconds, seconds, &out.tracked_seconds))
                    out.tracked_seconds = seconds > 0 ? std::numeric_limits<std::int64_t>::max()
                                                      : std::numeric_limits<std::int64_t>::min();
            }
            return out;
        });
}

// Puts each meeting in one place, its project or the inbox, and groups the projects by firm. A
// project without meetings is kept with an empty list, while a firm without projects does not
// appear.
ProjectTree project_tree_build(std::span<const MeetingRef> meetings, const AssignmentMap& assignments,
                               std::span<const ProjectSummary> projects, std::span<const FirmSummary> firms) {
    // Holds pointers into firms, which stay valid because the map lives no longer than this call.
    // If an id occurs twice, the first firm is used.
    std::map<std::string, const FirmSummary*, std::less<>> firm_by_id;
    for (const FirmSummary& firm : firms) firm_by_id.emplace(firm.id, &firm);
    std::map<std::string, std::vector<MeetingRef>, std::less<>> by_project;
    // Every listed project gets its entry up front, so that finding an id in this map later means
    // the project is known.
    for (const ProjectSummary& project : projects) by_project.try_emplace(project.id);

    ProjectTree tree;
    for (const MeetingRef& meeting : meetings) {
        // The inbox is the default. It takes meetings without a uuid, without an assignment, or
        // assigned to a project not in the list, such as an archived one when only active projects
        // were read.
        std::vector<MeetingRef>* target = &tree.inbox;
        if (meeting.uuid) {
            if (auto assigned = assignments.find(*meeting.uuid); assigned != assignments.end()) {
                if (auto project = by_project.find(assigned->second); project != by_project.end())
                    target = &project->second;
            }
        }
        target->push_back(meeting);
    }
    std::stable_sort(tree.inbox.begin(), tree.inbox.end(), newer_first);

    // Remembers the firm keys in the order the projects first name them, which the map, sorted by
    // key, would lose. That order decides between firms of equal name in the last sort.
    std::vector<std::string> keys;
    std::map<std::string, std::vector<ProjectTreeProject>, std::less<>> projects_of;
    for (const ProjectSummary& project : projects) {
        const std::string key = project.org_id ? *project.org_id : std::string(no_firm_key);
        auto [slot, fresh] = projects_of.try_emplace(key);
        if (fresh) keys.push_back(key);
        std::vector<MeetingRef> assigned = by_project[project.id];
        std::stable_sort(assigned.begin(), assigned.end(), newer_first);
        slot->second.push_back(ProjectTreeProject{project.id, project.name, std::move(assigned)});
    }
    for (const std::string& key : keys) {
        ProjectTreeFirm group;
        group.id = key;
        // The key for "no firm" skips the lookup, so a firm that had this very id could not lend
        // its name. An unknown firm id also gets the no_firm_name, but keeps a group and id of its
        // own.
        auto firm = key == no_firm_key ? firm_by_id.end() : firm_by_id.find(key);
        group.name = firm != firm_by_id.end() ? firm->second->name : std::string(no_firm_name);
        if (firm != firm_by_id.end()) group.color = firm->second->color;
        // Moving the list out is possible because each key stands in keys once.
        group.projects = std::move(projects_of[key]);
        std::stable_sort(group.projects.begin(), group.projects.end(),
                         [](const auto& a, const auto& b) { return a.name < b.name; });
        tree.firms.push_back(std::move(group));
    }
    // The group without a firm is sorted by its name like the others and has no fixed place at the
    // start or end.
    std::stable_sort(tree.firms.begin(), tree.firms.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    return tree;
}

}  // namespace norv

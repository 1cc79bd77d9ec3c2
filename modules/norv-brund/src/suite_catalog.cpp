/*
 * Reads projects, firms and meeting assignments from the shared graph, and writes new projects and
 * the link between a meeting and its project. The two functions that fill lists log a failed read
 * and go on with less; the others hand the error to the caller. Writes run in a fixed order:
 * records and edges first, then an entry in the event log, and the change bus last. A failed step
 * ends the sequence, so no change is posted, but nothing here takes back the steps before it.
 */
#include "norv-brund/suite_catalog.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <chrono>
#include <utility>

#include "brund-graph/catalog.h"
#include "brund-graph/change_bus.h"
#include "brund-graph/edges.h"
#include "brund-graph/json_text.h"
#include "brund-graph/log.h"
#include "brund-graph/nodes.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-brund/suite_publish.h"
#include "suite_json.h"

namespace norv {
namespace {

namespace graph = brund::graph;
using brund::SuiteApp;
using brund::Urn;
using graph::GraphError;

using namespace std::chrono_literals;

// Goes to `edge_upsert` alone; the other core writes in these functions are given no waiting time.
constexpr auto core_lock_wait = 30s;

// `firm_color_for_name` picks by remainder, so both the order and the number of entries decide
// which colour a name gets. A change here affects new firms, while stored ones keep the colour
// saved with them.
constexpr std::array<std::string_view, 8> firm_palette = {"#FF2D92", "#007AFF", "#FF3B30", "#63DA38",
                                                          "#5AC8FA", "#AF52DE", "#FF9500", "#34C759"};

// The error text is appended directly, so `what` has to end with its own separator.
void warn(const brund::Env& env, std::string_view what, const GraphError& error) {
    graph::log_event(env, brund::LogLevel::Warn, std::string(what) + graph::graph_error_display(error));
}

// A missing text and one of nothing but white space come out alike, so blank input never becomes a
// firm name or domain.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view kept = brund::trim(*text);
    if (kept.empty()) return std::nullopt;
    return std::string(kept);
}

}  // namespace

// The three reads are independent: one that fails leaves its part empty, and the tree is still
// built from the rest, so the meetings do not disappear along with the project data.
ProjectTree suite_catalog_load(const brund::Env& env, const std::filesystem::path& container,
                               std::span<const MeetingRef> meetings) {
    std::vector<std::string> uuids;
    for (const MeetingRef& meeting : meetings) {
        // A meeting without a uuid has nothing to look an assignment up by, but it still goes into
        // the tree below.
        if (meeting.uuid) uuids.push_back(*meeting.uuid);
    }
    AssignmentMap assignments;
    if (auto read = meeting_assignments_read(env, container, uuids)) {
        assignments = std::move(*read);
    } else {
        warn(env, "brund: assignments unavailable: ", read.error());
    }
    std::vector<ProjectSummary> projects;
    if (auto read = suite_projects_read(env, container, true)) {
        projects = std::move(*read);
    } else {
        warn(env, "brund: projects unavailable: ", read.error());
    }
    std::vector<FirmSummary> firms;
    if (auto read = suite_firms_read(env, container)) {
        firms = std::move(*read);
    } else {
        warn(env, "brund: organizations unavailable: ", read.error());
    }
    return project_tree_build(meetings, assignments, projects, firms);
}

// Unlike `suite_catalog_load`, this is all or nothing: if the firms cannot be read, the projects
// already read are dropped too and the list is empty.
ProjectList suite_projects_list(const brund::Env& env, const std::filesystem::path& container) {
    auto projects = suite_projects_read(env, container, false);
    if (!projects) {
        warn(env, "brund: list_projects failed: ", projects.error());
        return {};
    }
    auto firms = suite_firms_read(env, container);
    if (!firms) {
        warn(env, "brund: list_projects failed: ", firms.error());
        return {};
    }
    ProjectList list;
    for (ProjectSummary& project : *projects)
        list.projects.push_back(ProjectEntry{std::move(project.id), std::move(project.name),
                                             project.hourly_rate, std::move(project.org_id),
                                             project.is_archived});
    for (FirmSummary& firm : *firms)
        list.organizations.push_back(
            Organization{firm.is_archived, std::move(firm.id), std::move(firm.name), std::move(firm.color)});
    return list;
}

// Adds up the code points and takes the remainder by the palette size: "AB" is 65 + 66 = 131, and
// 131 % 8 = 3 selects "#63DA38". The same name thus gets the same colour each time, and an empty
// one gets the first. The returned view points at a constant and stays valid.
std::string_view firm_color_for_name(std::string_view firm_name) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < firm_name.size();) {
        const brund::Utf8Char c = brund::decode_utf8(firm_name, at);
        sum += c.value;
        at += c.size;
    }
    return firm_palette[sum % firm_palette.size()];
}

std::expected<SavedProject, GraphError> project_save(const brund::Env& env,
                                                     const std::filesystem::path& container,
                                                     const NewProject& project) {
    std::optional<std::string> color;
    std::optional<std::string> domain;
    // Colour and domain describe a firm about to be created, so they are worked out only when a
    // name is given. The domain stays empty if no attendee has a firm address.
    if (project.firm_name) {
        color = std::string(firm_color_for_name(*project.firm_name));
        domain = attendees_main_domain(project.attendees);
    }
    return engagement_save(env, container, project.name, project.firm_id, project.hourly_rate,
                           project.firm_name, domain, color, env.now());
}

std::expected<void, GraphError> assign_meeting_engagement(const brund::Env& env,
                                                          const std::filesystem::path& container,
                                                          std::string_view meeting_uuid,
                                                          const std::optional<std::string>& project_id) {
    const brund::UtcTime now = env.now();
    // An empty id means the same as none: the assignment is cleared instead of pointing at a
    // project without an id.
    if (project_id && !project_id->empty())
        return meeting_assignment_set(env, container, meeting_uuid, *project_id, now);
    return meeting_assignment_clear(env, container, meeting_uuid, now);
}

std::expected<std::optional<MeetingSuiteLink>, GraphError> meeting_project_context(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid) {
    auto engagement = BRUND_TRY(meeting_project_context_read(env, container, meeting_uuid));
    auto tracked = BRUND_TRY(meeting_tracked_time_read(env, container, meeting_uuid));
    // No result only if there is neither a project nor tracked time. A meeting with tracked
    // entries alone gets a link whose project fields are left unset.
    if (!engagement && tracked.tracked_entry_count < 1) return std::optional<MeetingSuiteLink>();
    MeetingSuiteLink link;
    if (engagement) {
        link.project_id = engagement->project_id;
        link.project_name = engagement->project_name;
        link.firm_name = engagement->firm_name;
        if (engagement->org_id) {
            // The engagement carries just the firm's id, so the colour is looked up among all
            // firms. An id that is not in the list leaves the colour unset, but a failed read
            // fails the whole call.
            for (const FirmSummary& firm : BRUND_TRY(suite_firms_read(env, container))) {
                if (firm.id == *engagement->org_id) {
                    link.firm_color = firm.color;
                    break;
                }
            }
        }
    }
    link.tracked_entry_count = static_cast<std::int64_t>(tracked.tracked_entry_count);
    link.tracked_seconds = tracked.tracked_seconds;
    return std::optional<MeetingSuiteLink>(std::move(link));
}

std::expected<std::optional<MeetingEngagement>, GraphError> meeting_engagement_get(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid) {
    return meeting_project_context_read(env, container, meeting_uuid);
}

// Reduces a name to its letters and digits for comparison: accents split off and are dropped, as
// are spaces and punctuation, so "Café-Bar 2" becomes "CafeBar2". Case is kept, so callers who
// want to ignore it lower the text first, as `name_key` does. The result can be empty, for
// instance for "&!".
std::string name_fold(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Without a normalizer the text is used as it stands. Composed letters such as "é" then keep
    // their accent, and the call still returns a usable key.
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
    if (U_FAILURE(status)) decomposed = source;
    std::string out;
    // Walks by code point: a character outside the basic plane takes two UTF-16 units, and
    // `U16_LENGTH` steps over both.
    for (int32_t at = 0; at < decomposed.length();) {
        const UChar32 c = decomposed.char32At(at);
        at += U16_LENGTH(c);
        // After decomposition an accent is a mark of its own behind its letter; skipping it here
        // turns "é" into "e".
        if (U_GET_GC_MASK(c) & U_GC_M_MASK) continue;
        const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (ascii_alnum || brund::is_letter_or_digit(static_cast<char32_t>(c)))
            brund::append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
}

std::expected<SavedProject, GraphError> engagement_save(
    const brund::Env& env, const std::filesystem::path& container, std::string_view name,
    const std::optional<std::string>& firm_id, std::optional<double> hourly_rate,
    const std::optional<std::string>& firm_name, const std::optional<std::string>& firm_domain,
    const std::optional<std::string>& color, brund::UtcTime now) {
    const std::string_view title = brund::trim(name);
    // Refused before the store is opened, so a blank name leaves nothing behind.
    if (title.empty()) return std::unexpected(GraphError::empty_project_name());
    auto core = BRUND_TRY(graph::CoreStore::open(env, container));
    std::optional<std::string> org_id;
    // A given id wins and is used as it is; firm name, domain and colour are then ignored.
    if (firm_id) {
        org_id = *firm_id;
    } else if (auto firm = trimmed_non_empty(firm_name)) {
        // A name leads to a new organization with a fresh id, without a search for one of the same
        // name. To use an existing firm, the caller has to pass its id.
        graph::Organization org;
        org.id = graph::graph_id_new();
        org.name = std::move(*firm);
        org.domain = trimmed_non_empty(firm_domain);
        org.color = color;
        org.created_at = now;
        org.updated_at = now;
        // Stored before the engagement and the edge, since both refer to its id.
        BRUND_TRY(graph::organization_upsert(core, org));
        org_id = org.id;
    }
    graph::Engagement engagement;
    engagement.id = graph::graph_id_new();
    engagement.title = std::string(title);
    engagement.org_id = org_id;
    engagement.status = graph::EngagementStatus::Active;
    engagement.default_hourly_rate = hourly_rate;
    engagement.created_at = now;
    engagement.updated_at = now;
    BRUND_TRY(graph::engagement_upsert(core, engagement));
    const Urn project = Urn::make(SuiteApp::Core, "engagement", engagement.id);
    // The firm is recorded twice, as `org_id` in the engagement and as this edge from project to
    // organization. A project without a firm gets no edge.
    if (org_id) {
        graph::GraphEdge edge{graph::graph_id_new(),
                              project,
                              Urn::make(SuiteApp::Core, "org", *org_id),
                              graph::EdgeType::BelongsTo,
                              std::nullopt,
                              SuiteApp::Norv,
                              now};
        BRUND_TRY(graph::edge_upsert(core, core_lock_wait, edge));
    }
    BRUND_TRY(graph::EventLog(core).append("engagement.updated", project, "{}", SuiteApp::Norv));
    // Posted after the writes above have succeeded, so whoever reads on this signal finds the new
    // project.
    graph::ChangeBus(env, container).post();
    // Returns the firm's id as well, because the caller cannot know it when the organization was
    // created here.
    return SavedProject{engagement.id, org_id};
}

std::expected<void, GraphError> meeting_node_engagement_write(const brund::Env& env,
                                                              const std::filesystem::path& container,
                                                              const Urn& meeting_urn,
                                                              const std::optional<std::string>& project_id,
                                                              brund::UtcTime now) {
    // The node is built anew and published whole, so what is already stored has to be read first
    // and carried over. The inner block ends the reader's life before the projection store is
    // opened for writing.
    std::optional<graph::GraphNode> existing;
    {
        auto reader = graph::SuiteReader::open(env, container);
        existing = BRUND_TRY(reader.node_get(meeting_urn));
    }
    // Starts from the stored properties, so others beside `engagementId` survive. Clearing removes
    // the key altogether rather than setting it to null.
    brund::json::Value props = graph::parse_json_object_or_empty(existing ? existing->props_json : "{}");
    if (project_id) {
        props["engagementId"] = *project_id;
    } else {
        props.erase("engagementId");
    }
    graph::GraphNode node;
    node.urn = meeting_urn;
    node.type = "meeting";
    node.app = SuiteApp::Norv;
    node.updated_at = now;
    node.props_json = compact_json_text(props);
    if (existing) {
        node.title = existing->title;
        node.subtitle = existing->subtitle;
        node.timestamp = existing->timestamp;
        // Takes the title when no search text was stored, so that the node does not go out with an
        // empty one.
        node.search_text = existing->search_text.empty() ? existing->title : existing->search_text;
    } else {
        // A meeting can be assigned before it has a node; it then gets a placeholder title.
        node.title = "Meeting";
        node.search_text = "Meeting";
    }
    auto store = BRUND_TRY(graph::ProjectionStore::open(env, container, SuiteApp::Norv));
    return graph::nodes_publish_checked(store, node);
}

std::expected<void, GraphError> meeting_assignment_set(const brund::Env& env,
                                                       const std::filesystem::path& container,
                                                       std::string_view meeting_uuid,
                                                       std::string_view project_id, brund::UtcTime now) {
    const Urn meeting = meeting_node_urn(meeting_uuid);
    // The node comes first, in the projection store, before the core store is opened. If a later
    // step fails, the node already names the project while the edge or the event is absent.
    BRUND_TRY(meeting_node_engagement_write(env, container, meeting, std::string(project_id), now));
    auto core = BRUND_TRY(graph::CoreStore::open(env, container));
    graph::GraphEdge edge{graph::graph_id_new(),
                          meeting,
                          Urn::make(SuiteApp::Core, "engagement", project_id),
                          graph::EdgeType::About,
                          std::nullopt,
                          SuiteApp::Norv,
                          now};
    BRUND_TRY(graph::edge_upsert(core, core_lock_wait, edge));
    // For a project "p1" the event carries {"engagementId":"p1"}.
    brund::json::Value payload = brund::json::Value::object();
    payload["engagementId"] = std::string(project_id);
    BRUND_TRY(graph::EventLog(core).append("meeting.assigned", meeting, compact_json_text(payload),
                                           SuiteApp::Norv));
    graph::ChangeBus(env, container).post();
    return {};
}

std::expected<void, GraphError> meeting_assignment_clear(const brund::Env& env,
                                                         const std::filesystem::path& container,
                                                         std::string_view meeting_uuid, brund::UtcTime now) {
    const Urn meeting = meeting_node_urn(meeting_uuid);
    BRUND_TRY(meeting_node_engagement_write(env, container, meeting, std::nullopt, now));
    auto core = BRUND_TRY(graph::CoreStore::open(env, container));
    // Uses the same event name as an assignment; the null id is what tells readers of the log that
    // the meeting has no project any more.
    BRUND_TRY(graph::EventLog(core).append("meeting.assigned", meeting, R"({"engagementId":null})",
                                           SuiteApp::Norv));
    graph::ChangeBus(env, container).post();
    return {};
}

std::expected<std::optional<std::string>, GraphError> package_tracked_entry_lookup(
    const brund::Env& env, const std::filesystem::path& container, std::string_view meeting_uuid) {
    return meeting_tracked_entry_read(env, container, std::string(meeting_uuid));
}

}  // namespace norv

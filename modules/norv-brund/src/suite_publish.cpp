/*
 * Turns meetings and their task lists into nodes, edges and events of a graph kept in a container
 * folder, which suite_container_init finds and prepares. The publishing functions first read what
 * is stored through a SuiteReader that is closed before any store is opened, then write nodes
 * through a ProjectionStore and events and edges through a CoreStore, and post the change bus
 * last. A meeting is inserted or updated on its own, while a task list counts as the complete set,
 * so stored nodes outside it are deleted. publish_meeting_tasks guards the task path with a
 * fingerprint kept in the SuiteContext, read and set under that context's mutex.
 */
#include "norv-brund/suite_publish.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "brund-graph/change_bus.h"
#include "brund-graph/container.h"
#include "brund-graph/edges.h"
#include "brund-graph/json_text.h"
#include "brund-graph/log.h"
#include "brund-graph/nodes.h"
#include "brund-graph/props.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "brund-support/digest.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-brund/suite_recaps.h"
#include "suite_json.h"

namespace norv {
namespace {

namespace graph = brund::graph;
using brund::SuiteApp;
using brund::Urn;
using graph::GraphError;
using graph::GraphNode;

// Passed as the row limit where stored nodes are compared with a full list. With a smaller limit,
// stale nodes beyond it would go unnoticed and unchanged tasks beyond it would be written again.
constexpr std::int64_t all_nodes = std::numeric_limits<std::int64_t>::max();

void post_change_bus(const brund::Env& env, const std::filesystem::path& container) {
    graph::ChangeBus(env, container).post();
}

// "{} min" from whole minutes, halves away from zero, at least 1.
std::optional<std::string> duration_subtitle(std::optional<std::int64_t> seconds) {
    // An unknown, zero or negative duration gives no subtitle at all, so the minimum of one minute
    // applies to positive durations alone.
    if (!seconds || *seconds <= 0) return std::nullopt;
    // Testing the remainder avoids adding 30 first, which could overflow near the maximum. 89 s
    // gives 1 + 0 = 1, 90 s gives 1 + 1 = 2, and 20 s gives 0, which the next line lifts to 1.
    std::int64_t minutes = *seconds / 60 + (*seconds % 60 >= 30 ? 1 : 0);
    return fmt::format("{} min", std::max<std::int64_t>(1, minutes));
}

// Unknown values are left out rather than written as null. The engagementId is not set here,
// because it does not come from the meeting; publish_meeting_node carries it over from the stored
// node.
brund::json::Value meeting_props(const MeetingNodeSource& meeting) {
    brund::json::Value props = brund::json::Value::object();
    props["title"] = meeting.title;
    props["start"] = rfc3339_millis_text(meeting.start);
    if (meeting.end) props["end"] = rfc3339_millis_text(*meeting.end);
    if (meeting.duration_seconds) props["durationSeconds"] = *meeting.duration_seconds;
    if (!meeting.attendees.empty()) props["attendees"] = meeting.attendees;
    return props;
}

// The parts joined by single spaces; the node title when that gives nothing.
std::string join_search_text(std::string_view head, std::span<const std::string> rest,
                             std::string_view title) {
    std::string out(head);
    for (const std::string& part : rest) {
        out += ' ';
        out += part;
    }
    if (out.empty()) return std::string(title);
    return out;
}

// Builds the complete node in memory and writes nothing, so publish_task_nodes can compare it with
// the stored one first. A field added here must also go into task_list_fingerprint, or a change in
// it alone would not reach the graph.
GraphNode task_node(const TaskNodeSource& item, brund::UtcTime now) {
    GraphNode node;
    node.urn = task_node_urn(item.kind, item.id);
    // The type follows the kind through the URN, so a decision gets type "decision" and is found
    // again when publish_task_nodes reads by type.
    node.type = node.urn.type;
    node.app = SuiteApp::Norv;
    node.title = item.text;
    node.subtitle = item.assignee;
    node.timestamp = item.timestamp;
    graph::TaskProps props;
    props.text = item.text;
    props.done = item.done;
    props.archived = item.archived;
    props.assignee = item.assignee;
    props.source_quote = item.source_quote;
    if (item.meeting_uuid) props.meeting_urn = meeting_node_urn(*item.meeting_uuid).text();
    props.transcript_offset_ms = item.transcript_offset_ms;
    node.props_json = graph::task_props_to_json(props);
    std::string search = item.text;
    if (item.assignee) {
        search += ' ';
        search += *item.assignee;
    }
    node.search_text = search.empty() ? node.title : search;
    node.updated_at = now;
    return node;
}

// The store keeps times to the millisecond, so the fresh timestamp is
// compared as the store would hold it; otherwise an item whose time has a
// finer fraction would be rewritten on every run.
bool same_content(const GraphNode& stored, const GraphNode& fresh) {
    std::optional<brund::UtcTime> kept = fresh.timestamp;
    if (kept) kept = graph::datetime_round_millis(*kept);
    // updated_at is left out on purpose: task_node sets it to the current time, so comparing it
    // would make every item look changed. The props are compared as text, which relies on equal
    // props being serialized to equal bytes.
    return stored.title == fresh.title && stored.subtitle == fresh.subtitle && stored.timestamp == kept &&
           stored.props_json == fresh.props_json && stored.search_text == fresh.search_text;
}

// Fixed-width little-endian numbers and length-prefixed texts, so that no
// two different lists give the same bytes.
struct FingerprintBytes {
    std::string bytes;
    void number(std::uint64_t value) {
        // Low byte first: 258 becomes 02 01 followed by six zero bytes, on any machine.
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    void flag(bool value) { bytes.push_back(value ? '\1' : '\0'); }
    void text(std::string_view value) {
        // The length keeps neighbouring texts apart: "ab","c" and "a","bc" would otherwise both
        // add the bytes "abc".
        number(value.size());
        bytes.append(value);
    }
    void optional_text(const std::optional<std::string>& value) {
        // The flag separates an absent text from an empty one: absent adds a single 0 byte, empty
        // adds a 1 byte and a length of eight zero bytes.
        flag(value.has_value());
        if (value) text(*value);
    }
    void optional_number(const std::optional<std::int64_t>& value) {
        flag(value.has_value());
        // The cast wraps modulo 2^64, so negative values stay distinct; -1 becomes eight FF bytes.
        if (value) number(static_cast<std::uint64_t>(*value));
    }
};

}  // namespace

std::expected<std::filesystem::path, GraphError> suite_container_init(const brund::Env& env) {
    auto folder = BRUND_TRY(graph::container_dir(env));
    BRUND_TRY(graph::container_prepare(env, folder));
    return folder;
}

// A given end wins over the duration. Without one, the end is start plus duration, so a start of
// 10:00:00 and 1800 s give 10:30:00; with neither, it stays empty. The duration is passed on as
// given and is not recomputed from the end.
MeetingProjection meeting_projection_build(std::string uuid, std::string title, brund::UtcTime start,
                                           std::optional<brund::UtcTime> ended,
                                           std::optional<std::int64_t> duration_seconds,
                                           std::vector<std::string> attendees) {
    std::optional<brund::UtcTime> end = ended;
    if (!end && duration_seconds) end = brund::add_seconds(start, *duration_seconds);
    return MeetingProjection{std::move(uuid),  std::move(title),    start, end,
                             duration_seconds, std::move(attendees)};
}

// Publishing, reading, removal and the task edges all build the meeting's URN here, so that an
// edge written by publish_task_nodes points at the same node that publish_meeting_node writes.
Urn meeting_node_urn(std::string_view meeting_uuid) {
    return Urn::make(SuiteApp::Norv, "meeting", meeting_uuid);
}

// Tasks and decisions with the same number get different URNs because the type is part of the URN.
// publish_task_nodes looks for stale nodes under exactly these two type names, so a new one has to
// be added there as well.
Urn task_node_urn(TaskKind kind, std::int64_t id) {
    return Urn::make(SuiteApp::Norv, kind == TaskKind::Decision ? "decision" : "task", std::to_string(id));
}

std::string rfc3339_millis_text(brund::UtcTime time) {
    // Rounding comes before formatting so that the seconds and the fraction are taken from the
    // same value, even if rounding moves the time into the next second.
    const brund::UtcTime rounded = graph::datetime_round_millis(time);
    std::string text = brund::format_rfc3339_seconds(rounded);
    // The seconds form ends in "Z"; the fraction goes before it.
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    // The padding matters: 45,000,000 ns is 45 ms and must read ".045", since ".45" would mean 450
    // ms. The modulo holds the fraction to three digits even when nanos reaches a billion or more.
    return fmt::format("{}.{:03}Z", text, (rounded.nanos % 1'000'000'000u) / 1'000'000u);
}

// Inserts the meeting's node or updates it in place. Whether a node existed beforehand decides two
// things: if its engagementId is carried over, and if a "meeting.completed" event is appended. A
// failure at any step returns at once, before the change bus is posted.
std::expected<Urn, GraphError> publish_meeting_node(const brund::Env& env,
                                                    const std::filesystem::path& container,
                                                    const MeetingNodeSource& meeting, brund::UtcTime now) {
    const Urn urn = meeting_node_urn(meeting.uuid);
    std::optional<GraphNode> existing;
    {
        auto reader = graph::SuiteReader::open(env, container);
        existing = BRUND_TRY(reader.node_get(urn));
    }
    brund::json::Value props = meeting_props(meeting);
    // The event payload is fixed here, from the meeting's own fields, before a stored engagementId
    // can be merged into the props.
    const std::string payload = compact_json_text(props);
    if (existing) {
        // The fresh props know nothing of the engagementId, so without this copy a republished
        // meeting would lose the project that assignment_of reads from its props. An empty or
        // non-string value is not carried over.
        const brund::json::Value stored = graph::parse_json_object_or_empty(existing->props_json);
        if (auto found = stored.find("engagementId");
            found != stored.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
            props["engagementId"] = *found;
    }
    GraphNode node;
    node.urn = urn;
    node.type = "meeting";
    node.app = SuiteApp::Norv;
    // The substitute title goes into the node alone; the props and the event payload keep the
    // empty title.
    node.title = meeting.title.empty() ? std::string("Meeting") : meeting.title;
    node.subtitle = duration_subtitle(meeting.duration_seconds);
    node.timestamp = meeting.start;
    node.props_json = compact_json_text(props);
    node.search_text = join_search_text(meeting.title, meeting.attendees, node.title);
    node.updated_at = now;

    auto store = BRUND_TRY(graph::ProjectionStore::open(env, container, SuiteApp::Norv));
    BRUND_TRY(graph::nodes_publish_checked(store, node));
    // The event marks the first publish. It follows the node write, so a node that could not be
    // written leaves no event, and later publishes of the same meeting add none.
    if (!existing) {
        auto core = BRUND_TRY(graph::CoreStore::open(env, container));
        BRUND_TRY(graph::EventLog(core).append("meeting.completed", urn, payload, SuiteApp::Norv));
    }
    post_change_bus(env, container);
    return urn;
}

// Makes the stored task and decision nodes match items: new or changed ones are written, the rest
// of the stored ones are deleted, and the edges to meetings are replaced. An empty list therefore
// deletes them all. The result tells whether anything in the graph changed.
std::expected<bool, GraphError> publish_task_nodes(const brund::Env& env,
                                                   const std::filesystem::path& container,
                                                   std::span<const TaskNodeSource> items,
                                                   brund::UtcTime now) {
    std::unordered_map<std::string, GraphNode> existing;
    {
        auto reader = graph::SuiteReader::open(env, container);
        for (std::string_view type : {"task", "decision"}) {
            for (GraphNode& node : BRUND_TRY(reader.nodes_recent_by_type(type, SuiteApp::Norv, all_nodes))) {
                // The key is copied out before the node is moved into the map, because the move
                // takes the URN with it.
                std::string key = node.urn.text();
                existing.emplace(std::move(key), std::move(node));
            }
        }
    }
    auto store = BRUND_TRY(graph::ProjectionStore::open(env, container, SuiteApp::Norv));
    bool changed = false;
    std::unordered_set<std::string> seen;
    for (const TaskNodeSource& item : items) {
        GraphNode node = task_node(item, now);
        std::string key = node.urn.text();
        // Recorded before the check for unchanged content; otherwise the items skipped there would
        // be taken for stale and deleted by the loop below.
        seen.insert(key);
        if (auto found = existing.find(key); found != existing.end() && same_content(found->second, node))
            continue;
        BRUND_TRY(graph::nodes_publish_checked(store, node));
        changed = true;
    }
    for (const auto& [key, node] : existing) {
        if (seen.contains(key)) continue;
        BRUND_TRY(graph::node_delete(store, node.urn));
        changed = true;
    }
    graph::UrnPairs edges;
    // Unchanged items are included too, since the call below replaces the whole set of RaisedIn
    // edges made by this app, and an edge left out would be dropped. Items without a meeting add
    // no edge.
    for (const TaskNodeSource& item : items) {
        if (item.meeting_uuid)
            edges.emplace(task_node_urn(item.kind, item.id).text(),
                          meeting_node_urn(*item.meeting_uuid).text());
    }
    auto core = BRUND_TRY(graph::CoreStore::open(env, container));
    if (BRUND_TRY(graph::edges_replace_by_creator(core, graph::EdgeType::RaisedIn, SuiteApp::Norv,
                                                  std::move(edges), now)))
        changed = true;
    if (changed) post_change_bus(env, container);
    return changed;
}

// Deletes the meeting nodes whose uuid is not in live and returns how many. The candidates are
// collected first and deleted after the reader is closed.
std::expected<std::size_t, GraphError> meeting_node_retract(const brund::Env& env,
                                                            const std::filesystem::path& container,
                                                            const std::set<std::string>& live) {
    // An empty set means nothing to do, not that every meeting is gone. This differs from
    // publish_task_nodes, where an empty list clears the nodes.
    if (live.empty()) return 0;
    // Node ids are the uuids in lower case: a meeting whose uuid is stored
    // in upper case must not lose its node.
    std::unordered_set<std::string> kept;
    for (const std::string& uuid : live) kept.insert(brund::to_lower(uuid));
    std::vector<GraphNode> gone;
    {
        auto reader = graph::SuiteReader::open(env, container);
        for (GraphNode& node : BRUND_TRY(reader.nodes_recent_by_type("meeting", SuiteApp::Norv, all_nodes))) {
            if (!kept.contains(node.urn.id)) gone.push_back(std::move(node));
        }
    }
    if (gone.empty()) return 0;
    auto store = BRUND_TRY(graph::ProjectionStore::open(env, container, SuiteApp::Norv));
    for (const GraphNode& node : gone) BRUND_TRY(graph::node_delete(store, node.urn));
    post_change_bus(env, container);
    return gone.size();
}

std::expected<bool, GraphError> meeting_node_remove(const brund::Env& env,
                                                    const std::filesystem::path& container,
                                                    std::string_view meeting_uuid) {
    // A failed read also counts as no node here, because meeting_node_read reports both as false;
    // nothing is written or posted then.
    if (!meeting_node_read(env, container, meeting_uuid)) return false;
    auto store = BRUND_TRY(graph::ProjectionStore::open(env, container, SuiteApp::Norv));
    BRUND_TRY(graph::node_delete(store, meeting_node_urn(meeting_uuid)));
    post_change_bus(env, container);
    return true;
}

std::expected<void, GraphError> publish_meeting(const brund::Env& env, const SuiteContext& context,
                                                const MeetingProjection& meeting,
                                                const std::optional<std::string>& recap) {
    // The result is held rather than returned at once, so the recap is still written when the node
    // could not be published. A recap failure is merely logged, while a node failure is returned
    // to the caller.
    auto published = publish_meeting_node(env, context.container, meeting, env.now());
    if (recap) {
        if (auto written = recap_markdown_write(context.container, meeting.uuid, *recap); !written)
            graph::log_event(env, brund::LogLevel::Error,
                             "recap export failed: " + graph::graph_error_display(written.error()));
    }
    if (!published) return std::unexpected(std::move(published).error());
    return {};
}

// Covers every field that task_node reads. The order of the tasks counts as well, so a reordered
// list gets a new value and costs one comparison with the stored nodes.
std::uint64_t task_list_fingerprint(std::span<const TaskProjection> tasks) {
    FingerprintBytes out;
    out.number(tasks.size());
    for (const TaskProjection& task : tasks) {
        out.number(static_cast<std::uint64_t>(task.id));
        out.bytes.push_back(static_cast<char>(task.kind));
        out.text(task.text);
        out.flag(task.done);
        out.flag(task.archived);
        out.optional_text(task.assignee);
        out.optional_text(task.source_quote);
        out.optional_text(task.meeting_uuid);
        out.optional_number(task.transcript_offset_ms);
        out.flag(task.timestamp.has_value());
        if (task.timestamp) {
            // The full fraction is hashed, while same_content compares milliseconds. A change
            // below that leads to another pass but not to a rewritten node.
            out.number(static_cast<std::uint64_t>(task.timestamp->seconds));
            out.number(task.timestamp->nanos);
        }
    }
    return brund::siphash_1_3(out.bytes);
}

// Returns true when the graph changed, and false for a repeated list, a list that matches the
// stored nodes, or a failure, which is logged.
bool publish_meeting_tasks(const brund::Env& env, SuiteContext& context,
                           std::span<const TaskProjection> tasks) {
    const std::uint64_t fingerprint = task_list_fingerprint(tasks);
    // Held through the publishing as well, so that two calls cannot interleave and the stored
    // fingerprint belongs to the list published last.
    std::lock_guard lock(context.fingerprint_mutex);
    if (context.task_fingerprint == fingerprint) return false;
    auto published = publish_task_nodes(env, context.container, tasks, env.now());
    if (!published) {
        graph::log_event(env, brund::LogLevel::Warn,
                         "brund: task nodes not published: " + graph::graph_error_display(published.error()));
        return false;
    }
    // Set after success alone, so the same list is tried again after a failure.
    context.task_fingerprint = fingerprint;
    return *published;
}

bool meeting_node_read(const brund::Env& env, const std::filesystem::path& container,
                       std::string_view meeting_uuid) {
    auto reader = graph::SuiteReader::open(env, container);
    auto node = reader.node_get(meeting_node_urn(meeting_uuid));
    return node && node->has_value();
}

std::string query_component_encode(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Bytes above 0x7F may be negative as plain char, which would spoil the ranges and the hex
        // form. The text is encoded byte by byte: a UTF-8 "é" becomes "%C3%A9" and a space "%20".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == ':' ||
                           byte == '_' || byte == '~';
        if (plain) {
            out.push_back(c);
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

// Encoding each value keeps a "&" or "=" in a title from being read as part of the query; "A&B"
// becomes "A%26B". The times have whole seconds, and their colons stay as they are.
std::string time_tracking_meeting_link(std::string_view id, brund::UtcTime start, brund::UtcTime end,
                                       std::string_view title) {
    return fmt::format(
        "wesk://meeting?source=norv&id={}&start={}&end={}&title={}", query_component_encode(id),
        query_component_encode(brund::format_rfc3339_seconds(start)),
        query_component_encode(brund::format_rfc3339_seconds(end)), query_component_encode(title));
}

}  // namespace norv

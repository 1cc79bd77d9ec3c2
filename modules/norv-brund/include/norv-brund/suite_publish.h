// norv's meetings, tasks and decisions as nodes of its own projection store
// in the suite container: the meeting node with its "meeting.completed"
// event, the mirrored task list with its `raised_in` edges, the removal of
// nodes of deleted meetings, and the deep link into wesk. Every operation
// blocks on the stores; none throws. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-graph/error.h"
#include "brund-support/env.h"
#include "brund-support/ids.h"
#include "brund-support/thread_annotations.h"
#include "brund-support/time.h"

namespace norv {

// What the program holds while the suite container is usable: the folder
// and the fingerprint of the last task list published successfully (memory
// only, empty at start).
struct SuiteContext {
    explicit SuiteContext(std::filesystem::path folder) : container(std::move(folder)) {}

    const std::filesystem::path container;
    std::mutex fingerprint_mutex;
    std::optional<std::uint64_t> task_fingerprint BRUND_GUARDED_BY(fingerprint_mutex);
};

// Resolves the container folder from `env` and prepares it (created when
// missing, owner-only).
std::expected<std::filesystem::path, brund::graph::GraphError> suite_container_init(const brund::Env& env);

// A meeting in the form in which it is published.
struct MeetingProjection {
    std::string uuid;
    std::string title;
    brund::UtcTime start;
    std::optional<brund::UtcTime> end;
    std::optional<std::int64_t> duration_seconds;
    std::vector<std::string> attendees;
    friend bool operator==(const MeetingProjection&, const MeetingProjection&) = default;
};
using MeetingNodeSource = MeetingProjection;

enum class TaskKind : std::uint8_t { Task, Decision };

// One action item of the task list.
struct TaskProjection {
    std::int64_t id = 0;
    TaskKind kind = TaskKind::Task;
    std::string text;
    bool done = false;
    bool archived = false;
    std::optional<std::string> assignee;
    std::optional<std::string> source_quote;
    std::optional<std::string> meeting_uuid;
    std::optional<std::int64_t> transcript_offset_ms;
    std::optional<brund::UtcTime> timestamp;
    friend bool operator==(const TaskProjection&, const TaskProjection&) = default;
};
using TaskNodeSource = TaskProjection;

// The end is `ended` when given, else start + duration when there is a
// duration (none when that leaves the range of dates), else none.
MeetingProjection meeting_projection_build(std::string uuid, std::string title, brund::UtcTime start,
                                           std::optional<brund::UtcTime> ended,
                                           std::optional<std::int64_t> duration_seconds,
                                           std::vector<std::string> attendees);

// brund:norv/meeting/<uuid lower-cased>
brund::Urn meeting_node_urn(std::string_view meeting_uuid);
// brund:norv/task/<id> or brund:norv/decision/<id>, the id in decimal.
brund::Urn task_node_urn(TaskKind kind, std::int64_t id);

// Writes the meeting's node (every call) and, when the store held no node of
// it before, appends "meeting.completed". A project the node carried
// ("engagementId") is kept. Posts the change bus on success. A node that
// cannot be read first fails the call, so an assignment is never dropped.
std::expected<brund::Urn, brund::graph::GraphError> publish_meeting_node(
    const brund::Env& env, const std::filesystem::path& container, const MeetingNodeSource& meeting,
    brund::UtcTime now);

// Makes norv's task and decision nodes mirror `items` (nodes of items not
// listed are deleted, unchanged ones are not rewritten) and norv's
// `raised_in` edges the item-to-meeting pairs. True when anything changed;
// then the change bus is posted.
std::expected<bool, brund::graph::GraphError> publish_task_nodes(const brund::Env& env,
                                                                 const std::filesystem::path& container,
                                                                 std::span<const TaskNodeSource> items,
                                                                 brund::UtcTime now);

// Deletes norv's meeting nodes whose uuid is not in `live` (compared in
// lower case, as node ids are kept); the number deleted. An empty set
// deletes nothing.
std::expected<std::size_t, brund::graph::GraphError> meeting_node_retract(
    const brund::Env& env, const std::filesystem::path& container, const std::set<std::string>& live);

// Deletes the node of one deleted meeting (uuid in any case); true when
// there was one, and then the change bus is posted.
std::expected<bool, brund::graph::GraphError> meeting_node_remove(const brund::Env& env,
                                                                  const std::filesystem::path& container,
                                                                  std::string_view meeting_uuid);

// Publishes the meeting's node; with a recap, writes the recap file as well,
// whether or not the node was published (a failed recap is logged as
// "recap export failed: {}" and changes nothing else). The node's error is
// the caller's to log.
std::expected<void, brund::graph::GraphError> publish_meeting(const brund::Env& env,
                                                              const SuiteContext& context,
                                                              const MeetingProjection& meeting,
                                                              const std::optional<std::string>& recap);

// The fingerprint of a task list; equal lists give equal values.
std::uint64_t task_list_fingerprint(std::span<const TaskProjection> tasks);

// Publishes the list unless it equals the last one published successfully.
// True when it was published and the store changed. A failure is logged
// ("brund: task nodes not published: {}") and keeps the old fingerprint.
// Concurrent calls publish one at a time.
bool publish_meeting_tasks(const brund::Env& env, SuiteContext& context,
                           std::span<const TaskProjection> tasks);

// True when norv's projection store holds the meeting's node; false for
// every error too.
bool meeting_node_read(const brund::Env& env, const std::filesystem::path& container,
                       std::string_view meeting_uuid);

// "wesk://meeting?source=norv&id=…&start=…&end=…&title=…", the values
// percent-encoded, the times in whole seconds.
std::string time_tracking_meeting_link(std::string_view id, brund::UtcTime start, brund::UtcTime end,
                                       std::string_view title);

// Every byte but A-Z a-z 0-9 - . : _ ~ as %XX (upper-case hex).
std::string query_component_encode(std::string_view text);

// RFC 3339 in UTC with exactly three fraction digits, after rounding to the
// millisecond (halves up): "2025-03-04T09:30:00.000Z".
std::string rfc3339_millis_text(brund::UtcTime time);

}  // namespace norv

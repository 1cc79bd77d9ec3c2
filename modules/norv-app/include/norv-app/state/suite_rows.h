// The rows the meeting refresh hands to the suite store: one per meeting for
// reading the catalogue, one per action item for its task or decision node.
// Pure: the maps are read by the refresh beforehand.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "brund-support/time.h"
#include "norv-core/records.h"

namespace norv {

using MeetingUuids = std::unordered_map<std::int64_t, std::string>;
using MeetingStarts = std::map<std::int64_t, brund::UtcTime>;

struct MeetingPublishRow {
    std::string title;
    std::optional<std::string> uuid;
    std::int64_t id = 0;
    brund::UtcTime started_at;

    friend bool operator==(const MeetingPublishRow&, const MeetingPublishRow&) = default;
};

struct TaskPublishRow {
    std::optional<std::int64_t> transcript_offset_ms;
    std::string text;
    std::optional<std::string> assignee;
    std::optional<std::string> source_quote;
    std::optional<std::string> meeting_uuid;
    std::int64_t id = 0;
    std::optional<brund::UtcTime> timestamp;
    ActionItemKind kind = ActionItemKind::Task;
    bool done = false;
    bool archived = false;

    friend bool operator==(const TaskPublishRow&, const TaskPublishRow&) = default;
};

// None for a meeting without an id.
std::optional<MeetingPublishRow> meeting_publish_row(const Meeting& meeting, const MeetingUuids& uuids);

// None for an item without an id. A blank assignee or source quote is left
// out; one with text keeps its stored spelling, blanks included. The time
// is the item's own creation, else its meeting's start.
std::optional<TaskPublishRow> task_publish_row(const ActionItem& item, const MeetingUuids& uuids,
                                               const MeetingStarts& starts);

}  // namespace norv

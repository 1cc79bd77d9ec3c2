/*
 * Turns a stored meeting or action item into the flat row that a suite publisher takes, or into
 * nothing while it has no id. Uuids and meeting starts come from maps the caller passes in, so a
 * meeting missing from a map leaves its field empty instead of failing.
 */
#include "norv-app/state/suite_rows.h"

#include "brund-support/text.h"

namespace norv {

namespace {

// Trimming only decides whether the text counts as absent; text that stays is returned with its
// outer blanks.
std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
    if (!text || brund::trim(*text).empty()) return std::nullopt;
    return text;
}

template <typename Map>
auto entry_of(const Map& map, std::int64_t id) -> std::optional<typename Map::mapped_type> {
    if (auto found = map.find(id); found != map.end()) return found->second;
    return std::nullopt;
}

}  // namespace

std::optional<MeetingPublishRow> meeting_publish_row(const Meeting& meeting, const MeetingUuids& uuids) {
    if (!meeting.id) return std::nullopt;
    return MeetingPublishRow{meeting.title, entry_of(uuids, *meeting.id), *meeting.id, meeting.started_at};
}

std::optional<TaskPublishRow> task_publish_row(const ActionItem& item, const MeetingUuids& uuids,
                                               const MeetingStarts& starts) {
    if (!item.id) return std::nullopt;
    TaskPublishRow row;
    row.transcript_offset_ms = item.transcript_offset_ms;
    row.text = item.text;
    row.assignee = unless_blank(item.assignee);
    row.source_quote = unless_blank(item.source_quote);
    if (item.meeting_id) row.meeting_uuid = entry_of(uuids, *item.meeting_id);
    row.timestamp = item.created_at;
    // The item's own creation time wins, and the meeting's start stands in when it is missing.
    if (!row.timestamp && item.meeting_id) row.timestamp = entry_of(starts, *item.meeting_id);
    row.id = *item.id;
    row.kind = item.kind;
    row.done = item.done;
    row.archived = item.archived;
    return row;
}

}  // namespace norv

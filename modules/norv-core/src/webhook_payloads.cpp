/*
 * Converts stored meetings and action items into webhook payload structs, and makes up example
 * payloads for each event kind. The example path feeds its structs through the same value writers
 * as real payloads, so examples and real events share one shape. A sample task embeds a sample
 * meeting, both derived from the one time passed in.
 */
#include "norv-core/webhook_payloads.h"

#include "norv-core/records_json.h"

namespace norv {

std::optional<WebhookMeetingPayload> webhook_meeting_payload_from(const Meeting* meeting,
                                                                  const std::optional<std::string>& uuid) {
    // A null meeting gives no payload, which can be handed straight to the task conversion below
    // as its missing meeting.
    if (!meeting) return std::nullopt;
    WebhookMeetingPayload payload;
    // A meeting that has no id yet is reported as id 0.
    payload.id = meeting->id.value_or(0);
    // The uuid passed in wins; the meeting's own is used only when the caller gives none, and it
    // may be missing too.
    payload.uuid = uuid ? uuid : meeting->uuid;
    payload.title = meeting->title;
    payload.started_at = meeting->started_at;
    payload.ended_at = meeting->ended_at;
    payload.duration_seconds = meeting->duration_seconds;
    payload.language = meeting->language;
    payload.attendees = meeting->attendees;
    payload.status = std::string(to_text(meeting->status));
    return payload;
}

std::optional<WebhookTaskPayload> webhook_task_payload_from(const ActionItem* item,
                                                            std::optional<WebhookMeetingPayload> meeting) {
    if (!item) return std::nullopt;
    WebhookTaskPayload payload;
    payload.id = item->id.value_or(0);
    payload.text = item->text;
    payload.assignee = item->assignee;
    payload.done = item->done;
    payload.source = std::string(to_text(item->source));
    payload.project_id = item->project_id;
    // The meeting is supplied by the caller rather than looked up from the item, and may be empty.
    payload.meeting = std::move(meeting);
    return payload;
}

WebhookMeetingPayload webhook_sample_meeting(brund::UtcTime time) {
    WebhookMeetingPayload meeting;
    meeting.id = 0;
    meeting.uuid = "00000000-0000-4000-8000-000000000000";
    meeting.title = "Example meeting from norv";
    // Must agree with the duration below: 1800 seconds before the end, so an end of 10:30:00 gives
    // a start of 10:00:00. The nanoseconds are carried over unchanged.
    meeting.started_at = {time.seconds - 1800, time.nanos};
    meeting.ended_at = time;
    meeting.duration_seconds = 1800;
    meeting.language = "en";
    meeting.attendees = {"Alex Example", "Sam Sample"};
    meeting.status = "ready";
    return meeting;
}

// project_id stays unset, so the JSON example has no "projectId" key.
WebhookTaskPayload webhook_sample_task(bool done, brund::UtcTime time) {
    WebhookTaskPayload task;
    task.id = 0;
    task.text = "Example task from norv";
    task.assignee = "Alex Example";
    task.done = done;
    task.source = "meeting";
    task.meeting = webhook_sample_meeting(time);
    return task;
}

brund::json::Value webhook_sample_events(WebhookEventKind kind, brund::UtcTime time) {
    // The writers fail only for values that have no JSON form, which the
    // examples never hold.
    switch (kind) {
        case WebhookEventKind::MeetingCompleted:
        case WebhookEventKind::MeetingDeleted:
            return webhook_meeting_value(webhook_sample_meeting(time)).value();
        case WebhookEventKind::MeetingAssigned:
            return webhook_assignment_value(
                       {webhook_sample_meeting(time), "00000000-0000-4000-8000-000000000001"})
                .value();
        case WebhookEventKind::TaskCreated:
        case WebhookEventKind::TaskCompleted:
            // Both task kinds share the return after the switch and differ only in the done flag,
            // which is true for TaskCompleted.
            break;
    }
    return webhook_task_value(webhook_sample_task(kind == WebhookEventKind::TaskCompleted, time)).value();
}

}  // namespace norv

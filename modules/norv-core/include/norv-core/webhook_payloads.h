// The data records of webhook events built from the meeting records, and
// the example data the sample deliveries carry.
#pragma once

#include <optional>
#include <string>

#include "brund-json/json.h"
#include "brund-support/time.h"
#include "norv-core/records.h"
#include "norv-core/webhook_envelope.h"

namespace norv {

// The meeting object of an event; none without a meeting. The uuid given
// wins over the record's own (the record's stays when none is given).
std::optional<WebhookMeetingPayload> webhook_meeting_payload_from(const Meeting* meeting,
                                                                  const std::optional<std::string>& uuid);

// The task object of an event, with the meeting it belongs to when known;
// none without an action item.
std::optional<WebhookTaskPayload> webhook_task_payload_from(const ActionItem* item,
                                                            std::optional<WebhookMeetingPayload> meeting);

// The example meeting: half an hour ending at `time`.
WebhookMeetingPayload webhook_sample_meeting(brund::UtcTime time);
// The example task of that meeting.
WebhookTaskPayload webhook_sample_task(bool done, brund::UtcTime time);
// The example data of one event kind, as a JSON value.
brund::json::Value webhook_sample_events(WebhookEventKind kind, brund::UtcTime time);

}  // namespace norv

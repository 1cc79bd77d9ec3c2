/*
 * Checks the step from stored meetings and tasks to webhook payloads, and the sample events
 * offered for each kind. Records are converted to payloads and then dumped as JSON, so the
 * conversion and the field rules are tested together. Samples go through the full envelope with
 * one fixed time, which makes their text exactly predictable.
 */
#include "norv-core/webhook_payloads.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

// 2026-01-02T03:04:05.750Z
constexpr brund::UtcTime event_time{1767323045, 750'000'000};

// Passes the same time to the sample and to the envelope, so that endedAt and timestamp agree in
// the expected text.
std::string body(WebhookEventKind kind) {
    return webhook_body_text(to_text(kind), webhook_sample_events(kind, event_time), event_time).value();
}

TEST(WebhookPayloads, MeetingsAndTasksBecomeTheirObjects) {
    Meeting meeting;
    meeting.id = 12;
    meeting.uuid = "record-uuid";
    meeting.title = "Weekly";
    meeting.started_at = {1767323045, 0};
    meeting.status = MeetingStatus::Processing;
    // A null record gives an absent payload, not an empty one.
    EXPECT_FALSE(webhook_meeting_payload_from(nullptr, std::nullopt));
    const auto own = webhook_meeting_payload_from(&meeting, std::nullopt);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->uuid, "record-uuid");
    // A uuid handed in takes precedence over the one in the record. Once the record's is reset
    // below and none is handed in, the key is missing from the JSON.
    const auto given = webhook_meeting_payload_from(&meeting, "given-uuid");
    EXPECT_EQ(given->uuid, "given-uuid");
    meeting.uuid.reset();
    EXPECT_EQ(
        brund::json::dump(
            webhook_meeting_value(*webhook_meeting_payload_from(&meeting, std::nullopt)).value()),
        R"({"attendees":[],"id":12,"startedAt":"2026-01-02T03:04:05Z","status":"processing","title":"Weekly"})");

    ActionItem item;
    item.id = 4;
    item.text = "Call";
    item.source = ActionItemSource::Dictation;
    EXPECT_FALSE(webhook_task_payload_from(nullptr, std::nullopt));
    const auto task = webhook_task_payload_from(&item, std::nullopt);
    ASSERT_TRUE(task);
    EXPECT_EQ(brund::json::dump(webhook_task_value(*task).value()),
              R"({"done":false,"id":4,"source":"dictation","text":"Call"})");
}

// The sample meeting ends at the event time and starts durationSeconds earlier: 03:04:05 less 1800
// seconds is 02:34:05. The .750 of the event time is dropped throughout. An assignment nests the
// meeting beside its engagementId, while a deletion has the meeting itself as data.
TEST(WebhookPayloads, SamplesShareOneTimeAndTellTheirKind) {
    const std::string meeting =
        R"({"attendees":["Alex Example","Sam Sample"],"durationSeconds":1800,"endedAt":"2026-01-02T03:04:05Z",)"
        R"("id":0,"language":"en","startedAt":"2026-01-02T02:34:05Z","status":"ready",)"
        R"("title":"Example meeting from norv","uuid":"00000000-0000-4000-8000-000000000000"})";
    EXPECT_EQ(body(WebhookEventKind::MeetingDeleted),
              R"({"data":)" + meeting + R"(,"event":"meeting_deleted","timestamp":"2026-01-02T03:04:05Z"})");
    EXPECT_EQ(body(WebhookEventKind::MeetingAssigned),
              R"({"data":{"engagementId":"00000000-0000-4000-8000-000000000001","meeting":)" + meeting +
                  R"(},"event":"meeting_assigned","timestamp":"2026-01-02T03:04:05Z"})");
    // Ends right after the "done" key, so that the same prefix serves both task kinds: true
    // follows for a completed task, false for a created one.
    const std::string task = R"({"assignee":"Alex Example","done":)";
    EXPECT_EQ(body(WebhookEventKind::TaskCompleted),
              R"({"data":)" + task + R"(true,"id":0,"meeting":)" + meeting +
                  R"(,"source":"meeting","text":"Example task from norv"},"event":"task_completed",)"
                  R"("timestamp":"2026-01-02T03:04:05Z"})");
    EXPECT_NE(body(WebhookEventKind::TaskCreated).find(task + "false"), std::string::npos);
}

}  // namespace
}  // namespace norv

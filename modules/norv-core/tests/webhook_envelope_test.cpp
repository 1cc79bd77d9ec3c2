/*
 * Checks the JSON text of webhook deliveries, from the single payload objects up to the envelope
 * of data, event and timestamp. Payload structs are turned into JSON values whose keys come out
 * sorted, and fields without a value leave their key out. The object builder and the organization
 * writer follow other rules on absent values and key order, so they have tests of their own.
 */
#include "norv-core/webhook_envelope.h"

#include <gtest/gtest.h>

#include "brund-test/golden.h"

namespace {

using namespace norv;

constexpr brund::UtcTime noon_fraction{1767268800, 987'000'000};  // 2026-01-01T12:00:00.987Z

// Fills the optional fields too, so that every key of a meeting appears. The slash and the quotes
// in the title put escaping into the golden text.
WebhookMeetingPayload full_meeting() {
    WebhookMeetingPayload m;
    m.id = -5;
    m.uuid = "9b1d2c3e-0000-4000-8000-000000000001";
    m.title = "Roadmap / Q3 \"review\"";
    m.started_at = noon_fraction;
    m.ended_at = brund::UtcTime{1767270600, 0};
    m.duration_seconds = 1800;
    m.language = "de";
    m.attendees = {"Ana", "Bo"};
    m.status = "ready";
    return m;
}

TEST(WebhookEnvelope, TaskBodyGolden) {
    WebhookTaskPayload task{
        12, "Send https://example.com/deck", "Ana", false, "meeting", "proj/7", full_meeting()};
    auto body = webhook_body_text("task_created", task, noon_fraction);
    ASSERT_TRUE(body) << body.error();
    norv::test::expect_golden("webhook_task_created.json", *body);
}

// Lists keys in the order in which items() yields them, so the comparisons below check order as
// well as presence.
std::vector<std::string> keys(const brund::json::Value& v) {
    std::vector<std::string> out;
    for (const auto& [k, _] : v.items()) out.push_back(k);
    return out;
}

using Keys = std::vector<std::string>;

// Optional fields disappear when unset, but the plain ones are written with their defaults: no
// attendees give [], the id is 0 and the start is the epoch.
TEST(WebhookEnvelope, AbsentFieldsLeaveTheirKeysOut) {
    WebhookMeetingPayload bare;
    bare.title = "t";
    bare.status = "ready";
    EXPECT_EQ(keys(*webhook_meeting_value(bare)), (Keys{"attendees", "id", "startedAt", "status", "title"}));
    EXPECT_EQ(keys(*webhook_meeting_value(full_meeting())),
              (Keys{"attendees", "durationSeconds", "endedAt", "id", "language", "startedAt", "status",
                    "title", "uuid"}));
    WebhookTaskPayload task;
    EXPECT_EQ(keys(*webhook_task_value(task)), (Keys{"done", "id", "source", "text"}));
    WebhookMeetingAssignedPayload assignment{bare, std::nullopt};
    EXPECT_EQ(keys(*webhook_assignment_value(assignment)), (Keys{"meeting"}));
    EXPECT_EQ(brund::json::dump(*webhook_meeting_value(bare)),
              R"({"attendees":[],"id":0,"startedAt":"1970-01-01T00:00:00Z","status":"ready","title":"t"})");
}

// The envelope's time has whole seconds: 12:00:00.987 is written as 12:00:00, cut and not rounded
// up.
TEST(WebhookEnvelope, TestDeliveryBody) {
    auto body =
        webhook_body_text(to_text(WebhookEventKind::MeetingCompleted), WebhookTestPayload{}, noon_fraction);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, R"({"data":{"message":"Test webhook delivery from norv"},"event":"meeting_completed",)"
                     R"("timestamp":"2026-01-01T12:00:00Z"})");
}

// Nested values pass through with their structure. Slashes are escaped in keys as well as in
// strings, and "z", though given first, is written after "a/b".
TEST(WebhookEnvelope, SampleValuesAreCopiedWithSlashesEscaped) {
    brund::json::Value sample = {{"z", 1}, {"a/b", {{"url", "http://x/y"}}}};
    auto body = webhook_body_text("meeting_deleted", sample, brund::UtcTime{0, 0});
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, R"({"data":{"a\/b":{"url":"http:\/\/x\/y"},"z":1},"event":"meeting_deleted",)"
                     R"("timestamp":"1970-01-01T00:00:00Z"})");
}

// Unlike the payload objects, the builder writes null for an absent optional. A repeated key keeps
// one entry with the last value. finish() is called on an rvalue, so the builder is given up
// there.
TEST(WebhookEnvelope, BuilderReplacesRepeatedKeysAndWritesNullForAbsent) {
    JsonObjectBuilder b;
    b.text("k", "first")
        .text("k", "second")
        .optional_text("n", std::nullopt)
        .optional_integer("i", std::nullopt);
    EXPECT_EQ(brund::json::dump(std::move(b).finish()), R"({"i":null,"k":"second","n":null})");
}

TEST(WebhookEnvelope, EventKindTable) {
    // The cast relies on the enumerators counting up from 0 in step with the table of names; a
    // kind added to one must be added to the other.
    for (std::size_t i = 0; i < webhook_event_names.size(); ++i) {
        auto kind = static_cast<WebhookEventKind>(i);
        EXPECT_EQ(webhook_event_kind_from_text(to_text(kind)), kind);
    }
    EXPECT_FALSE(webhook_event_kind_from_text("meeting_done"));
}

// Here the keys are streamed as they are written, not sorted: "color" comes last, and its absent
// value is null.
TEST(Organization, KeepsItsOwnKeyOrder) {
    std::string out;
    brund::json::Writer w(out);
    write_organization(w, {false, "org-1", "Acme", std::nullopt});
    EXPECT_EQ(out, R"({"isArchived":false,"id":"org-1","name":"Acme","color":null})");
}

}  // namespace

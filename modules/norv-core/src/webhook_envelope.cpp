/*
 * Builds the JSON values for webhook events and the text that is sent. Each payload writer fills a
 * JsonObjectBuilder and finishes it; the envelope writer picks the writer by payload type and
 * nests its result under "data" beside the event name and timestamp. webhook_body_text then turns
 * the envelope into canonical text. Failures travel up as error strings.
 */
#include "norv-core/webhook_envelope.h"

#include "brund-json/canonical.h"
#include "brund-support/try.h"

namespace norv {

namespace json = brund::json;
using json::Value;

std::string_view to_text(WebhookEventKind kind) {
    // The enumerator's value is the index into the name table, so the two must stay in the same
    // order. The reverse lookup below relies on the same match.
    return webhook_event_names[static_cast<std::size_t>(kind)];
}

std::optional<WebhookEventKind> webhook_event_kind_from_text(std::string_view name) {
    for (std::size_t i = 0; i < webhook_event_names.size(); ++i)
        if (webhook_event_names[i] == name) return static_cast<WebhookEventKind>(i);
    // The comparison is exact, so a name in another case or with extra spaces gives no kind.
    return std::nullopt;
}

std::string webhook_time_text(brund::UtcTime time) {
    return brund::format_rfc3339_seconds(time);
}

JsonObjectBuilder& JsonObjectBuilder::text(std::string_view key, std::string_view value) {
    object_[std::string(key)] = std::string(value);
    return *this;
}

// A missing value still writes the key, with null. Callers that want the key left out test the
// optional themselves and call text instead.
JsonObjectBuilder& JsonObjectBuilder::optional_text(std::string_view key,
                                                    const std::optional<std::string>& value) {
    object_[std::string(key)] = value ? Value(*value) : Value();
    return *this;
}

JsonObjectBuilder& JsonObjectBuilder::integer(std::string_view key, std::int64_t value) {
    object_[std::string(key)] = value;
    return *this;
}

JsonObjectBuilder& JsonObjectBuilder::optional_integer(std::string_view key,
                                                       const std::optional<std::int64_t>& value) {
    object_[std::string(key)] = value ? Value(*value) : Value();
    return *this;
}

JsonObjectBuilder& JsonObjectBuilder::boolean(std::string_view key, bool value) {
    object_[std::string(key)] = value;
    return *this;
}

JsonObjectBuilder& JsonObjectBuilder::text_list(std::string_view key,
                                                const std::vector<std::string>& values) {
    // Starting from an explicit array makes an empty list come out as [] rather than null.
    Value list = Value::array();
    for (const auto& v : values) list.push_back(v);
    object_[std::string(key)] = std::move(list);
    return *this;
}

JsonObjectBuilder& JsonObjectBuilder::optional_time(std::string_view key,
                                                    const std::optional<brund::UtcTime>& value) {
    object_[std::string(key)] = value ? Value(webhook_time_text(*value)) : Value();
    return *this;
}

// Takes the value by copy so that it can be moved into the object. An empty optional becomes null.
JsonObjectBuilder& JsonObjectBuilder::nested(std::string_view key, std::optional<Value> value) {
    object_[std::string(key)] = value ? std::move(*value) : Value();
    return *this;
}

// Callable only on an rvalue, hence std::move(b).finish() in the writers: the object is moved out,
// so the builder must not be used afterwards.
Value JsonObjectBuilder::finish() && {
    return std::move(object_);
}

std::expected<Value, std::string> webhook_meeting_value(const WebhookMeetingPayload& m) {
    JsonObjectBuilder b;
    b.integer("id", m.id);
    if (m.uuid) b.text("uuid", *m.uuid);
    b.text("title", m.title);
    // Written even when unknown, as null, while the end, duration, language and uuid are left out
    // when missing. Receivers can thus count on the startedAt key but not on those.
    b.optional_time("startedAt", m.started_at);
    if (m.ended_at) b.optional_time("endedAt", m.ended_at);
    if (m.duration_seconds) b.integer("durationSeconds", *m.duration_seconds);
    if (m.language) b.text("language", *m.language);
    b.text_list("attendees", m.attendees);
    b.text("status", m.status);
    return std::move(b).finish();
}

std::expected<Value, std::string> webhook_task_value(const WebhookTaskPayload& t) {
    JsonObjectBuilder b;
    b.integer("id", t.id);
    b.text("text", t.text);
    if (t.assignee) b.text("assignee", *t.assignee);
    b.boolean("done", t.done);
    b.text("source", t.source);
    if (t.project_id) b.text("projectId", *t.project_id);
    // A task without a meeting has no "meeting" key at all. An error from the meeting writer ends
    // this function too, so no partial task is returned.
    if (t.meeting) b.nested("meeting", BRUND_TRY(webhook_meeting_value(*t.meeting)));
    return std::move(b).finish();
}

std::expected<Value, std::string> webhook_assignment_value(const WebhookMeetingAssignedPayload& a) {
    JsonObjectBuilder b;
    b.nested("meeting", BRUND_TRY(webhook_meeting_value(a.meeting)));
    if (a.engagement_id) b.text("engagementId", *a.engagement_id);
    return std::move(b).finish();
}

std::expected<Value, std::string> webhook_test_value(const WebhookTestPayload& t) {
    JsonObjectBuilder b;
    b.text("message", t.message);
    return std::move(b).finish();
}

std::expected<Value, std::string> webhook_envelope_value(std::string_view event, std::string_view timestamp,
                                                         const WebhookData& data) {
    JsonObjectBuilder b;
    b.text("event", event);
    b.text("timestamp", timestamp);
    // The chain is resolved at compile time for each alternative of WebhookData. An alternative
    // without a branch of its own falls to the last one and is returned unchanged, so it must
    // convert to the expected JSON value; a new payload struct that does not will fail to compile
    // until it gets a branch.
    Value value = BRUND_TRY(std::visit(
        [](const auto& payload) -> std::expected<Value, std::string> {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, WebhookMeetingPayload>)
                return webhook_meeting_value(payload);
            else if constexpr (std::is_same_v<T, WebhookTaskPayload>)
                return webhook_task_value(payload);
            else if constexpr (std::is_same_v<T, WebhookMeetingAssignedPayload>)
                return webhook_assignment_value(payload);
            else if constexpr (std::is_same_v<T, WebhookTestPayload>)
                return webhook_test_value(payload);
            else
                return payload;
        },
        data));
    b.nested("data", std::move(value));
    return std::move(b).finish();
}

// The time is formatted here, so the timestamp becomes part of the returned text. Calling again
// with a different second gives a different body; a caller that signs the body must send this same
// string.
std::expected<std::string, std::string> webhook_body_text(std::string_view event, const WebhookData& data,
                                                          brund::UtcTime time) {
    Value envelope = BRUND_TRY(webhook_envelope_value(event, webhook_time_text(time), data));
    // The signature covers these bytes: one canonical form, whoever reads them.
    return json::canonical_json_text(envelope);
}

void write_organization(json::Writer& w, const Organization& o) {
    // Members go straight to the writer, so they appear in the order of these calls, unlike the
    // objects assembled with the builder above.
    w.begin_object();
    w.field("isArchived", o.is_archived);
    w.field("id", o.id);
    w.field("name", o.name);
    w.field("color", o.color);
    w.end_object();
}

}  // namespace norv

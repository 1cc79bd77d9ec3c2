// Webhook event bodies: the envelope {event, timestamp, data} with its
// payload records, built as sorted generic objects and written compactly
// with every slash escaped. The signature covers exactly these bytes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/time.h"

namespace norv {

// Stored and iterated by index.
enum class WebhookEventKind : std::uint8_t {
    MeetingCompleted,
    MeetingAssigned,
    MeetingDeleted,
    TaskCreated,
    TaskCompleted,
};
inline constexpr std::array<std::string_view, 5> webhook_event_names = {
    "meeting_completed", "meeting_assigned", "meeting_deleted", "task_created", "task_completed"};
std::string_view to_text(WebhookEventKind kind);
std::optional<WebhookEventKind> webhook_event_kind_from_text(std::string_view name);

// A generic object under construction: keys sorted, a repeated key
// replacing the earlier value. Absent values are inserted as null.
class JsonObjectBuilder {
public:
    JsonObjectBuilder& text(std::string_view key, std::string_view value);
    JsonObjectBuilder& optional_text(std::string_view key, const std::optional<std::string>& value);
    JsonObjectBuilder& integer(std::string_view key, std::int64_t value);
    JsonObjectBuilder& optional_integer(std::string_view key, const std::optional<std::int64_t>& value);
    JsonObjectBuilder& boolean(std::string_view key, bool value);
    JsonObjectBuilder& text_list(std::string_view key, const std::vector<std::string>& values);
    JsonObjectBuilder& optional_time(std::string_view key,
                                     const std::optional<brund::UtcTime>& value);  // whole seconds
    JsonObjectBuilder& nested(std::string_view key, std::optional<brund::json::Value> value);
    brund::json::Value finish() &&;

private:
    brund::json::Value object_ = brund::json::Value::object();
};

// "YYYY-MM-DDTHH:MM:SSZ": whole seconds, any fraction truncated.
std::string webhook_time_text(brund::UtcTime time);

struct WebhookMeetingPayload {
    std::int64_t id = 0;
    std::optional<std::string> uuid;
    std::string title;
    brund::UtcTime started_at;
    std::optional<brund::UtcTime> ended_at;
    std::optional<std::int64_t> duration_seconds;
    std::optional<std::string> language;
    std::vector<std::string> attendees;
    std::string status;
};

struct WebhookTaskPayload {
    std::int64_t id = 0;
    std::string text;
    std::optional<std::string> assignee;
    bool done = false;
    std::string source;
    std::optional<std::string> project_id;
    std::optional<WebhookMeetingPayload> meeting;
};

struct WebhookMeetingAssignedPayload {
    WebhookMeetingPayload meeting;
    std::optional<std::string> engagement_id;
};

struct WebhookTestPayload {
    std::string message = "Test webhook delivery from norv";
};

// Absent optional fields leave their key out: the bodies never carry null.
std::expected<brund::json::Value, std::string> webhook_meeting_value(const WebhookMeetingPayload& payload);
std::expected<brund::json::Value, std::string> webhook_task_value(const WebhookTaskPayload& payload);
std::expected<brund::json::Value, std::string> webhook_assignment_value(
    const WebhookMeetingAssignedPayload& payload);
std::expected<brund::json::Value, std::string> webhook_test_value(const WebhookTestPayload& payload);

using WebhookData = std::variant<WebhookMeetingPayload, WebhookTaskPayload, WebhookMeetingAssignedPayload,
                                 WebhookTestPayload, brund::json::Value>;

// {"data":…,"event":…,"timestamp":…}; a ready-made value is deep-copied.
std::expected<brund::json::Value, std::string> webhook_envelope_value(std::string_view event,
                                                                      std::string_view timestamp,
                                                                      const WebhookData& data);

// The body of every delivery of one event: the envelope with the time in
// whole seconds, all keys sorted, compact, slashes escaped.
std::expected<std::string, std::string> webhook_body_text(std::string_view event, const WebhookData& data,
                                                          brund::UtcTime time);

// An organization (client) as command results write it: typed, keys in
// this order, not sorted.
struct Organization {
    bool is_archived = false;
    std::string id;
    std::string name;
    std::optional<std::string> color;
};
void write_organization(brund::json::Writer& writer, const Organization& organization);

}  // namespace norv

// Typed records of a node's propsJSON and the two small JSON files of the
// suite container. Each reader takes one complete JSON text, in object form
// (keys byte for byte, unknown members skipped at any depth, a key given
// twice refused) or array form (fields in the order below), and fails with
// the reason and position of the first fault. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"

namespace brund::graph {

// Nodes of type "meeting"; every key optional.
struct MeetingProps {
    std::optional<std::string> title;
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<std::int64_t> duration_seconds;
    std::optional<std::vector<std::string>> attendees;
    std::optional<std::string> engagement_id;
    friend bool operator==(const MeetingProps&, const MeetingProps&) = default;
};

// Nodes of type "call" (written by quav); every key optional.
struct CallProps {
    std::optional<std::string> title;
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<std::int64_t> duration_seconds;
    std::optional<std::string> room_id;
    std::optional<std::string> engagement_id;
    std::optional<std::vector<std::string>> participants;
    friend bool operator==(const CallProps&, const CallProps&) = default;
};

// Nodes of type "invoice" (written by sorle); amounts in whole cents.
struct InvoiceProps {
    std::optional<std::string> number;
    std::optional<std::string> state;
    std::optional<std::int64_t> net_cents;
    std::optional<std::int64_t> gross_cents;
    std::optional<std::string> currency_code;
    std::optional<std::string> org_id;
    std::optional<std::string> engagement_id;
    std::optional<std::string> issue_date;
    std::optional<std::string> delivery_start;
    std::optional<std::string> delivery_end;
    friend bool operator==(const InvoiceProps&, const InvoiceProps&) = default;
};

// Nodes of type "task" and "decision"; text is required.
struct TaskProps {
    std::string text;
    bool done = false;
    bool archived = false;
    std::optional<std::string> assignee;
    std::optional<std::string> source_quote;
    std::optional<std::string> meeting_urn;
    std::optional<std::int64_t> transcript_offset_ms;
    friend bool operator==(const TaskProps&, const TaskProps&) = default;
};

// runtime/apps/{app}.json; executable is required.
struct AppRegistration {
    std::filesystem::path executable;
    std::string version;
    friend bool operator==(const AppRegistration&, const AppRegistration&) = default;
};

// runtime/quav-contacts.json: one member per contact; of a member given
// twice the later value is kept.
struct FileIn {
    std::map<std::string, json::Value> contacts;
    std::uint32_t version = 0;
    friend bool operator==(const FileIn&, const FileIn&) = default;
};

std::expected<MeetingProps, json::ParseError> meeting_props_from_json(std::string_view text);
std::expected<CallProps, json::ParseError> call_props_from_json(std::string_view text);
std::expected<InvoiceProps, json::ParseError> invoice_props_from_json(std::string_view text);
std::expected<TaskProps, json::ParseError> task_props_from_json(std::string_view text);
std::expected<AppRegistration, json::ParseError> app_registration_from_json(std::string_view text);
std::expected<FileIn, json::ParseError> contacts_file_from_json(std::string_view text);

}  // namespace brund::graph

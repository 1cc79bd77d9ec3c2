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

#include "brund-graph/nodes.h"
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

// The record of a node's propsJSON, or none when it does not read; the
// caller picks the reader by the node's type.
std::optional<MeetingProps> meeting_props_from_node(const GraphNode& node);
std::optional<CallProps> call_props_from_node(const GraphNode& node);
std::optional<InvoiceProps> invoice_props_from_node(const GraphNode& node);
std::optional<TaskProps> task_props_from_node(const GraphNode& node);

// The props text of a task or decision node: compact, keys in byte order,
// slashes escaped, absent fields left out (never null). "{}" should writing
// ever fail.
std::string task_props_to_json(const TaskProps& props);

// ---- keys read one by one ---------------------------------------------------
// Props of other programs' nodes whose records are not fixed: the text is read
// as one plain JSON value (a key given twice keeps its last value), and a key
// is absent when the text is no object or the key's value has another type.

class PropsKeys {
public:
    explicit PropsKeys(std::string_view props_json);
    std::optional<std::string> text(std::string_view key) const;
    // A JSON integer in the signed 64-bit range; a fraction counts as absent.
    std::optional<std::int64_t> integer(std::string_view key) const;

private:
    json::Value value_;
};

// The project id any node may carry.
std::optional<std::string> engagement_id_from_props(std::string_view props_json);

// A timeentry node of wesk; duration_seconds only when duration_minutes is
// absent.
struct TimeEntryKeys {
    std::optional<std::string> start_time;
    std::optional<std::int64_t> duration_minutes;
    std::optional<std::int64_t> duration_seconds;
    friend bool operator==(const TimeEntryKeys&, const TimeEntryKeys&) = default;
};
TimeEntryKeys time_entry_keys(std::string_view props_json);

// An expense node of sorle; date is expenseDate, else paymentDate.
struct ExpenseKeys {
    std::optional<std::string> vendor_name;
    std::optional<std::string> category;
    std::optional<std::int64_t> gross_cents;
    std::optional<std::string> currency_code;
    std::optional<std::string> date;
    friend bool operator==(const ExpenseKeys&, const ExpenseKeys&) = default;
};
ExpenseKeys expense_keys(std::string_view props_json);

// ---- contact presence -------------------------------------------------------

enum class ContactStatus { Available, Dnd, Busy, Away };

// "available", "dnd", "busy", "away".
std::string_view contact_status_text(ContactStatus status);

struct ContactStatusEntry {
    ContactStatus status = ContactStatus::Available;
    std::string observed_at;  // RFC 3339 with offset, as quav wrote it
    friend bool operator==(const ContactStatusEntry&, const ContactStatusEntry&) = default;
};

// One member value of the contacts file: an object with status (a name, or
// an object whose one key is the name and whose value is null) and
// observedAt, or an array of exactly those two. The reason of a refusal.
std::expected<ContactStatusEntry, std::string> contact_status_entry_from_json(const json::Value& value);

// The entries that read, keyed by the contact id in lower case. Members are
// taken in byte order of their keys as written, so of keys that differ only
// in letter case the one sorting last and reading wins.
std::map<std::string, ContactStatusEntry> contact_statuses_collect(
    const std::map<std::string, json::Value>& contacts);

// The statuses of a contacts file's bytes: none unless it reads and its
// version is 1.
std::map<std::string, ContactStatusEntry> contact_statuses_from_file_bytes(std::string_view bytes);

}  // namespace brund::graph

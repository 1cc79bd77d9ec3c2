/*
 * Converts JSON props, app registrations and the contacts file into typed records, and tasks back
 * into JSON. Each record has a table pairing a JSON name with its presence and a read_member
 * instance, and json::read_record applies that table to the text. The from_json functions return
 * the parse error, while the from_node functions reduce it to none. PropsKeys is the looser way:
 * it looks up single keys, so one mistyped key does not lose the others. Contact statuses are
 * decoded one by one from generic values for the same reason.
 */
#include "brund-graph/props.h"

#include <type_traits>

#include "brund-graph/json_text.h"
#include "brund-support/text.h"

namespace brund::graph {

namespace {

using json::ParseError;
using json::Presence;
using json::PullReader;
using json::RecordField;
using json::Value;

// Splits a pointer to member into its record and member types, so a field table needs to name just
// the pointer. &FileIn::contacts, for example, gives FileIn and std::map<std::string, Value>. The
// general template has no body, so anything but a pointer to member fails to compile.
template <class M>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
    using record = R;
    using type = T;
};

// Only a JSON string is accepted; the error for other values says that a path string was expected.
std::expected<std::string, std::string> read_path(const Value& value) {
    if (!value.is_string()) return std::unexpected(json::invalid_type(value, "path string"));
    return value.get<std::string>();
}

// Reads the next value into one member; the member's type is its kind.
template <auto M>
std::expected<void, ParseError> read_member(PullReader& reader,
                                            typename member_of<decltype(M)>::record& record) {
    using T = typename member_of<decltype(M)>::type;
    // Shared ending of most branches: a good result is moved into the member, and an error leaves
    // the member as it was.
    auto store = [&](auto result) -> std::expected<void, ParseError> {
        if (!result) return std::unexpected(std::move(result).error());
        record.*M = std::move(*result);
        return {};
    };
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return store(json::pull_optional(reader, json::read_string));
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
        return store(json::pull_optional(reader, json::read_i64));
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
        // Null is handled here because pull_list is used only for a real list. The token must
        // still be consumed with read_null, or the reader would stay in front of it.
        auto token = reader.peek();
        if (!token) return std::unexpected(std::move(token).error());
        if (*token == json::Token::Null) {
            record.*M = std::nullopt;
            return reader.read_null();
        }
        return store(json::pull_list(reader, json::read_string));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return store(json::pull(reader, json::read_string));
    } else if constexpr (std::is_same_v<T, bool>) {
        return store(json::pull(reader, json::read_bool));
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return store(json::pull(reader, json::read_u32));
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return store(json::pull(reader, read_path));
    } else {
        // Keeps a member of an unsupported type from being read as a map: it stops the build until
        // the type gets a branch of its own.
        static_assert(std::is_same_v<T, std::map<std::string, Value>>);
        auto token = reader.peek();
        if (!token) return std::unexpected(std::move(token).error());
        if (*token != json::Token::Object) {
            // The wrong value is read whole so that the error can name what was found in place of
            // a map.
            auto found = reader.read_value();
            if (!found) return std::unexpected(std::move(found).error());
            return std::unexpected(reader.error_here(json::invalid_type(*found, "a map")));
        }
        // Generic values, the later of a repeated name kept.
        auto value = reader.read_value();
        if (!value) return std::unexpected(std::move(value).error());
        (record.*M).clear();
        // The map was cleared just before, so it ends up with the members of this value alone and
        // nothing from an earlier one.
        for (auto& [name, member] : value->items()) (record.*M).emplace(name, std::move(member));
        return {};
    }
}

constexpr auto optional = Presence::Optional;
constexpr auto required = Presence::Required;

// A new member needs a row here and a higher count in the array type. A count above the number of
// rows would leave an empty entry at the end, and one below it does not compile. The same goes for
// the tables that follow.
constexpr std::array<RecordField<MeetingProps>, 6> meeting_fields{{
    {"title", optional, &read_member<&MeetingProps::title>},
    {"start", optional, &read_member<&MeetingProps::start>},
    {"end", optional, &read_member<&MeetingProps::end>},
    {"durationSeconds", optional, &read_member<&MeetingProps::duration_seconds>},
    {"attendees", optional, &read_member<&MeetingProps::attendees>},
    {"engagementId", optional, &read_member<&MeetingProps::engagement_id>},
}};

constexpr std::array<RecordField<CallProps>, 7> call_fields{{
    {"title", optional, &read_member<&CallProps::title>},
    {"start", optional, &read_member<&CallProps::start>},
    {"end", optional, &read_member<&CallProps::end>},
    {"durationSeconds", optional, &read_member<&CallProps::duration_seconds>},
    {"roomId", optional, &read_member<&CallProps::room_id>},
    {"engagementId", optional, &read_member<&CallProps::engagement_id>},
    {"participants", optional, &read_member<&CallProps::participants>},
}};

constexpr std::array<RecordField<InvoiceProps>, 10> invoice_fields{{
    {"number", optional, &read_member<&InvoiceProps::number>},
    {"state", optional, &read_member<&InvoiceProps::state>},
    {"netCents", optional, &read_member<&InvoiceProps::net_cents>},
    {"grossCents", optional, &read_member<&InvoiceProps::gross_cents>},
    {"currencyCode", optional, &read_member<&InvoiceProps::currency_code>},
    {"orgId", optional, &read_member<&InvoiceProps::org_id>},
    {"engagementId", optional, &read_member<&InvoiceProps::engagement_id>},
    {"issueDate", optional, &read_member<&InvoiceProps::issue_date>},
    {"deliveryStart", optional, &read_member<&InvoiceProps::delivery_start>},
    {"deliveryEnd", optional, &read_member<&InvoiceProps::delivery_end>},
}};

// Only text is required. task_props_to_json writes the same names, so a renamed key has to change
// in both places or stored tasks lose that value.
constexpr std::array<RecordField<TaskProps>, 7> task_fields{{
    {"text", required, &read_member<&TaskProps::text>},
    {"done", optional, &read_member<&TaskProps::done>},
    {"archived", optional, &read_member<&TaskProps::archived>},
    {"assignee", optional, &read_member<&TaskProps::assignee>},
    {"sourceQuote", optional, &read_member<&TaskProps::source_quote>},
    {"meetingURN", optional, &read_member<&TaskProps::meeting_urn>},
    {"transcriptOffsetMs", optional, &read_member<&TaskProps::transcript_offset_ms>},
}};

// A registration without an executable is an error, while one without a version is accepted.
constexpr std::array<RecordField<AppRegistration>, 2> registration_fields{{
    {"executable", required, &read_member<&AppRegistration::executable>},
    {"version", optional, &read_member<&AppRegistration::version>},
}};

// Contacts stay generic values at this stage, so one malformed contact does not fail the file. A
// missing version passes here and leaves the FileIn default for contact_statuses_from_file_bytes
// to check.
constexpr std::array<RecordField<FileIn>, 2> contacts_file_fields{{
    {"contacts", optional, &read_member<&FileIn::contacts>},
    {"version", optional, &read_member<&FileIn::version>},
}};

}  // namespace

std::expected<MeetingProps, ParseError> meeting_props_from_json(std::string_view text) {
    return json::read_record(text, "struct MeetingProps", meeting_fields);
}

std::expected<CallProps, ParseError> call_props_from_json(std::string_view text) {
    return json::read_record(text, "struct CallProps", call_fields);
}

std::expected<InvoiceProps, ParseError> invoice_props_from_json(std::string_view text) {
    return json::read_record(text, "struct InvoiceProps", invoice_fields);
}

std::expected<TaskProps, ParseError> task_props_from_json(std::string_view text) {
    return json::read_record(text, "struct TaskProps", task_fields);
}

std::expected<AppRegistration, ParseError> app_registration_from_json(std::string_view text) {
    return json::read_record(text, "struct AppRegistration", registration_fields);
}

std::expected<FileIn, ParseError> contacts_file_from_json(std::string_view text) {
    return json::read_record(text, "struct FileIn", contacts_file_fields);
}

}  // namespace brund::graph

namespace brund::graph {

namespace {

// Drops the parse error, so invalid JSON, a wrong type and a missing required key all look the
// same to the caller.
template <class R>
std::optional<R> record_or_none(std::expected<R, ParseError> read) {
    if (!read) return std::nullopt;
    return std::move(*read);
}

// Must stay in the order of ContactStatus, because contact_status_text indexes it by enum value.
// Parsing uses the same table, so both directions share one spelling.
constexpr json::NamedValue<ContactStatus> contact_status_names[] = {
    {"available", ContactStatus::Available},
    {"dnd", ContactStatus::Dnd},
    {"busy", ContactStatus::Busy},
    {"away", ContactStatus::Away},
};

}  // namespace

std::optional<MeetingProps> meeting_props_from_node(const GraphNode& node) {
    return record_or_none(meeting_props_from_json(node.props_json));
}

std::optional<CallProps> call_props_from_node(const GraphNode& node) {
    return record_or_none(call_props_from_json(node.props_json));
}

std::optional<InvoiceProps> invoice_props_from_node(const GraphNode& node) {
    return record_or_none(invoice_props_from_json(node.props_json));
}

// Props without a text give none, as text is required; the other three node readers have no
// required key.
std::optional<TaskProps> task_props_from_node(const GraphNode& node) {
    return record_or_none(task_props_from_json(node.props_json));
}

std::string task_props_to_json(const TaskProps& props) {
    // These three keys are written for each task, while an unset optional below leaves its key out
    // instead of writing null.
    Value object{{"text", props.text}, {"done", props.done}, {"archived", props.archived}};
    if (props.assignee) object["assignee"] = *props.assignee;
    if (props.source_quote) object["sourceQuote"] = *props.source_quote;
    if (props.meeting_urn) object["meetingURN"] = *props.meeting_urn;
    if (props.transcript_offset_ms) object["transcriptOffsetMs"] = *props.transcript_offset_ms;
    std::string out;
    // Written on one line with escaped slashes, the same options json_object_set_keys uses.
    json_write_pretty(out, object, {.pretty = false, .escape_slashes = true});
    return out;
}

// Text that does not parse or is not an object leaves value_ at its initial value. No error is
// kept; the lookups check for an object themselves and return none.
PropsKeys::PropsKeys(std::string_view props_json) {
    auto parsed = json::parse(props_json);
    if (parsed && parsed->is_object()) value_ = std::move(*parsed);
}

// A missing key, null and a value of another type all give none. Nothing is converted: the number
// 5 does not become "5".
std::optional<std::string> PropsKeys::text(std::string_view key) const {
    if (!value_.is_object()) return std::nullopt;
    auto member = value_.find(key);
    if (member == value_.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

// Accepts only a value that json::is_i64 approves, so the string "90" gives none rather than 90.
std::optional<std::int64_t> PropsKeys::integer(std::string_view key) const {
    if (!value_.is_object()) return std::nullopt;
    auto member = value_.find(key);
    if (member == value_.end() || !json::is_i64(*member)) return std::nullopt;
    return member->get<std::int64_t>();
}

// Parses the whole text for one key. To look up several, keep one PropsKeys, as time_entry_keys
// does.
std::optional<std::string> engagement_id_from_props(std::string_view props_json) {
    return PropsKeys(props_json).text("engagementId");
}

TimeEntryKeys time_entry_keys(std::string_view props_json) {
    const PropsKeys keys(props_json);
    TimeEntryKeys out{keys.text("startTime"), keys.integer("durationMinutes"), std::nullopt};
    // Minutes win and nothing is converted. Props with durationMinutes 30 and durationSeconds 1800
    // give 30 minutes and no seconds; with durationSeconds 5400 alone, minutes stay unset and
    // seconds are 5400. A caller therefore has to look at both members.
    if (!out.duration_minutes) out.duration_seconds = keys.integer("durationSeconds");
    return out;
}

ExpenseKeys expense_keys(std::string_view props_json) {
    const PropsKeys keys(props_json);
    ExpenseKeys out{keys.text("vendorName"), keys.text("category"), keys.integer("grossCents"),
                    keys.text("currencyCode"), keys.text("expenseDate")};
    // The payment date stands in only when expenseDate is missing or not a string; an empty
    // expenseDate string counts as present and is kept.
    if (!out.date) out.date = keys.text("paymentDate");
    return out;
}

// status must be a declared ContactStatus, as its value is used directly as the index.
std::string_view contact_status_text(ContactStatus status) {
    return contact_status_names[static_cast<std::size_t>(status)].name;
}

// Accepts two shapes: an array holding the status and then the observation time, or an object with
// the keys status and observedAt. The array form goes by position, so its order is fixed.
std::expected<ContactStatusEntry, std::string> contact_status_entry_from_json(const Value& value) {
    ContactStatusEntry entry;
    auto read_status = [](const Value& v) { return json::read_named_enum(v, contact_status_names); };
    if (value.is_array()) {
        // Exactly two elements are required, which also makes the two index accesses below valid.
        if (value.size() != 2) {
            return std::unexpected(
                json::invalid_length(value.size(), "struct ContactStatusEntry with 2 elements"));
        }
        auto status = read_status(value[0]);
        if (!status) return std::unexpected(std::move(status).error());
        auto observed = json::read_string(value[1]);
        if (!observed) return std::unexpected(std::move(observed).error());
        return ContactStatusEntry{*status, std::move(*observed)};
    }
    auto reader = json::ObjectReader::open(value, "struct ContactStatusEntry");
    if (!reader) return std::unexpected(std::move(reader).error());
    reader->required("status", entry.status, read_status)
        .required("observedAt", entry.observed_at, json::read_string);
    // The chained reads above return no error at the point of use; finish reports it, so entry may
    // be used only after finish has succeeded.
    if (auto done = reader->finish(); !done) return std::unexpected(std::move(done).error());
    return entry;
}

// An entry that does not decode is left out without affecting the rest. Keys are lowered, so two
// that differ only in case collapse into one: std::map visits "Ann" before "ann", and if both
// decode, the value of "ann" stays.
std::map<std::string, ContactStatusEntry> contact_statuses_collect(
    const std::map<std::string, Value>& contacts) {
    std::map<std::string, ContactStatusEntry> out;
    for (const auto& [key, value] : contacts) {
        auto entry = contact_status_entry_from_json(value);
        if (entry) out.insert_or_assign(to_lower(key), std::move(*entry));
    }
    return out;
}

std::map<std::string, ContactStatusEntry> contact_statuses_from_file_bytes(std::string_view bytes) {
    auto file = contacts_file_from_json(bytes);
    // Unreadable bytes and any version but 1 give an empty map, which the caller cannot tell from
    // a file without contacts.
    if (!file || file->version != 1) return {};
    return contact_statuses_collect(file->contacts);
}

}  // namespace brund::graph

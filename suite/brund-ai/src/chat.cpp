/*
 * Turns a ChatRequest into JSON and back, and builds message arrays and a JSON schema as
 * json::Value trees. Writing goes straight into a json::Writer. Reading is driven by tables of
 * RecordField entries: pull_record is given such a table, and the function listed for a key fills
 * one member of the record. A ParseError travels up through BRUND_TRY, so a failed read yields the
 * error and not a half-filled request. The two directions must agree on keys and role texts, which
 * stand separately in the writer and in the tables.
 */
#include "brund-ai/chat.h"

#include <array>

#include "brund-support/try.h"

namespace brund::ai {

using json::ParseError;
using json::Presence;
using json::pull_record;
using json::PullReader;
using json::RecordField;
using json::Token;

namespace {

// These texts must stay the same as role_names, or a request written here could not be read back.
// A value other than Assistant comes out as "user".
constexpr std::string_view role_text(ChatRole role) {
    return role == ChatRole::Assistant ? "assistant" : "user";
}

// The order matters: read_role takes index 0 as User and the other index as Assistant.
constexpr std::array<std::string_view, 2> role_names = {"user", "assistant"};

std::expected<ChatRole, std::string> read_role(const json::Value& value) {
    const std::size_t index = BRUND_TRY(json::read_named_index(value, role_names));
    return index == 0 ? ChatRole::User : ChatRole::Assistant;
}

std::expected<void, ParseError> read_turn_role(PullReader& r, ChatTurn& turn) {
    turn.role = BRUND_TRY(json::pull(r, read_role));
    return {};
}
std::expected<void, ParseError> read_turn_content(PullReader& r, ChatTurn& turn) {
    turn.content = BRUND_TRY(json::pull(r, json::read_string));
    return {};
}
std::expected<void, ParseError> read_turn_cached(PullReader& r, ChatTurn& turn) {
    turn.cached = BRUND_TRY(json::pull(r, json::read_bool));
    return {};
}

// "cached" may be missing from a turn that is read, although write_chat_request puts it into each
// turn it writes.
constexpr std::array<RecordField<ChatTurn>, 3> turn_fields{{
    {"role", Presence::Required, &read_turn_role},
    {"content", Presence::Required, &read_turn_content},
    {"cached", Presence::Optional, &read_turn_cached},
}};

std::expected<void, ParseError> read_request_system(PullReader& r, ChatRequest& request) {
    request.system = BRUND_TRY(json::pull(r, json::read_string));
    return {};
}
std::expected<void, ParseError> read_request_turns(PullReader& r, ChatRequest& request) {
    const Token token = BRUND_TRY(r.peek());
    // Looks at the next token first, so that a value of another type is read and named in the
    // error instead of failing inside begin_array.
    if (token != Token::Array) {
        const json::Value found = BRUND_TRY(r.read_value());
        return std::unexpected(r.error_here(json::invalid_type(found, "a sequence")));
    }
    BRUND_TRY(r.begin_array());
    // Starts from an empty list, so that reading into a request that already has turns replaces
    // them.
    request.turns.clear();
    // An empty array ends the loop at once and is accepted: the key is required, but turns are
    // not.
    while (BRUND_TRY(r.next_element()))
        request.turns.push_back(BRUND_TRY(pull_record(r, "struct ChatTurn", turn_fields)));
    return {};
}
std::expected<void, ParseError> read_request_max_tokens(PullReader& r, ChatRequest& request) {
    request.max_tokens = BRUND_TRY(json::pull(r, json::read_u32));
    return {};
}

constexpr std::array<RecordField<ChatRequest>, 3> request_fields{{
    {"system", Presence::Required, &read_request_system},
    {"turns", Presence::Required, &read_request_turns},
    {"max_tokens", Presence::Required, &read_request_max_tokens},
}};

// Both message lists are built from this one shape, a role and a content.
json::Value message(std::string_view role, std::string_view content) {
    json::Value object = json::Value::object();
    object["role"] = role;
    object["content"] = content;
    return object;
}

// The start of a schema node, to which the caller adds keys such as "enum", "items" or
// "properties".
json::Value typed(std::string_view type) {
    json::Value object = json::Value::object();
    object["type"] = type;
    return object;
}

}  // namespace

void write_chat_request(json::Writer& w, const ChatRequest& request) {
    w.begin_object();
    w.field("system", request.system);
    w.key("turns").begin_array();
    for (const auto& turn : request.turns) {
        w.begin_object();
        // Goes through role_text and not the enum's number, because read_role expects a name.
        w.field("role", role_text(turn.role));
        w.field("content", turn.content);
        w.field("cached", turn.cached);
        w.end_object();
    }
    w.end_array();
    w.field("max_tokens", static_cast<std::uint64_t>(request.max_tokens));
    w.end_object();
}

// Writes the request as a member of a larger object, so the caller must have an object open in the
// writer.
void write_chat_request_field(json::Writer& w, std::string_view key, const ChatRequest& request) {
    w.key(key);
    write_chat_request(w, request);
}

std::string write_chat_request(const ChatRequest& request) {
    std::string out;
    json::Writer w(out);
    write_chat_request(w, request);
    return out;
}

// Reads one request from where the reader stands and leaves what follows to the caller, so it also
// serves for a request nested in other JSON.
std::expected<ChatRequest, ParseError> pull_chat_request(PullReader& reader) {
    return pull_record(reader, "struct ChatRequest", request_fields);
}

std::expected<ChatRequest, ParseError> read_chat_request(std::string_view text) {
    PullReader reader(text);
    ChatRequest request = BRUND_TRY(pull_chat_request(reader));
    // The record ends at its closing brace; finish() is what deals with the rest of the text, and
    // its error fails the whole read.
    BRUND_TRY(reader.finish());
    return request;
}

// The system text becomes the first message, ahead of the turns. System "S" with one user turn
// "Hi" gives two messages: role "system" with "S", then role "user" with "Hi". The cached flags
// and max_tokens are not carried over.
json::Value chat_request_messages_json(const ChatRequest& request) {
    json::Value messages = json::Value::array();
    messages.push_back(message("system", request.system));
    for (const auto& turn : request.turns) messages.push_back(message(role_text(turn.role), turn.content));
    return messages;
}

// Like chat_request_messages_json, but the roles are plain strings, put in as given without a
// check against role_names.
json::Value chat_messages_json(std::string_view system,
                               const std::vector<std::pair<std::string, std::string>>& pairs) {
    json::Value messages = json::Value::array();
    messages.push_back(message("system", system));
    for (const auto& [role, content] : pairs) messages.push_back(message(role, content));
    return messages;
}

json::Value summary_json_schema() {
    json::Value nullable_string = json::Value::object();
    nullable_string["type"] = json::Value::array({"string", "null"});
    json::Value kind = typed("string");
    kind["enum"] = json::Value::array({"task", "decision"});

    json::Value item = typed("object");
    item["properties"] = json::Value::object();
    item["properties"]["kind"] = kind;
    item["properties"]["text"] = typed("string");
    item["properties"]["assignee"] = nullable_string;
    item["properties"]["source_quote"] = nullable_string;
    // "assignee" and "source_quote" are left out here, so an item may omit them or give null;
    // "kind" and "text" must be there.
    item["required"] = json::Value::array({"kind", "text"});

    json::Value items = typed("array");
    items["items"] = item;

    json::Value schema = typed("object");
    schema["properties"] = json::Value::object();
    schema["properties"]["summary_markdown"] = typed("string");
    schema["properties"]["action_items"] = items;
    schema["required"] = json::Value::array({"summary_markdown", "action_items"});
    return schema;
}

}  // namespace brund::ai

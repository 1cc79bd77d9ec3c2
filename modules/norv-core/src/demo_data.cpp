/*
 * Decodes a JSON document of demo meetings into typed structs, or yields one error text.
 * decode_demo_document parses the bytes and hands each field to a reader function; list readers
 * call an element reader per entry, down to pairs and plain strings. Meetings and actions may come
 * as objects or as arrays of values, and as_object brings both to the object form first. Readers
 * return std::expected and BRUND_TRY passes a failure up, so a caller gets a whole document or a
 * message, not a half-filled one.
 */
#include "norv-core/demo_data.h"

#include "brund-json/json.h"
#include "brund-support/try.h"

namespace norv {

namespace json = brund::json;
using json::Value;

namespace {

std::expected<std::array<std::int32_t, 5>, std::string> read_start(const Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "an array of length 5"));
    if (v.size() != 5) return std::unexpected(json::invalid_length(v.size(), "an array of length 5"));
    std::array<std::int32_t, 5> out{};
    // The length check above keeps v[i] in range here.
    for (std::size_t i = 0; i < 5; ++i) out[i] = BRUND_TRY(json::read_i32(v[i]));
    return out;
}

std::expected<std::pair<std::string, std::string>, std::string> read_pair(const Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
    if (v.size() != 2) return std::unexpected(json::invalid_length(v.size(), "a tuple of size 2"));
    // Braces evaluate left to right, so a bad first element is reported before a bad second one.
    return std::pair{BRUND_TRY(json::read_string(v[0])), BRUND_TRY(json::read_string(v[1]))};
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_pairs(const Value& v) {
    return json::read_list(v, read_pair);
}

// A record given as an array of its values: rebuilt as the object form so
// that one set of rules reads both.
std::expected<Value, std::string> as_object(const Value& v, std::initializer_list<const char*> keys,
                                            std::size_t required, std::string_view expected) {
    // Anything but an array passes through unchanged; a wrong type such as a number is left to
    // ObjectReader::open to judge.
    if (!v.is_array()) return v;
    if (v.size() < required) return std::unexpected(json::invalid_length(v.size(), expected));
    if (v.size() > keys.size()) return std::unexpected(json::invalid_length(v.size(), expected));
    Value object = Value::object();
    std::size_t i = 0;
    // Pairs values with keys by position. Two values for the keys kind, text, assignee set the
    // first two, and the loop stops at i == 2, leaving assignee absent instead of null.
    for (const char* key : keys) {
        if (i == v.size()) break;
        object[key] = v[i++];
    }
    return object;
}

std::expected<DemoAction, std::string> read_action(const Value& raw) {
    // With 2 of 3 required, arrays of length 2 and 3 pass, so only the assignee can be left off.
    Value v = BRUND_TRY(as_object(raw, {"kind", "text", "assignee"}, 2, "struct DemoAction with 3 elements"));
    auto reader = BRUND_TRY(json::ObjectReader::open(v, "struct DemoAction"));
    DemoAction a;
    reader.required("kind", a.kind, json::read_string)
        .required("text", a.text, json::read_string)
        .optional("assignee", a.assignee, json::read_string);
    BRUND_TRY(reader.finish());
    return a;
}

std::expected<DemoMeeting, std::string> read_meeting(const Value& raw) {
    // The key order is the meaning of the array form: moving a key here would reassign the values
    // of such arrays. Ten keys with ten required admit exactly ten values.
    Value v = BRUND_TRY(as_object(raw,
                                  {"uuid", "title", "template", "start", "minutes", "attendees", "speakers",
                                   "lines", "summary", "actions"},
                                  10, "struct DemoMeeting with 10 elements"));
    auto reader = BRUND_TRY(json::ObjectReader::open(v, "struct DemoMeeting"));
    DemoMeeting m;
    reader.required("uuid", m.uuid, json::read_string)
        .required("title", m.title, json::read_string)
        .required("template", m.template_id, json::read_string)
        .required("start", m.start, read_start)
        .required("minutes", m.minutes, json::read_i64)
        .required("attendees", m.attendees, json::read_string_list)
        .required("speakers", m.speakers, read_pairs)
        .required("lines", m.lines, read_pairs)
        .required("summary", m.summary, json::read_string)
        .required("actions", m.actions, [](const Value& a) { return json::read_list(a, read_action); });
    BRUND_TRY(reader.finish());
    return m;
}

std::expected<std::vector<DemoMeeting>, std::string> read_meetings(const Value& v) {
    return json::read_list(v, read_meeting);
}

}  // namespace

std::expected<DemoDocument, std::string> decode_demo_document(std::string_view bytes) {
    // A repeated key fails the parse, so no value can silently replace another.
    auto parsed = json::parse(bytes, {.max_depth = 127, .duplicates = json::Duplicates::Refuse});
    if (!parsed) return std::unexpected(parsed.error().message());
    auto reader = BRUND_TRY(json::ObjectReader::open(*parsed, "struct DemoDocument"));
    DemoDocument doc;
    reader.required("people", doc.people, json::read_string_list)
        .required("en", doc.en, read_meetings)
        .required("de", doc.de, read_meetings);
    BRUND_TRY(reader.finish());
    return doc;
}

}  // namespace norv

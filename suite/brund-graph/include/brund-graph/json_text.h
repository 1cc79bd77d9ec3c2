// The one fixed form in which the suite's programs write JSON text that others
// read (node props, payloads, declarations, registrations, AI-client
// configuration), a lenient reader of object texts and an editor of object
// members. None of these fails. Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "brund-json/json.h"

namespace brund::graph {

// Callers use two combinations: pretty alone, and escape_slashes alone (the
// compact form).
struct JsonWriteOptions {
    bool pretty = false;
    bool escape_slashes = false;
};

// Appends the text of `value`: object members in ascending byte order of
// their keys; pretty form two blanks per level, ": " after a key, "[]" and
// "{}" when empty; compact form without blanks. `depth` is the level the
// value stands at (0 at the top), for indenting in pretty form. No line end
// after the value.
void json_write_pretty(std::string& out, const json::Value& value, JsonWriteOptions options,
                       unsigned depth = 0);

// The object when `text` is exactly one JSON object (white space may
// surround it); an empty object for anything else.
json::Value parse_json_object_or_empty(std::string_view text);

// A key and the value it gets; none removes the key.
using JsonKeyChange = std::pair<std::string_view, std::optional<json::Value>>;

// The object of `text` (as parse_json_object_or_empty reads it) with each
// change applied in order, written in compact form.
std::string json_object_set_keys(std::string_view text, std::span<const JsonKeyChange> changes);

}  // namespace brund::graph

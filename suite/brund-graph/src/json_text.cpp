#include "brund-graph/json_text.h"

namespace brund::graph {

void json_write_pretty(std::string& out, const json::Value& value, JsonWriteOptions options, unsigned depth) {
    const auto style = options.pretty ? json::Style::Indented : json::Style::Compact;
    const auto slashes = options.escape_slashes ? json::Slashes::Escaped : json::Slashes::Plain;
    std::string text = json::dump(value, style, slashes);
    if (!options.pretty || depth == 0) {
        out += text;
        return;
    }
    // Strings never hold a raw line end (it is escaped), so every line end
    // of the text starts a new line of the layout and takes the outer indent.
    const std::string indent(2 * static_cast<std::size_t>(depth), ' ');
    out.reserve(out.size() + text.size());
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
}

json::Value parse_json_object_or_empty(std::string_view text) {
    auto parsed = json::parse(text);
    if (parsed && parsed->is_object()) return std::move(*parsed);
    return json::Value::object();
}

std::string json_object_set_keys(std::string_view text, std::span<const JsonKeyChange> changes) {
    json::Value object = parse_json_object_or_empty(text);
    for (const auto& [key, value] : changes) {
        object.erase(std::string(key));
        if (value) object[std::string(key)] = *value;
    }
    std::string out;
    json_write_pretty(out, object, {.pretty = false, .escape_slashes = true});
    return out;
}

}  // namespace brund::graph

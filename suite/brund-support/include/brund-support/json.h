// The one JSON layer of the suite: a strict reader into a value tree, the
// texts typed-record readers fail with, and a streaming writer for typed
// records and generic values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brund::json {

// A parsed value. Objects keep their members in ascending byte order of the
// names; a name repeated in the text keeps its last value unless the reader
// was asked to refuse repeats.
using Value = nlohmann::json;

enum class Duplicates { keep_last, refuse };

struct ParseOptions {
    // Arrays and objects may nest this deep, the top-level value counting as
    // the first level.
    int max_depth = 127;
    Duplicates duplicates = Duplicates::keep_last;
};

struct ParseError {
    std::string reason;  // e.g. "trailing comma"
    std::size_t line = 0;    // from 1
    std::size_t column = 0;  // byte within the line, from 1 (0 before the first byte)

    // "{reason} at line {line} column {column}"
    std::string message() const;
};

// Strict JSON: white space between tokens is space, tab, line feed and
// carriage return only; no trailing commas, no comments; only white space
// after the value. Integers without fraction or exponent that fit 64 bits
// stay integers; every other number becomes a double. Strings must be UTF-8.
std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options = {});

// ---- texts of typed-record readers -----------------------------------------

// The JSON kind with an article, as in "settings are JSON but not an object
// (found an array)": "null", "a boolean", "a number", "a string", "an array",
// "an object".
std::string_view kind_with_article(const Value& value);

// How a found value is named in "invalid type" messages: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string unexpected(const Value& value);

std::string invalid_type(const Value& found, std::string_view expected);   // "invalid type: {}, expected {}"
std::string invalid_value(std::string_view found, std::string_view expected);  // "invalid value: {}, expected {}"
std::string invalid_length(std::size_t length, std::string_view expected);  // "invalid length {}, expected {}"
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
std::string missing_field(std::string_view field);    // "missing field `x`"
std::string duplicate_field(std::string_view field);  // "duplicate field `x`"

// Field readers. Each fails with the serde-style text of its type.
std::expected<std::string, std::string> read_string(const Value& value);
std::expected<std::optional<std::string>, std::string> read_optional_string(const Value& value);
std::expected<bool, std::string> read_bool(const Value& value);
std::expected<std::int64_t, std::string> read_i64(const Value& value);
std::expected<std::uint64_t, std::string> read_u64(const Value& value);
std::expected<std::int32_t, std::string> read_i32(const Value& value);
std::expected<std::uint32_t, std::string> read_u32(const Value& value);
std::expected<double, std::string> read_f64(const Value& value);
std::expected<float, std::string> read_f32(const Value& value);
std::expected<std::vector<std::string>, std::string> read_string_list(const Value& value);

// True for a JSON integer that a signed 64-bit value holds.
bool is_i64(const Value& value);

// ---- writing ----------------------------------------------------------------

enum class Style { compact, indented };

// Shortest text that reads back to the same value at the value's own width;
// whole values keep ".0"; exponent forms as "1e21" / "1.5e-7". Non-finite
// values have no JSON text: callers write null (Writer does).
std::string format_double(double value);
std::string format_float(float value);

// Appends the quoted, escaped string: only '"', '\\' and characters below
// U+0020 are escaped; everything else is written as UTF-8.
void append_quoted(std::string& out, std::string_view text);

// Streams JSON into a byte buffer. Callers emit keys in their record's order.
// Indented form: two spaces per level, ": " after a key, "[]"/"{}" when empty,
// no line feed after the last brace.
class Writer {
public:
    explicit Writer(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);

    Writer& null();
    Writer& value(bool v);
    Writer& value(std::int64_t v);
    Writer& value(std::uint64_t v);
    Writer& value(int v) { return value(static_cast<std::int64_t>(v)); }
    Writer& value(unsigned v) { return value(static_cast<std::uint64_t>(v)); }
    Writer& value(long long v) { return value(static_cast<std::int64_t>(v)); }
    Writer& value(unsigned long long v) { return value(static_cast<std::uint64_t>(v)); }
    Writer& value(double v);
    Writer& value(float v);
    Writer& value(std::string_view v);
    Writer& value(const char* v) { return value(std::string_view(v)); }
    Writer& value(const std::string& v) { return value(std::string_view(v)); }
    template <class T>
    Writer& value(const std::optional<T>& v) {
        return v ? value(*v) : null();
    }
    // A generic value: objects with their keys in ascending byte order.
    Writer& value(const Value& v);

    // key(name).value(v) in one call.
    template <class T>
    Writer& field(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    // Splices text that is already JSON as the next value.
    Writer& raw(std::string_view json_text);

private:
    void before_value();
    void newline_indent();

    struct Level {
        bool is_object;
        bool empty = true;
    };
    std::string& out_;
    Style style_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// Writes a generic value whole.
std::string dump(const Value& value, Style style = Style::compact);

}  // namespace brund::json

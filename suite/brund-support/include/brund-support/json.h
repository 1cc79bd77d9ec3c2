// The one JSON layer of the suite: a strict reader into a value tree, the
// texts typed-record readers fail with, and a streaming writer for typed
// records and generic values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// Reads a typed record from an object, member by member in the record's key
// order. The first wrong member value is the reported failure; failing that,
// the first required key (in the order the calls name them) that is absent.
// Members the calls do not name are skipped unchecked.
//
//   auto reader = NORV_TRY(ObjectReader::open(value, "struct QaTurn"));
//   reader.required("question", turn.question, read_string);
//   return reader.finish();
class ObjectReader {
public:
    // Fails with the invalid-type text naming `expected` unless `value` is an
    // object. The reader refers to `value`, which must outlive it.
    static std::expected<ObjectReader, std::string> open(const Value& value, std::string_view expected);

    // A key that must be present; null is read like any other value.
    template <class T, class Read>
    ObjectReader& required(std::string_view key, T& out, Read&& read) {
        if (error_) return *this;
        if (const Value* member = find(key)) {
            store(out, read(*member));
        } else if (!missing_) {
            missing_ = std::string(key);
        }
        return *this;
    }

    // A key whose absence and null both mean none.
    template <class T, class Read>
    ObjectReader& optional(std::string_view key, std::optional<T>& out, Read&& read) {
        if (error_) return *this;
        const Value* member = find(key);
        if (!member || member->is_null()) {
            out.reset();
            return *this;
        }
        T value{};
        store(value, read(*member));
        if (!error_) out = std::move(value);
        return *this;
    }

    // A key whose absence keeps the value `out` holds; null is read like any
    // other value (and so usually refused).
    template <class T, class Read>
    ObjectReader& defaulted(std::string_view key, T& out, Read&& read) {
        if (error_) return *this;
        if (const Value* member = find(key)) store(out, read(*member));
        return *this;
    }

    std::expected<void, std::string> finish() const;

private:
    explicit ObjectReader(const Value& object) : object_(&object) {}
    const Value* find(std::string_view key) const;

    template <class T, class R>
    void store(T& out, R&& result) {
        if (result) {
            out = std::move(*result);
        } else {
            error_ = std::move(result).error();
        }
    }

    const Value* object_;
    std::optional<std::string> error_;
    std::optional<std::string> missing_;
};

// Reads a list: the value must be an array; the first element that `read`
// refuses fails the whole list with its text.
template <class Read>
auto read_list(const Value& value, Read&& read)
    -> std::expected<std::vector<typename std::invoke_result_t<Read, const Value&>::value_type>, std::string> {
    using T = typename std::invoke_result_t<Read, const Value&>::value_type;
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto item = read(element);
        if (!item) return std::unexpected(std::move(item).error());
        out.push_back(std::move(*item));
    }
    return out;
}

// Enumerations named by text: a string that is one of `names`, or an object
// whose single member has such a name and the value null. Returns the
// position of the name in `names`. Failures: "unknown variant …" listing
// `names` in order; an object without exactly one member is an invalid
// value (expected "map with a single key"); a member value other than null
// an invalid type (expected "unit"); any other kind an invalid type
// (expected "string or map").
std::expected<std::size_t, std::string> read_named_index(const Value& value, std::span<const std::string_view> names);

// The same for a table of names and the values they stand for (several
// names may stand for one value).
template <class E>
struct NamedValue {
    std::string_view name;
    E value;
};

template <class E, std::size_t N>
std::expected<E, std::string> read_named_enum(const Value& value, const NamedValue<E> (&table)[N]) {
    std::string_view names[N];
    for (std::size_t i = 0; i < N; ++i) names[i] = table[i].name;
    auto index = read_named_index(value, names);
    if (!index) return std::unexpected(std::move(index).error());
    return table[*index].value;
}

template <class E, std::size_t N>
std::expected<E, std::string> read_named_enum(const Value& value, const std::array<NamedValue<E>, N>& table) {
    std::string_view names[N];
    for (std::size_t i = 0; i < N; ++i) names[i] = table[i].name;
    auto index = read_named_index(value, names);
    if (!index) return std::unexpected(std::move(index).error());
    return table[*index].value;
}

// ---- writing ----------------------------------------------------------------

enum class Style { compact, indented };

// Whether "/" is written as "\/". Only webhook bodies escape it.
enum class Slashes { plain, escaped };

// Shortest text that reads back to the same value at the value's own width;
// whole values keep ".0"; exponent forms as "1e21" / "1.5e-7". Non-finite
// values have no JSON text: callers write null (Writer does).
std::string format_double(double value);
std::string format_float(float value);

// Appends the quoted, escaped string: only '"', '\\' and characters below
// U+0020 are escaped (and '/' when asked); everything else is written as
// UTF-8.
void append_quoted(std::string& out, std::string_view text, Slashes slashes = Slashes::plain);

// Appends the number's text without allocating.
void append_double(std::string& out, double value);
void append_float(std::string& out, float value);

// Streams JSON into a byte buffer. Callers emit keys in their record's order.
// Indented form: two spaces per level, ": " after a key, "[]"/"{}" when empty,
// no line feed after the last brace.
class Writer {
public:
    explicit Writer(std::string& out, Style style = Style::compact, Slashes slashes = Slashes::plain)
        : out_(out), style_(style), slashes_(slashes) {}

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
    Slashes slashes_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// Writes a generic value whole, its objects' keys in ascending byte order at
// every depth.
std::string dump(const Value& value, Style style = Style::compact, Slashes slashes = Slashes::plain);

}  // namespace brund::json

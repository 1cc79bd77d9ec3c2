// The one JSON layer of the suite: a strict reader into a value tree, the
// texts typed-record readers fail with, and a streaming writer for typed
// records and generic values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "brund-json/forward.h"
#include "brund-json/parse_error.h"

namespace brund::json {

enum class Duplicates { KeepLast, Refuse };

struct ParseOptions {
    // Arrays and objects may nest this deep, the top-level value counting as
    // the first level.
    int max_depth = 127;
    Duplicates duplicates = Duplicates::KeepLast;
    // For files that are read and written back: a number other than an
    // integer the tree holds exactly is kept as its own text (a binary value
    // holding the bytes) rather than a double, and the writer puts that text
    // back unchanged. Only parse() and read_value() look at it.
    bool keep_number_text = false;
    // skip_value() counts the levels it steps over against max_depth too;
    // otherwise a skipped value may nest to any depth.
    bool limit_skipped_depth = false;
};

// Strict JSON: white space between tokens is space, tab, line feed and
// carriage return only; no trailing commas, no comments; only white space
// after the value. Integers without fraction or exponent that fit 64 bits
// stay integers; every other number becomes a double. Strings must be UTF-8.
std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options = {});

// ---- reading value by value ---------------------------------------------------

// The kind of the next value, told by its first byte.
enum class Token { Null, Boolean, Number, String, Array, Object };

// Reads one JSON text value by value, without building a tree, by the rules
// and with the reasons of parse(). Containers are walked with begin_array /
// next_element and begin_object / next_member; a value may also be read
// whole (read_value) or skipped (skip_value). After the first failure the
// reader must not be used further.
//
//   PullReader reader(text);
//   BRUND_TRY(reader.begin_object());
//   std::string name;
//   while (BRUND_TRY(reader.next_member(name))) BRUND_TRY(reader.skip_value());
//   BRUND_TRY(reader.finish());
class PullReader {
public:
    explicit PullReader(std::string_view text, ParseOptions options = {}) : text_(text), options_(options) {}

    // The kind of the next value, after white space; the end of the text and
    // a byte that starts no value fail.
    std::expected<Token, ParseError> peek();

    std::expected<void, ParseError> read_null();
    std::expected<bool, ParseError> read_bool();
    // An integer stays an integer (unsigned above the signed range); every
    // other number is a double.
    std::expected<Value, ParseError> read_number();
    // The unescaped text, valid until the next call.
    std::expected<std::string_view, ParseError> read_string();
    // The next value whole; its containers count from the current level.
    std::expected<Value, ParseError> read_value();
    // Reads and drops the next value; its containers may nest at any depth.
    std::expected<void, ParseError> skip_value();

    // Opening a container beyond options.max_depth fails.
    std::expected<void, ParseError> begin_array();
    // True when an element follows (the reader then stands before it);
    // false once the array is closed.
    std::expected<bool, ParseError> next_element();
    std::expected<void, ParseError> begin_object();
    // True with the member's name when a member follows (the reader then
    // stands before its value); false once the object is closed.
    std::expected<bool, ParseError> next_member(std::string& name);

    // Only white space may follow the value.
    std::expected<void, ParseError> finish();

    // A failure the caller finds in what it read, placed after it.
    ParseError error_here(std::string reason) const;
    // A failure placed at the end of the last member name.
    ParseError error_at_name(std::string reason) const;

private:
    struct Level {
        bool is_array;
        bool first = true;
    };
    std::expected<void, ParseError> read_word(std::string_view word);
    std::expected<void, ParseError> read_string_into(std::string& out);
    std::expected<void, ParseError> read_hex4(std::uint32_t& out);
    std::expected<void, ParseError> open(bool is_array, bool limited);
    std::expected<bool, ParseError> next_in_level();
    std::expected<void, ParseError> read_value_into(Value& out);
    std::expected<void, ParseError> skip_scalar(Token token);
    std::size_t utf8_length() const;
    void skip_white_space();
    bool at_end() const { return pos_ >= text_.size(); }
    unsigned char byte() const { return static_cast<unsigned char>(text_[pos_]); }
    ParseError error_after(std::string reason, std::size_t consumed) const;
    ParseError error_at_byte(std::string reason) const;

    std::string_view text_;
    ParseOptions options_;
    std::size_t pos_ = 0;
    std::size_t name_end_ = 0;
    std::vector<Level> levels_;
    std::string scratch_;
};

// ---- texts of typed-record readers -----------------------------------------

// The JSON kind with an article, as in "settings are JSON but not an object
// (found an array)": "null", "a boolean", "a number", "a string", "an array",
// "an object".
std::string_view kind_with_article(const Value& value);

// How a found value is named in "invalid type" messages: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string unexpected(const Value& value);

std::string invalid_type(const Value& found, std::string_view expected);  // "invalid type: {}, expected {}"
std::string invalid_value(std::string_view found,
                          std::string_view expected);  // "invalid value: {}, expected {}"
std::string invalid_length(std::size_t length,
                           std::string_view expected);  // "invalid length {}, expected {}"
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
std::string missing_field(std::string_view field);    // "missing field `x`"
std::string duplicate_field(std::string_view field);  // "duplicate field `x`"

// Field readers. Each fails with the serde-style text of its type.
std::expected<std::string, std::string> read_string(const Value& value);
std::expected<std::optional<std::string>, std::string> read_optional_string(const Value& value);
std::expected<bool, std::string> read_bool(const Value& value);
std::expected<std::int64_t, std::string> read_i64(const Value& value);
std::expected<std::uint64_t, std::string> read_u64(const Value& value);
// An unsigned size: read_u64 under the name "usize".
std::expected<std::uint64_t, std::string> read_usize(const Value& value);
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
//   auto reader = BRUND_TRY(ObjectReader::open(value, "struct QaTurn"));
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
    -> std::expected<std::vector<typename std::invoke_result_t<Read, const Value&>::value_type>,
                     std::string> {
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
std::expected<std::size_t, std::string> read_named_index(const Value& value,
                                                         std::span<const std::string_view> names);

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

// ---- typed records read value by value ----------------------------------------

// The next value read with a scalar field reader (read_string, read_bool,
// read_i64, read_u32, ...), its refusal placed after the value. An array or
// an object is refused with the reader's own text without being read.
template <class Read>
auto pull(PullReader& reader, Read&& read)
    -> std::expected<typename std::invoke_result_t<Read, const Value&>::value_type, ParseError> {
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token == Token::Array || *token == Token::Object) {
        auto refused = read(*token == Token::Array ? Value::array() : Value::object());
        if (!refused) return std::unexpected(reader.error_here(std::move(refused).error()));
    }
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value).error());
    auto result = read(*value);
    if (!result) return std::unexpected(reader.error_here(std::move(result).error()));
    return std::move(*result);
}

// null as none, any other value as pull() reads it.
template <class Read, class T = typename std::invoke_result_t<Read, const Value&>::value_type>
auto pull_optional(PullReader& reader, Read&& read) -> std::expected<std::optional<T>, ParseError> {
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token == Token::Null) {
        if (auto r = reader.read_null(); !r) return std::unexpected(std::move(r).error());
        return std::nullopt;
    }
    auto value = pull(reader, read);
    if (!value) return std::unexpected(std::move(value).error());
    return std::move(*value);
}

// An array whose elements pull() reads in order; anything else is an
// invalid type (expected "a sequence").
template <class Read>
auto pull_list(PullReader& reader, Read&& read)
    -> std::expected<std::vector<typename std::invoke_result_t<Read, const Value&>::value_type>, ParseError> {
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token != Token::Array) {
        std::expected<Value, ParseError> found = Value::object();
        if (*token != Token::Object) found = reader.read_value();
        if (!found) return std::unexpected(std::move(found).error());
        return std::unexpected(reader.error_here(invalid_type(*found, "a sequence")));
    }
    if (auto r = reader.begin_array(); !r) return std::unexpected(std::move(r).error());
    std::vector<typename std::invoke_result_t<Read, const Value&>::value_type> out;
    for (;;) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) return out;
        auto item = pull(reader, read);
        if (!item) return std::unexpected(std::move(item).error());
        out.push_back(std::move(*item));
    }
}

enum class Presence { Optional, Required };

// One field of a record R: its key, whether the text must hold it, and how
// the next value is read into the record.
template <class R>
struct RecordField {
    std::string_view key;
    Presence presence;
    std::expected<void, ParseError> (*read)(PullReader&, R&);
};

// Reads the record the reader stands before, in one pass and without a value
// tree, leaving the reader after it.
// Object form: keys compared byte for byte; a key given twice is a duplicate
// field even when the first value was null; member names that are no key are
// read and dropped at any depth; a required key that is absent is a missing
// field. Array form: the fields in table order; fewer elements leave the
// rest absent unless one of them is required (invalid length, expected
// "{name} with {N} elements"), more are trailing characters. Any other
// value is an invalid type (expected `name`, e.g. "struct TaskProps").
// Fields absent from the text keep what `record` holds.
template <class R, std::size_t N>
std::expected<R, ParseError> pull_record(PullReader& reader, std::string_view name,
                                         const std::array<RecordField<R>, N>& fields, R record = {}) {
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token == Token::Object) {
        if (auto r = reader.begin_object(); !r) return std::unexpected(std::move(r).error());
        std::array<bool, N> seen{};
        std::string key;
        for (;;) {
            auto more = reader.next_member(key);
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more) break;
            std::size_t i = 0;
            while (i < N && fields[i].key != key) ++i;
            if (i == N) {
                if (auto r = reader.skip_value(); !r) return std::unexpected(std::move(r).error());
                continue;
            }
            if (seen[i]) return std::unexpected(reader.error_at_name(duplicate_field(key)));
            seen[i] = true;
            if (auto r = fields[i].read(reader, record); !r) return std::unexpected(std::move(r).error());
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (!seen[i] && fields[i].presence == Presence::Required) {
                return std::unexpected(reader.error_here(missing_field(fields[i].key)));
            }
        }
        return record;
    }
    if (*token == Token::Array) {
        if (auto r = reader.begin_array(); !r) return std::unexpected(std::move(r).error());
        std::size_t count = 0;
        for (;;) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more) break;
            if (count == N) return std::unexpected(reader.error_here("trailing characters"));
            if (auto r = fields[count].read(reader, record); !r) return std::unexpected(std::move(r).error());
            ++count;
        }
        for (std::size_t i = count; i < N; ++i) {
            if (fields[i].presence == Presence::Required) {
                std::string expected = std::string(name) + " with " + std::to_string(N) + " elements";
                return std::unexpected(reader.error_here(invalid_length(count, expected)));
            }
        }
        return record;
    }
    auto found = reader.read_value();
    if (!found) return std::unexpected(std::move(found).error());
    return std::unexpected(reader.error_here(invalid_type(*found, name)));
}

// A whole text read as one record by the rules of pull_record; nothing may
// follow it.
template <class R, std::size_t N>
std::expected<R, ParseError> read_record(std::string_view text, std::string_view name,
                                         const std::array<RecordField<R>, N>& fields, R record = {}) {
    PullReader reader(text);
    auto read = pull_record(reader, name, fields, std::move(record));
    if (!read) return std::unexpected(std::move(read).error());
    if (auto r = reader.finish(); !r) return std::unexpected(std::move(r).error());
    return std::move(*read);
}

// ---- writing ----------------------------------------------------------------

enum class Style { Compact, Indented };

// Whether "/" is written as "\/". Only webhook bodies escape it.
enum class Slashes { Plain, Escaped };

// Shortest text that reads back to the same value at the value's own width;
// whole values keep ".0"; exponent forms as "1e21" / "1.5e-7". Non-finite
// values have no JSON text: callers write null (Writer does).
std::string format_double(double value);
std::string format_float(float value);

// Appends the quoted, escaped string: only '"', '\\' and characters below
// U+0020 are escaped (and '/' when asked); everything else is written as
// UTF-8.
void append_quoted(std::string& out, std::string_view text, Slashes slashes = Slashes::Plain);

// Appends the number's text without allocating.
void append_double(std::string& out, double value);
void append_float(std::string& out, float value);

// A member name written as a string literal. It is checked when the program
// is built: a literal with a quotation mark, a backslash or a control
// character does not compile, so writing the name is a plain copy.
class Name {
public:
    template <std::size_t N>
    consteval Name(const char (&literal)[N]) : text_(literal, N - 1) {
        for (char c : text_) {
            if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
                throw "a member name written as a literal must not need an escape";
            }
            if (c == '/') has_slash_ = true;
        }
    }

    constexpr std::string_view text() const { return text_; }
    // Needs an escape when the writer escapes slashes.
    constexpr bool has_slash() const { return has_slash_; }

private:
    std::string_view text_;
    bool has_slash_ = false;
};

// A name given at run time (std::string, std::string_view, const char*),
// checked for escapes as it is written. String literals are Names instead.
template <class S>
concept RuntimeName = std::is_convertible_v<const S&, std::string_view> && !std::is_array_v<S>;

// Streams JSON into a byte buffer. Callers emit keys in their record's order.
// Indented form: two spaces per level, ": " after a key, "[]"/"{}" when empty,
// no line feed after the last brace.
class Writer {
public:
    explicit Writer(std::string& out, Style style = Style::Compact, Slashes slashes = Slashes::Plain)
        : out_(out), style_(style), slashes_(slashes) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(Name name) { return key(name.text(), plain(name)); }
    template <RuntimeName S>
    Writer& key(const S& name) {
        return key(std::string_view(name), false);
    }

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

    // key(name).value(v) in one call. Texts, integers, flags and nulls are
    // written with their key in one piece.
    template <class T>
    Writer& field(Name name, const T& v) {
        return member(name.text(), plain(name), v);
    }
    template <RuntimeName S, class T>
    Writer& field(const S& name, const T& v) {
        return member(std::string_view(name), false, v);
    }

    // Splices text that is already JSON as the next value.
    Writer& raw(std::string_view json_text);

private:
    // Whether the name is known to need no escape in this writer. The
    // members below take a name with that knowledge (`known_plain`); a name
    // not known to be plain is checked.
    bool plain(Name name) const { return !name.has_slash() || slashes_ == Slashes::Plain; }

    template <class T>
    struct is_optional : std::false_type {};
    template <class T>
    struct is_optional<std::optional<T>> : std::true_type {};

    template <class T>
    Writer& member(std::string_view name, bool known_plain, const T& v) {
        if constexpr (is_optional<T>::value) {
            return v ? member(name, known_plain, *v) : raw_field(name, known_plain, "null");
        } else if constexpr (std::is_same_v<T, bool>) {
            return raw_field(name, known_plain, v ? "true" : "false");
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return text_field(name, known_plain, v);
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
            return number_field(name, known_plain, static_cast<std::int64_t>(v));
        } else if constexpr (std::is_integral_v<T>) {
            return number_field(name, known_plain, static_cast<std::uint64_t>(v));
        } else {
            key(name, known_plain);
            return value(v);
        }
    }

    Writer& key(std::string_view name, bool known_plain);
    Writer& text_field(std::string_view name, bool known_plain, std::string_view text);
    // `json_text` is spliced as the value.
    Writer& raw_field(std::string_view name, bool known_plain, std::string_view json_text);
    Writer& number_field(std::string_view name, bool known_plain, std::int64_t v);
    Writer& number_field(std::string_view name, bool known_plain, std::uint64_t v);
    template <class Number>
    Writer& number_member(std::string_view name, bool known_plain, Number v);

    void before_value();
    void newline_indent();
    Writer& open_level(char bracket, bool is_object);
    Writer& close_level(char bracket);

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
std::string dump(const Value& value, Style style = Style::Compact, Slashes slashes = Slashes::Plain);

}  // namespace brund::json

/*
 * Checks values of an already parsed tree against the type a record field wants, and words the
 * refusal when they do not fit. The readers return either the converted value or a finished
 * message built by the text helpers at the top, so callers pass the message on unchanged.
 * ObjectReader collects the outcome of several field reads and settles in finish() which one
 * failure to report. Enumerations are resolved to a position in a list of names, which the caller
 * maps to its own values.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "brund-json/json.h"
#include "brund-support/debug.h"

namespace brund::json {

// The views returned point at string literals, so they outlive the value.
std::string_view kind_with_article(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return "a boolean";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float:
            return "a number";
        case Value::value_t::string:
            return "a string";
        case Value::value_t::array:
            return "an array";
        case Value::value_t::object:
            return "an object";
        // Reached by the library's binary and discarded kinds, which have no JSON name.
        default:
            return "a value";
    }
}

std::string unexpected(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Value::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        // Kept apart from the signed case because a number above the signed range would print as
        // negative: 18446744073709551615 would come out as -1.
        case Value::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Value::value_t::number_float:
            return fmt::format("floating point `{}`", format_double(value.get<double>()));
        case Value::value_t::string:
            return "string " + debug::quoted(value.get_ref<const std::string&>());
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Value& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected(found), expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}
// The wording depends on how many names there are: one gives `a`, two give `a` or `b`, and three
// give one of `a`, `b`, `c`, in the order of the span.
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
    std::string list;
    if (expected.empty()) {
        list = "there are no variants";
    } else if (expected.size() == 1) {
        list = fmt::format("`{}`", expected[0]);
    } else if (expected.size() == 2) {
        list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
    } else {
        list = "one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i) list += ", ";
            list += fmt::format("`{}`", expected[i]);
        }
    }
    return fmt::format("unknown variant `{}`, expected {}", variant, list);
}
std::string missing_field(std::string_view field) {
    return fmt::format("missing field `{}`", field);
}
std::string duplicate_field(std::string_view field) {
    return fmt::format("duplicate field `{}`", field);
}

bool is_i64(const Value& value) {
    // is_number_integer() holds for both signed and unsigned storage, so only unsigned values need
    // the range test: 9223372036854775807 passes, 9223372036854775808 does not.
    return value.is_number_integer() &&
           (!value.is_number_unsigned() ||
            value.get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

std::expected<std::string, std::string> read_string(const Value& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const Value& value) {
    // Null is a success that holds an empty optional, not a failure.
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return std::optional<std::string>(value.get<std::string>());
}

std::expected<bool, std::string> read_bool(const Value& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

namespace {

// Shared by the integer readers; `name` appears only in the message. A number of the wrong size is
// an invalid value, while anything not stored as an integer is an invalid type, even a whole
// double such as 5.0.
template <class T>
std::expected<T, std::string> read_integer(const Value& value, std::string_view name) {
    // Unsigned storage has to be tested first, because is_number_integer() is true for it as well
    // and the signed read below would wrap large values.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        // The limit is widened to 64 bits unsigned, so both sides compare without a sign change.
        // For i32, 2147483648 is refused as "invalid value: integer `2147483648`, expected i32".
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return std::unexpected(invalid_value(fmt::format("integer `{}`", v), name));
        }
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                return std::unexpected(invalid_value(fmt::format("integer `{}`", v), name));
            }
        } else {
            // The sign is tested before the cast, since -1 cast to unsigned is
            // 18446744073709551615 and would pass as a u64.
            if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
                return std::unexpected(invalid_value(fmt::format("integer `{}`", v), name));
            }
        }
        return static_cast<T>(v);
    }
    return std::unexpected(invalid_type(value, name));
}

}  // namespace

std::expected<std::int64_t, std::string> read_i64(const Value& value) {
    return read_integer<std::int64_t>(value, "i64");
}
std::expected<std::uint64_t, std::string> read_u64(const Value& value) {
    return read_integer<std::uint64_t>(value, "u64");
}
std::expected<std::uint64_t, std::string> read_usize(const Value& value) {
    return read_integer<std::uint64_t>(value, "usize");
}
std::expected<std::int32_t, std::string> read_i32(const Value& value) {
    return read_integer<std::int32_t>(value, "i32");
}
std::expected<std::uint32_t, std::string> read_u32(const Value& value) {
    return read_integer<std::uint32_t>(value, "u32");
}

std::expected<double, std::string> read_f64(const Value& value) {
    // Integers are accepted too and converted, so those beyond 2^53 may be rounded:
    // 9007199254740993 reads as 9007199254740992.
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

std::expected<float, std::string> read_f32(const Value& value) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f32"));
    // Beyond the range a float would be infinite, which no writer gives back.
    const double number = value.get<double>();
    // Written as a negated "<=" so that a NaN, for which every comparison is false, is refused as
    // well. 1e39 is refused, while 0.1 passes and is rounded to the nearest float.
    if (!(std::abs(number) <= std::numeric_limits<float>::max()))
        return std::unexpected(invalid_value(unexpected(value), "f32"));
    return static_cast<float>(number);
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Value& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // The first element that is not a string ends the read, and the message names that element
        // rather than the list. Nulls are refused too.
        if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::expected<ObjectReader, std::string> ObjectReader::open(const Value& value, std::string_view expected) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, expected));
    // The constructor is private, so a reader made here is known to refer to an object, which
    // find() relies on.
    return ObjectReader(value);
}

// A null pointer means the key is absent; a member holding JSON null still gives a valid pointer.
// The pointer leads into the object itself and is good only while that object stays unchanged.
const Value* ObjectReader::find(std::string_view key) const {
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
}

std::expected<void, std::string> ObjectReader::finish() const {
    // A wrong value outranks an absent key, whichever came first: if "a" is missing and the later
    // "b" has the wrong type, the text is about "b". Both are copied out, so finish() can be
    // called again with the same result.
    if (error_) return std::unexpected(*error_);
    if (missing_) return std::unexpected(missing_field(*missing_));
    return {};
}

std::expected<std::size_t, std::string> read_named_index(const Value& value,
                                                         std::span<const std::string_view> names) {
    const std::string* name = nullptr;
    if (value.is_string()) {
        name = &value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        // Checked before begin() is used, so an empty object is never dereferenced.
        if (value.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
        auto member = value.begin();
        name = &member.key();
        auto position = std::find(names.begin(), names.end(), *name);
        // The name is judged before its value, so an unknown name with the value 1 reports the
        // unknown variant, not the wrong type.
        if (position == names.end()) return std::unexpected(unknown_variant(*name, names));
        if (!member->is_null()) return std::unexpected(invalid_type(*member, "unit"));
        return static_cast<std::size_t>(position - names.begin());
    } else {
        return std::unexpected(invalid_type(value, "string or map"));
    }
    // Only the string form gets here, as the object form has returned by now. If a name is listed
    // twice, the first position is the one returned.
    auto position = std::find(names.begin(), names.end(), *name);
    if (position == names.end()) return std::unexpected(unknown_variant(*name, names));
    return static_cast<std::size_t>(position - names.begin());
}

}  // namespace brund::json

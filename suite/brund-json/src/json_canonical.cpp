/*
 * Turns a value tree into one canonical JSON text: no white space, a fixed set of escapes and one
 * spelling for exponents. canonical_json_text starts with an empty string and hands it to
 * append_canonical, which walks the tree depth first and calls itself for array elements and
 * object members. Strings and object keys share one escaping routine, while doubles take the
 * shared writer's text and adjust it. The helpers append to the same output string, so its earlier
 * content must stay untouched.
 */
#include <charconv>
#include <cmath>

#include "brund-json/canonical.h"

namespace brund::json {

namespace {

void append_canonical_string(std::string& out, const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not negative where char is signed and do
        // not pass the control character test below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out.push_back('\\');
                out.push_back(c);
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[byte >> 4]);
                    out.push_back(hex[byte & 0xf]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void append_canonical_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    const std::size_t start = out.size();
    append_double(out, value);
    // The shared writer leaves a positive exponent unsigned; here it carries its "+".
    const std::size_t e = out.find('e', start);
    if (e != std::string::npos && out[e + 1] != '-') out.insert(e + 1, 1, '+');
}

void append_canonical(std::string& out, const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
        case Value::value_t::binary:
            out += "null";
            break;
        case Value::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Value::value_t::number_integer: {
            // The longest 64-bit integer takes 20 characters, sign included, so the conversion
            // always fits and its error code can be dropped.
            char buf[24];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.get<std::int64_t>());
            (void)ec;
            out.append(buf, end);
            break;
        }
        case Value::value_t::number_unsigned: {
            char buf[24];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.get<std::uint64_t>());
            (void)ec;
            out.append(buf, end);
            break;
        }
        case Value::value_t::number_float:
            append_canonical_double(out, value.get<double>());
            break;
        case Value::value_t::string:
            append_canonical_string(out, value.get_ref<const std::string&>());
            break;
        case Value::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const Value& element : value) {
                if (!first) out.push_back(',');
                first = false;
                append_canonical(out, element);
            }
            out.push_back(']');
            break;
        }
        case Value::value_t::object: {
            out.push_back('{');
            bool first = true;
            // Members come out in the object's own iteration order. Nothing is sorted here, so the
            // text is canonical only while the object type keeps its keys ordered.
            for (const auto& [key, member] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                append_canonical_string(out, key);
                out.push_back(':');
                append_canonical(out, member);
            }
            out.push_back('}');
            break;
        }
    }
}

}  // namespace

Value canonical_json(Value value) {
    // The layer's objects already hold their members in ascending byte order
    // of the keys (std::string compares its bytes unsigned), at every depth,
    // so every value is in canonical form as it stands.
    return value;
}

std::string canonical_json_text(const Value& value) {
    std::string out;
    append_canonical(out, value);
    return out;
}

}  // namespace brund::json

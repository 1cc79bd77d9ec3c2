/*
 * Writes JSON text into a string, either from a whole Value or call by call through Writer. Each
 * value first passes before_value, which settles what has to stand in front of it, and numbers and
 * strings then go to shared append functions that can also be used alone. Writer keeps a stack of
 * open levels and a flag for a key still waiting for its value. In an object, a key call must come
 * before each value, and key needs an open level.
 */
#include "brund-support/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace brund::json {

namespace {

// Digits and decimal exponent of the shortest round-trip form:
// value = 0.d1d2...dn × 10^point  (point as in "kk" of the usual notation).
struct Decimal {
    char digits[32];
    int length = 0;
    int point = 0;  // position of the decimal point relative to the digits
};

template <class F>
Decimal shortest(F value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    // buf holds d[.ddd]e±XX
    Decimal d;
    const char* p = buf;
    const char* e = static_cast<const char*>(std::memchr(buf, 'e', end - buf));
    for (; p < e; ++p) {
        if (*p != '.') d.digits[d.length++] = *p;
    }
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so the plus is stepped over.
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
    // Strip trailing zeros the scientific form may keep (e.g. "1e+21").
    while (d.length > 1 && d.digits[d.length - 1] == '0') --d.length;
    // The scientific form has one digit before the point and Decimal has none, hence the one
    // added.
    d.point = exponent + 1;
    return d;
}

// Fixed notation while the number is of modest size, exponent notation past
// it, as readers of our files have always seen it.
void append_decimal(std::string& out, bool negative, const Decimal& d, int max_fixed, int min_point) {
    if (negative) out.push_back('-');
    const int k = d.point - d.length;  // value = digits × 10^k
    const int kk = d.point;
    // A whole number keeps ".0" so that it still reads as a float: 1500 has digits 15 and point 4,
    // so two zeros follow and the result is 1500.0.
    if (k >= 0 && kk <= max_fixed) {
        out.append(d.digits, d.length);
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_fixed) {
        out.append(d.digits, kk);
        out.push_back('.');
        out.append(d.digits + kk, d.length - kk);
    } else if (kk > min_point && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(d.digits, d.length);
    } else {
        out.push_back(d.digits[0]);
        if (d.length > 1) {
            out.push_back('.');
            out.append(d.digits + 1, d.length - 1);
        }
        out.push_back('e');
        // Room enough, as the longest exponent of a double is like -324. The exponent is one less
        // than the point because one digit stands before the dot.
        char buf[8];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, kk - 1);
        (void)ec;
        out.append(buf, end);
    }
}

}  // namespace

void append_double(std::string& out, double value) {
    // JSON has no number for infinity or NaN.
    if (!std::isfinite(value)) {
        out += "null";
    } else if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
    } else {
        // With these limits 1e15 is written 1000000000000000.0 and 1e16 as 1e16; at the small end
        // 0.00001 stays fixed and the next power down becomes 1e-6.
        append_decimal(out, std::signbit(value), shortest(std::fabs(value)), 16, -5);
    }
}

void append_float(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
    } else if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
    } else {
        // The value stays a float, so the digits are the shortest for that type: 0.1f gives 0.1,
        // where widening it to double would give 0.10000000149011612. The limits differ from the
        // double ones: 1e12 is still fixed, 1e13 is not.
        append_decimal(out, std::signbit(value), shortest(std::fabs(value)), 13, -6);
    }
}

std::string format_double(double value) {
    std::string out;
    append_double(out, value);
    return out;
}

std::string format_float(float value) {
    std::string out;
    append_float(out, value);
    return out;
}

namespace {

// 1 for the bytes that need an escape ('/' only when asked), so that the
// common run of plain bytes costs one table look-up per byte.
constexpr auto make_escape_table(bool slash) {
    std::array<std::uint8_t, 256> table{};
    // Bytes from 0x80 up stay 0 and are copied as they are, so the output is valid UTF-8 only if
    // the text was.
    for (int c = 0; c < 0x20; ++c) table[c] = 1;
    table['"'] = 1;
    table['\\'] = 1;
    if (slash) table['/'] = 1;
    return table;
}
constexpr auto plain_escapes = make_escape_table(false);
constexpr auto slash_escapes = make_escape_table(true);

constexpr std::uint64_t every_byte(std::uint8_t b) { return 0x0101010101010101ull * b; }

// Whether any of the eight bytes at `p` is below 0x20, '"', '\\' or (when
// asked) '/'.
bool needs_escape(const char* p, bool slash) {
    std::uint64_t x;
    // Reads eight bytes, so the caller must have that many left; memcpy because p need not be
    // aligned.
    std::memcpy(&x, p, sizeof x);
    // Subtracting 1 sets the top bit of a zero byte, and ~v rules out bytes that had it set
    // already. A borrow can also mark the byte above a zero one, so the result says whether there
    // is a hit but not where. XOR with a repeated character turns each match into a zero byte.
    const auto zero_byte = [](std::uint64_t v) { return (v - every_byte(1)) & ~v & every_byte(0x80); };
    std::uint64_t hit = ((x - every_byte(0x20)) & ~x & every_byte(0x80)) | zero_byte(x ^ every_byte('"')) |
                        zero_byte(x ^ every_byte('\\'));
    if (slash) hit |= zero_byte(x ^ every_byte('/'));
    return hit != 0;
}

bool has_escape(std::string_view text, bool slash) {
    const auto& escapes = slash ? slash_escapes : plain_escapes;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; end - p >= 8; p += 8) {
        if (needs_escape(p, slash)) return true;
    }
    for (; p != end; ++p) {
        if (escapes[static_cast<unsigned char>(*p)]) return true;
    }
    return false;
}

// Appends lead, then `"text"`, then tail, growing the buffer once; for text
// that needs no escape.
void append_plain_quoted(std::string& out, std::string_view lead, std::string_view text, std::string_view tail) {
    const std::size_t at = out.size();
    // The 2 is for the quotes: lead ",", text "id" and tail ":" add six bytes.
    const std::size_t added = lead.size() + text.size() + tail.size() + 2;
    // Growing may move the buffer, so none of the three views may point into out.
    out.resize_and_overwrite(at + added, [&](char* buffer, std::size_t) {
        char* p = buffer + at;
        p = std::copy(lead.begin(), lead.end(), p);
        *p++ = '"';
        std::memcpy(p, text.data(), text.size());
        p += text.size();
        *p++ = '"';
        std::copy(tail.begin(), tail.end(), p);
        return at + added;
    });
}

}  // namespace

// Text with nothing to escape takes the single-growth path. Otherwise run marks the start of the
// plain bytes not yet copied; each escape first flushes that stretch and then moves run past
// itself.
void append_quoted(std::string& out, std::string_view text, Slashes slashes) {
    static constexpr char hex[] = "0123456789abcdef";
    const bool slash = slashes == Slashes::escaped;
    if (!has_escape(text, slash)) {
        append_plain_quoted(out, {}, text, {});
        return;
    }
    const auto& escapes = slash ? slash_escapes : plain_escapes;
    out.push_back('"');
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    for (const char* p = run; p != end; ++p) {
        // Skip eight plain bytes at a time while they last.
        while (end - p >= 8 && !needs_escape(p, slash)) p += 8;
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p);
        // A hit covers eight bytes, so plain ones before the escape pass here one at a time.
        if (!escapes[c]) continue;
        out.append(run, static_cast<std::size_t>(p - run));
        run = p + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    // The stretch after the last escape is still waiting to be copied.
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

void Writer::newline_indent() {
    out_.push_back('\n');
    // The indent follows the current stack depth, so it matters whether a level is pushed or
    // popped before the call.
    out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
    // key has already written the comma, name and colon, so the value follows directly.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.empty) out_.push_back(',');
    level.empty = false;
    if (style_ == Style::indented) newline_indent();
}

Writer& Writer::key(std::string_view name) {
    Level& level = levels_.back();
    // Comma, name and colon go in with one growth of the buffer. This path must leave level.empty
    // and after_key_ just as the longer one below does.
    if (style_ == Style::compact && !has_escape(name, slashes_ == Slashes::escaped)) {
        append_plain_quoted(out_, level.empty ? std::string_view{} : std::string_view{","}, name, ":");
        level.empty = false;
        after_key_ = true;
        return *this;
    }
    if (!level.empty) out_.push_back(',');
    level.empty = false;
    if (style_ == Style::indented) newline_indent();
    append_quoted(out_, name, slashes_);
    out_ += style_ == Style::indented ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::begin_object() {
    before_value();
    out_.push_back('{');
    // Starting as empty keeps the first key from writing a comma.
    levels_.push_back({true});
    return *this;
}

Writer& Writer::end_object() {
    bool empty = levels_.back().empty;
    // Popped before the indent is written, so the brace lines up with the line that opened the
    // object. An empty object stays {} in both styles.
    levels_.pop_back();
    if (!empty && style_ == Style::indented) newline_indent();
    out_.push_back('}');
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_.push_back('[');
    levels_.push_back({false});
    return *this;
}

Writer& Writer::end_array() {
    bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty && style_ == Style::indented) newline_indent();
    out_.push_back(']');
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::value(bool v) {
    before_value();
    out_ += v ? "true" : "false";
    return *this;
}

Writer& Writer::value(std::int64_t v) {
    before_value();
    // Both 64-bit types need at most 20 characters, so to_chars can't run out of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out_.append(buf, end);
    return *this;
}

Writer& Writer::value(std::uint64_t v) {
    before_value();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out_.append(buf, end);
    return *this;
}

Writer& Writer::value(double v) {
    before_value();
    append_double(out_, v);
    return *this;
}

Writer& Writer::value(float v) {
    before_value();
    append_float(out_, v);
    return *this;
}

Writer& Writer::value(std::string_view v) {
    before_value();
    append_quoted(out_, v, slashes_);
    return *this;
}

// The text is appended unchecked and counts as one value, so it must be a single complete piece of
// JSON.
Writer& Writer::raw(std::string_view json_text) {
    before_value();
    out_.append(json_text);
    return *this;
}

// Walks the tree by recursion, one call per nesting level, and reads each number as its stored
// type so that unsigned values above the int64 range keep their size.
Writer& Writer::value(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: return null();
    case Value::value_t::boolean: return value(v.get<bool>());
    case Value::value_t::number_integer: return value(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return value(v.get<std::uint64_t>());
    case Value::value_t::number_float: return value(v.get<double>());
    case Value::value_t::string: return value(std::string_view(v.get_ref<const std::string&>()));
    case Value::value_t::array:
        begin_array();
        for (const auto& element : v) value(element);
        return end_array();
    case Value::value_t::object:
        // std::map keeps the names in ascending byte order already.
        begin_object();
        for (const auto& [name, member] : v.items()) {
            key(name);
            value(member);
        }
        return end_object();
    // Kinds JSON can't express, such as binary, are written as null.
    default: return null();
    }
}

std::string dump(const Value& value, Style style, Slashes slashes) {
    std::string out;
    // The temporary Writer appends straight to out, so the text is complete once this statement
    // ends.
    Writer(out, style, slashes).value(value);
    return out;
}

}  // namespace brund::json

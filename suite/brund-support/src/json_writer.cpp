#include "brund-support/json.h"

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
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
    // Strip trailing zeros the scientific form may keep (e.g. "1e+21").
    while (d.length > 1 && d.digits[d.length - 1] == '0') --d.length;
    d.point = exponent + 1;
    return d;
}

// Fixed notation while the number is of modest size, exponent notation past
// it, as readers of our files have always seen it.
void append_decimal(std::string& out, bool negative, const Decimal& d, int max_fixed, int min_point) {
    if (negative) out.push_back('-');
    const int k = d.point - d.length;  // value = digits × 10^k
    const int kk = d.point;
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
        char buf[8];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, kk - 1);
        (void)ec;
        out.append(buf, end);
    }
}

}  // namespace

void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
    } else if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
    } else {
        append_decimal(out, std::signbit(value), shortest(std::fabs(value)), 16, -5);
    }
}

void append_float(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
    } else if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
    } else {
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

void append_quoted(std::string& out, std::string_view text, Slashes slashes) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || slashes == Slashes::plain)) continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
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
    out.append(text.substr(run));
    out.push_back('"');
}

void Writer::newline_indent() {
    out_.push_back('\n');
    out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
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
    levels_.push_back({true});
    return *this;
}

Writer& Writer::end_object() {
    bool empty = levels_.back().empty;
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

Writer& Writer::raw(std::string_view json_text) {
    before_value();
    out_.append(json_text);
    return *this;
}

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
    default: return null();
    }
}

std::string dump(const Value& value, Style style, Slashes slashes) {
    std::string out;
    Writer(out, style, slashes).value(value);
    return out;
}

}  // namespace brund::json

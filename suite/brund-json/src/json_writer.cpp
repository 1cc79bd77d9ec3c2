#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "brund-json/escape.h"
#include "brund-json/json.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// 1 for the bytes that need an escape ('/' only when asked).
constexpr auto make_escape_table(bool slash) {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 1;
    table['"'] = 1;
    table['\\'] = 1;
    if (slash) table['/'] = 1;
    return table;
}
constexpr auto plain_escapes = make_escape_table(false);
constexpr auto slash_escapes = make_escape_table(true);

constexpr std::uint64_t every_byte(std::uint8_t b) {
    return 0x0101010101010101ull * b;
}

std::uint64_t load8(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

std::uint64_t load4(const char* p) {
    std::uint32_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

void store8(char* d, std::uint64_t x) {
    std::memcpy(d, &x, sizeof x);
}

void store4(char* d, std::uint64_t x) {
    const auto low = static_cast<std::uint32_t>(x);
    std::memcpy(d, &low, sizeof low);
}

// Sixteen bytes at a time through GCC's portable vector types (SSE2 on
// x86-64, NEON on arm64).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 load16(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store16(char* d, Bytes16 v) {
    std::memcpy(d, &v, sizeof v);
}

// Two words as one vector, the first in bytes 0-7; built in registers (a
// 16-byte load of two 8-byte stores would stall).
Bytes16 join(std::uint64_t low, std::uint64_t high) {
    using Words2 = std::uint64_t __attribute__((vector_size(16)));
    return std::bit_cast<Bytes16>(Words2{low, high});
}

// 0xFF in each byte of `v` that is below 0x20, '"', '\\' or (when asked)
// '/', 0 in every other.
template <bool Slash>
[[gnu::always_inline]] inline Bytes16 escape_hits(Bytes16 v) {
    auto hit = (v < 0x20) | (v == '"') | (v == '\\');
    if constexpr (Slash) hit |= v == '/';
    return std::bit_cast<Bytes16>(hit);
}

// Bit i set for byte i of `hits` (each byte 0 or 0xFF).
unsigned hit_bits(Bytes16 hits) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8(std::bit_cast<__m128i>(hits)));
#else
    using Words2 = std::uint64_t __attribute__((vector_size(16)));
    const Words2 words = std::bit_cast<Words2>(hits);
    // Gathers the high bit of each byte into the top byte.
    const auto gather = [](std::uint64_t w) {
        return ((w & every_byte(0x80)) * 0x0002040810204081ull) >> 56;
    };
    return static_cast<unsigned>(gather(words[0]) | gather(words[1]) << 8);
#endif
}

bool any_hit(Bytes16 hits) {
    return hit_bits(hits) != 0;
}

template <bool Slash>
[[gnu::always_inline]] inline bool any_escape(Bytes16 v) {
    return any_hit(escape_hits<Slash>(v));
}

// Plain bytes that fill a vector beyond a short text.
constexpr std::uint64_t filler = every_byte('a');

// Copies `text` to `d` and tells whether a byte of it needs an escape, in
// one pass: vectors of sixteen bytes, the last overlapping the one before;
// shorter texts move as two overlapping halves (words, then half-words) or
// as bytes 0, n/2 and n-1 (every byte of a text of one to three), checked
// as one vector. Reads only inside `text` and writes only d[0, size).
template <bool Slash>
[[gnu::always_inline]] inline bool copy_and_check(char* d, std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    if (n >= 16) {
        const Bytes16 last = load16(p + n - 16);
        store16(d + n - 16, last);
        Bytes16 hits = escape_hits<Slash>(last);
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            const Bytes16 v = load16(p + i);
            store16(d + i, v);
            hits |= escape_hits<Slash>(v);
        }
        return any_hit(hits);
    }
    if (n >= 8) {
        const std::uint64_t low = load8(p);
        const std::uint64_t high = load8(p + n - 8);
        store8(d, low);
        store8(d + n - 8, high);
        return any_escape<Slash>(join(low, high));
    }
    if (n >= 4) {
        const std::uint64_t low = load4(p);
        const std::uint64_t high = load4(p + n - 4);
        store4(d, low);
        store4(d + n - 4, high);
        return any_escape<Slash>(join(low | high << 32, filler));
    }
    if (n == 0) return false;
    const char first = p[0], middle = p[n / 2], last = p[n - 1];
    d[0] = first;
    d[n / 2] = middle;
    d[n - 1] = last;
    const auto byte = [](char c) { return static_cast<std::uint64_t>(static_cast<unsigned char>(c)); };
    const std::uint64_t word =
        (filler & ~std::uint64_t{0xFFFFFF}) | byte(first) | byte(middle) << 8 | byte(last) << 16;
    return any_escape<Slash>(join(word, filler));
}

// The first byte at or after `p` that needs an escape, or `end`; `begin`
// is the start of the text, so that a tail shorter than a vector can be
// checked as the text's last sixteen bytes.
template <bool Slash>
const char* find_escape(const char* begin, const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
        if (const unsigned bits = hit_bits(escape_hits<Slash>(load16(p)))) return p + std::countr_zero(bits);
    }
    if (p == end) return end;
    if (end - begin >= 16) {
        // The first `seen` of these bytes lie before `p` and were checked.
        const auto seen = static_cast<unsigned>(16 - (end - p));
        const unsigned bits = hit_bits(escape_hits<Slash>(load16(end - 16))) >> seen;
        return bits ? p + std::countr_zero(bits) : end;
    }
    const auto& escapes = Slash ? slash_escapes : plain_escapes;
    while (p != end && !escapes[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// Bytes that the escape of `c` takes: "\n" and the like, or "\u00XX".
std::size_t escape_length(unsigned char c) {
    switch (c) {
        case '"':
        case '\\':
        case '/':
        case '\b':
        case '\t':
        case '\n':
        case '\f':
        case '\r':
            return 2;
        default:
            return 6;
    }
}

char* put_escape(char* d, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    *d++ = '\\';
    switch (c) {
        case '"':
            *d++ = '"';
            break;
        case '\\':
            *d++ = '\\';
            break;
        case '/':
            *d++ = '/';
            break;
        case '\b':
            *d++ = 'b';
            break;
        case '\t':
            *d++ = 't';
            break;
        case '\n':
            *d++ = 'n';
            break;
        case '\f':
            *d++ = 'f';
            break;
        case '\r':
            *d++ = 'r';
            break;
        default:
            *d++ = 'u';
            *d++ = '0';
            *d++ = '0';
            *d++ = hex[c >> 4];
            *d++ = hex[c & 0xF];
    }
    return d;
}

// Grows `out` once by at most `most` bytes, which `put` writes from the old
// end on; `put` returns where it stopped (the old end to write nothing).
template <class Put>
void emit(std::string& out, std::size_t most, Put&& put) {
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + most, [&](char* buffer, std::size_t) {
        return static_cast<std::size_t>(put(buffer + at) - buffer);
    });
}

// Texts up to this length are escaped in one pass into room for the worst
// case (six bytes per byte); longer ones count their escapes first and ask
// for exactly the room the escaped text takes.
constexpr std::size_t short_text = 256;

template <bool Slash>
char* put_escaped(char* d, std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    for (;;) {
        const char* const run = p;
        p = find_escape<Slash>(begin, p, end);
        std::memcpy(d, run, static_cast<std::size_t>(p - run));
        d += p - run;
        if (p == end) return d;
        d = put_escape(d, static_cast<unsigned char>(*p++));
    }
}

// Appends `"text"` escaped; runs of plain bytes are copied whole.
template <bool Slash>
void append_escaped_quoted(std::string& out, std::string_view text) {
    std::size_t most = 6 * text.size() + 2;
    if (text.size() > short_text) {
        const char* const begin = text.data();
        const char* const end = begin + text.size();
        most = text.size() + 2;
        for (const char* p = find_escape<Slash>(begin, begin, end); p != end;
             p = find_escape<Slash>(begin, p + 1, end)) {
            most += escape_length(static_cast<unsigned char>(*p)) - 1;
        }
    }
    emit(out, most, [&](char* d) {
        *d++ = '"';
        d = put_escaped<Slash>(d, text);
        *d++ = '"';
        return d;
    });
}

void append_escaped_quoted(std::string& out, std::string_view text, bool slash) {
    slash ? append_escaped_quoted<true>(out, text) : append_escaped_quoted<false>(out, text);
}

// Copies `bytes` as copy_and_check does; the unused check folds away.
[[gnu::always_inline]] inline void copy_bytes(char* d, std::string_view bytes) {
    (void)copy_and_check<false>(d, bytes);
}

// Writes `,"name":` (no comma for the first member) unless the name needs
// an escape; then returns nullptr and what was written does not count. A
// name known to be plain is copied unchecked.
template <bool Slash>
[[gnu::always_inline]] inline char* put_plain_member_name(char* d, bool first, std::string_view name,
                                                          bool known_plain) {
    if (!first) *d++ = ',';
    *d++ = '"';
    if (known_plain) {
        copy_bytes(d, name);
    } else if (copy_and_check<Slash>(d, name)) {
        return nullptr;
    }
    d += name.size();
    *d++ = '"';
    *d++ = ':';
    return d;
}

// The appenders below grow the buffer once and write their piece whole, or
// write nothing when a name (or the text of append_plain_quoted) needs an
// escape; append_text_member may also stop after the name.

template <bool Slash>
bool append_plain_quoted(std::string& out, std::string_view text) {
    bool plain = false;
    emit(out, text.size() + 2, [&](char* d) {
        char* const start = d;
        *d++ = '"';
        if (copy_and_check<Slash>(d, text)) return start;
        d += text.size();
        *d++ = '"';
        plain = true;
        return d;
    });
    return plain;
}

template <bool Slash>
bool append_plain_member_name(std::string& out, bool first, std::string_view name, bool known_plain) {
    bool plain = false;
    emit(out, name.size() + 4, [&](char* d) {
        char* const end = put_plain_member_name<Slash>(d, first, name, known_plain);
        plain = end != nullptr;
        return plain ? end : d;
    });
    return plain;
}

// `,"name":"text"`; a text that needs escapes is left to the caller after
// the name.
enum class TextMember { NameEscaped, TextEscaped, Written };

template <bool Slash>
TextMember append_text_member(std::string& out, bool first, std::string_view name, bool known_plain,
                              std::string_view text) {
    TextMember outcome = TextMember::NameEscaped;
    emit(out, name.size() + text.size() + 6, [&](char* d) {
        char* const value = put_plain_member_name<Slash>(d, first, name, known_plain);
        if (!value) return d;
        char* end = value;
        *end++ = '"';
        if (copy_and_check<Slash>(end, text)) {
            outcome = TextMember::TextEscaped;
            return value;
        }
        end += text.size();
        *end++ = '"';
        outcome = TextMember::Written;
        return end;
    });
    return outcome;
}

template <bool Slash>
bool append_raw_member(std::string& out, bool first, std::string_view name, bool known_plain,
                       std::string_view json_text) {
    bool plain = false;
    emit(out, name.size() + json_text.size() + 4, [&](char* d) {
        char* const value = put_plain_member_name<Slash>(d, first, name, known_plain);
        if (!value) return d;
        copy_bytes(value, json_text);
        plain = true;
        return value + json_text.size();
    });
    return plain;
}

// The digits go straight into the buffer: read back from a scratch buffer,
// bytes just stored one at a time would stall the wider loads that copy them.
template <bool Slash, class Number>
bool append_number_member(std::string& out, bool first, std::string_view name, bool known_plain, Number v) {
    bool plain = false;
    emit(out, name.size() + 24, [&](char* d) {
        char* const value = put_plain_member_name<Slash>(d, first, name, known_plain);
        if (!value) return d;
        plain = true;
        return std::to_chars(value, value + 20, v).ptr;
    });
    return plain;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, Slashes slashes) {
    emit(out, 6 * text.size(), [&](char* d) {
        return slashes == Slashes::Escaped ? put_escaped<true>(d, text) : put_escaped<false>(d, text);
    });
}

void append_quoted(std::string& out, std::string_view text, Slashes slashes) {
    const bool slash = slashes == Slashes::Escaped;
    const bool plain = slash ? append_plain_quoted<true>(out, text) : append_plain_quoted<false>(out, text);
    if (!plain) append_escaped_quoted(out, text, slash);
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
    if (style_ == Style::Indented) newline_indent();
}

Writer& Writer::key(std::string_view name, bool known_plain) {
    Level& level = levels_.back();
    if (style_ == Style::Compact) {
        const bool plain = slashes_ == Slashes::Escaped
                               ? append_plain_member_name<true>(out_, level.empty, name, known_plain)
                               : append_plain_member_name<false>(out_, level.empty, name, known_plain);
        if (plain) {
            level.empty = false;
            after_key_ = true;
            return *this;
        }
    }
    if (!level.empty) out_.push_back(',');
    level.empty = false;
    if (style_ == Style::Indented) newline_indent();
    append_quoted(out_, name, slashes_);
    out_ += style_ == Style::Indented ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::text_field(std::string_view name, bool known_plain, std::string_view text) {
    if (style_ != Style::Compact) return key(name, known_plain).value(text);
    const bool slash = slashes_ == Slashes::Escaped;
    Level& level = levels_.back();
    const TextMember outcome = slash ? append_text_member<true>(out_, level.empty, name, known_plain, text)
                                     : append_text_member<false>(out_, level.empty, name, known_plain, text);
    if (outcome == TextMember::NameEscaped) return key(name, known_plain).value(text);
    level.empty = false;
    if (outcome == TextMember::TextEscaped) append_escaped_quoted(out_, text, slash);
    return *this;
}

Writer& Writer::raw_field(std::string_view name, bool known_plain, std::string_view json_text) {
    if (style_ != Style::Compact) return key(name, known_plain).raw(json_text);
    Level& level = levels_.back();
    const bool plain = slashes_ == Slashes::Escaped
                           ? append_raw_member<true>(out_, level.empty, name, known_plain, json_text)
                           : append_raw_member<false>(out_, level.empty, name, known_plain, json_text);
    if (!plain) return key(name, known_plain).raw(json_text);
    level.empty = false;
    return *this;
}

template <class Number>
Writer& Writer::number_member(std::string_view name, bool known_plain, Number v) {
    Level& level = levels_.back();
    const bool plain =
        style_ == Style::Compact &&
        (slashes_ == Slashes::Escaped ? append_number_member<true>(out_, level.empty, name, known_plain, v)
                                      : append_number_member<false>(out_, level.empty, name, known_plain, v));
    if (!plain) return key(name, known_plain).value(v);
    level.empty = false;
    return *this;
}

Writer& Writer::number_field(std::string_view name, bool known_plain, std::int64_t v) {
    return number_member(name, known_plain, v);
}

Writer& Writer::number_field(std::string_view name, bool known_plain, std::uint64_t v) {
    return number_member(name, known_plain, v);
}

Writer& Writer::open_level(char bracket, bool is_object) {
    before_value();
    out_.push_back(bracket);
    levels_.push_back({is_object});
    return *this;
}

Writer& Writer::close_level(char bracket) {
    bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty && style_ == Style::Indented) newline_indent();
    out_.push_back(bracket);
    return *this;
}

Writer& Writer::begin_object() {
    return open_level('{', true);
}

Writer& Writer::end_object() {
    return close_level('}');
}

Writer& Writer::begin_array() {
    return open_level('[', false);
}

Writer& Writer::end_array() {
    return close_level(']');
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

namespace {

// 24 bytes hold any 64-bit integer in decimal, so to_chars cannot fail.
template <typename Integer>
void append_integer(std::string& out, Integer v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

}  // namespace

Writer& Writer::value(std::int64_t v) {
    before_value();
    append_integer(out_, v);
    return *this;
}

Writer& Writer::value(std::uint64_t v) {
    before_value();
    append_integer(out_, v);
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
        case Value::value_t::null:
            return null();
        case Value::value_t::boolean:
            return value(v.get<bool>());
        case Value::value_t::number_integer:
            return value(v.get<std::int64_t>());
        case Value::value_t::number_unsigned:
            return value(v.get<std::uint64_t>());
        case Value::value_t::number_float:
            return value(v.get<double>());
        case Value::value_t::string:
            return value(std::string_view(v.get_ref<const std::string&>()));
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
        case Value::value_t::binary: {
            // A number's own text, kept by ParseOptions::keep_number_text.
            const auto& bytes = v.get_binary();
            return raw(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        default:
            return null();
    }
}

std::string dump(const Value& value, Style style, Slashes slashes) {
    std::string out;
    Writer(out, style, slashes).value(value);
    return out;
}

}  // namespace brund::json

/*
 * Converts between points in time and the text held in date columns. Reading tries a fixed list of
 * forms, each of which must consume the whole trimmed text, and treats text without an offset as
 * UTC. Writing rounds to milliseconds first and then formats in UTC. The parsers share a cursor
 * that moves forward over the text and a struct of parsed parts, which one function checks and
 * turns into a time.
 */
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "brund-graph/store.h"

namespace brund::graph {

namespace {

// The years the columns hold.
constexpr std::int64_t min_year = -262143;
constexpr std::int64_t max_year = 262142;

// Rounds toward negative infinity where "/" rounds toward zero: -1 by 1000 gives -1, not 0. Times
// before 1970 need this.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The calendar form of whole seconds, leaving the nanoseconds to the caller.
CivilDateTime civil_of_seconds(std::int64_t unix_seconds) {
    return to_civil(UtcTime{unix_seconds, 0});
}

// A small cursor over the text for the fixed forms.
struct Cursor {
    // The view does not own its text, so the caller's text must outlive the cursor. A failed read
    // may leave it partly advanced; each form therefore starts with a new one.
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    bool lit(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // 1 to max digits
    std::optional<std::int64_t> digits(int min, int max) {
        std::int64_t v = 0;
        int n = 0;
        while (i < s.size() && n < max && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        if (n < min) return std::nullopt;
        return v;
    }
};

// The zero defaults serve the shorter forms: without seconds or a time of day, the result falls on
// the full minute or on midnight.
struct Parsed {
    std::int64_t y = 0;
    std::int64_t mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    std::uint32_t nanos = 0;
};

bool parse_date(Cursor& c, Parsed& p) {
    bool neg = false;
    if (c.lit('-')) {
        neg = true;
    } else {
        c.lit('+');
    }
    // Takes four to six digits after an optional sign, enough for the six-digit years at the ends
    // of the range.
    auto y = c.digits(4, 6);
    if (!y) return false;
    p.y = neg ? -*y : *y;
    if (!c.lit('-')) return false;
    auto mo = c.digits(2, 2);
    if (!mo || !c.lit('-')) return false;
    auto d = c.digits(2, 2);
    if (!d) return false;
    p.mo = *mo;
    p.d = *d;
    return true;
}

bool parse_hm(Cursor& c, Parsed& p) {
    auto h = c.digits(2, 2);
    if (!h || !c.lit(':')) return false;
    auto mi = c.digits(2, 2);
    if (!mi) return false;
    p.h = *h;
    p.mi = *mi;
    return true;
}

bool parse_sec_frac(Cursor& c, Parsed& p, bool frac_allowed) {
    if (!c.lit(':')) return false;
    auto s = c.digits(2, 2);
    if (!s) return false;
    p.sec = *s;
    if (frac_allowed && c.lit('.')) {
        std::uint64_t n = 0;
        int count = 0;
        // Digits past the ninth are consumed but dropped, so the fraction is cut off, not rounded.
        // A dot without digits is refused below.
        while (!c.done() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
            if (count < 9) {
                n = n * 10 + static_cast<unsigned>(c.s[c.i] - '0');
                ++count;
            }
            ++c.i;
        }
        if (count == 0) return false;
        // Scales to nanoseconds: ".5" reads n = 5 with count 1, and eight multiplications give
        // 500,000,000.
        for (int k = count; k < 9; ++k) n *= 10;
        p.nanos = static_cast<std::uint32_t>(n);
    }
    return true;
}

std::optional<UtcTime> to_time(const Parsed& p, std::int64_t offset_seconds) {
    // No leap second: these forms count 60 seconds to the minute.
    if (p.y < min_year || p.y > max_year || p.sec > 59) return std::nullopt;
    auto t = to_utc(CivilDateTime{p.y, static_cast<int>(p.mo), static_cast<int>(p.d), static_cast<int>(p.h),
                                  static_cast<int>(p.mi), static_cast<int>(p.sec), p.nanos});
    if (!t) return std::nullopt;
    // Local time minus its offset is UTC: 12:00 at +02:00 has an offset of 7200 and becomes 10:00.
    return UtcTime{t->seconds - offset_seconds, t->nanos};
}

// One naive form: date, separator, time with optional seconds and fraction.
std::optional<UtcTime> parse_naive(std::string_view text, char sep, bool with_seconds) {
    Cursor c{text};
    Parsed p;
    if (!parse_date(c, p) || !c.lit(sep) || !parse_hm(c, p)) return std::nullopt;
    if (with_seconds && !parse_sec_frac(c, p, true)) return std::nullopt;
    if (!c.done()) return std::nullopt;
    return to_time(p, 0);
}

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
    Cursor c{text};
    Parsed p;
    if (!parse_date(c, p)) return std::nullopt;
    if (!(c.lit('T') || c.lit('t') || c.lit(' '))) return std::nullopt;
    if (!parse_hm(c, p) || !parse_sec_frac(c, p, true)) return std::nullopt;
    std::int64_t offset = 0;
    // Nothing to do for Z: the offset stays 0. Any other text needs a sign, two-digit hours up to
    // 23, a colon and minutes up to 59.
    if (c.lit('Z') || c.lit('z')) {
    } else {
        int sign = 0;
        if (c.lit('+'))
            sign = 1;
        else if (c.lit('-'))
            sign = -1;
        else
            return std::nullopt;
        auto oh = c.digits(2, 2);
        if (!oh || !c.lit(':')) return std::nullopt;
        auto om = c.digits(2, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset = sign * (*oh * 3600 + *om * 60);
    }
    if (!c.done()) return std::nullopt;
    return to_time(p, offset);
}

std::optional<UtcTime> parse_date_only(std::string_view text) {
    Cursor c{text};
    Parsed p;
    if (!parse_date(c, p) || !c.done()) return std::nullopt;
    return to_time(p, 0);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

UtcTime datetime_round_millis(UtcTime t) {
    double x = static_cast<double>(t.nanos) / 1e9 + static_cast<double>(t.seconds);
    // The two additions cancel on paper, but each one rounds to a double, so low bits can be lost:
    // 0.1 comes back slightly different. Simplifying the line could change the stored millisecond.
    x = (x + (-978307200.0)) + 978307200.0;
    // Halves go up, also before 1970: -1.5 ms becomes -1.
    double ms = std::floor(x * 1000.0 + 0.5);
    // Below 9e15 a double still holds each whole number exactly and the cast to 64 bits fits.
    // Larger values are returned unrounded.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9e15) return t;
    auto total = static_cast<std::int64_t>(ms);
    std::int64_t secs = floor_div(total, 1000);
    // Never negative thanks to floor_div: a total of -1 gives -1 seconds and 999 milliseconds.
    auto millis = static_cast<std::uint32_t>(total - secs * 1000);
    std::int64_t year = civil_of_seconds(secs).year;
    if (year < min_year || year > max_year) return t;
    return UtcTime{secs, millis * 1'000'000u};
}

std::string datetime_to_column(UtcTime t) {
    // Rounding comes before the split into calendar parts so that a carry reaches the seconds:
    // 59.9996 s is written as the next minute with 00.000.
    UtcTime r = datetime_round_millis(t);
    CivilDateTime c = civil_of_seconds(r.seconds);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", c.year, c.month, c.day, c.hour, c.minute,
                       c.second, r.nanos / 1'000'000u);
}

std::optional<UtcTime> datetime_from_text(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // "2024-01-02 03:04" fails here for want of seconds and is taken by the fourth form.
    if (auto t = parse_naive(text, ' ', true)) return t;  // %Y-%m-%d %H:%M:%S(%.f)
    if (auto t = parse_naive(text, 'T', true)) return t;  // %Y-%m-%dT%H:%M:%S(%.f)
    if (auto t = parse_rfc3339(text)) return t;
    if (auto t = parse_naive(text, ' ', false)) return t;  // %Y-%m-%d %H:%M
    if (auto t = parse_naive(text, 'T', false)) return t;  // %Y-%m-%dT%H:%M
    return parse_date_only(text);
}

}  // namespace brund::graph

#include <time.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "brund-graph/store.h"

namespace brund::graph {

namespace {

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t y;
    unsigned m, d;
};

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

constexpr std::int64_t min_year = -262143;
constexpr std::int64_t max_year = 262142;

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct Fields {
    std::int64_t seconds_of_day;
    Civil date;
};

Fields split(std::int64_t unix_seconds) {
    std::int64_t days = floor_div(unix_seconds, 86400);
    return {unix_seconds - days * 86400, civil_from_days(days)};
}

// A small cursor over the text for the fixed forms.
struct Cursor {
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
        while (!c.done() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
            if (count < 9) {
                n = n * 10 + static_cast<unsigned>(c.s[c.i] - '0');
                ++count;
            }
            ++c.i;
        }
        if (count == 0) return false;
        for (int k = count; k < 9; ++k) n *= 10;
        p.nanos = static_cast<std::uint32_t>(n);
    }
    return true;
}

std::optional<UtcTime> to_time(const Parsed& p, std::int64_t offset_seconds) {
    if (p.y < min_year || p.y > max_year) return std::nullopt;
    if (p.mo < 1 || p.mo > 12) return std::nullopt;
    if (p.d < 1 || p.d > days_in_month(p.y, static_cast<unsigned>(p.mo))) return std::nullopt;
    if (p.h > 23 || p.mi > 59 || p.sec > 59) return std::nullopt;
    std::int64_t days = days_from_civil(p.y, static_cast<unsigned>(p.mo), static_cast<unsigned>(p.d));
    return UtcTime{days * 86400 + p.h * 3600 + p.mi * 60 + p.sec - offset_seconds, p.nanos};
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
    if (c.lit('Z') || c.lit('z')) {
    } else {
        int sign = 0;
        if (c.lit('+')) sign = 1;
        else if (c.lit('-')) sign = -1;
        else return std::nullopt;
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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

UtcTime utc_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UtcTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

UtcTime datetime_round_millis(UtcTime t) {
    double x = static_cast<double>(t.nanos) / 1e9 + static_cast<double>(t.seconds);
    x = (x + (-978307200.0)) + 978307200.0;
    double ms = std::floor(x * 1000.0 + 0.5);
    if (!std::isfinite(ms) || std::fabs(ms) >= 9e15) return t;
    auto total = static_cast<std::int64_t>(ms);
    std::int64_t secs = floor_div(total, 1000);
    auto millis = static_cast<std::uint32_t>(total - secs * 1000);
    std::int64_t year = split(secs).date.y;
    if (year < min_year || year > max_year) return t;
    return UtcTime{secs, millis * 1'000'000u};
}

std::string datetime_to_column(UtcTime t) {
    UtcTime r = datetime_round_millis(t);
    Fields f = split(r.seconds);
    std::int64_t sod = f.seconds_of_day;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", f.date.y, f.date.m, f.date.d, sod / 3600,
                       (sod / 60) % 60, sod % 60, r.nanos / 1'000'000u);
}

std::string datetime_compact(UtcTime t) {
    Fields f = split(t.seconds);
    std::int64_t sod = f.seconds_of_day;
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", f.date.y, f.date.m, f.date.d, sod / 3600,
                       (sod / 60) % 60, sod % 60);
}

std::optional<UtcTime> datetime_from_text(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (auto t = parse_naive(text, ' ', true)) return t;   // %Y-%m-%d %H:%M:%S(%.f)
    if (auto t = parse_naive(text, 'T', true)) return t;   // %Y-%m-%dT%H:%M:%S(%.f)
    if (auto t = parse_rfc3339(text)) return t;
    if (auto t = parse_naive(text, ' ', false)) return t;  // %Y-%m-%d %H:%M
    if (auto t = parse_naive(text, 'T', false)) return t;  // %Y-%m-%dT%H:%M
    return parse_date_only(text);
}

}  // namespace brund::graph

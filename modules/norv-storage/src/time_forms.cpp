#include "time_forms.h"

#include <time.h>

#include <cctype>

#include <fmt/format.h>

namespace norv::storage_detail {

namespace {

long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(long long y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    char peek() const { return done() ? '\0' : s[i]; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    // Exactly n digits.
    std::optional<int> digits(int n) {
        int v = 0;
        for (int k = 0; k < n; ++k) {
            if (done() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
            v = v * 10 + (s[i++] - '0');
        }
        return v;
    }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

brund::UtcTime now_utc() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::optional<brund::UtcTime> from_civil(long long year, int month, int day, int hour, int minute, int second,
                                         unsigned nanos) {
    if (month < 1 || month > 12 || day < 1 || day > month_days(year, month)) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    const long long days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return brund::UtcTime{days * 86400 + hour * 3600 + minute * 60 + second, nanos};
}

std::string format_compact_time(brund::UtcTime time) {
    long long days = time.seconds / 86400;
    long long rest = time.seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    long long y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", y, m, d, rest / 3600, rest / 60 % 60, rest % 60,
                       time.nanos / 1'000'000);
}

std::optional<brund::UtcTime> parse_compact_time(std::string_view text) {
    Cursor c{text};
    auto y = c.digits(4), mo = c.digits(2), d = c.digits(2);
    if (!y || !mo || !d || !c.eat('-')) return std::nullopt;
    auto h = c.digits(2), mi = c.digits(2), s = c.digits(2);
    if (!h || !mi || !s || !c.eat('-')) return std::nullopt;
    auto ms = c.digits(3);
    if (!ms || !c.done()) return std::nullopt;
    return from_civil(*y, *mo, *d, *h, *mi, *s, static_cast<unsigned>(*ms) * 1'000'000u);
}

std::optional<brund::UtcTime> parse_stored_time(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);

    Cursor c{text};
    auto y = c.digits(4);
    if (!y || !c.eat('-')) return std::nullopt;
    auto mo = c.digits(2);
    if (!mo || !c.eat('-')) return std::nullopt;
    auto d = c.digits(2);
    if (!d) return std::nullopt;
    if (c.done()) return from_civil(*y, *mo, *d, 0, 0, 0, 0);
    if (!(c.eat(' ') || c.eat('T') || c.eat('t'))) return std::nullopt;
    auto h = c.digits(2);
    if (!h || !c.eat(':')) return std::nullopt;
    auto mi = c.digits(2);
    if (!mi) return std::nullopt;
    int sec = 0;
    unsigned nanos = 0;
    bool has_seconds = false;
    if (c.eat(':')) {
        auto s = c.digits(2);
        if (!s) return std::nullopt;
        sec = *s;
        has_seconds = true;
        if (c.eat('.')) {
            unsigned scale = 100'000'000u;
            int count = 0;
            while (!c.done() && std::isdigit(static_cast<unsigned char>(c.peek()))) {
                if (count < 9) nanos += static_cast<unsigned>(c.peek() - '0') * scale;
                scale /= 10;
                ++count;
                ++c.i;
            }
            if (count == 0) return std::nullopt;
        }
    }
    long long offset = 0;
    if (!c.done()) {
        // An RFC 3339 offset needs the seconds.
        if (!has_seconds) return std::nullopt;
        if (c.eat('z')) {
        } else if (c.peek() == '+' || c.peek() == '-') {
            const int sign = c.peek() == '-' ? -1 : 1;
            ++c.i;
            auto oh = c.digits(2);
            if (!oh || !c.eat(':')) return std::nullopt;
            auto om = c.digits(2);
            if (!om || *oh > 23 || *om > 59) return std::nullopt;
            offset = sign * (*oh * 3600LL + *om * 60LL);
        } else {
            return std::nullopt;
        }
        if (!c.done()) return std::nullopt;
    }
    auto t = from_civil(*y, *mo, *d, *h, *mi, sec, nanos);
    if (!t) return std::nullopt;
    t->seconds -= offset;
    return t;
}

}  // namespace norv::storage_detail

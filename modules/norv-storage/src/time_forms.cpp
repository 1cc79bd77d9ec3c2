/*
 * Writes instants as the compact text form and reads that form and the looser stored ones back.
 * Both parsers move a small cursor over the text from left to right and give up at the first field
 * that does not fit. The fields then go through one shared step, which refuses second 60 before
 * brund's calendar makes the instant. Text left over after the last field fails the parse, and an
 * offset is applied last, to the finished instant.
 */
#include "time_forms.h"

#include <fmt/format.h>

#include <cctype>

namespace norv::storage_detail {

namespace {

// A failed digits call does not step back over what it consumed, so callers must give up instead
// of trying another form from there. Past the end peek answers '\0', which makes eat fail there
// without a separate check.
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

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The stored forms have no leap second.
std::optional<brund::UtcTime> stored_instant(const brund::CivilDateTime& civil) {
    if (civil.second > 59) return std::nullopt;
    return brund::to_utc(civil);
}

}  // namespace

std::string format_compact_time(brund::UtcTime time) {
    // Whole seconds through the calendar, the milliseconds from `nanos` as
    // they are: to_civil would turn a leap-second marker into second 60.
    const brund::CivilDateTime c = brund::to_civil(brund::UtcTime{time.seconds, 0});
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", c.year, c.month, c.day, c.hour, c.minute,
                       c.second, time.nanos / 1'000'000);
}

std::optional<brund::UtcTime> parse_compact_time(std::string_view text) {
    Cursor c{text};
    auto y = c.digits(4), mo = c.digits(2), d = c.digits(2);
    if (!y || !mo || !d || !c.eat('-')) return std::nullopt;
    auto h = c.digits(2), mi = c.digits(2), s = c.digits(2);
    if (!h || !mi || !s || !c.eat('-')) return std::nullopt;
    auto ms = c.digits(3);
    if (!ms || !c.done()) return std::nullopt;
    // Milliseconds scale up to nanoseconds: "045" reads as 45 and becomes 45,000,000.
    return stored_instant({*y, *mo, *d, *h, *mi, *s, static_cast<std::uint32_t>(*ms) * 1'000'000u});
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
    // A bare date stands for midnight UTC of that day.
    if (c.done()) return stored_instant({*y, *mo, *d, 0, 0, 0, 0});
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
                // The first digit is worth 100,000,000 ns and each later one a tenth of the one
                // before, so ".25" gives 200,000,000 + 50,000,000. Digits past the ninth are
                // consumed but dropped, without rounding.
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
        // Trailing capital Zs were stripped at the start, so only the small letter is left to
        // accept here.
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
    auto t = stored_instant({*y, *mo, *d, *h, *mi, sec, nanos});
    if (!t) return std::nullopt;
    // The fields are local to the offset, so subtracting it gives UTC: 12:00:00+02:00 has offset
    // 7200 and becomes 10:00:00, while 12:00:00-02:00 has -7200 and becomes 14:00:00.
    t->seconds -= offset;
    return t;
}

}  // namespace norv::storage_detail

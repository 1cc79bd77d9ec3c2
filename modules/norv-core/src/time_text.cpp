#include "norv-core/time_text.h"

#include <fmt/format.h>

#include <limits>

#include "brund-support/text.h"

namespace norv {

namespace {

constexpr std::string_view others_prefix = "others_";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A cursor over one stored-time pattern, read the way strftime patterns are
// read: white space before a number is skipped, literals must match.
class PatternReader {
public:
    explicit PatternReader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }

    void skip_white_space() {
        const std::string_view rest = brund::trim_start(text_.substr(pos_));
        pos_ = text_.size() - rest.size();
    }

    bool literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Up to four digits, or any number of them after an explicit sign.
    std::optional<std::int64_t> year() {
        skip_white_space();
        bool negative = false;
        std::size_t max_digits = 4;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            negative = text_[pos_] == '-';
            ++pos_;
            max_digits = std::numeric_limits<std::size_t>::max();
        }
        // Accumulated as a negative number so that the most negative year
        // still fits.
        std::int64_t value = 0;
        std::size_t digits = 0;
        while (digits < max_digits && pos_ < text_.size() && is_digit(text_[pos_])) {
            const int d = text_[pos_] - '0';
            if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
                return std::nullopt;
            }
            value = value * 10 - d;
            ++pos_;
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        if (negative) {
            return value;
        }
        if (value == std::numeric_limits<std::int64_t>::min()) {
            return std::nullopt;
        }
        return -value;
    }

    // One or two digits.
    std::optional<int> field() {
        skip_white_space();
        int value = 0;
        std::size_t digits = 0;
        while (digits < 2 && pos_ < text_.size() && is_digit(text_[pos_])) {
            value = value * 10 + (text_[pos_] - '0');
            ++pos_;
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        return value;
    }

    // An optional full stop with exactly three digits, as nanoseconds.
    std::optional<std::uint32_t> milliseconds() {
        if (!literal('.')) {
            return 0;
        }
        std::uint32_t millis = 0;
        for (int i = 0; i < 3; ++i) {
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
                return std::nullopt;
            }
            millis = millis * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
            ++pos_;
        }
        return millis * 1'000'000;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

enum class DateTimeSeparator { WhiteSpace, LetterT };

// "%Y-%m-%d %H:%M:%S%.3f" or "%Y-%m-%dT%H:%M:%S%.3f" over the whole text.
// The forms without "%.3f" need no pattern of their own: the fraction is
// optional, so these accept them too.
std::optional<brund::UtcTime> read_pattern(std::string_view text, DateTimeSeparator separator) {
    PatternReader reader(text);
    brund::CivilDateTime civil;
    const auto year = reader.year();
    if (!year || !reader.literal('-')) {
        return std::nullopt;
    }
    const auto month = reader.field();
    if (!month || !reader.literal('-')) {
        return std::nullopt;
    }
    const auto day = reader.field();
    if (!day) {
        return std::nullopt;
    }
    if (separator == DateTimeSeparator::WhiteSpace) {
        reader.skip_white_space();
    } else if (!reader.literal('T')) {
        return std::nullopt;
    }
    const auto hour = reader.field();
    if (!hour || !reader.literal(':')) {
        return std::nullopt;
    }
    const auto minute = reader.field();
    if (!minute || !reader.literal(':')) {
        return std::nullopt;
    }
    const auto second = reader.field();
    if (!second) {
        return std::nullopt;
    }
    const auto nanos = reader.milliseconds();
    if (!nanos || !reader.at_end()) {
        return std::nullopt;
    }
    civil.year = *year;
    civil.month = *month;
    civil.day = *day;
    civil.hour = *hour;
    civil.minute = *minute;
    civil.second = *second;
    civil.nanos = *nanos;
    // to_utc refuses dates that do not exist and fields out of range.
    return brund::to_utc(civil);
}

// The form this program writes, "%Y-%m-%d %H:%M:%S" with or without
// ".%3f", read without the pattern reader: every stored time of a meeting
// list takes this path. Anything else, a date that does not exist too, is
// left to the patterns.
std::optional<brund::UtcTime> read_written_form(std::string_view text) {
    if (text.size() != 19 && text.size() != 23) return std::nullopt;
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd.ddd";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (shape[i] == 'd' ? !is_digit(text[i]) : text[i] != shape[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    brund::CivilDateTime civil;
    civil.year = number(0, 4);
    civil.month = number(5, 2);
    civil.day = number(8, 2);
    civil.hour = number(11, 2);
    civil.minute = number(14, 2);
    civil.second = number(17, 2);
    civil.nanos = text.size() == 23 ? static_cast<std::uint32_t>(number(20, 3)) * 1'000'000 : 0;
    return brund::to_utc(civil);
}

}  // namespace

std::string format_db_timestamp(brund::UtcTime time) {
    const brund::CivilDateTime c = brund::to_civil(time);
    std::string out;
    out.reserve(24);
    if (c.year >= 0 && c.year <= 9999) {
        fmt::format_to(std::back_inserter(out), "{:04}", c.year);
    } else if (c.year > 9999) {
        fmt::format_to(std::back_inserter(out), "+{}", c.year);
    } else {
        // Through the unsigned magnitude so that the most negative year has one.
        fmt::format_to(std::back_inserter(out), "-{:04}", 0 - static_cast<std::uint64_t>(c.year));
    }
    fmt::format_to(std::back_inserter(out), "-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", c.month, c.day, c.hour,
                   c.minute, c.second, c.nanos / 1'000'000);
    return out;
}

std::optional<brund::UtcTime> parse_db_timestamp(std::string_view text) {
    if (auto time = read_written_form(text)) {
        return time;
    }
    const std::string_view trimmed = brund::trim(text);
    if (auto time = read_pattern(trimmed, DateTimeSeparator::WhiteSpace)) {
        return time;
    }
    if (auto time = read_pattern(trimmed, DateTimeSeparator::LetterT)) {
        return time;
    }
    return brund::parse_rfc3339(trimmed);
}

std::optional<std::uint64_t> parse_others_index(std::string_view label) {
    if (!label.starts_with(others_prefix)) {
        return std::nullopt;
    }
    std::string_view digits = label.substr(others_prefix.size());
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (!is_digit(c)) {
            return std::nullopt;
        }
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            return std::nullopt;
        }
        value = value * 10 + d;
    }
    return value;
}

std::string speaker_display_name(std::string_view label) {
    if (label == "me") {
        return "Me";
    }
    if (label == "others") {
        return "Others";
    }
    if (const auto index = parse_others_index(label)) {
        return fmt::format("Speaker {}", *index);
    }
    return std::string(label);
}

}  // namespace norv

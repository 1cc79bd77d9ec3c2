/*
 * Turns a Range header into concrete byte ranges for content of a known length. Parsing comes
 * first and is all or nothing: one malformed item discards the header and yields the default
 * answer. The parsed items are then fitted to the length and the cap, and those that miss the
 * content are dropped. If none remains, the answer is unsatisfiable.
 */
#include "norv-web/http_range.h"

#include <limits>
#include <optional>

namespace norv::web {

namespace {

constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_ows(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ows(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Digits only; a number too big for 64 bits saturates, which lies past the
// end of any file.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so nothing wraps. At 1844674407370955161 a further digit 5
        // still fits exactly, while a 6 saturates. Once saturated, the value stays there for the
        // remaining digits.
        value = value > (huge - digit) / 10 ? huge : value * 10 + digit;
    }
    return value;
}

struct Spec {
    std::optional<std::uint64_t> first;  // none for a suffix range
    std::optional<std::uint64_t> last;   // the suffix length for a suffix range
};

// "5-" sets only `first`, "-5" sets only `last`, and "2-5" sets both. A lone "-" fails because
// number() refuses empty text, and "4-2" fails because it runs backwards.
std::optional<Spec> parse_spec(std::string_view text) {
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view left = text.substr(0, dash);
    std::string_view right = text.substr(dash + 1);
    Spec spec;
    if (left.empty()) {
        spec.last = number(right);
        if (!spec.last) {
            return std::nullopt;
        }
        return spec;
    }
    spec.first = number(left);
    if (!spec.first) {
        return std::nullopt;
    }
    if (!right.empty()) {
        spec.last = number(right);
        if (!spec.last || *spec.last < *spec.first) {
            return std::nullopt;
        }
    }
    return spec;
}

}  // namespace

RangeAnswer resolve_ranges(std::string_view header, std::uint64_t length, std::uint64_t cap) {
    RangeAnswer whole;
    header = trim(header);
    std::size_t equals = header.find('=');
    if (equals == std::string_view::npos) {
        return whole;
    }
    std::string_view unit = trim(header.substr(0, equals));
    if (unit.size() != 5) {
        return whole;
    }
    // The unit is compared without regard to case; the size test above keeps the index within both
    // strings.
    for (std::size_t i = 0; i < 5; ++i) {
        char c = unit[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != "bytes"[i]) {
            return whole;
        }
    }
    std::vector<Spec> specs;
    std::string_view rest = header.substr(equals + 1);
    while (true) {
        std::size_t comma = rest.find(',');
        std::string_view item = trim(rest.substr(0, comma));
        // Empty list elements are allowed and count for nothing.
        if (!item.empty()) {
            std::optional<Spec> spec = parse_spec(item);
            // Items are counted before they are checked against the length, so ranges past the end
            // use up the limit too.
            if (!spec || specs.size() == max_range_count) {
                return whole;
            }
            specs.push_back(*spec);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    if (specs.empty()) {
        return whole;
    }
    // A cap of zero would make the trimming below compute a last byte before the first.
    if (cap == 0) {
        cap = 1;
    }
    RangeAnswer answer{RangeAnswer::Kind::Partial, {}};
    for (const Spec& spec : specs) {
        ByteRange range;
        if (!spec.first) {
            if (*spec.last == 0 || length == 0) {
                continue;
            }
            // For length 6, "-2" gives 4 to 5. A suffix longer than the content is cut to the
            // length and so covers all of it.
            range.first = length - std::min(*spec.last, length);
            range.last = length - 1;
        } else {
            // This also skips each range when the length is zero, so `length - 1` below cannot
            // wrap.
            if (*spec.first >= length) {
                continue;
            }
            range.first = *spec.first;
            range.last = spec.last ? std::min(*spec.last, length - 1) : length - 1;
        }
        // Compares the distance, not the byte count, since adding one could overflow. With a cap
        // of 100, the range 0-499 has distance 499 and becomes 0-99.
        if (range.last - range.first >= cap) {
            range.last = range.first + cap - 1;
        }
        answer.ranges.push_back(range);
    }
    if (answer.ranges.empty()) {
        answer.kind = RangeAnswer::Kind::Unsatisfiable;
    }
    return answer;
}

}  // namespace norv::web

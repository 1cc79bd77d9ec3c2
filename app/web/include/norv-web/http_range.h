// The "Range" request header (bytes ranges only).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace norv::web {

// Every range is cut to at most this many bytes.
inline constexpr std::uint64_t max_range_length = 1'024'000;
// A header with more ranges than this is ignored as a whole, so that one
// request cannot ask for the same bytes many times over.
inline constexpr std::size_t max_range_count = 32;

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct RangeAnswer {
    enum class Kind {
        Whole,          // no usable header: the whole file
        Partial,        // the ranges below
        Unsatisfiable,  // a valid header none of whose ranges lies in the file
    };
    Kind kind = Kind::Whole;
    std::vector<ByteRange> ranges;
};

// The ranges of `header` in a file of `length` bytes, each cut to `cap`
// bytes, in the order asked, the ones outside the file left out. A header
// that does not parse, or names another unit, is ignored (Whole).
RangeAnswer resolve_ranges(std::string_view header, std::uint64_t length,
                           std::uint64_t cap = max_range_length);

}  // namespace norv::web

/*
 * Checks how resolve_ranges turns a Range header and a file length into an answer: the whole file,
 * a list of inclusive byte ranges, or unsatisfiable. A syntax error anywhere makes the header
 * count as absent, while a well-formed range outside the file is just dropped. Surviving ranges
 * are clipped to the file and to a maximum length, and their number is limited too.
 */
#include "norv-web/http_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace norv::web;
using Kind = RangeAnswer::Kind;

TEST(RangeHeader, RangesAreResolvedAgainstTheFileLength) {
    struct Case {
        std::string header;
        std::uint64_t length;
        Kind kind;
        std::vector<ByteRange> ranges;
    };
    // Ranges are inclusive, so one of the greatest length that starts at 100 ends at 100 + cap -
    // 1.
    const std::uint64_t cap = max_range_length;
    // Numbers too large for 64 bits still count as well formed: as a start they lie beyond the
    // file, as an end they are clipped to 999. A suffix range is cut at its end, not its start:
    // the last 2,000,000 bytes of 5,000,000 begin at 3,000,000 and run for cap bytes from there.
    const std::vector<Case> cases = {
        {"bytes=0-99", 1000, Kind::Partial, {{0, 99}}},
        {"bytes=990-2000", 1000, Kind::Partial, {{990, 999}}},
        {"bytes=-100", 1000, Kind::Partial, {{900, 999}}},
        {"bytes=-5000", 1000, Kind::Partial, {{0, 999}}},
        {"bytes=500-", 1000, Kind::Partial, {{500, 999}}},
        {"bytes=999-999", 1000, Kind::Partial, {{999, 999}}},
        {" Bytes = 1-2 , , 4-5,", 1000, Kind::Partial, {{1, 2}, {4, 5}}},
        {"bytes=0-0,-1", 1000, Kind::Partial, {{0, 0}, {999, 999}}},
        // Ranges outside the file are left out; none left is unsatisfiable.
        {"bytes=2000-3000,0-1", 1000, Kind::Partial, {{0, 1}}},
        {"bytes=1000-", 1000, Kind::Unsatisfiable, {}},
        {"bytes=1000-1001", 1000, Kind::Unsatisfiable, {}},
        {"bytes=-0", 1000, Kind::Unsatisfiable, {}},
        {"bytes=0-", 0, Kind::Unsatisfiable, {}},
        {"bytes=-1", 0, Kind::Unsatisfiable, {}},
        {"bytes=99999999999999999999999-", 1000, Kind::Unsatisfiable, {}},
        {"bytes=0-99999999999999999999999", 1000, Kind::Partial, {{0, 999}}},
        // Each range is cut to the cap, also open-ended and suffix ones.
        {"bytes=0-", 5'000'000, Kind::Partial, {{0, cap - 1}}},
        {"bytes=0-1023999", 5'000'000, Kind::Partial, {{0, cap - 1}}},
        {"bytes=0-1024000", 5'000'000, Kind::Partial, {{0, cap - 1}}},
        {"bytes=100-4000000", 5'000'000, Kind::Partial, {{100, 100 + cap - 1}}},
        {"bytes=-2000000", 5'000'000, Kind::Partial, {{3'000'000, 3'000'000 + cap - 1}}},
        // Headers that do not parse are ignored.
        {"", 1000, Kind::Whole, {}},
        {"bytes", 1000, Kind::Whole, {}},
        {"bytes=", 1000, Kind::Whole, {}},
        {"bytes=,", 1000, Kind::Whole, {}},
        {"items=0-1", 1000, Kind::Whole, {}},
        {"bytes=5-3", 1000, Kind::Whole, {}},
        {"bytes=a-3", 1000, Kind::Whole, {}},
        {"bytes=1-2-3", 1000, Kind::Whole, {}},
        {"bytes=-", 1000, Kind::Whole, {}},
        {"bytes=+1-2", 1000, Kind::Whole, {}},
        {"bytes=0-1,x", 1000, Kind::Whole, {}},
        {"bytes=1 2-3", 1000, Kind::Whole, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header + " of " + std::to_string(c.length));
        RangeAnswer answer = resolve_ranges(c.header, c.length);
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.ranges, c.ranges);
    }
}

TEST(RangeHeader, TooManyRangesAreIgnoredAsAWhole) {
    std::string header = "bytes=0-0";
    // Starts at 1 because the header already holds 0-0, so the loop ends with exactly
    // max_range_count ranges.
    for (std::size_t i = 1; i < max_range_count; ++i) {
        header += "," + std::to_string(i) + "-" + std::to_string(i);
    }
    // The ranges 0-0, 1-1, 2-2 and so on touch each other, and the full count shows that
    // neighbours are not merged.
    EXPECT_EQ(resolve_ranges(header, 1000).ranges.size(), max_range_count);
    header += ",100-100";
    // One range over the limit discards them all instead of keeping the first ones.
    EXPECT_EQ(resolve_ranges(header, 1000).kind, Kind::Whole);
}

}  // namespace

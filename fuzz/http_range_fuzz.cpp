// Range headers over any bytes, against file lengths and caps taken from the
// input's first bytes. Every range answered lies in the file, is cut to the
// cap, and there are never more than the header may name; an answer of
// ranges has at least one, the others none.
#include <cstring>

#include "fuzz_check.h"
#include "norv-web/http_range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) {
        return 0;
    }
    std::uint64_t length = 0;
    std::memcpy(&length, data, sizeof length);
    // Small lengths most of the time, so that ranges often meet the end.
    if ((data[8] & 1) == 0) {
        length %= 4096;
    }
    const std::uint64_t cap = (data[8] & 2) != 0 ? norv::web::max_range_length : 1 + data[8] / 4;
    const std::string_view header = norv::fuzz::as_text(data + 9, size - 9);
    const norv::web::RangeAnswer answer = norv::web::resolve_ranges(header, length, cap);
    const std::string detail = std::string(header) + " of " + std::to_string(length);

    using Kind = norv::web::RangeAnswer::Kind;
    FUZZ_CHECK((answer.kind == Kind::Partial) == !answer.ranges.empty(), detail);
    FUZZ_CHECK(answer.ranges.size() <= norv::web::max_range_count, detail);
    for (const norv::web::ByteRange& range : answer.ranges) {
        FUZZ_CHECK(range.first <= range.last, detail);
        FUZZ_CHECK(range.last < length, detail);
        FUZZ_CHECK(range.last - range.first < cap, detail);
    }
    // Without "bytes=" there is nothing to answer but the whole file.
    if (header.find('=') == std::string_view::npos) {
        FUZZ_CHECK(answer.kind == Kind::Whole, detail);
    }
    return 0;
}

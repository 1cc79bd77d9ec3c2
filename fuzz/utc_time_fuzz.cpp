// RFC 3339 date-times over any bytes. A time the parser accepts formats
// (with and without a buffer alike) to a text that parses back to the same
// instant, as long as its year has the four digits the parser reads; its
// calendar form converts back to it too.
#include "brund-support/time.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = norv::fuzz::as_text(data, size);
    const auto time = brund::parse_rfc3339(text);
    if (!time) return 0;
    FUZZ_CHECK(time->nanos < 2'000'000'000u, std::string(text));

    const std::string formatted = brund::format_rfc3339(*time);
    brund::Rfc3339Buffer buffer;
    FUZZ_CHECK(brund::format_rfc3339(*time, buffer) == formatted, formatted);
    (void)brund::format_rfc3339_seconds(*time);
    (void)brund::format_basic_seconds(*time);

    const auto civil = brund::to_civil(*time);
    const auto back = brund::to_utc(civil);
    FUZZ_CHECK(back && *back == *time, formatted);

    if (civil.year >= 0 && civil.year <= 9999) {
        const auto again = brund::parse_rfc3339(formatted);
        FUZZ_CHECK(again && *again == *time, std::string(text) + " -> " + formatted);
    }
    return 0;
}

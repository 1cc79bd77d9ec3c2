// Absolute URLs over any bytes. A parsed URL has a scheme and a port within
// range, and its normalized text parses again to the same URL.
#include "brund-support/url.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = norv::fuzz::as_text(data, size);
    const auto url = brund::parse_url(text);
    if (!url) {
        FUZZ_CHECK(!url.error().empty(), std::string(text));
        return 0;
    }
    FUZZ_CHECK(!url->scheme.empty(), std::string(text));
    FUZZ_CHECK(!url->port || (*url->port >= 0 && *url->port <= 65535), std::string(text));
    const auto again = brund::parse_url(url->text);
    FUZZ_CHECK(again, std::string(text) + " -> " + url->text + ": " + again.error());
    FUZZ_CHECK(*again == *url, std::string(text) + " -> " + url->text + " -> " + again->text);
    return 0;
}

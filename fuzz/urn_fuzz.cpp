// Node identities ("brund:{app}/{type}/{id}") over any bytes. A parsed URN
// writes a text that parses back to the same URN: the id is already in
// lower case, and lowering it again changes nothing.
#include "brund-support/ids.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = norv::fuzz::as_text(data, size);
    const auto urn = brund::urn_parse(text);
    if (!urn) return 0;
    FUZZ_CHECK(!urn->type.empty() && !urn->id.empty(), std::string(text));
    const std::string written = urn->text();
    const auto again = brund::urn_parse(written);
    FUZZ_CHECK(again && *again == *urn, std::string(text) + " -> " + written);
    return 0;
}

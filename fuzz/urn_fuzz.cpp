// Node identities ("brund:{app}/{type}/{id}") over any bytes. A parsed URN
// writes a text that parses back to the same URN: the id is already in
// lower case, and lowering it again changes nothing.
#include "brund-graph/suite_app.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = norv::fuzz::as_text(data, size);
    const auto urn = brund::graph::urn_parse(text);
    if (!urn) return 0;
    FUZZ_CHECK(!urn->type.empty() && !urn->id.empty(), std::string(text));
    const std::string written = urn->text();
    const auto again = brund::graph::urn_parse(written);
    FUZZ_CHECK(again && *again == *urn, std::string(text) + " -> " + written);
    return 0;
}

// The typed records of a graph node's propsJSON and the container's small
// JSON files, each read in one pass, over any bytes. A record reader
// accepts only JSON texts: whatever one accepts, the tree reader parses too
// (unless it nests beyond the tree reader's depth limit, which members the
// record skips do not have).
#include "brund-graph/props.h"
#include "fuzz_check.h"

namespace graph = brund::graph;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = norv::fuzz::as_text(data, size);
    const bool accepted[] = {
        graph::meeting_props_from_json(text).has_value(),    graph::call_props_from_json(text).has_value(),
        graph::invoice_props_from_json(text).has_value(),    graph::task_props_from_json(text).has_value(),
        graph::app_registration_from_json(text).has_value(), graph::contacts_file_from_json(text).has_value(),
    };
    for (bool one : accepted) {
        if (!one) continue;
        const auto parsed = brund::json::parse(text);
        FUZZ_CHECK(parsed || parsed.error().reason == "recursion limit exceeded", parsed.error().message());
        break;
    }
    return 0;
}

/*
 * Turns a graph node into a JSON object and withholds sensitive parts according to the caller's
 * access settings. The node's type decides whether it is financial, meeting content or neither.
 * The access object supplies the permissions and also records which sensitive kinds were met.
 */
#include "brund-mcp/node_object.h"

#include <fmt/format.h>

#include "brund-graph/store.h"
#include "brund-support/time.h"

namespace brund::mcp {

namespace {

std::string timestamp_text(UtcTime time) {
    // Rounding precedes the split into fields, so a carry reaches the seconds and beyond.
    const UtcTime rounded = graph::datetime_round_millis(time);
    const CivilDateTime c = to_civil(rounded);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", c.year, c.month, c.day, c.hour, c.minute,
                       c.second, rounded.nanos / 1'000'000u);
}

void withhold(json::Value& object, std::string_view reason) {
    object.erase("subtitle");
    object.erase("props");
    object["redacted"] = std::string(reason);
}

}  // namespace

bool is_financial_type(std::string_view type) {
    return type == "offer" || type == "asset" || type == "invoice" || type == "expense";
}

bool is_meeting_content_type(std::string_view type) {
    return type == "task" || type == "decision";
}

json::Value node_redact(SensitiveAccess& access, const graph::GraphNode& node) {
    json::Value object{{"urn", node.urn.text()},
                       {"type", node.urn.type},
                       {"app", std::string(suite_app_text(node.urn.app))},
                       {"title", node.title}};
    if (node.subtitle) object["subtitle"] = *node.subtitle;
    if (node.timestamp) object["timestamp"] = timestamp_text(*node.timestamp);
    // Properties that do not parse are left out without failing the node.
    if (auto props = json::parse(node.props_json)) object["props"] = std::move(*props);

    const std::string_view type = node.urn.type;
    if (is_financial_type(type)) {
        // Noted even when the content is shown.
        access.met_financial = true;
        if (!access.show_financial) withhold(object, financial_withheld_text);
    } else if (is_meeting_content_type(type)) {
        access.met_meeting = true;
        if (!access.show_meeting) {
            // Meeting content loses its title as well, whereas withheld financial nodes keep
            // theirs.
            object["title"] = "";
            withhold(object, meeting_withheld_text);
        }
    }
    return object;
}

}  // namespace brund::mcp

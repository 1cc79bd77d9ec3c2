/*
 * Writes template test items as the "actionItems" member of an object the caller has already
 * opened; an empty span still gives the key, with [].
 */
#include "norv-core/ai_requests.h"

#include "norv-core/records_json.h"

namespace norv {

using brund::json::Writer;

void write_action_items_field(Writer& w, std::span<const TemplateTestItem> items) {
    w.key("actionItems").begin_array();
    for (const auto& item : items) {
        w.begin_object();
        write_tag_field(w, "kind", to_text(item.kind));
        write_str_field(w, "text", item.text);
        write_opt_str_field(w, "assignee", item.assignee);
        w.end_object();
    }
    w.end_array();
}

}  // namespace norv

#include "norv-core/ai_requests.h"

#include "norv-core/records_json.h"

namespace norv {

using brund::json::Writer;

void write_chat_request(Writer& w, const ChatRequest& request) {
    w.begin_object();
    write_str_field(w, "system", request.system);
    w.key("turns").begin_array();
    for (const auto& turn : request.turns) {
        w.begin_object();
        write_tag_field(w, "role", turn.role == ChatRole::Assistant ? "assistant" : "user");
        write_str_field(w, "content", turn.content);
        write_bool_field(w, "cached", turn.cached);
        w.end_object();
    }
    w.end_array();
    write_u32_field(w, "max_tokens", request.max_tokens);
    w.end_object();
}

void write_chat_request_field(Writer& w, std::string_view key, const ChatRequest& request) {
    w.key(key);
    write_chat_request(w, request);
}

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

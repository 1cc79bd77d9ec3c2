#include "brund-ai/chat.h"

namespace brund::ai {

void write_chat_request(json::Writer& w, const ChatRequest& request) {
    w.begin_object();
    w.field("system", request.system);
    w.key("turns").begin_array();
    for (const auto& turn : request.turns) {
        w.begin_object();
        w.field("role", turn.role == ChatRole::Assistant ? "assistant" : "user");
        w.field("content", turn.content);
        w.field("cached", turn.cached);
        w.end_object();
    }
    w.end_array();
    w.field("max_tokens", static_cast<std::uint64_t>(request.max_tokens));
    w.end_object();
}

void write_chat_request_field(json::Writer& w, std::string_view key, const ChatRequest& request) {
    w.key(key);
    write_chat_request(w, request);
}

}  // namespace brund::ai

// The provider-neutral chat request: what every AI provider is asked, and
// the form in which it travels to brund-ai-runtime.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"

namespace brund::ai {

enum class ChatRole { User, Assistant };

struct ChatTurn {
    ChatRole role = ChatRole::User;
    std::string content;
    bool cached = false;  // prompt-caching hint

    friend bool operator==(const ChatTurn&, const ChatTurn&) = default;
};

struct ChatRequest {
    std::string system;
    std::vector<ChatTurn> turns;
    std::uint32_t max_tokens = 0;

    friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
};

// Compact, members in the order system, turns, max_tokens.
void write_chat_request(json::Writer& w, const ChatRequest& request);
void write_chat_request_field(json::Writer& w, std::string_view key, const ChatRequest& request);

}  // namespace brund::ai

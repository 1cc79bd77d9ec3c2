// The provider-neutral chat request: what every AI provider is asked, and
// the form in which it travels to brund-ai-runtime.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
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
std::string write_chat_request(const ChatRequest& request);

// Reads what write_chat_request writes, and the array form (the fields in
// order; a turn of two elements is not cached). system, turns, max_tokens,
// role and content are required; cached defaults to false; other members
// are skipped; a repeated member is an error.
std::expected<ChatRequest, json::ParseError> pull_chat_request(json::PullReader& reader);
// A whole text holding one request.
std::expected<ChatRequest, json::ParseError> read_chat_request(std::string_view text);

// The chat "messages" array: {"role":"system","content":system} first, also
// when the system text is empty, then one {"role","content"} per turn;
// cached and max_tokens are left out.
json::Value chat_request_messages_json(const ChatRequest& request);
// The same from a system text and (role, content) pairs copied unchanged.
json::Value chat_messages_json(std::string_view system,
                               const std::vector<std::pair<std::string, std::string>>& messages);

// The JSON schema of the summary record (summary_markdown and action_items
// with kind, text, assignee, source_quote).
json::Value summary_json_schema();

}  // namespace brund::ai

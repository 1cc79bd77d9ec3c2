/*
 * Builds ChatProvider's fallbacks on complete(): the JSON form ignores its second argument, and
 * the streaming form delivers a successful answer as one delta.
 */
#include "brund-ai/provider.h"

namespace brund::ai {

Task<AiResult<std::string>> ChatProvider::complete_json(ChatRequest request, json::Value) const {
    co_return co_await complete(std::move(request));
}

Task<AiResult<std::string>> ChatProvider::complete_stream(ChatRequest request, DeltaSink on_delta) const {
    AiResult<std::string> answer = co_await complete(std::move(request));
    if (answer && on_delta) on_delta(*answer);
    co_return answer;
}

}  // namespace brund::ai

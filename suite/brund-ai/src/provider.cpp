#include "brund-ai/provider.h"

namespace brund::ai {

Task<std::expected<std::string, AiError>> ChatProvider::complete_json(ChatRequest request,
                                                                      json::Value) const {
    co_return co_await complete(std::move(request));
}

Task<std::expected<std::string, AiError>> ChatProvider::complete_stream(ChatRequest request,
                                                                        DeltaCallback on_delta) const {
    auto answer = co_await complete(std::move(request));
    if (answer && on_delta) on_delta(*answer);
    co_return answer;
}

}  // namespace brund::ai

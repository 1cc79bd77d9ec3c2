// The one interface through which every AI feature asks a language model,
// whichever service answers.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "brund-ai/chat.h"
#include "brund-ai/protocol.h"
#include "brund-json/json.h"
#include "brund-support/runtime.h"

namespace brund::ai {

// Receives the answer piece by piece, in order, on the task of the call.
using DeltaCallback = std::function<void(std::string_view piece)>;

// A provider's own way of naming speakers; no provider has one.
class SpeakerNamer;

// Read-only after construction: one provider may serve several calls at once.
class ChatProvider {
public:
    virtual ~ChatProvider() = default;

    virtual std::string display_name() const = 0;
    // Characters of meeting context callers put into one request.
    virtual std::size_t context_char_budget() const = 0;
    virtual Task<std::expected<std::string, AiError>> complete(ChatRequest request) const = 0;
    // The default sends `request` through complete() and ignores the schema.
    virtual Task<std::expected<std::string, AiError>> complete_json(ChatRequest request,
                                                                    json::Value schema) const;
    // The default calls complete() and hands the whole answer to `on_delta`
    // once, on success only.
    virtual Task<std::expected<std::string, AiError>> complete_stream(ChatRequest request,
                                                                      DeltaCallback on_delta) const;
    virtual const SpeakerNamer* speaker_namer() const { return nullptr; }
};

}  // namespace brund::ai

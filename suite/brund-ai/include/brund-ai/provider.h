// The one interface through which AI features talk to a language model,
// whichever service answers.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/chat.h"
#include "brund-ai/protocol.h"
#include "brund-json/json.h"
#include "brund-support/runtime.h"

namespace brund::ai {

template <typename T>
using AiResult = std::expected<T, AiError>;

// Receives the answer piece by piece, in order, on the task that streams;
// it must not block.
using DeltaSink = std::function<void(std::string_view piece)>;

// A speaker label with the name a model suggests for it.
struct SpeakerSuggestion {
    std::string label;
    std::optional<std::string> name;
};

// Names the speakers of a transcript block ("Transcript:\n..."). No provider
// offers one yet; callers fall back to an ordinary request.
class SpeakerNamer {
public:
    virtual ~SpeakerNamer() = default;
    virtual Task<AiResult<std::vector<SpeakerSuggestion>>> name_speakers(
        std::string instructions, std::string transcript_block) const = 0;
};

// Every operation only reads the provider, so one provider may serve
// several requests at once from different tasks. Held as a shared handle.
class ChatProvider {
public:
    virtual ~ChatProvider() = default;

    // The label under which the provider is shown and logged.
    virtual std::string display_name() const = 0;
    // How many characters of meeting context callers put into one request.
    virtual std::size_t context_char_budget() const = 0;

    virtual Task<AiResult<std::string>> complete(ChatRequest request) const = 0;
    // The caller checks the answer against `schema`. By default the schema
    // is not sent: this is complete() as it stands.
    virtual Task<AiResult<std::string>> complete_json(ChatRequest request, json::Value schema) const;
    // The whole answer; `on_delta` has had it piece by piece before this
    // returns and is never called after. By default one piece: the whole
    // answer of complete(), nothing on failure.
    virtual Task<AiResult<std::string>> complete_stream(ChatRequest request, DeltaSink on_delta) const;
    // None for every provider so far.
    virtual const SpeakerNamer* speaker_namer() const { return nullptr; }
};

}  // namespace brund::ai

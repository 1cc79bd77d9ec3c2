// The summary backends, one per kind of AI service, each a SummaryBackend
// over that service's chat provider. Each builds its own system prompt,
// sends one request (a few on the repeats noted per backend), and reads the
// answer into a GeneratedSummary. They hold no mutable state: one backend
// may serve several summaries at once. Time limits and bounded bodies come
// from the providers' transports and runners; the ChunkingSummarizer around
// a backend bounds a whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/anthropic.h"
#include "brund-ai/cli_providers.h"
#include "brund-ai/ollama.h"
#include "brund-ai/openai_compat.h"
#include "brund-support/env.h"
#include "norv-ai/summary_backend.h"

namespace norv::ai {

// Appended when an answer did not read as a summary.
inline constexpr std::string_view json_only_reminder =
    "IMPORTANT: Respond with ONLY the JSON object \u2014 no prose, no explanations, no Markdown code fences.";

// "Context of this meeting: {context} Produce the summary as a "{name}"
// record following the rules in the system prompt."
std::string summary_context_line(const Template& summary_template);
// "Transcript:\n{transcript}\n\n{context line}"
std::string summary_user_text(std::string_view transcript, const Template& summary_template);

// The schema a local runtime answer must follow: exactly one entry of
// paragraphs and bullets per template section, and the action items of the
// summary schema.
brund::json::Value sections_answer_schema(std::size_t section_count);

// Asks brund-ai-runtime for sections as JSON under a schema and renders the
// Markdown itself. One request, never repeated.
class LocalRuntimeBackend final : public SummaryBackend {
public:
    LocalRuntimeBackend(std::string model, std::optional<std::string> language,
                        std::shared_ptr<const brund::ai::ChatProvider> provider)
        : model_(std::move(model)), language_(std::move(language)), provider_(std::move(provider)) {}

    brund::Task<AiResult<GeneratedSummary>> summarize(std::string_view transcript,
                                                      const Template& summary_template) const override;

private:
    std::string model_;
    std::optional<std::string> language_;
    std::shared_ptr<const brund::ai::ChatProvider> provider_;
};

// One Messages call with a forced tool; MissingApiKey without a key, and
// nothing sent.
brund::Task<AiResult<brund::ai::MessagesReply>> anthropic_messages(
    const brund::ai::AnthropicProvider& provider, std::vector<brund::ai::TextBlock> system,
    std::vector<brund::ai::TextBlock> content, std::optional<brund::ai::ToolSpec> tool, std::uint32_t limit);

// Anthropic's Messages API through the summary tool. At most three requests
// per summary: the first, one with the token limit doubled when the answer
// was cut off, one with the JSON-only reminder when it did not read.
class AnthropicBackend final : public SummaryBackend {
public:
    AnthropicBackend(std::shared_ptr<const brund::ai::AnthropicProvider> provider, std::string model,
                     std::optional<std::string> language, std::uint32_t max_tokens, brund::Env env)
        : provider_(std::move(provider)),
          model_(std::move(model)),
          language_(std::move(language)),
          max_tokens_(max_tokens),
          env_(std::move(env)) {}

    brund::Task<AiResult<GeneratedSummary>> summarize(std::string_view transcript,
                                                      const Template& summary_template) const override;

private:
    std::shared_ptr<const brund::ai::AnthropicProvider> provider_;
    std::string model_;
    std::optional<std::string> language_;
    std::uint32_t max_tokens_;
    brund::Env env_;
};

// An Ollama server: the installed models are checked before every summary,
// then one chat under the summary schema. An answer that does not read is
// an error; nothing is repeated.
class OllamaBackend final : public SummaryBackend {
public:
    OllamaBackend(std::shared_ptr<const brund::ai::OllamaProvider> provider, std::string model,
                  std::optional<std::string> language, std::uint32_t num_predict)
        : provider_(std::move(provider)),
          model_(std::move(model)),
          language_(std::move(language)),
          num_predict_(num_predict) {}

    brund::Task<AiResult<GeneratedSummary>> summarize(std::string_view transcript,
                                                      const Template& summary_template) const override;

private:
    std::shared_ptr<const brund::ai::OllamaProvider> provider_;
    std::string model_;
    std::optional<std::string> language_;
    std::uint32_t num_predict_;
};

// {"json_schema":{"name":"meeting_summary","schema":…},"type":"json_schema"}
brund::json::Value summary_response_format();

// Any OpenAI-compatible chat server: asks under a response format, again
// without it when the server refuses (any status outside 200–299), and once
// more with the JSON-only reminder when the answer does not read; at most
// four requests per summary.
class OpenAiCompatBackend final : public SummaryBackend {
public:
    OpenAiCompatBackend(std::shared_ptr<const brund::ai::OpenAiCompatProvider> provider,
                        std::optional<std::string> language, std::uint32_t max_tokens, brund::Env env)
        : provider_(std::move(provider)),
          language_(std::move(language)),
          max_tokens_(max_tokens),
          env_(std::move(env)) {}

    brund::Task<AiResult<GeneratedSummary>> summarize(std::string_view transcript,
                                                      const Template& summary_template) const override;
    brund::Task<AiResult<std::string>> chat_with_format_fallback(std::string system, std::string user) const;

private:
    std::shared_ptr<const brund::ai::OpenAiCompatProvider> provider_;
    std::optional<std::string> language_;
    std::uint32_t max_tokens_;
    brund::Env env_;
};

// The output schema handed to codex with every summary run.
extern const std::string_view codex_summary_output_schema;

// The claude program; an answer that does not read is asked for once more
// with the JSON-only reminder after the system prompt. A failed run is not
// repeated.
class ClaudeCodeBackend final : public SummaryBackend {
public:
    ClaudeCodeBackend(std::shared_ptr<const brund::ai::ClaudeCodeProvider> provider,
                      std::optional<std::string> language)
        : provider_(std::move(provider)), language_(std::move(language)) {}

    brund::Task<AiResult<GeneratedSummary>> summarize(std::string_view transcript,
                                                      const Template& summary_template) const override;

private:
    std::shared_ptr<const brund::ai::ClaudeCodeProvider> provider_;
    std::optional<std::string> language_;
};

// The codex program, under the summary output schema; otherwise as Claude
// Code, each attempt in a run folder of its own.
class CodexCliBackend final : public SummaryBackend {
public:
    CodexCliBackend(std::shared_ptr<const brund::ai::CodexCliProvider> provider,
                    std::optional<std::string> language)
        : provider_(std::move(provider)), language_(std::move(language)) {}

    brund::Task<AiResult<GeneratedSummary>> summarize(std::string_view transcript,
                                                      const Template& summary_template) const override;

private:
    std::shared_ptr<const brund::ai::CodexCliProvider> provider_;
    std::optional<std::string> language_;
};

}  // namespace norv::ai

// Which AI engine a piece of work gets: the configuration read from the
// settings and the stored keys, the summary engine of the chosen backend
// wrapped in its chunking budget, a chat provider for one purpose, and the
// check that the chosen backend can work at all. Nothing is cached: each
// piece of work builds its engine afresh; the engines hold only immutable
// configuration and shared clients.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brund-ai/anthropic.h"
#include "brund-ai/http.h"
#include "brund-ai/provider.h"
#include "brund-support/env.h"
#include "norv-ai/summary_backend.h"
#include "norv-core/settings.h"

namespace norv::ai {

inline constexpr std::string_view default_claude_model = "claude-haiku-5-5";
inline constexpr std::string_view default_local_runtime_model = "qwen3.5-2b-q4";
inline constexpr std::string_view default_ollama_model = "qwen3.5:9b";
inline constexpr std::string_view default_openai_compatible_base_url = "http://127.0.0.1:1234/v1";

struct AiBackendConfig {
    std::string claude_model;
    std::string cross_meeting_claude_model;
    std::string local_runtime_model;
    std::string ollama_model;
    std::string ollama_base_url;
    std::string openai_compatible_base_url;
    std::string openai_compatible_model;  // may be empty: the server's first model
    std::string output_language;
    std::optional<std::string> anthropic_api_key;          // absent when blank
    std::optional<std::string> openai_compatible_api_key;  // absent when blank
    std::string claude_code_model;                         // "haiku", "opus" or "sonnet"
    DigestModelSetting focus_digest_model = DigestModelSetting::Automatic;
    AiBackendKind backend = AiBackendKind::Integrated;
};

enum class ChatPurpose {
    Summarizing,
    AskingOneMeeting,
    AskingAcrossMeetings,
    Titling,
    NamingSpeakers,
    RecappingLive,
    CleaningDictation,
    ResolvingSuiteCommand,
};

// Never fails; texts trimmed and defaulted, blank keys absent.
AiBackendConfig ai_backend_config(const AppSettings& settings, std::optional<std::string> anthropic_key,
                                  std::optional<std::string> openai_compatible_key);

// A whole summary run (every chunk, merge and final call) ends with
// TimedOut after this: a backend whose single calls may each take many
// minutes must not hold a meeting's processing for hours.
inline constexpr std::chrono::minutes summary_run_time_limit{30};

// What the engines are built on. Tests point the clients and the Anthropic
// endpoint at loopback servers of their own.
struct BackendLinks {
    explicit BackendLinks(brund::Env env_in) : env(std::move(env_in)) {}

    brund::Env env;
    // Whole requests of the HTTP providers: shared_ai_http_client by default.
    std::shared_ptr<brund::ai::HttpTransport> transport;
    // Streams of the HTTP providers; a new client of the preset when none.
    std::shared_ptr<brund::ai::AiHttpClient> stream_client;
    std::string anthropic_endpoint = std::string(brund::ai::anthropic_messages_endpoint);
    std::shared_ptr<brund::ai::Sleeper> sleeper;  // waits of Anthropic's streamed retries
    std::optional<std::chrono::steady_clock::duration> summary_time_limit = summary_run_time_limit;
};

// The summary engine: the chosen backend inside a ChunkingSummarizer with
// that backend's budget. MissingApiKey (cloud without key), BadUrl
// (OpenAI-compatible base URL unusable) or the local runtime's errors.
AiResult<std::shared_ptr<const SummaryBackend>> build_summary_backend(
    const AiBackendConfig& config, std::optional<std::string> language_override, const BackendLinks& links);

// A chat engine for one purpose; Codex only for summaries.
AiResult<std::shared_ptr<const brund::ai::ChatProvider>> build_chat_provider(const AiBackendConfig& config,
                                                                             ChatPurpose purpose,
                                                                             const BackendLinks& links);

// Nothing when the chosen backend can work, else the user's message.
std::optional<std::string> validate_summary_backend(const AiBackendConfig& config, const brund::Env& env);

// The summary engine the settings name, for work that runs quietly in the
// background (a quick note's tasks): nothing when the backend check refuses
// the configuration or the engine cannot be built.
std::optional<std::shared_ptr<const SummaryBackend>> summary_backend_from_settings(
    const AppSettings& settings, std::optional<std::string> anthropic_key,
    std::optional<std::string> openai_compatible_key, const BackendLinks& links);

// The character budget of one call of each backend.
std::size_t summary_chunk_budget(AiBackendKind backend);

}  // namespace norv::ai

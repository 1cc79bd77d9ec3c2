/*
 * Chooses and builds the model backend for summaries and chat from the user's settings.
 * ai_backend_config first reduces settings and keys to trimmed values with defaults filled in, and
 * the builders then switch on config.backend. build_summary_backend wraps its result in a
 * ChunkingSummarizer, while build_chat_provider returns a bare provider suited to one purpose.
 * summary_backend_from_settings runs the whole path: config, validation, then building.
 * BackendLinks carries the environment, transport and clients that the providers are built with.
 */
#include "norv-ai/backend_selection.h"

#include "brund-ai/cli_programs.h"
#include "brund-ai/cli_providers.h"
#include "brund-ai/error.h"
#include "brund-ai/local_catalog.h"
#include "brund-ai/local_runtime.h"
#include "brund-ai/ollama.h"
#include "brund-ai/openai_compat.h"
#include "brund-support/text.h"
#include "summary_backends.h"

namespace norv::ai {

namespace ai = brund::ai;
using ai::AiError;

namespace {

std::string trimmed(std::string_view text) {
    return std::string(brund::trim(text));
}

// A setting made only of blanks counts as missing, so "  " gives the fallback while " llama "
// gives "llama". The fallback itself is returned untrimmed.
std::string trimmed_or(std::string_view text, std::string_view fallback) {
    std::string value = trimmed(text);
    return value.empty() ? std::string(fallback) : value;
}

// One exact id, "claude-haiku-4-5", is moved over to the default model, as is an empty setting.
// The comparison runs after trimming, so stray blanks do not hide the id, while any other id
// passes through unchanged.
std::string claude_model_from(std::string_view setting) {
    std::string model = trimmed(setting);
    if (model == "claude-haiku-4-5") model = default_claude_model;
    return trimmed_or(model, default_claude_model);
}

// Folds "no key" and "blank key" into one state, so that a key cleared to blanks in the settings
// is reported as missing instead of being sent to a server.
std::optional<std::string> present_key(const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    std::string value = trimmed(*key);
    if (value.empty()) return std::nullopt;
    return value;
}

// A transport supplied in the links wins. Without one, the shared HTTP client for this environment
// is used, so providers do not each need a transport of their own.
std::shared_ptr<ai::HttpTransport> transport_of(const BackendLinks& links) {
    return links.transport ? links.transport : ai::shared_ai_http_client(links.env);
}

std::shared_ptr<ai::AnthropicProvider> anthropic_provider(const BackendLinks& links, std::string key,
                                                          std::string model) {
    return std::make_shared<ai::AnthropicProvider>(
        std::move(key), std::move(model), transport_of(links), links.env,
        ai::AnthropicProvider::Options{links.anthropic_endpoint, links.sleeper, links.stream_client});
}

std::shared_ptr<ai::ClaudeCodeProvider> claude_provider(const AiBackendConfig& config,
                                                        const BackendLinks& links) {
    // Unlike a bare runner, every run is limited: one hung program would
    // otherwise stall every summary queued behind it.
    auto runner = std::make_shared<ai::ProcessCliRunner>(links.env, std::nullopt, ai::claude_code_time_limit);
    // validate_summary_backend looks up this same "claude" name. Change both together, or the
    // check will be about a different program.
    return std::make_shared<ai::ClaudeCodeProvider>("claude", config.claude_code_model, std::move(runner));
}

// A missing key becomes an empty string rather than an error, because a compatible server may need
// none. The model has no default and may be empty here. Callers check the base URL first, since
// this helper cannot report a bad one.
std::shared_ptr<ai::OpenAiCompatProvider> openai_provider(const AiBackendConfig& config,
                                                          const BackendLinks& links, float temperature) {
    auto provider = std::make_shared<ai::OpenAiCompatProvider>(
        config.openai_compatible_base_url, config.openai_compatible_api_key.value_or(""),
        trimmed(config.openai_compatible_model), transport_of(links),
        links.stream_client ? links.stream_client : ai::AiHttpClient::create());
    provider->temperature = temperature;
    provider->top_p = 0.9f;
    return provider;
}

// Marks the purposes that run at the lower temperature on an OpenAI-compatible server. A purpose
// not listed here, including one added later, falls into the default branch and gets the higher
// one.
bool is_short_purpose(ChatPurpose purpose) {
    switch (purpose) {
        case ChatPurpose::Titling:
        case ChatPurpose::NamingSpeakers:
        case ChatPurpose::CleaningDictation:
        case ChatPurpose::ResolvingSuiteCommand:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Blank settings get their defaults here, with one exception: the OpenAI-compatible model stays
// empty when unset, as no default fits every server. The language, focus digest model and backend
// kind are copied without trimming.
AiBackendConfig ai_backend_config(const AppSettings& settings, std::optional<std::string> anthropic_key,
                                  std::optional<std::string> openai_compatible_key) {
    AiBackendConfig config;
    config.claude_model = claude_model_from(settings.claude_model);
    config.claude_code_model = std::string(claude_code_model_alias(settings));
    config.cross_meeting_claude_model = claude_model_from(settings.cross_meeting_claude_model);
    config.local_runtime_model = trimmed_or(settings.integrated_model, default_local_runtime_model);
    config.ollama_model = trimmed_or(settings.ollama_model, default_ollama_model);
    config.ollama_base_url = trimmed_or(settings.ollama_base_url, ai::default_ollama_base_url);
    config.openai_compatible_base_url =
        trimmed_or(settings.open_ai_compatible_base_url, default_openai_compatible_base_url);
    config.openai_compatible_model = trimmed(settings.open_ai_compatible_model);
    config.output_language = settings.output_language;
    config.anthropic_api_key = present_key(anthropic_key);
    config.openai_compatible_api_key = present_key(openai_compatible_key);
    config.focus_digest_model = settings.focus_digest_model;
    config.backend = settings.backend;
    return config;
}

// The budget goes to ChunkingSummarizer along with the backend of the same kind. The switch has no
// default branch, so a compiler can warn when a new kind is not handled. The return after it
// covers values outside the enum with the smallest budget in use, 12000.
std::size_t summary_chunk_budget(AiBackendKind backend) {
    switch (backend) {
        case AiBackendKind::Cloud:
            return 500000;
        case AiBackendKind::Local:
            return 16000;
        case AiBackendKind::Integrated:
            return 14142;
        case AiBackendKind::ClaudeCode:
            return 500000;
        case AiBackendKind::CodexCli:
            return 500000;
        case AiBackendKind::OpenAiCompatible:
            return 12000;
    }
    return 12000;
}

AiResult<std::shared_ptr<const SummaryBackend>> build_summary_backend(
    const AiBackendConfig& config, std::optional<std::string> language_override, const BackendLinks& links) {
    // Only the presence of an override is tested, so an override holding an empty string still
    // replaces the configured language.
    std::optional<std::string> language =
        language_override ? std::move(language_override) : std::optional<std::string>(config.output_language);
    std::shared_ptr<const SummaryBackend> backend;
    switch (config.backend) {
        case AiBackendKind::Cloud: {
            // Tested again although ai_backend_config drops blank keys, because a config can also
            // be filled in by hand. Only an absent or empty key is caught; a key of blanks is
            // ruled out only by that earlier trimming.
            if (!config.anthropic_api_key || config.anthropic_api_key->empty())
                return std::unexpected(AiError::missing_api_key());
            auto provider = anthropic_provider(links, *config.anthropic_api_key, config.claude_model);
            backend = std::make_shared<AnthropicBackend>(std::move(provider), config.claude_model, language,
                                                         8192, links.env);
            break;
        }
        case AiBackendKind::Local: {
            auto provider = std::make_shared<ai::OllamaProvider>(config.ollama_model, config.ollama_base_url,
                                                                 transport_of(links), links.stream_client);
            backend =
                std::make_shared<OllamaBackend>(std::move(provider), config.ollama_model, language, 3000);
            break;
        }
        case AiBackendKind::Integrated: {
            // Finding the runtime and choosing the model is left to build_chat_provider, so
            // summaries and chat follow the same steps and report the same errors.
            auto provider = build_chat_provider(config, ChatPurpose::Summarizing, links);
            if (!provider) return std::unexpected(std::move(provider).error());
            backend = std::make_shared<LocalRuntimeBackend>(config.local_runtime_model, language,
                                                            std::move(*provider));
            break;
        }
        // Neither command-line backend is looked up on this path. validate_summary_backend does
        // that, so it should run first when the user needs a clear message about a missing
        // program.
        case AiBackendKind::ClaudeCode:
            backend = std::make_shared<ClaudeCodeBackend>(claude_provider(config, links), language);
            break;
        case AiBackendKind::CodexCli:
            backend = std::make_shared<CodexCliBackend>(ai::codex_cli_provider(links.env), language);
            break;
        case AiBackendKind::OpenAiCompatible: {
            // The result is used only as a validity test. The provider is given the base URL
            // itself, not the URL worked out here.
            if (!ai::chat_completions_url(config.openai_compatible_base_url))
                return std::unexpected(AiError::bad_url());
            backend = std::make_shared<OpenAiCompatBackend>(openai_provider(config, links, 0.6f), language,
                                                            3000, links.env);
            break;
        }
    }
    // Each kind goes through the same wrapper, so splitting long transcripts and the overall time
    // limit do not have to be handled in the cases above.
    return std::make_shared<ChunkingSummarizer>(std::move(backend), summary_chunk_budget(config.backend),
                                                links.env, links.summary_time_limit);
}

// Of the kinds, Cloud, Codex CLI and OpenAI-compatible react to the purpose; the others build the
// same provider whatever it is. Failures come back as errors, never as a null provider made here.
AiResult<std::shared_ptr<const ai::ChatProvider>> build_chat_provider(const AiBackendConfig& config,
                                                                      ChatPurpose purpose,
                                                                      const BackendLinks& links) {
    switch (config.backend) {
        case AiBackendKind::Cloud: {
            if (!config.anthropic_api_key || config.anthropic_api_key->empty())
                return std::unexpected(AiError::missing_api_key());
            // Questions across meetings have a model setting of their own, and every other purpose
            // uses the normal Claude model. The default is applied once more below, for a config
            // that did not come from ai_backend_config.
            const std::string& model = purpose == ChatPurpose::AskingAcrossMeetings
                                           ? config.cross_meeting_claude_model
                                           : config.claude_model;
            return anthropic_provider(links, *config.anthropic_api_key,
                                      trimmed_or(model, default_claude_model));
        }
        case AiBackendKind::Local:
            return std::make_shared<ai::OllamaProvider>(
                trimmed_or(config.ollama_model, default_ollama_model),
                trimmed_or(config.ollama_base_url, ai::default_ollama_base_url), transport_of(links),
                links.stream_client);
        case AiBackendKind::Integrated: {
            // The order matters: the model is selected for the runtime location found first.
            // Either failure is passed on with its own error, so the caller can tell a missing
            // runtime from an unusable model.
            auto location = ai::locate_runtime_program(links.env, "norv");
            if (!location) return std::unexpected(std::move(location).error());
            auto selected = ai::local_chat_model_select(*location, config.local_runtime_model);
            if (!selected) return std::unexpected(std::move(selected).error());
            return std::make_shared<ai::LocalRuntimeProvider>(links.env, std::move(*selected));
        }
        case AiBackendKind::ClaudeCode:
            return claude_provider(config, links);
        case AiBackendKind::CodexCli:
            // Refused before a provider exists, so that titling or dictation cleanup fails at once
            // with a readable reason instead of starting the program.
            if (purpose != ChatPurpose::Summarizing)
                return std::unexpected(AiError::model_unavailable(
                    "Codex CLI is available only for summaries, topics, and action items"));
            return ai::codex_cli_provider(links.env);
        case AiBackendKind::OpenAiCompatible:
            if (!ai::chat_completions_url(config.openai_compatible_base_url))
                return std::unexpected(AiError::bad_url());
            // Titling, for example, runs at 0.3 for steadier answers, while AskingAcrossMeetings
            // is not a short purpose and runs at 0.6, the value build_summary_backend also uses.
            return openai_provider(config, links, is_short_purpose(purpose) ? 0.3f : 0.6f);
    }
    return std::unexpected(AiError::bad_url());
}

// Returns a message meant for the user, or nothing when no problem was found. Mind the sense of
// the result: a value means the backend cannot be used.
std::optional<std::string> validate_summary_backend(const AiBackendConfig& config, const brund::Env& env) {
    switch (config.backend) {
        case AiBackendKind::Cloud:
            if (!config.anthropic_api_key || config.anthropic_api_key->empty())
                return "Cloud summaries are selected but no Anthropic API key is set. Add it in Settings "
                       "\u2192 "
                       "Summary, or switch the backend.";
            return std::nullopt;
        case AiBackendKind::Local:
            // Nothing about the Ollama server is checked, so an empty result here does not show
            // that it is running or has the model.
            return std::nullopt;
        case AiBackendKind::Integrated: {
            auto found = ai::local_model_by_id(config.local_runtime_model);
            if (!found) return ai::ai_error_message(found.error());
            // This model is in the local catalog, so the lookup above succeeds, but an embedding
            // model produces vectors and cannot write a summary. It has to be turned away by id.
            if ((*found)->id == "qwen3-embedding-0.6b-q8")
                return ai::ai_error_message(AiError::model_unavailable(config.local_runtime_model));
            return std::nullopt;
        }
        case AiBackendKind::ClaudeCode:
            if (!ai::find_cli_program(env, "claude"))
                return "Claude Code is selected but the `claude` CLI wasn't found. Install it (and ensure "
                       "it's on "
                       "your PATH), or switch the backend in Settings \u2192 Summary.";
            return std::nullopt;
        case AiBackendKind::CodexCli:
            if (!ai::find_cli_program(env, "codex"))
                return "Codex CLI is selected but the `codex` command wasn't found. Install it, sign in with "
                       "ChatGPT, or switch the backend in Settings \u2192 Summary.";
            return std::nullopt;
        case AiBackendKind::OpenAiCompatible:
            if (!ai::chat_completions_url(config.openai_compatible_base_url))
                return std::string(
                           "An OpenAI-compatible server is selected but its base URL is invalid. Enter it in "
                           "Settings \u2192 Summary (e.g. ") +
                       std::string(default_openai_compatible_base_url) + "), or switch the backend.";
            return std::nullopt;
    }
    return std::nullopt;
}

// A failed check and a failed build both end as an empty result, and the reason is dropped. A
// caller that wants to show it has to call validate_summary_backend itself.
std::optional<std::shared_ptr<const SummaryBackend>> summary_backend_from_settings(
    const AppSettings& settings, std::optional<std::string> anthropic_key,
    std::optional<std::string> openai_compatible_key, const BackendLinks& links) {
    const AiBackendConfig config =
        ai_backend_config(settings, std::move(anthropic_key), std::move(openai_compatible_key));
    if (validate_summary_backend(config, links.env)) return std::nullopt;
    // The resolved language is passed as the override, so it takes precedence over
    // config.output_language whenever it holds a value.
    auto built = build_summary_backend(config, resolve_output_language(settings), links);
    if (!built) return std::nullopt;
    return std::move(*built);
}

}  // namespace norv::ai

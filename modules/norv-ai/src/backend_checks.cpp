/*
 * Tests whether the configured summary backend can be used and answers with a sentence for the
 * user or an error. A probe first passes the settings validation, then goes to the one check that
 * fits the backend kind: a model listing, a tiny chat request or a program lookup. The checks
 * borrow the config and are awaited by the coroutine that owns it, so it outlives them. The file
 * also lists Ollama models and runs a summary from prepared meeting input, both apart from the
 * probe.
 */
#include "norv-ai/backend_checks.h"

#include <fmt/format.h>

#include "brund-ai/cli_programs.h"
#include "brund-ai/local_catalog.h"
#include "brund-ai/local_model_store.h"
#include "brund-ai/local_runtime.h"
#include "brund-ai/ollama.h"
#include "brund-ai/openai_compat.h"
#include "brund-support/runtime.h"
#include "brund-support/text.h"
#include "norv-ai/summary_prompt.h"

namespace norv::ai {

namespace ai = brund::ai;
using ai::AiError;

namespace {

// Builds the smallest useful chat: one user turn and a cap on the answer length. Callers look only
// at whether the completion succeeds, never at the words, so the cap can be as low as 1.
ai::ChatRequest probe_request(std::uint32_t max_tokens) {
    ai::ChatRequest request;
    request.system = "Reply with OK.";
    request.turns.push_back(ai::ChatTurn{ai::ChatRole::User, "ping", false});
    request.max_tokens = max_tokens;
    return request;
}

std::shared_ptr<ai::HttpTransport> check_transport() {
    return std::make_shared<ai::ClientTransport>(ai::AiHttpClient::create());
}

// Asks for the model list, which needs a valid key but generates no text. The status alone decides
// and the body is not read on success, so the model in the message is the configured one, not one
// confirmed by the server.
brund::Task<AiResult<std::string>> check_cloud(const AiBackendConfig& config,
                                               std::shared_ptr<ai::HttpTransport> transport,
                                               std::string models_url) {
    ai::HttpRequest request{"GET", std::move(models_url), {}, std::nullopt, std::chrono::seconds(15)};
    request = ai::add_header(std::move(request), "x-api-key", config.anthropic_api_key.value_or(""));
    request = ai::add_header(std::move(request), "anthropic-version", std::string(ai::anthropic_version));
    AiResult<ai::HttpResponse> response = co_await transport->send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response).error());
    // Both ends are inclusive: 204 passes, while 199 and 301 become errors that carry the response
    // text.
    if (response->status < 200 || response->status > 299)
        co_return std::unexpected(AiError::http(response->status, ai::response_text(*response)));
    co_return fmt::format("Anthropic API key accepted \u2014 using \u201c{}\u201d.", config.claude_model);
}

brund::Task<AiResult<std::string>> check_ollama(const AiBackendConfig& config,
                                                std::shared_ptr<ai::HttpTransport> transport) {
    const ai::OllamaProvider provider(config.ollama_model, config.ollama_base_url, std::move(transport));
    AiResult<std::vector<std::string>> names = co_await provider.list_models();
    if (!names) co_return std::unexpected(std::move(names).error());
    if (ai::ollama_model_installed(*names, config.ollama_model))
        co_return fmt::format("Ollama is running \u2014 \u201c{}\u201d is installed.", config.ollama_model);
    co_return std::unexpected(AiError::backend_unavailable(fmt::format(
        "Ollama is running, but the model \u201c{0}\u201d is not installed. Run `ollama pull {0}` or "
        "pick an installed model.",
        config.ollama_model)));
}

// Goes from cheap to costly: find the runtime, look up the catalog entry, verify the model file,
// select the model, then make one short completion. Each failure ends the check with its own
// error, so later steps can rely on the earlier ones.
brund::Task<AiResult<std::string>> check_local_runtime(brund::Env env, const AiBackendConfig& config) {
    auto location = ai::locate_runtime_program(env, "norv");
    if (!location) co_return std::unexpected(std::move(location).error());
    auto model = ai::local_model_by_id(config.local_runtime_model);
    if (!model) co_return std::unexpected(std::move(model).error());
    // The file is checked before any contact: a missing or damaged model
    // never starts the runtime.
    const std::filesystem::path path = ai::local_model_path(location->root, **model);
    const ai::LocalModel* entry = *model;
    // Verification runs on the blocking pool to keep the runtime threads free. The path is copied
    // into the job, but the entry is captured as a pointer and must stay valid until the job ends.
    auto verify = [path, entry]() { return ai::verify_local_model_blocking(path, *entry); };
    auto verified = co_await brund::spawn_blocking(std::move(verify));
    // Two layers of failure: the outer one means the blocking job itself did not complete, the
    // inner one is the verdict on the model file.
    if (!verified) co_return std::unexpected(AiError::io(verified.error().description()));
    if (!*verified) co_return std::unexpected(std::move(*verified).error());
    auto selected = ai::local_chat_model_select(*location, config.local_runtime_model);
    if (!selected) co_return std::unexpected(std::move(selected).error());
    const ai::LocalRuntimeProvider provider(env, std::move(*selected));
    ai::ChatRequest ping = probe_request(16);
    AiResult<std::string> answer = co_await provider.complete(std::move(ping));
    if (!answer) co_return std::unexpected(std::move(answer).error());
    co_return fmt::format("Brund AI is ready \u2014 using \u201c{}\u201d.", config.local_runtime_model);
}

// Gives an empty string when the lookup finds nothing. The path is made valid UTF-8 because it
// goes into a message for the user.
std::string found_program(const brund::Env& env, std::string_view name) {
    auto found = ai::find_cli_program(env, name);
    return found ? brund::to_valid_utf8(found->string()) : std::string();
}

brund::Task<AiResult<std::string>> check_openai_compatible(const AiBackendConfig& config,
                                                           std::shared_ptr<ai::HttpTransport> transport) {
    const ai::OpenAiCompatProvider provider(
        config.openai_compatible_base_url, config.openai_compatible_api_key.value_or(""),
        config.openai_compatible_model, transport, ai::AiHttpClient::create());
    AiResult<std::vector<std::string>> models = co_await provider.list_models();
    // An Api error on the listing does not settle the matter, since a server may chat without
    // offering a model list; a one-token completion decides instead. Other error kinds are
    // returned as they are.
    if (!models && models.error().kind() == AiError::Kind::Api) {
        ai::ChatRequest ping = probe_request(1);
        AiResult<std::string> answer = co_await provider.complete(std::move(ping));
        if (!answer) co_return std::unexpected(std::move(answer).error());
        co_return std::string("Connected.");
    }
    if (!models) co_return std::unexpected(std::move(models).error());
    const std::string model(brund::trim(provider.model()));
    // The check fails only when a model is configured and a non-empty list lacks it. With "a"
    // configured and "b", "c" listed, the error names "b, c"; an empty list or a blank model name
    // goes on to resolved_model.
    if (!model.empty() && !models->empty() &&
        std::find(models->begin(), models->end(), model) == models->end()) {
        std::string available;
        for (const std::string& id : *models) available += (available.empty() ? "" : ", ") + id;
        co_return std::unexpected(AiError::backend_unavailable(fmt::format(
            "The server is reachable, but it does not serve the model \u201c{}\u201d. Available: {}.", model,
            available)));
    }
    const std::string resolved = co_await provider.resolved_model();
    if (resolved.empty()) co_return std::string("Connected \u2014 the server does not list any model.");
    co_return fmt::format("Connected \u2014 using \u201c{}\u201d.", resolved);
}

}  // namespace

brund::Task<AiResult<std::string>> probe_summary_backend(brund::Env env, AiBackendConfig config) {
    std::shared_ptr<ai::HttpTransport> transport = check_transport();
    co_return co_await probe_summary_backend_with(std::move(env), std::move(config), std::move(transport),
                                                  std::string(anthropic_models_endpoint));
}

// Takes the transport and the models address from the caller, so the same checks can run against
// another endpoint. Only the cloud check uses models_url.
brund::Task<AiResult<std::string>> probe_summary_backend_with(brund::Env env, AiBackendConfig config,
                                                              std::shared_ptr<ai::HttpTransport> transport,
                                                              std::string models_url) {
    if (std::optional<std::string> message = validate_summary_backend(config, env)) {
        // For the cloud backend every validation failure is reported as a missing key and the
        // message is dropped; the other kinds pass the message on.
        if (config.backend == AiBackendKind::Cloud) co_return std::unexpected(AiError::missing_api_key());
        co_return std::unexpected(AiError::backend_unavailable(std::move(*message)));
    }
    switch (config.backend) {
        case AiBackendKind::Cloud:
            co_return co_await check_cloud(config, std::move(transport), std::move(models_url));
        case AiBackendKind::Local:
            co_return co_await check_ollama(config, std::move(transport));
        case AiBackendKind::Integrated:
            co_return co_await check_local_runtime(env, config);
        // For the two command-line backends finding the program is enough: it is not started and
        // no request is sent.
        case AiBackendKind::ClaudeCode:
            co_return fmt::format("Claude Code CLI found at {}.", found_program(env, "claude"));
        case AiBackendKind::CodexCli:
            co_return fmt::format("Codex CLI found at {}.", found_program(env, "codex"));
        case AiBackendKind::OpenAiCompatible:
            co_return co_await check_openai_compatible(config, std::move(transport));
    }
    // Reached only if the kind holds a value outside the cases above.
    co_return std::unexpected(AiError::bad_url());
}

// A blank address falls back to the default one. Any failure gives an empty list, so callers
// cannot tell an unreachable server from one without models. The provider gets no model name
// because it is used only for listing.
brund::Task<std::vector<std::string>> list_ollama_models_checked(std::string base_url) {
    if (brund::trim(base_url).empty()) base_url = std::string(ai::default_ollama_base_url);
    const ai::OllamaProvider provider("", std::move(base_url), check_transport());
    AiResult<std::vector<std::string>> names = co_await provider.list_models();
    if (!names) co_return std::vector<std::string>();
    co_return std::move(*names);
}

// Runs the summary itself. The backend borrows the transcript, template and blocks until its task
// completes, so they live in this coroutine's frame and the call is awaited here; handing the task
// back unawaited would leave it with dangling references.
brund::Task<AiResult<GeneratedSummary>> summary_options_from_settings(
    std::shared_ptr<const SummaryBackend> backend, SummaryInput input) {
    const std::string transcript =
        transcript_prompt_text(input.segments, input.speaker_names, input.recording_user);
    const SummaryContextBlocks blocks = meeting_context_block(input);
    co_return co_await backend->summarize_with_blocks(transcript, input.summary_template, blocks);
}

}  // namespace norv::ai

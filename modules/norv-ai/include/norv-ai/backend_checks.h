// The live check of the chosen summary backend behind the settings' test
// button, the model list of an Ollama server, and one meeting summary run
// from its summary request. Each call builds its own client, transport and
// providers and keeps nothing; a dropped check stops at the step it is in.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/http.h"
#include "brund-support/env.h"
#include "norv-ai/backend_selection.h"
#include "norv-ai/context_blocks.h"
#include "norv-ai/summary_backend.h"

namespace norv::ai {

inline constexpr std::string_view anthropic_models_endpoint = "https://api.anthropic.com/v1/models";

// The check over a new client without retries, against Anthropic's models
// endpoint: one sentence of what works, or why it does not.
brund::Task<AiResult<std::string>> probe_summary_backend(brund::Env env, AiBackendConfig config);
// The same over `transport` and `models_url`, for tests. The checks send at
// most two HTTP requests; the local runtime check verifies the model file
// before it contacts (and perhaps starts) the runtime.
brund::Task<AiResult<std::string>> probe_summary_backend_with(
    brund::Env env, AiBackendConfig config, std::shared_ptr<brund::ai::HttpTransport> transport,
    std::string models_url);

// The installed models, sorted and without repeats; empty on any failure.
// An address of white space only means the default one.
brund::Task<std::vector<std::string>> list_ollama_models_checked(std::string base_url);

// summarize_with_blocks on the transcript text (led by the recording user's
// line when the input names one) and the input's context blocks.
brund::Task<AiResult<GeneratedSummary>> summary_options_from_settings(
    std::shared_ptr<const SummaryBackend> backend, SummaryInput input);

}  // namespace norv::ai

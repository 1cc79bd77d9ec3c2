// How the application reaches its AI backends: the builders of the summary
// engine and the chat providers, replaceable so tests can put stand-ins in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brund-ai/provider.h"
#include "brund-support/env.h"
#include "norv-ai/backend_selection.h"
#include "norv-ai/summary_backend.h"
#include "norv-core/records.h"
#include "norv-core/templates.h"

namespace norv {

class AppState;

struct AiServices {
    using SummaryBackendBuilder =
        std::function<brund::ai::AiResult<std::shared_ptr<const ai::SummaryBackend>>(
            const ai::AiBackendConfig& config, std::optional<std::string> language_override)>;
    using ChatProviderBuilder =
        std::function<brund::ai::AiResult<std::shared_ptr<const brund::ai::ChatProvider>>(
            const ai::AiBackendConfig& config, ai::ChatPurpose purpose)>;
    using Validator = std::function<std::optional<std::string>(const ai::AiBackendConfig& config)>;

    SummaryBackendBuilder summary_backend;
    ChatProviderBuilder chat_provider;
    Validator validate;
};

// The real builders over the default links of `env`.
AiServices default_ai_services(const brund::Env& env);

// The backend configuration of the current settings with the API keys read
// from the secret store.
ai::AiBackendConfig summary_backend_config(const AppState& state);

// The built-in templates, then the custom ones (newest first) as the last
// refresh loaded them.
std::vector<Template> all_templates(const AppState& state);

// The first template of all_templates with exactly that id, else the
// default template.
Template template_by_id(const AppState& state, std::string_view template_id);

// The name of the person marked as the user, if any.
std::optional<std::string> own_person_name(const AppState& state);
// The first person of the list who is marked as the user.
std::optional<std::string> own_person_name(std::span<const Person> people);

}  // namespace norv

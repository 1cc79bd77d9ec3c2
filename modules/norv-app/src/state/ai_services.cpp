/*
 * Supplies the default AI services, collects the settings and keys that configure a backend, and
 * looks up templates and the user's own name in the app state. Lookups fetch a shared list under
 * the status lock and walk it after the lock is released.
 */
#include "norv-app/state/ai_services.h"

#include "norv-app/state/app_state.h"
#include "norv-app/state/services.h"

namespace norv {

AiServices default_ai_services(const brund::Env& env) {
    AiServices services;
    // Each closure holds its own copy of env, so it can be called after the caller's reference is
    // gone.
    services.summary_backend = [env](const ai::AiBackendConfig& config, std::optional<std::string> language) {
        return ai::build_summary_backend(config, std::move(language), ai::BackendLinks(env));
    };
    services.chat_provider = [env](const ai::AiBackendConfig& config, ai::ChatPurpose purpose) {
        return ai::build_chat_provider(config, purpose, ai::BackendLinks(env));
    };
    services.validate = [env](const ai::AiBackendConfig& config) {
        return ai::validate_summary_backend(config, env);
    };
    return services;
}

ai::AiBackendConfig summary_backend_config(const AppState& state) {
    return ai::ai_backend_config(state.current_settings(),
                                 secret_store_read(state, SecretKind::AnthropicApiKey),
                                 secret_store_read(state, SecretKind::OpenAiCompatibleApiKey));
}

std::vector<Template> all_templates(const AppState& state) {
    std::vector<Template> templates = builtin_templates();
    // The lock is a temporary that ends with this statement, so the copying below does not hold up
    // other users of the status.
    const SharedList<Template> customs = state.lock_status()->custom_templates;
    templates.insert(templates.end(), customs->begin(), customs->end());
    return templates;
}

// Built-in templates are searched first, so they win over a custom one with the same id. An
// unknown id gives the general template instead of an error.
Template template_by_id(const AppState& state, std::string_view template_id) {
    // Looked up without copying the list: every processing job asks.
    for (auto& builtin : builtin_templates())
        if (builtin.id == template_id) return builtin;
    const SharedList<Template> customs = state.lock_status()->custom_templates;
    for (const auto& custom : *customs)
        if (custom.id == template_id) return custom;
    return general_template();
}

// The first person marked is_me wins; with none marked there is no name.
std::optional<std::string> own_person_name(std::span<const Person> people) {
    for (const auto& person : people)
        if (person.is_me) return person.name;
    return std::nullopt;
}

std::optional<std::string> own_person_name(const AppState& state) {
    const SharedList<Person> people = state.lock_status()->people;
    return own_person_name(std::span<const Person>(*people));
}

}  // namespace norv

/*
 * Decides whether the palette's sentence feature is ready, needs a model, or would send text to
 * another computer. The checks run from the most specific refusal to the general case: Codex
 * first, then an unusable backend, then the host the chosen backend talks to. A host that is
 * present means the cloud state, and its absence means ready, so the helpers express "this
 * computer" by returning no host.
 */
#include "palette_intent_availability.h"

#include <optional>
#include <string_view>

#include "brund-ai/anthropic.h"
#include "brund-support/text.h"
#include "brund-support/url.h"
#include "norv-app/state/localize.h"

namespace norv {

namespace {

bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    std::string_view first;
    for (std::string_view rest = host;;) {
        const auto dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        if (parts++ == 0) first = part;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts == 4 && first == "127";
}

// The host of a server on another computer; none for this one or a base
// address that does not parse.
std::optional<std::string> remote_host_of(std::string_view base_url) {
    auto url = brund::parse_url(brund::trim(base_url));
    if (!url || url->host.empty()) return std::nullopt;
    std::string_view host = url->host;
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    // Lower-casing and the bracket removal above come before the comparisons, which are exact:
    // "LocalHost" and "[::1]" would otherwise count as remote.
    const std::string lowered = brund::ascii_lower(host);
    if (lowered == "localhost" || lowered.ends_with(".localhost") || is_loopback_ipv4(lowered) ||
        lowered == "::1")
        return std::nullopt;
    return lowered;
}

// The fallback name keeps this from ever returning nothing, so the backends that use it are always
// reported as cloud.
std::string anthropic_host() {
    auto url = brund::parse_url(brund::ai::anthropic_messages_endpoint);
    return url ? url->host : std::string("api.anthropic.com");
}

}  // namespace

IntentAvailability palette_intent_availability(const ai::AiBackendConfig& config, bool usable,
                                               std::string settings_place) {
    IntentAvailability out;
    // Tested before usable, so a Codex configuration gets its specific reason even when the
    // backend itself works; the plain unusable case below leaves the reason unset.
    if (config.backend == AiBackendKind::CodexCli) {
        out.state = IntentState::NeedsModel;
        out.settings = std::move(settings_place);
        out.reason = localize("The Codex backend can only summarize");
        return out;
    }
    if (!usable) {
        out.state = IntentState::NeedsModel;
        out.settings = std::move(settings_place);
        return out;
    }
    std::optional<std::string> host;
    switch (config.backend) {
        case AiBackendKind::Local:
            host = remote_host_of(config.ollama_base_url);
            break;
        case AiBackendKind::OpenAiCompatible:
            host = remote_host_of(config.openai_compatible_base_url);
            break;
        case AiBackendKind::Cloud:
        case AiBackendKind::ClaudeCode:
            host = anthropic_host();
            break;
        default:
            break;
    }
    // The state follows from the host alone. Backends that fall to the default branch, and server
    // addresses without a readable host, have none and therefore count as ready.
    out.state = host ? IntentState::Cloud : IntentState::Ready;
    out.host = std::move(host);
    return out;
}

}  // namespace norv

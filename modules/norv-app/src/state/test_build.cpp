#include "norv-app/state/test_build.h"

#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-core/system_effects_guard.h"

namespace norv {

std::optional<std::string> refuse_in_test_build(const AppState& state, std::string_view effect) {
    // A hermetic or build-tool run stays inside as a CI run does.
    const bool contained = !system_effects_guard(state.env).has_value();
    if (state.run_variant == RunVariant::Normal && !contained) return std::nullopt;
    const std::string variant =
        state.run_variant == RunVariant::Normal ? "ci" : std::string(to_text(state.run_variant));
    state.log_warn("test build (" + variant + "): " + std::string(effect) + " refused");
    return localize(
        "Not available in this test build: it never changes external services, other apps or AI-client "
        "settings.");
}

}  // namespace norv

#include "norv-app/state/test_build.h"

#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"

namespace norv {

std::optional<std::string> refuse_in_test_build(const AppState& state, std::string_view effect) {
    if (state.run_variant == RunVariant::Normal) return std::nullopt;
    state.log_info("test build (" + std::string(to_text(state.run_variant)) + "): " + std::string(effect) +
                   " refused");
    return localize(
        "Not available in this test build: it never changes external services, other apps or AI-client "
        "settings.");
}

}  // namespace norv

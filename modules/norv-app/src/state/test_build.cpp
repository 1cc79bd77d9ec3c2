#include "norv-app/state/test_build.h"

#include "norv-app/shell/run_variant.h"
#include "norv-app/state/app_state.h"
#include "norv-core/system_effects_guard.h"

namespace norv {

std::optional<std::string> refuse_in_test_build(const AppState& state, std::string_view effect) {
    // A hermetic or build-tool run stays inside as a CI run does.
    const bool contained = !system_effects_guard(state.env).has_value();
    if (state.run_variant == RunVariant::Normal && !contained) return std::nullopt;
    RunVariantRecord record;
    record.variant = state.run_variant == RunVariant::Normal ? RunVariant::Ci : state.run_variant;
    return refuse_in_test_build(record, effect, state.env);
}

}  // namespace norv

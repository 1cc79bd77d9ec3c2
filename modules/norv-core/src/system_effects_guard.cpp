/*
 * Decides from environment variables whether this process may cause system effects, and words the
 * refusal if not. The deliberate override is checked before the two reasons to refuse, and the
 * refusal names both variables that lift it.
 */
#include "norv-core/system_effects_guard.h"

namespace norv {

namespace {

// The variable CTest sets on every test it starts (see cmake/NorvModule.cmake);
// a start from the desktop never has it.
constexpr std::string_view build_tool_variable = "NORV_CTEST_SOURCE_DIR";

bool is_exactly_one(const brund::Env& env, std::string_view name) {
    return env.variable(name) == "1";
}

}  // namespace

std::string_view message(SystemEffectsRefusal refusal) {
    switch (refusal) {
        case SystemEffectsRefusal::Hermetic:
            return "refused: this is a hermetic run (BRUND_HERMETIC is set); a deliberate manual run sets "
                   "both "
                   "BRUND_ALLOW_HARDWARE=1 and BRUND_ALLOW_SYSTEM_EFFECTS=1";
        case SystemEffectsRefusal::BuildTool:
            return "refused: this process was started by CTest (NORV_CTEST_SOURCE_DIR is set); a deliberate "
                   "manual run sets both BRUND_ALLOW_HARDWARE=1 and BRUND_ALLOW_SYSTEM_EFFECTS=1";
    }
    return {};
}

std::expected<void, SystemEffectsRefusal> system_effects_guard(const brund::Env& env) {
    // Either variable alone changes nothing. Being first, the pair wins even in a hermetic run or
    // under CTest.
    if (is_exactly_one(env, "BRUND_ALLOW_HARDWARE") && is_exactly_one(env, "BRUND_ALLOW_SYSTEM_EFFECTS"))
        return {};
    // Presence counts, not the value: BRUND_HERMETIC=0 refuses too. With both markers present,
    // Hermetic is the one reported.
    if (env.variable("BRUND_HERMETIC")) return std::unexpected(SystemEffectsRefusal::Hermetic);
    if (env.variable(build_tool_variable)) return std::unexpected(SystemEffectsRefusal::BuildTool);
    return {};
}

}  // namespace norv

// The one check that every effect reaching outside the process (updates,
// calendar access, global shortcuts, the suite action list, native dialogs)
// asks before it acts, so that hermetic and build-tool runs stay inside.
#pragma once

#include <expected>
#include <string_view>

#include "brund-support/env.h"

namespace norv {

enum class SystemEffectsRefusal {
    Hermetic,   // BRUND_HERMETIC is set
    BuildTool,  // started by CTest (NORV_CTEST_SOURCE_DIR is set)
};

// The text shown to the user or written to the log.
std::string_view message(SystemEffectsRefusal refusal);

// Allowed (a value) or the reason for refusing, from the variables of `env`.
// Keeps no state; any thread may call it.
std::expected<void, SystemEffectsRefusal> system_effects_guard(const brund::Env& env);

}  // namespace norv

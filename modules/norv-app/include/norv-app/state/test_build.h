// The guard of effects a test build must never cause (model downloads, the
// wesk hand-off, …): refused in CI and probe runs, allowed in a user's run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norv {

class AppState;

// None when allowed; else logs "test build ({}): {} refused" with the run
// variant and `effect` and answers the localized refusal.
std::optional<std::string> refuse_in_test_build(const AppState& state, std::string_view effect);

}  // namespace norv

// The engine owner mode of brund-ai-runtime.
#pragma once

#include <string>
#include <vector>

#include "brund-support/env.h"

namespace brund::ai {

// Runs `engine` with `arguments` and ends it when standard input closes;
// the exit status.
int engine_owner_run(const Env& env, const std::string& engine, const std::vector<std::string>& arguments);

}  // namespace brund::ai

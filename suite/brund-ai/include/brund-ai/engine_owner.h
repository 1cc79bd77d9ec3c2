// The engine owner: brund-ai-runtime run as "--engine-owner ENGINE ARGS...".
// It starts ENGINE with ARGS and a cleared environment, and kills it as soon
// as its own standard input (the lifeline, whose write end only the runtime
// holds) reads anything, end of file included: so the engine ends when the
// runtime closes the pipe or dies. The engine also gets SIGKILL from the
// kernel when the owner dies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"

namespace brund::ai {

// Kept from the owner's environment for the engine, in this order; every
// other variable is withheld.
inline constexpr std::string_view engine_kept_variables[] = {"PATH", "SystemRoot", "WINDIR",       "TEMP",
                                                             "TMP",  "TMPDIR",     "LLAMA_API_KEY"};

// The engine's environment: the kept variables of `env` that are set.
std::vector<std::string> engine_environment(const Env& env);

// Runs the owner and ends the process: 0 when the engine ended by itself or
// was killed after the lifeline closed, 1 when it could not be started,
// killed or waited for. Prints nothing; with BRUND_AI_DEBUG set, an engine
// that ends by itself is reported there with its last standard error lines.
// Call it from the main thread (the engine's parent-death signal follows
// the thread that started it).
[[noreturn]] void run_engine_owner(const Env& env, std::string engine, std::vector<std::string> arguments);

}  // namespace brund::ai

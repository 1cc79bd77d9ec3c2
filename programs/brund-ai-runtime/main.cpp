/*
 * Passes the process environment and the arguments after the program name to runtime_main, whose
 * result is the exit status.
 */
#include <string>
#include <vector>

#include "brund-ai/runtime_service.h"
#include "brund-support/env.h"

int main(int argc, char** argv) {
    const auto env = brund::Env::from_process();
    return brund::ai::runtime_main(env, std::vector<std::string>(argv + 1, argv + argc));
}

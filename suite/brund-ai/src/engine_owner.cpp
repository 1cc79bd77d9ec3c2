#include "brund-ai/engine_owner.h"

#include <cstdlib>

namespace brund::ai {

std::vector<std::string> engine_environment(const Env&) {
    return {};
}

void run_engine_owner(const Env&, std::string, std::vector<std::string>) {
    std::_Exit(1);
}

}  // namespace brund::ai

// The program's phone companion as main wires it: the service the commands
// drive, the setup step's link to the state and the quit's stop. A header of
// its own, without the command results, for the program's main file.
#pragma once

#include <functional>
#include <memory>

#include "brund-support/env.h"
#include "brund-support/runtime.h"

namespace norv {

class AppState;
class CompanionService;

struct ProgramCompanion {
    std::shared_ptr<CompanionService> service;
    std::function<void(const std::shared_ptr<AppState>&)> link;
    std::function<brund::Task<void>()> shutdown;
};

// Over brund-remote, announced through avahi-daemon.
ProgramCompanion make_program_companion(brund::Env env);

}  // namespace norv

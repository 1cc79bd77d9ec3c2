// Starting the program that owns a queued action when it does not run: from
// the executable it registered in the suite container, only after checks that
// the file is the program's own and nobody else could have put it there,
// claimed so that it starts once, with a cleaned environment. Failures are
// logged, never returned: the request stays queued.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "brund-support/env.h"
#include "brund-support/ids.h"

namespace brund::mcp {

// Empty when `executable`, registered by `app` in `container`, may be
// started; else why not ("registered executable is not absolute", "... is not
// named like the app", "... lies inside the shared container", "... does not
// exist", "... is writable by other users", "app registration is writable by
// other users", or a file status error).
std::expected<void, std::string> registered_executable_check(const std::filesystem::path& container,
                                                             SuiteApp app,
                                                             const std::filesystem::path& executable);

// Starts `executable --background` with null stdio in its own folder, with
// this process's environment less the variables of a packaged runtime and
// with BRUND_CONTAINER_DIR naming `container` (removed for the default one). A
// detached thread reaps the child.
std::expected<void, std::string> app_spawn(const Env& env, const std::filesystem::path& executable,
                                           const std::filesystem::path& container, bool container_is_default);

// The start step after an action of `app` was queued: nothing for core or a
// running program; otherwise check, claim (30 s) and start, logging whatever
// stops it.
void owner_start(const Env& env, const std::filesystem::path& container, SuiteApp app,
                 bool container_is_default);

}  // namespace brund::mcp

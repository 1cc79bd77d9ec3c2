// The norv program as a library: the whole start, from the command line to
// the end of the event loop, so other programs (the start benchmark) run the
// very same path with pages of their own.
#pragma once

#include <functional>

#include "norv-shell/bridge.h"
#include "norv-web/asset_table.h"

namespace norv {

struct AppServicesHost;

struct NorvProgramOptions {
    // The pages the windows load; none: the front end the program was built with.
    const web::EmbeddedAssetTable* pages = nullptr;
    // Answers the pages' commands that passed their window's permissions;
    // none: the program's command dispatcher.
    shell::CommandHandler command_handler = {};
    // Without a handler above: given the program's own handler, returns the
    // one the windows call (a probe that watches the calls passes them on).
    std::function<shell::CommandHandler(shell::CommandHandler own)> wrap_command_handler = {};
    // Given the program's services before the start uses them (a probe
    // points the built-in models' downloads at a server of its test's).
    std::function<void(AppServicesHost&)> change_host = {};
};

// Runs norv with `argv` and returns its exit status; once the event loop has
// run, it ends the process itself (without static destructors) and does not
// return.
int run_norv(int argc, char** argv, NorvProgramOptions options = {});

}  // namespace norv

// The diagnostics bundle of "Report a problem": the user picks where the
// archive goes, it is written on the blocking pool, and the file manager
// shows it. Nothing is sent anywhere.
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "brund-json/json.h"
#include "command_call.h"
#include "norv-app/shell/diagnostics_bundle.h"
#include "norv-app/shell/shell_port.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"

namespace norv::commands {

brund::Task<CommandAnswer> create_diagnostics_bundle(CommandCall call) {
    std::shared_ptr<AppState> state = call.state;
    // Without services or a file dialog there is no way to choose a target, so the command ends
    // here with an error.
    auto choose = call.app.services ? call.app.services->host.choose_files : nullptr;
    if (!choose) co_return std::unexpected(std::string("no file dialog is available"));
    FileDialogRequest request;
    request.kind = FileDialogKind::SaveFile;
    request.parent = call.window;
    request.filters.push_back(FileFilter{localize("Diagnostics package"), {"zip"}});
    request.default_name = diagnostics_file_name(state->env.now());

    // Runs on the blocking pool, so it captures copies and no reference to the coroutine's locals.
    auto show = [choose, request] { return choose(request); };
    auto chosen = co_await brund::spawn_blocking(std::move(show));
    if (!chosen) co_return std::unexpected(chosen.error().description());
    // An empty choice is the user's cancel, answered as null and not as an error.
    if (chosen->empty()) co_return null_answer();
    const std::filesystem::path target = with_zip_extension(chosen->front());

    auto write = [state, target] { return diagnostics_folder(*state, target); };
    auto written = co_await brund::spawn_blocking(std::move(write));
    // Two failures are kept apart: the outer one is the pool's task, the inner one the writing of
    // the archive.
    if (!written) co_return std::unexpected(written.error().description());
    if (!*written) co_return std::unexpected(written->error());
    state->log_info("diagnostics bundle written");
    // The archive exists by now, so a file manager that cannot show it costs a debug line and the
    // command still succeeds.
    if (state->desktop) {
        if (auto shown = state->desktop->reveal_item(target.string()); !shown)
            state->log_debug(fmt::format("reveal diagnostics bundle: {}", shown.error()));
    }
    std::string answer;
    brund::json::append_quoted(answer, target.string());
    co_return answer;
}

}  // namespace norv::commands

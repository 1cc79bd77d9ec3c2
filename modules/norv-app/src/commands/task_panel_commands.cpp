// The task panel's commands: open or close it, collapse it to its tab or
// expand it again. Neither touches the settings or sends an event.
#include "command_call.h"
#include "window_calls.h"

namespace norv::commands {

using window_calls::no_window_shell;
using window_calls::shell_outcome;
using window_calls::windows_of;

brund::Task<CommandAnswer> toggle_task_panel(CommandCall call) {
    auto windows = windows_of(call);
    if (!windows) co_return std::unexpected(std::string(no_window_shell));
    auto toggle = [windows] { return windows->toggle_task_panel(); };
    auto toggled = shell_outcome(co_await brund::spawn_blocking(std::move(toggle)));
    if (!toggled) co_return std::unexpected(std::move(toggled.error()));
    co_return null_answer();
}

brund::Task<CommandAnswer> set_task_panel_collapsed(CommandCall call) {
    auto windows = windows_of(call);
    if (!windows) co_return std::unexpected(std::string(no_window_shell));
    const bool collapsed = call.arg<bool>("collapsed");
    auto apply = [windows, collapsed] { return windows->set_task_panel_collapsed(collapsed); };
    auto applied = shell_outcome(co_await brund::spawn_blocking(std::move(apply)));
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    co_return null_answer();
}

}  // namespace norv::commands

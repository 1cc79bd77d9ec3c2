// What the window commands share: the shell's window operations, run on
// the blocking pool because each waits for the main thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "command_call.h"

namespace norv::commands::window_calls {

inline constexpr std::string_view no_window_shell = "the windows are not built";

inline std::shared_ptr<CommandWindows> windows_of(const CommandCall& call) {
    return call.app.services ? call.app.services->host.command_windows : nullptr;
}

// The outcome of a window operation run on the blocking pool
// (brund::spawn_blocking), the failed task's text when it could not run.
// Not a coroutine taking the operation: GCC 12 destroys a lambda argument of
// a coroutine twice when it is written in the co_await expression.
inline std::expected<void, std::string> shell_outcome(
    std::expected<std::expected<void, std::string>, brund::JoinError> ran) {
    if (!ran) return std::unexpected(ran.error().description());
    return std::move(*ran);
}

}  // namespace norv::commands::window_calls

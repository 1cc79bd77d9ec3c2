// The pages' window commands on the window registry: each operation runs on
// the main thread and the caller waits for it, at most two seconds.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "norv-app/shell/command_windows.h"
#include "norv-shell/windows.h"

namespace norv::shell {

// `registry` gives the shell's registry, or none while there is none (before
// the windows are built, after the shell ended).
using RegistrySource = std::function<std::shared_ptr<WindowRegistry>()>;

inline constexpr std::chrono::milliseconds command_window_wait{2000};

std::shared_ptr<CommandWindows> registry_command_windows(RegistrySource registry);

}  // namespace norv::shell

// The pages' window commands on the window registry: each operation runs on
// the main thread and the caller waits for it, at most two seconds.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "norv-app/shell/command_windows.h"
#include "norv-app/state/session_services.h"
#include "norv-shell/windows.h"

namespace norv::shell {

// `registry` gives the shell's registry, or none while there is none (before
// the windows are built, after the shell ended).
using RegistrySource = std::function<std::shared_ptr<WindowRegistry>()>;

inline constexpr std::chrono::milliseconds command_window_wait{2000};

std::shared_ptr<CommandWindows> registry_command_windows(RegistrySource registry);

// The recording, screenshot and detection windows on the same registry.
// Opening, closing, hiding and showing are posted to the main thread in
// order and not waited for (their callers ignore failures, and a session
// thread must not wait on a main loop that may wait on it); a resize waits
// as the pages' window commands do.
std::shared_ptr<WindowServices> registry_session_windows(RegistrySource registry);

}  // namespace norv::shell

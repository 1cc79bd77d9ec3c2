// The GTK main thread: every window, web view and GTK call lives there, while
// commands, jobs and events come from any thread. These post work to it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace norv::shell {

// Runs `work` on the main loop's thread (the default main context) soon, in
// the order posted, also when called from that thread (never inline, so a
// caller holding a lock cannot re-enter itself).
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and waits for it at most `limit`; false when
// it did not run in time (it may still run later, so it must own what it
// touches). Called on the main thread, it runs `work` at once.
bool run_on_main(std::function<void()> work, std::chrono::milliseconds limit);

}  // namespace norv::shell

// Fatal errors: a failure no caller can handle (an exception that leaves a
// thread's body, a start step that cannot go on) ends the process with
// status 101 after the panic hooks have told the log and standard error.
#pragma once

#include <functional>
#include <source_location>
#include <string>

namespace norv {

// Exit status of a fatal error.
inline constexpr int panic_exit_status = 101;

struct PanicInfo {
    std::string message;   // "(no message)" when the error carried none
    std::string location;  // "file:line:column"
    std::string thread;    // the thread's name, "main" or "unnamed"
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the hook and returns the one in force until now. The first one
// writes "norv: thread '{}' panicked at {}:\n{}" to standard error.
PanicHook set_panic_hook(PanicHook hook);

// The calling thread's name as the hooks show it.
std::string current_thread_label();

// Runs the hook, flushes the log and the streams and ends the process with
// panic_exit_status. Any thread.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// Turns an exception that leaves any thread (std::terminate) into a panic
// with its what(); installed once, later calls do nothing.
void install_terminate_as_panic();

// The log's hook: one ERROR line "panic in thread '{}' at {}: {}\n{}" with
// the backtrace of the calling thread.
void app_panic_hook(const PanicInfo& info);

// Puts app_panic_hook in front of the hook in force.
void install_app_panic_hook();

}  // namespace norv

/*
 * Ends the process on a fatal error after reporting it. Direct calls to panic and, once
 * install_terminate_as_panic has run, uncaught exceptions share one path: build a PanicInfo, copy
 * the hook out of its mutex-guarded slot, run it, flush and exit. install_app_panic_hook wraps the
 * hook it finds in the slot, so a set_panic_hook call made later replaces the whole chain.
 */
#include "norv-app/shell/panic.h"

#include <execinfo.h>
#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>

#include "brund-support/env.h"

namespace norv {

namespace {

void print_panic(const PanicInfo& info) {
    fmt::print(stderr, "norv: thread '{}' panicked at {}:\n{}\n", info.thread, info.location, info.message);
}

std::mutex& hook_mutex() {
    static std::mutex mutex;
    return mutex;
}

PanicHook& hook_slot() {
    static PanicHook hook = print_panic;
    return hook;
}

// The name the process started with: a thread that never named itself
// still carries it.
std::string process_name() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Keeps at most 64 frames. backtrace_symbols returns one block for the whole array, so a single
// free releases it; if it returns null, the frames still get lines such as "   3: ?".
std::string backtrace_text() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (!text.empty()) text += '\n';
        text += fmt::format("{:>4}: {}", i, symbols ? symbols.get()[i] : "?");
    }
    return text;
}

// An exception that is no std::exception, or one with an empty what(), keeps the placeholder text.
// When the default source_location has an empty file name, panic reports the place as "(unknown)".
[[noreturn]] void terminate_as_panic() {
    std::string message = "(no message)";
    if (auto error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            if (*e.what() != '\0') message = e.what();
        } catch (...) {
        }
    }
    panic(std::move(message), std::source_location());
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
    std::lock_guard lock(hook_mutex());
    return std::exchange(hook_slot(), std::move(hook));
}

// In the main thread the thread id equals the process id. 16 bytes is the Linux limit for a thread
// name, its final zero included.
std::string current_thread_label() {
    if (::syscall(SYS_gettid) == ::getpid()) return "main";
    char name[16] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || name[0] == '\0' ||
        process_name() == name) {
        return "unnamed";
    }
    return name;
}

void panic(std::string message, std::source_location where) {
    PanicInfo info{
        .message = message.empty() ? std::string("(no message)") : std::move(message),
        .location = where.file_name()[0] == '\0'
                        ? std::string("(unknown)")
                        : fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column()),
        .thread = current_thread_label(),
    };
    // Copied so that the hook runs without the mutex and may itself call set_panic_hook without a
    // deadlock.
    PanicHook hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = hook_slot();
    }
    // A second panic while the hook runs ends at once.
    static std::atomic<bool> panicking{false};
    if (!panicking.exchange(true) && hook) hook(info);
    brund::flush_spdlog();
    std::fflush(nullptr);
    ::_exit(panic_exit_status);
}

void install_terminate_as_panic() {
    static std::once_flag once;
    std::call_once(once, [] { std::set_terminate(terminate_as_panic); });
}

void app_panic_hook(const PanicInfo& info) {
    spdlog::error("panic in thread '{}' at {}: {}\n{}", info.thread, info.location, info.message,
                  backtrace_text());
}

void install_app_panic_hook() {
    std::lock_guard lock(hook_mutex());
    PanicHook before = std::move(hook_slot());
    hook_slot() = [before = std::move(before)](const PanicInfo& info) {
        app_panic_hook(info);
        if (before) before(info);
    };
}

}  // namespace norv

// The process-wide gate between native model calls and the quit sequence: it
// counts the calls in progress, carries the shutdown flag that long loops read
// between steps, and lets the quit sequence wait for the count to reach zero.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "brund-support/runtime.h"
#include "norv-asr/asr_error.h"

namespace norv {

// Proof that its holder is counted as a native call in progress; move-only.
class InferenceGuard {
public:
    InferenceGuard(InferenceGuard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    InferenceGuard& operator=(InferenceGuard&& other) noexcept;
    InferenceGuard(const InferenceGuard&) = delete;
    InferenceGuard& operator=(const InferenceGuard&) = delete;
    ~InferenceGuard() { release(); }

    // Counts the holder out now; later calls do nothing.
    void release();

private:
    friend std::expected<InferenceGuard, AsrError> begin_inference();
    InferenceGuard() = default;

    bool held_ = true;
};

// Counts a native call in; fails with the cancelled error once shutdown has begun.
std::expected<InferenceGuard, AsrError> begin_inference();

bool speech_shutdown_requested();

// Closes the gate for good and wakes everyone waiting; calling it again only repeats the wake-ups.
void begin_speech_shutdown();

// Waits until no native call is in progress or `timeout` has passed; true when none is.
bool wait_inference_idle(std::chrono::nanoseconds timeout);

std::uint64_t inference_count();

// Completes with true when begin_speech_shutdown runs, at once when it has
// run already (the check follows the registration, so a shutdown that
// begins in between is not missed); with false when the awaiting operation
// is cancelled through its cancellation slot (e.g. the loser of an `||`).
brund::Task<bool> shutdown_notified();

// Completes once the speech shutdown has begun (at once when it has).
brund::Task<void> until_shutdown();

// `work`'s result, or none when the shutdown began first; the work is then
// cancelled through its cancellation slot (its pending operations end). An
// exception from the work is rethrown at once.
namespace detail {
template <typename T>
brund::Task<std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>> race_shutdown(
    brund::Task<T> work) {
    auto first = co_await brund::race(until_shutdown(), std::move(work));
    if (first.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(first));
}
}  // namespace detail

template <typename T>
brund::Task<std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>> unless_shutdown(
    brund::Task<T> work) {
    return detail::race_shutdown(std::move(work));
}

}  // namespace norv

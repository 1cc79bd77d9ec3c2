// The gate between native model calls and the quit sequence, one per
// application state: it counts the calls in progress, carries the shutdown
// flag that long loops read between steps, and lets the quit sequence wait
// for the count to reach zero. Two gates share nothing, so closing one
// leaves the other's work running.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "brund-support/runtime.h"
#include "norv-asr/asr_error.h"

namespace norv {

namespace detail {
struct ShutdownGate;
}  // namespace detail

// Proof that its holder is counted as a native call in progress; move-only.
// It keeps its gate's state alive, so it may outlive the SpeechShutdown.
class InferenceGuard {
public:
    InferenceGuard(InferenceGuard&& other) noexcept : gate_(std::move(other.gate_)) {}
    InferenceGuard& operator=(InferenceGuard&& other) noexcept;
    InferenceGuard(const InferenceGuard&) = delete;
    InferenceGuard& operator=(const InferenceGuard&) = delete;
    ~InferenceGuard() { release(); }

    // Counts the holder out now; later calls do nothing.
    void release();

private:
    friend class SpeechShutdown;
    explicit InferenceGuard(std::shared_ptr<detail::ShutdownGate> gate) : gate_(std::move(gate)) {}

    std::shared_ptr<detail::ShutdownGate> gate_;
};

class SpeechShutdown {
public:
    SpeechShutdown();
    SpeechShutdown(const SpeechShutdown&) = delete;
    SpeechShutdown& operator=(const SpeechShutdown&) = delete;
    ~SpeechShutdown();

    // Counts a native call in; fails with the cancelled error once the shutdown has begun.
    std::expected<InferenceGuard, AsrError> begin_inference();

    bool requested() const;

    // Closes the gate for good and wakes everyone waiting; calling it again only repeats the wake-ups.
    void begin();

    // Waits until no native call is in progress or `timeout` has passed; true when none is.
    bool wait_idle(std::chrono::nanoseconds timeout) const;

    std::uint64_t count() const;

    // Completes with true when begin runs, at once when it has run already
    // (the check follows the registration, so a shutdown that begins in
    // between is not missed); with false when the awaiting operation is
    // cancelled through its cancellation slot (e.g. the loser of a race).
    brund::Task<bool> notified();

    // Completes once the shutdown has begun (at once when it has).
    brund::Task<void> until_shutdown();

    // `work`'s result, or none when the shutdown began first; the work is
    // then cancelled through its cancellation slot (its pending operations
    // end). An exception from the work is rethrown at once. The gate must
    // outlive the returned task.
    template <typename T>
    brund::Task<std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>> unless_shutdown(
        brund::Task<T> work) {
        auto first = co_await brund::race(until_shutdown(), std::move(work));
        if (first.index() == 0) co_return std::nullopt;
        co_return std::move(std::get<1>(first));
    }

private:
    const std::shared_ptr<detail::ShutdownGate> gate_;
};

}  // namespace norv

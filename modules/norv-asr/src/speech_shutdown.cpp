#include "norv-asr/speech_shutdown.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace norv {
namespace {

struct Gate {
    std::mutex state;
    std::uint64_t count = 0;
    std::condition_variable idle;
    std::atomic<bool> closed{false};
};

// Made on first use and never destroyed, so the gate works before anything
// else has started and still while static destructors run at exit.
Gate& gate() {
    static Gate* const instance = new Gate;
    return *instance;
}

}  // namespace

InferenceGuard& InferenceGuard::operator=(InferenceGuard&& other) noexcept {
    if (this != &other) {
        release();
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

void InferenceGuard::release() {
    if (!std::exchange(held_, false)) {
        return;
    }
    Gate& g = gate();
    std::lock_guard lock(g.state);
    if (g.count > 0) {
        --g.count;
    }
    if (g.count == 0) {
        g.idle.notify_all();
    }
}

std::expected<InferenceGuard, AsrError> begin_inference() {
    Gate& g = gate();
    std::lock_guard lock(g.state);
    if (g.closed.load()) {
        return std::unexpected(AsrError::cancelled());
    }
    ++g.count;
    return InferenceGuard();
}

bool speech_shutdown_requested() {
    return gate().closed.load(std::memory_order_relaxed);
}

void begin_speech_shutdown() {
    Gate& g = gate();
    {
        std::lock_guard lock(g.state);
        g.closed.store(true);
    }
    g.idle.notify_all();
}

bool wait_inference_idle(std::chrono::nanoseconds timeout) {
    Gate& g = gate();
    std::unique_lock lock(g.state);
    g.idle.wait_for(lock, timeout, [&] { return g.count == 0; });
    return g.count == 0;
}

std::uint64_t inference_count() {
    Gate& g = gate();
    std::lock_guard lock(g.state);
    return g.count;
}

}  // namespace norv

/*
 * Counts running inferences, refuses new ones once shutdown begins, and wakes coroutines that wait
 * for that moment. One gate, held through shared pointers by the shutdown object, its guards and
 * its waiters, carries the state. Its `state` mutex covers the inference count and the step to
 * closed, while `waiters_mutex` covers the map of waiting handlers. Closing sets the flag first
 * and then empties the map; a waiter enters the map first and then reads the flag, so one of the
 * two sides sees the other.
 */
#include "norv-asr/speech_shutdown.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/cancellation_type.hpp>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace norv {
namespace {

// A task waiting in SpeechShutdown::notified: answered once, with true
// (shut down) or false (cancelled), on its own executor.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual void answer(bool notified) = 0;
};

template <typename Handler>
class HandlerWaiter final : public Waiter {
public:
    explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}

    // Shutdown and cancellation may both reach the same waiter. The first call moves the handler
    // out under the lock, and a later one finds the optional empty and returns, so the handler
    // completes once.
    void answer(bool notified) override {
        std::optional<Handler> handler;
        {
            std::lock_guard lock(mutex_);
            if (!handler_) return;
            handler.emplace(std::move(*handler_));
            handler_.reset();
        }
        auto executor = asio::get_associated_executor(*handler);
        // Posting keeps the handler from running inside the caller's stack, which may be `begin()`
        // or a cancellation in progress.
        asio::post(executor, [h = std::move(*handler), notified]() mutable { std::move(h)(notified); });
    }

private:
    std::mutex mutex_;
    std::optional<Handler> handler_;
};

}  // namespace

// Shared with the guards and the cancellation handlers of waiters, so that
// neither needs the SpeechShutdown itself to be alive.
struct detail::ShutdownGate {
    std::mutex state;
    std::uint64_t count = 0;  // guarded by state
    std::condition_variable idle;
    std::atomic<bool> closed{false};

    std::mutex waiters_mutex;
    std::uint64_t next_waiter = 0;                             // guarded by waiters_mutex
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters;  // guarded by waiters_mutex

    // Takes the whole map in one swap and answers after unlocking, so `waiters_mutex` is not held
    // while handlers are posted. A second call finds only the waiters added since.
    void wake_waiters() {
        std::map<std::uint64_t, std::shared_ptr<Waiter>> woken;
        {
            std::lock_guard lock(waiters_mutex);
            woken.swap(waiters);
        }
        for (const auto& [id, waiter] : woken) waiter->answer(true);
    }
};

InferenceGuard& InferenceGuard::operator=(InferenceGuard&& other) noexcept {
    if (this != &other) {
        // The guard's current inference has to be given back first, or its count would never drop
        // and `wait_idle` would run to its timeout.
        release();
        gate_ = std::move(other.gate_);
    }
    return *this;
}

void InferenceGuard::release() {
    // Emptying `gate_` first makes a repeated release a no-op. The local pointer also keeps the
    // gate alive until the lock below it has been destroyed.
    const std::shared_ptr<detail::ShutdownGate> g = std::exchange(gate_, nullptr);
    if (!g) return;
    std::lock_guard lock(g->state);
    if (g->count > 0) {
        --g->count;
    }
    if (g->count == 0) {
        g->idle.notify_all();
    }
}

SpeechShutdown::SpeechShutdown() : gate_(std::make_shared<detail::ShutdownGate>()) {}

SpeechShutdown::~SpeechShutdown() = default;

std::expected<InferenceGuard, AsrError> SpeechShutdown::begin_inference() {
    // `begin()` sets the flag under this same mutex, so an inference is either counted before the
    // close or refused. After `begin()` the count can only fall.
    std::lock_guard lock(gate_->state);
    if (gate_->closed.load()) {
        return std::unexpected(AsrError::cancelled());
    }
    ++gate_->count;
    return InferenceGuard(gate_);
}

bool SpeechShutdown::requested() const {
    return gate_->closed.load(std::memory_order_relaxed);
}

void SpeechShutdown::begin() {
    {
        std::lock_guard lock(gate_->state);
        gate_->closed.store(true);
    }
    gate_->wake_waiters();
    gate_->idle.notify_all();
}

namespace {

brund::Task<bool> notified_on(std::shared_ptr<detail::ShutdownGate> gate) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [gate = std::move(gate)](auto handler) {
            using Handler = decltype(handler);
            // Read before the handler is moved into the waiter, since the slot is looked up
            // through the handler.
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto waiter = std::make_shared<HandlerWaiter<Handler>>(std::move(handler));
            std::uint64_t id = 0;
            {
                std::lock_guard lock(gate->waiters_mutex);
                id = ++gate->next_waiter;
                gate->waiters.emplace(id, waiter);
            }
            if (slot.is_connected()) {
                slot.assign([gate, waiter, id](asio::cancellation_type) {
                    {
                        std::lock_guard lock(gate->waiters_mutex);
                        gate->waiters.erase(id);
                    }
                    waiter->answer(false);
                });
            }
            // Covers a shutdown whose `wake_waiters` ran before this waiter was in the map; nobody
            // else would answer it.
            if (gate->closed.load()) gate->wake_waiters();
        },
        asio::use_awaitable);
}

// Holds the gate's state itself, so a waiter outliving its SpeechShutdown
// is still answered when cancelled.
brund::Task<void> until_closed(std::shared_ptr<detail::ShutdownGate> gate) {
    for (;;) {
        if (gate->closed.load(std::memory_order_relaxed)) co_return;
        // Registered before the flag is read again, so no shutdown slips by;
        // a wait given up from outside ends this one too.
        const bool notified = co_await notified_on(gate);
        // Ends without a value on shutdown and on cancellation alike, so a caller that must tell
        // them apart has to ask `requested()`.
        if (!notified) co_return;
    }
}

}  // namespace

brund::Task<bool> SpeechShutdown::notified() {
    return notified_on(gate_);
}

brund::Task<void> SpeechShutdown::until_shutdown() {
    return until_closed(gate_);
}

// Returns true once no inference is counted, false if some still run at the timeout. Without an
// earlier `begin()` a new inference may start as soon as the lock is dropped.
bool SpeechShutdown::wait_idle(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(gate_->state);
    gate_->idle.wait_for(lock, timeout, [&] { return gate_->count == 0; });
    return gate_->count == 0;
}

std::uint64_t SpeechShutdown::count() const {
    std::lock_guard lock(gate_->state);
    return gate_->count;
}

}  // namespace norv

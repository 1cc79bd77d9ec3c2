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

// A task waiting in shutdown_notified: answered once, with true (shut down)
// or false (cancelled), on its own executor.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual void answer(bool notified) = 0;
};

struct Gate {
    std::mutex state;
    std::uint64_t count = 0;
    std::condition_variable idle;
    std::atomic<bool> closed{false};

    std::mutex waiters_mutex;
    std::uint64_t next_waiter = 0;
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters;
};

// Made on first use and never destroyed, so the gate works before anything
// else has started and still while static destructors run at exit.
Gate& gate() {
    static Gate* const instance = new Gate;
    return *instance;
}

template <typename Handler>
class HandlerWaiter final : public Waiter {
public:
    explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}

    void answer(bool notified) override {
        std::optional<Handler> handler;
        {
            std::lock_guard lock(mutex_);
            if (!handler_) return;
            handler.emplace(std::move(*handler_));
            handler_.reset();
        }
        auto executor = asio::get_associated_executor(*handler);
        asio::post(executor, [h = std::move(*handler), notified]() mutable { std::move(h)(notified); });
    }

private:
    std::mutex mutex_;
    std::optional<Handler> handler_;
};

void wake_waiters(Gate& g) {
    std::map<std::uint64_t, std::shared_ptr<Waiter>> woken;
    {
        std::lock_guard lock(g.waiters_mutex);
        woken.swap(g.waiters);
    }
    for (const auto& [id, waiter] : woken) waiter->answer(true);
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
    wake_waiters(g);
    g.idle.notify_all();
}

brund::Task<bool> shutdown_notified() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [](auto handler) {
            using Handler = decltype(handler);
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto waiter = std::make_shared<HandlerWaiter<Handler>>(std::move(handler));
            Gate& g = gate();
            std::uint64_t id = 0;
            {
                std::lock_guard lock(g.waiters_mutex);
                id = ++g.next_waiter;
                g.waiters.emplace(id, waiter);
            }
            if (slot.is_connected()) {
                slot.assign([waiter, id](asio::cancellation_type) {
                    Gate& g = gate();
                    {
                        std::lock_guard lock(g.waiters_mutex);
                        g.waiters.erase(id);
                    }
                    waiter->answer(false);
                });
            }
            if (speech_shutdown_requested()) wake_waiters(g);
        },
        asio::use_awaitable);
}

brund::Task<void> until_shutdown() {
    for (;;) {
        if (speech_shutdown_requested()) co_return;
        // Registered before the flag is read again, so no shutdown slips by;
        // a wait given up from outside ends this one too.
        const bool notified = co_await shutdown_notified();
        if (!notified) co_return;
    }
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

// A lock for coroutines: a task waiting for it holds no thread, and waiters
// get the lock in the order they asked for it.
#pragma once

#include <algorithm>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include "brund-support/runtime.h"

namespace brund {

class AsyncMutex {
public:
    // Ownership of the lock; releasing (or destroying) it hands the lock to
    // the next waiter. Destroyed with its coroutine, it still releases.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
        }
        bool owns() const { return mutex_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Completes on the awaiting coroutine's executor once the lock is ours.
    // A wait cancelled through the operation's cancellation slot (e.g. the
    // loser of a brund::race) leaves the queue and throws
    // asio::system_error (operation_aborted); it is never handed the lock.
    Task<Guard> lock() {
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code, Guard)>(
            [this](auto handler) {
                auto executor = asio::get_associated_executor(handler);
                auto slot = asio::get_associated_cancellation_slot(handler);
                // The slot is cleared on the awaiter's executor, where its
                // cancellation is emitted, before the awaiter resumes.
                auto complete = [executor, slot, handler = std::move(handler)](std::error_code error,
                                                                               Guard guard) mutable {
                    asio::post(executor, [slot, handler = std::move(handler), error,
                                          guard = std::move(guard)]() mutable {
                        if (slot.is_connected()) slot.clear();
                        std::move(handler)(error, std::move(guard));
                    });
                };
                std::unique_lock lock(mutex_);
                if (locked_) {
                    const std::uint64_t id = ++last_waiter_;
                    waiters_.push_back(Waiter{id, std::move(complete)});
                    if (slot.is_connected()) {
                        slot.template emplace<Canceller>(this, id);
                    }
                    return;
                }
                locked_ = true;
                lock.unlock();
                complete(std::error_code(), Guard(this));
            },
            asio::use_awaitable);
    }

    // The lock at once, or an empty guard when someone holds it.
    Guard try_lock() {
        std::lock_guard lock(mutex_);
        if (locked_) return Guard();
        locked_ = true;
        return Guard(this);
    }

    // How many tasks wait for the lock now.
    std::size_t waiter_count() {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }

private:
    using Completion = std::move_only_function<void(std::error_code, Guard)>;
    struct Waiter {
        std::uint64_t id;
        Completion complete;
    };

    // Takes a waiter out of the queue when its wait is cancelled; one that
    // was handed the lock already is not there any more.
    struct Canceller {
        AsyncMutex* mutex;
        std::uint64_t id;
        void operator()(asio::cancellation_type type) const {
            if (type == asio::cancellation_type::none) return;
            Completion gone;
            {
                std::lock_guard lock(mutex->mutex_);
                auto& waiters = mutex->waiters_;
                auto it = std::ranges::find(waiters, id, &Waiter::id);
                if (it == waiters.end()) return;
                gone = std::move(it->complete);
                waiters.erase(it);
            }
            gone(asio::error::operation_aborted, Guard());
        }
    };

    void unlock() {
        std::unique_lock lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        // The lock passes straight to the next waiter: nobody can take it
        // in between.
        Completion next = std::move(waiters_.front().complete);
        waiters_.pop_front();
        lock.unlock();
        next(std::error_code(), Guard(this));
    }

    std::mutex mutex_;
    bool locked_ = false;
    std::uint64_t last_waiter_ = 0;
    std::deque<Waiter> waiters_;
};

}  // namespace brund

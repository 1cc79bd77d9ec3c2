// A lock for coroutines: a task waiting for it holds no thread, and waiters
// get the lock in the order they asked for it.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>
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
    Task<Guard> lock() {
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(Guard)>(
            [this](auto handler) {
                auto executor = asio::get_associated_executor(handler);
                auto grant = [executor, handler = std::move(handler)](Guard guard) mutable {
                    asio::post(executor, [handler = std::move(handler), guard = std::move(guard)]() mutable {
                        std::move(handler)(std::move(guard));
                    });
                };
                std::unique_lock lock(mutex_);
                if (locked_) {
                    waiters_.emplace_back(std::move(grant));
                    return;
                }
                locked_ = true;
                lock.unlock();
                grant(Guard(this));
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
    void unlock() {
        std::unique_lock lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        // The lock passes straight to the next waiter: nobody can take it
        // in between.
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        lock.unlock();
        next(Guard(this));
    }

    std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::move_only_function<void(Guard)>> waiters_;
};

}  // namespace brund

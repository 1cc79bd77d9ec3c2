// A bounded channel between threads: any number of senders (copies of one
// Sender), one Receiver.
//
// The channel closes when the last sender copy goes or when a sender calls
// close(); the receiver then takes what is left and after that receives
// nothing. When the receiver goes (or calls close()), sends fail with
// ReceiverGone and the values still queued are destroyed, outside the lock.
// Sending never blocks: a full channel answers Full.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brund {

// Closed: a sender closed the channel.
enum class SendResult { Sent, Full, Closed, ReceiverGone };
// Why nothing was received: the channel closed and is empty, or the wait ran out.
enum class ReceiveMissing { Closed, TimedOut };

inline constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t capacity) : capacity(capacity) {}
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;        // guarded by mutex
    std::size_t senders = 1;    // guarded by mutex
    bool closed = false;        // guarded by mutex: no more sends
    bool receiver_open = true;  // guarded by mutex
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value` unless the channel is full, closed or its receiver gone.
    // A spent sender (moved from or closed) answers ReceiverGone.
    SendResult try_send(T value) const {
        if (!state_) return SendResult::ReceiverGone;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_open) return SendResult::ReceiverGone;
            if (state_->closed) return SendResult::Closed;
            if (state_->items.size() >= state_->capacity) return SendResult::Full;
            state_->items.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return SendResult::Sent;
    }

    bool receiver_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_open;
    }

    // Closes the channel for every sender; this copy is spent.
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->ready.notify_all();
        release();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
            if (last) state_->closed = true;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    // The receiver of a closed channel, which receives nothing.
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next value, waiting while none is queued; none once the channel
    // is closed and empty.
    std::optional<T> receive() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->closed; });
        return take(lock);
    }

    // The same, waiting until `deadline` at most.
    template <class Clock, class Duration>
    std::expected<T, ReceiveMissing> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
        if (!state_) return std::unexpected(ReceiveMissing::Closed);
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_until(lock, deadline, [&] { return !state_->items.empty() || state_->closed; });
        if (auto value = take(lock)) return std::move(*value);
        return std::unexpected(state_->closed ? ReceiveMissing::Closed : ReceiveMissing::TimedOut);
    }

    template <class Rep, class Period>
    std::expected<T, ReceiveMissing> receive_for(std::chrono::duration<Rep, Period> limit) {
        return receive_until(std::chrono::steady_clock::now() + limit);
    }

    // A queued value, never waiting.
    std::optional<T> try_receive() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        return take(lock);
    }

    std::size_t queued() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }

    // True once the channel is closed and nothing is left to receive.
    bool drained() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->closed && state_->items.empty();
    }

    // True once the channel is closed; values may still be queued.
    bool closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }

    // Senders see ReceiverGone from now on; queued values are dropped.
    void close() noexcept {
        if (!state_) return;
        std::deque<T> left;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_open = false;
            left.swap(state_->items);
        }
        state_.reset();
        // `left` goes here, outside the lock.
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (state_->items.empty()) return std::nullopt;
        T value = std::move(state_->items.front());
        state_->items.pop_front();
        return value;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` values (`unbounded`: no limit).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace brund

/*
 * Carries jobs to the inference worker and replies back to clients, over two mutex-guarded queues
 * that wake their readers through a Notifier. A submitted job goes into QueueState and wakes the
 * worker; replies go into ReplyState and wake that job's receiver. Both sides count their senders
 * and mark a receiver that has gone, so either end can tell when the other is finished. Taking an
 * item never waits: a reader tries to take, checks closed and then waits on the notifier.
 */
#include "brund-ai/runtime_jobs.h"

#include <asio/async_result.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace brund::ai {

namespace detail {

struct ReplyState {
    std::mutex mutex;
    std::deque<Reply> replies;
    // Starts at one for the sender that create hands out. Copies add to the count and destructors
    // subtract from it.
    std::size_t senders = 1;
    bool receiver_gone = false;
    std::shared_ptr<Notifier> receiver_wake;
    std::shared_ptr<Notifier> sender_wake;
};

struct QueueState {
    std::mutex mutex;
    std::deque<InferenceJob> jobs;
    std::size_t capacity = 0;
    std::size_t senders = 1;
    bool receiver_gone = false;
    std::shared_ptr<Notifier> worker_wake;
};

}  // namespace detail

std::shared_ptr<Notifier> Notifier::create() {
    return std::shared_ptr<Notifier>(new Notifier());
}

// The wake is remembered in pending_, so one that comes before the wait starts is not lost.
// Several wakes before a wait merge into one, so a woken reader must look at its queue again and
// not count wakes.
void Notifier::notify() {
    std::lock_guard lock(mutex_);
    pending_ = true;
    if (waiting_) waiting_->cancel();
}

Task<void> Notifier::wait() {
    co_await wait_for(std::chrono::steady_clock::duration::max());
}

// Returns true if a wake came, including one that came before the call, and false if the limit
// passed first. There is one waiting_ slot, so a notifier serves one waiter at a time.
Task<bool> Notifier::wait_for(std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    if (limit == std::chrono::steady_clock::duration::max()) {
        // Adding the largest duration to the current time would overflow, so no limit is set as an
        // absolute time.
        timer.expires_at(std::chrono::steady_clock::time_point::max());
    } else {
        timer.expires_after(limit);
    }
    // The timer goes with this frame, also when the frame is destroyed
    // without being resumed (the runtime shutting down).
    struct Disarm {
        Notifier* notifier;
        ~Disarm() {
            std::lock_guard lock(notifier->mutex_);
            // Cleared under the mutex and before the timer is destroyed, as disarm is declared
            // after it. Otherwise notify could cancel a timer that no longer exists.
            notifier->waiting_ = nullptr;
        }
    } disarm{this};
    // Looks at the flag and arms the timer in one step under the mutex.
    auto arm = [this, &timer](auto handler) {
        std::unique_lock lock(mutex_);
        if (pending_) {
            // Already woken: a timer in the past completes at once.
            timer.expires_at(std::chrono::steady_clock::time_point::min());
            timer.async_wait(std::move(handler));
            return;
        }
        waiting_ = &timer;
        timer.async_wait(std::move(handler));
    };
    try {
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
            arm, asio::use_awaitable);
    } catch (const std::system_error&) {
        // Cancelled by a wake, or by the task's own cancellation.
    }
    bool woken = false;
    {
        std::lock_guard lock(mutex_);
        woken = pending_;
        // Reading and clearing the flag in one locked step uses up the wake. A notify after this
        // point counts for the next wait.
        pending_ = false;
    }
    co_return woken;
}

ReplyChannel ReplyChannel::create(std::shared_ptr<Notifier> sender_wake) {
    auto state = std::make_shared<detail::ReplyState>();
    state->receiver_wake = Notifier::create();
    state->sender_wake = std::move(sender_wake);
    return ReplyChannel{ReplySender(state), ReplyReceiver(state)};
}

ReplySender::ReplySender(const ReplySender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        // Takes over the old state so that its destructor lowers the old channel's sender count
        // and wakes that receiver. Assigning over state_ directly would leave the old count too
        // high.
        ReplySender released(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

ReplySender::~ReplySender() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
    }
    // Sent for every sender that goes, not just the last; the receiver learns from closed whether
    // any are left.
    state_->receiver_wake->notify();
}

void ReplySender::send(Reply reply) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone) return;
        state_->replies.push_back(std::move(reply));
    }
    state_->receiver_wake->notify();
}

bool ReplySender::receiver_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
}

ReplyReceiver::~ReplyReceiver() {
    if (!state_) return;
    std::deque<Reply> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        // The unread replies are swapped out and destroyed after the mutex is released.
        dropped.swap(state_->replies);
    }
    if (state_->sender_wake) state_->sender_wake->notify();
}

std::optional<Reply> ReplyReceiver::try_take() {
    std::lock_guard lock(state_->mutex);
    if (state_->replies.empty()) return std::nullopt;
    Reply reply = std::move(state_->replies.front());
    state_->replies.pop_front();
    return reply;
}

// Replies still queued keep the channel open, so the last answer can be read after its sender has
// gone.
bool ReplyReceiver::closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->replies.empty();
}

Notifier& ReplyReceiver::wake() const {
    return *state_->receiver_wake;
}

JobQueue JobQueue::create(std::size_t capacity) {
    auto state = std::make_shared<detail::QueueState>();
    state->capacity = capacity;
    state->worker_wake = Notifier::create();
    return JobQueue{JobSender(state), JobReceiver(state)};
}

JobSender::JobSender(const JobSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

JobSender::~JobSender() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
    }
    state_->worker_wake->notify();
}

// Returns nullopt when the job was queued, and otherwise hands the job back so the caller can
// still answer it. With a capacity of 2 and two jobs waiting, a third comes straight back.
std::optional<InferenceJob> JobSender::try_submit(InferenceJob job) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone || state_->jobs.size() >= state_->capacity) return job;
        state_->jobs.push_back(std::move(job));
    }
    state_->worker_wake->notify();
    return std::nullopt;
}

std::size_t JobSender::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->jobs.size();
}

std::shared_ptr<Notifier> JobSender::worker_wake() const {
    return state_->worker_wake;
}

JobReceiver::~JobReceiver() {
    if (!state_) return;
    // Declared before the lock and so destroyed after it: the dropped jobs run their destructors,
    // which take other locks and send wakes, with the queue's mutex already free.
    std::deque<InferenceJob> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    dropped.swap(state_->jobs);
}

std::optional<InferenceJob> JobReceiver::try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->jobs.empty()) return std::nullopt;
    InferenceJob job = std::move(state_->jobs.front());
    state_->jobs.pop_front();
    return job;
}

bool JobReceiver::closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->jobs.empty();
}

Notifier& JobReceiver::wake() const {
    return *state_->worker_wake;
}

std::shared_ptr<Notifier> JobReceiver::wake_handle() const {
    return state_->worker_wake;
}

}  // namespace brund::ai

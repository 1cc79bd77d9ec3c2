#include "brund-ai/runtime_jobs.h"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace brund::ai {

namespace detail {

struct ReplyState {
    std::mutex mutex;
    std::deque<Reply> replies;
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

std::shared_ptr<Notifier> Notifier::create(const asio::any_io_executor& executor) {
    return std::shared_ptr<Notifier>(new Notifier(executor));
}

void Notifier::notify() {
    asio::post(executor_, [self = shared_from_this()] {
        self->pending_ = true;
        if (self->waiting_) self->waiting_->cancel();
    });
}

namespace {

struct Waiting {
    asio::steady_timer*& slot;
    ~Waiting() { slot = nullptr; }
};

}  // namespace

Task<void> Notifier::wait() {
    co_await wait_for(std::chrono::steady_clock::duration::max());
}

Task<bool> Notifier::wait_for(std::chrono::steady_clock::duration limit) {
    if (!pending_) {
        asio::steady_timer timer(executor_);
        if (limit == std::chrono::steady_clock::duration::max()) {
            timer.expires_at(std::chrono::steady_clock::time_point::max());
        } else {
            timer.expires_after(limit);
        }
        waiting_ = &timer;
        Waiting waiting{waiting_};
        std::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    const bool woken = pending_;
    pending_ = false;
    co_return woken;
}

ReplyChannel ReplyChannel::create(const asio::any_io_executor& executor,
                                  std::shared_ptr<Notifier> sender_wake) {
    auto state = std::make_shared<detail::ReplyState>();
    state->receiver_wake = Notifier::create(executor);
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

bool ReplyReceiver::closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->replies.empty();
}

Notifier& ReplyReceiver::wake() const {
    return *state_->receiver_wake;
}

JobQueue JobQueue::create(const asio::any_io_executor& executor, std::size_t capacity) {
    auto state = std::make_shared<detail::QueueState>();
    state->capacity = capacity;
    state->worker_wake = Notifier::create(executor);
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

std::optional<InferenceJob> JobSender::try_submit(InferenceJob job) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone || state_->jobs.size() >= state_->capacity) return job;
        state_->jobs.push_back(std::move(job));
    }
    state_->worker_wake->notify();
    return std::nullopt;
}

std::shared_ptr<Notifier> JobSender::worker_wake() const {
    return state_->worker_wake;
}

JobReceiver::~JobReceiver() {
    if (!state_) return;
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

#include "norv-audio/live_audio.h"

#include <string.h>

#include <condition_variable>
#include <deque>

#include "audio_log.h"

namespace norv {

namespace {

void wipe(std::vector<float>& samples) noexcept {
    if (samples.capacity() > 0) explicit_bzero(samples.data(), samples.capacity() * sizeof(float));
}

}  // namespace

namespace detail {

struct LiveAudioChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<LiveAudioChunk> queue;  // guarded by mutex
    bool sender_open = true;           // guarded by mutex
    bool receiver_open = true;         // guarded by mutex
};

}  // namespace detail

LiveAudioChunk& LiveAudioChunk::operator=(const LiveAudioChunk& other) {
    if (this != &other) {
        // Assigning may reuse the buffer only in part or replace it.
        wipe(samples);
        samples = other.samples;
        start_sample = other.start_sample;
        this->others = other.others;
    }
    return *this;
}

LiveAudioChunk& LiveAudioChunk::operator=(LiveAudioChunk&& other) noexcept {
    if (this != &other) {
        wipe(samples);
        samples = std::move(other.samples);
        start_sample = other.start_sample;
        this->others = other.others;
    }
    return *this;
}

LiveAudioChunk::~LiveAudioChunk() {
    wipe(samples);
}

// ---- sender -------------------------------------------------------------------

LiveAudioSender::LiveAudioSender(std::shared_ptr<detail::LiveAudioChannel> channel)
    : channel_(std::move(channel)) {}

LiveAudioSender& LiveAudioSender::operator=(LiveAudioSender&& other) noexcept {
    if (this != &other) {
        close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

LiveAudioSender::~LiveAudioSender() {
    close();
}

void LiveAudioSender::close() noexcept {
    if (!channel_) return;
    {
        std::lock_guard lock(channel_->mutex);
        channel_->sender_open = false;
    }
    channel_->ready.notify_all();
    channel_.reset();
}

LiveAudioSender::Sent LiveAudioSender::try_send(LiveAudioChunk chunk) {
    if (!channel_) return Sent::Gone;
    {
        std::lock_guard lock(channel_->mutex);
        if (!channel_->receiver_open) return Sent::Gone;
        if (channel_->queue.size() >= live_audio_channel_capacity) return Sent::Full;
        channel_->queue.push_back(std::move(chunk));
    }
    channel_->ready.notify_one();
    return Sent::Accepted;
}

// ---- receiver -----------------------------------------------------------------

LiveAudioReceiver::LiveAudioReceiver(std::shared_ptr<detail::LiveAudioChannel> channel)
    : channel_(std::move(channel)) {}

LiveAudioReceiver& LiveAudioReceiver::operator=(LiveAudioReceiver&& other) noexcept {
    if (this != &other) {
        close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

LiveAudioReceiver::~LiveAudioReceiver() {
    close();
}

void LiveAudioReceiver::close() noexcept {
    if (!channel_) return;
    std::deque<LiveAudioChunk> left;
    {
        std::lock_guard lock(channel_->mutex);
        channel_->receiver_open = false;
        left.swap(channel_->queue);
    }
    channel_.reset();
    // `left` goes here, outside the lock; its chunks wipe their samples.
}

std::optional<LiveAudioChunk> LiveAudioReceiver::receive() {
    if (!channel_) return std::nullopt;
    std::unique_lock lock(channel_->mutex);
    channel_->ready.wait(lock, [&] { return !channel_->queue.empty() || !channel_->sender_open; });
    if (channel_->queue.empty()) return std::nullopt;
    LiveAudioChunk chunk = std::move(channel_->queue.front());
    channel_->queue.pop_front();
    return chunk;
}

std::optional<LiveAudioChunk> LiveAudioReceiver::receive_for(std::chrono::milliseconds limit) {
    if (!channel_) return std::nullopt;
    std::unique_lock lock(channel_->mutex);
    channel_->ready.wait_for(lock, limit, [&] { return !channel_->queue.empty() || !channel_->sender_open; });
    if (channel_->queue.empty()) return std::nullopt;
    LiveAudioChunk chunk = std::move(channel_->queue.front());
    channel_->queue.pop_front();
    return chunk;
}

std::optional<LiveAudioChunk> LiveAudioReceiver::try_receive() {
    return receive_for(std::chrono::milliseconds(0));
}

bool LiveAudioReceiver::disconnected() const {
    if (!channel_) return true;
    std::lock_guard lock(channel_->mutex);
    return !channel_->sender_open && channel_->queue.empty();
}

std::size_t LiveAudioReceiver::queued() const {
    if (!channel_) return 0;
    std::lock_guard lock(channel_->mutex);
    return channel_->queue.size();
}

// ---- the list -----------------------------------------------------------------

LiveAudioReceiver channel_bounded_1024(LiveSubscribers& list) {
    auto channel = std::make_shared<detail::LiveAudioChannel>();
    LiveAudioReceiver receiver(channel);
    std::lock_guard lock(list.mutex_);
    list.subscribers_.push_back(LiveSubscriber{LiveAudioSender(std::move(channel)), false});
    return receiver;
}

bool live_audio_broadcast(const brund::Env& env, LiveSubscriber& subscriber, LiveAudioChunk chunk) {
    switch (subscriber.sender.try_send(std::move(chunk))) {
        case LiveAudioSender::Sent::Accepted:
            return true;
        case LiveAudioSender::Sent::Full:
            if (!subscriber.lagging) {
                subscriber.lagging = true;
                audio_log(env, brund::LogLevel::Warn, "live audio subscriber is lagging — dropping chunks");
            }
            return true;
        case LiveAudioSender::Sent::Gone:
            return false;
    }
    return false;
}

void live_audio_publish(const brund::Env& env, LiveSubscribers& list, LiveAudioChunk chunk) {
    std::lock_guard lock(list.mutex_);
    std::vector<LiveSubscriber>& subscribers = list.subscribers_;
    const std::size_t count = subscribers.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        const bool keep =
            live_audio_broadcast(env, subscribers[i], last ? std::move(chunk) : LiveAudioChunk(chunk));
        if (!keep) continue;
        if (kept != i) subscribers[kept] = std::move(subscribers[i]);
        ++kept;
    }
    subscribers.erase(subscribers.begin() + static_cast<std::ptrdiff_t>(kept), subscribers.end());
}

}  // namespace norv

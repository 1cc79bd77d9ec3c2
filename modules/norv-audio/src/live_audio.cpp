#include "norv-audio/live_audio.h"

#include <string.h>

#include "audio_log.h"

namespace norv {

namespace {

void wipe(std::vector<float>& samples) noexcept {
    if (samples.capacity() > 0) explicit_bzero(samples.data(), samples.capacity() * sizeof(float));
}

}  // namespace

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

LiveAudioSender::Sent LiveAudioSender::try_send(LiveAudioChunk chunk) {
    switch (sender_.try_send(std::move(chunk))) {
        case brund::SendResult::Sent:
            return Sent::Accepted;
        case brund::SendResult::Full:
            return Sent::Full;
        case brund::SendResult::Closed:
        case brund::SendResult::ReceiverGone:
            return Sent::Gone;
    }
    return Sent::Gone;
}

// ---- the list -----------------------------------------------------------------

LiveAudioReceiver channel_bounded_1024(LiveSubscribers& list) {
    auto [sender, channel_receiver] = brund::make_channel<LiveAudioChunk>(live_audio_channel_capacity);
    LiveAudioReceiver receiver(std::move(channel_receiver));
    std::lock_guard lock(list.mutex_);
    list.subscribers_.push_back(LiveSubscriber{LiveAudioSender(std::move(sender)), false});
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

namespace {

// Offers chunk_for(i, last) to every listener i and drops those that are
// gone, keeping the order of the rest.
template <typename ChunkFor>
void publish_locked(const brund::Env& env, std::vector<LiveSubscriber>& subscribers, ChunkFor&& chunk_for) {
    const std::size_t count = subscribers.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool keep = live_audio_broadcast(env, subscribers[i], chunk_for(i + 1 == count));
        if (!keep) continue;
        if (kept != i) subscribers[kept] = std::move(subscribers[i]);
        ++kept;
    }
    subscribers.erase(subscribers.begin() + static_cast<std::ptrdiff_t>(kept), subscribers.end());
}

}  // namespace

void live_audio_publish(const brund::Env& env, LiveSubscribers& list, LiveAudioChunk chunk) {
    std::lock_guard lock(list.mutex_);
    publish_locked(env, list.subscribers_,
                   [&chunk](bool last) { return last ? std::move(chunk) : LiveAudioChunk(chunk); });
}

void live_audio_publish(const brund::Env& env, LiveSubscribers& list, std::span<const float> samples,
                        std::uint64_t start_sample, bool others) {
    std::lock_guard lock(list.mutex_);
    publish_locked(env, list.subscribers_, [&](bool) {
        return LiveAudioChunk(std::vector<float>(samples.begin(), samples.end()), start_sample, others);
    });
}

}  // namespace norv

// Live audio: the mono 16 kHz blocks a recording writes to its tracks, handed
// to whoever listens while they are written (the live transcription of a
// meeting or a dictation). Delivery never makes the capture wait: every
// listener has a channel of its own with room for 1024 chunks, and a
// listener that falls that far behind loses chunks instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "brund-support/env.h"

namespace norv {

// One block of samples as written to a track, before their conversion to
// 16 bits. Its samples hold recorded speech, so the chunk overwrites them
// with zeros before their memory goes back to the heap (also when it is
// assigned over).
struct LiveAudioChunk {
    std::vector<float> samples;      // mono, 16000 Hz
    std::uint64_t start_sample = 0;  // index of samples[0] in its track
    bool others = false;             // the others track; false for the me track

    LiveAudioChunk() = default;
    LiveAudioChunk(std::vector<float> samples, std::uint64_t start_sample, bool others)
        : samples(std::move(samples)), start_sample(start_sample), others(others) {}
    LiveAudioChunk(const LiveAudioChunk&) = default;
    LiveAudioChunk(LiveAudioChunk&&) noexcept = default;
    LiveAudioChunk& operator=(const LiveAudioChunk& other);
    LiveAudioChunk& operator=(LiveAudioChunk&& other) noexcept;
    ~LiveAudioChunk();
};

inline constexpr std::size_t live_audio_channel_capacity = 1024;

namespace detail {
struct LiveAudioQueue;
}  // namespace detail

// The sending end of one listener's channel; the subscriber list holds it.
// Move-only. Dropping it ends the channel: the receiver then gets what is
// queued and after it nothing.
class LiveAudioSender {
public:
    enum class Sent { Accepted, Full, Gone };

    // Queues the chunk when there is room, without waiting; otherwise the
    // chunk is dropped (Full: the channel holds live_audio_channel_capacity
    // chunks; Gone: the receiving end was dropped).
    Sent try_send(LiveAudioChunk chunk);

    explicit LiveAudioSender(std::shared_ptr<detail::LiveAudioQueue> queue) : queue_(std::move(queue)) {}
    LiveAudioSender(LiveAudioSender&&) noexcept = default;
    LiveAudioSender& operator=(LiveAudioSender&& other) noexcept;
    LiveAudioSender(const LiveAudioSender&) = delete;
    LiveAudioSender& operator=(const LiveAudioSender&) = delete;
    ~LiveAudioSender();

private:
    void release() noexcept;
    std::shared_ptr<detail::LiveAudioQueue> queue_;
};

// The receiving end, a listener's own: one thread reads it. Dropping it
// unsubscribes (the list notices at its next chunk) and zeroes what was
// still queued.
class LiveAudioReceiver {
public:
    // The next chunk, waiting as long as it takes; nothing once the sending
    // end is gone and the queue is empty.
    std::optional<LiveAudioChunk> receive();
    // The same, waiting at most `limit`: nothing also when it passed.
    std::optional<LiveAudioChunk> receive_for(std::chrono::milliseconds limit);
    // A queued chunk, never waiting.
    std::optional<LiveAudioChunk> try_receive();
    // The sending end is gone and nothing is left to receive.
    bool disconnected() const;
    std::size_t queued() const;

    explicit LiveAudioReceiver(std::shared_ptr<detail::LiveAudioQueue> queue) : queue_(std::move(queue)) {}
    LiveAudioReceiver(LiveAudioReceiver&&) noexcept = default;
    LiveAudioReceiver& operator=(LiveAudioReceiver&& other) noexcept;
    LiveAudioReceiver(const LiveAudioReceiver&) = delete;
    LiveAudioReceiver& operator=(const LiveAudioReceiver&) = delete;
    ~LiveAudioReceiver();

private:
    void release() noexcept;
    std::shared_ptr<detail::LiveAudioQueue> queue_;
};

// One listener in a LiveAudioSubscriberList.
struct LiveAudioSubscriber {
    LiveAudioSender sender;
    bool lagging = false;  // set at its first lost chunk, never cleared
};

// The listeners of one recording, in subscription order, shared by its
// tracks (both capture threads publish into it) and its live sessions
// (which subscribe). One lock guards the list; it is held for a whole
// delivery, which never waits.
class LiveAudioSubscriberList {
public:
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return subscribers_.size();
    }

private:
    friend LiveAudioReceiver channel_bounded_1024(LiveAudioSubscriberList& list);
    friend void live_audio_publish(const brund::Env& env, LiveAudioSubscriberList& list,
                                   LiveAudioChunk chunk);
    friend void live_audio_publish(const brund::Env& env, LiveAudioSubscriberList& list,
                                   std::span<const float> samples, std::uint64_t start_sample, bool others);

    mutable std::mutex mutex_;
    std::vector<LiveAudioSubscriber> subscribers_;  // guarded by mutex_
};

// Subscribes: a new channel of live_audio_channel_capacity chunks, its
// slots allocated at once, whose sending end joins the end of the list. The listener receives every chunk
// published from now on, unless it falls behind.
LiveAudioReceiver channel_bounded_1024(LiveAudioSubscriberList& list);

// Offers one chunk to one listener without waiting; false when the listener
// is gone and leaves the list. A full channel loses the chunk, the listener
// stays, and its first loss logs "live audio subscriber is lagging —
// dropping chunks" at warn level.
bool live_audio_broadcast(const brund::Env& env, LiveAudioSubscriber& subscriber, LiveAudioChunk chunk);

// Offers the chunk to every listener in list order (copies to all but the
// last, which gets the chunk itself) under the list's lock and drops the
// listeners that are gone, keeping the order of the rest. With nobody
// listening the chunk is dropped. Any thread may call it.
void live_audio_publish(const brund::Env& env, LiveAudioSubscriberList& list, LiveAudioChunk chunk);
// The same for samples the caller keeps: each listener gets a chunk of its
// own copied from them, so nothing is allocated while nobody listens.
void live_audio_publish(const brund::Env& env, LiveAudioSubscriberList& list, std::span<const float> samples,
                        std::uint64_t start_sample, bool others);

}  // namespace norv

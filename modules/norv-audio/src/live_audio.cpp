/*
 * Hands chunks of recorded audio to listeners without letting a slow one hold up the recording.
 * Each listener has a fixed ring shared by one sender, kept in the subscriber list, and one
 * receiver. Publishing locks the list, then each queue in turn; a full queue loses the new chunk,
 * and a listener whose receiver is gone leaves the list. Either end closes its side when it goes,
 * and sample buffers are zeroed before their memory is given up or reused.
 */
#include "norv-audio/live_audio.h"

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "audio_log.h"

namespace norv {

namespace {

// Covers the capacity and not just the size, since the unused tail may still hold samples from a
// longer chunk. explicit_bzero is not optimised away, as a plain memset before a free can be.
void wipe(std::vector<float>& samples) noexcept {
    if (samples.capacity() > 0) explicit_bzero(samples.data(), samples.capacity() * sizeof(float));
}

}  // namespace

// The self-assignment test matters: wiping first would otherwise destroy the samples about to be
// copied.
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
        // The move below frees or hands over this buffer, so it has to be zeroed while it is still
        // ours.
        wipe(samples);
        samples = std::move(other.samples);
        start_sample = other.start_sample;
        this->others = other.others;
    }
    return *this;
}

// Chunks that are refused, dropped or consumed are wiped here too, since each of them ends in this
// destructor.
LiveAudioChunk::~LiveAudioChunk() {
    wipe(samples);
}

// ---- the channel --------------------------------------------------------------

namespace detail {

// A ring of chunk slots made once: queueing moves a chunk's samples into a
// slot and allocates nothing.
struct LiveAudioQueue {
    // The slot count is the capacity and stays fixed; it must not be 0, because positions are
    // taken modulo it.
    explicit LiveAudioQueue(std::size_t capacity) : slots(capacity) {}

    std::mutex mutex;
    std::condition_variable ready;
    std::vector<LiveAudioChunk> slots;  // guarded by mutex
    std::size_t head = 0;               // guarded by mutex: the oldest queued
    std::size_t count = 0;              // guarded by mutex
    bool sender_open = true;            // guarded by mutex
    bool receiver_open = true;          // guarded by mutex

    // Takes the oldest chunk; the caller holds the lock and count > 0.
    LiveAudioChunk pop() {
        LiveAudioChunk chunk = std::move(slots[head]);
        // The emptied slot stays in the ring for reuse. With 4 slots and head at 3, the next head
        // is 0.
        head = (head + 1) % slots.size();
        --count;
        return chunk;
    }
};

}  // namespace detail

// Does not wait for room. The chunk is taken by value, so on Full or Gone it is destroyed here and
// the caller cannot send it again.
LiveAudioSender::Sent LiveAudioSender::try_send(LiveAudioChunk chunk) {
    if (!queue_) return Sent::Gone;
    {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->receiver_open) return Sent::Gone;
        if (queue_->count == queue_->slots.size()) return Sent::Full;
        // The first free slot follows the queued ones: with 4 slots, head 3 and count 2, the chunk
        // goes to slot (3 + 2) % 4 = 1.
        queue_->slots[(queue_->head + queue_->count) % queue_->slots.size()] = std::move(chunk);
        ++queue_->count;
    }
    // Notified after the lock is released, so the woken receiver does not at once block on the
    // mutex.
    queue_->ready.notify_one();
    return Sent::Accepted;
}

// Closing leaves queued chunks in place for the receiver to drain. The flag changes under the
// lock, so a receiver between its check and its wait cannot miss the wake-up.
void LiveAudioSender::release() noexcept {
    if (!queue_) return;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->sender_open = false;
    }
    queue_->ready.notify_all();
    queue_.reset();
}

LiveAudioSender& LiveAudioSender::operator=(LiveAudioSender&& other) noexcept {
    if (this != &other) {
        release();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

LiveAudioSender::~LiveAudioSender() {
    release();
}

// Blocks until a chunk arrives or the sender closes. Queued chunks come out first even after
// closing, so an empty result means the stream has ended.
std::optional<LiveAudioChunk> LiveAudioReceiver::receive() {
    if (!queue_) return std::nullopt;
    std::unique_lock lock(queue_->mutex);
    queue_->ready.wait(lock, [this] { return queue_->count > 0 || !queue_->sender_open; });
    if (queue_->count == 0) return std::nullopt;
    return queue_->pop();
}

// An empty result is either a timeout or the end of the stream; disconnected() tells them apart.
std::optional<LiveAudioChunk> LiveAudioReceiver::receive_for(std::chrono::milliseconds limit) {
    if (!queue_) return std::nullopt;
    std::unique_lock lock(queue_->mutex);
    queue_->ready.wait_for(lock, limit, [this] { return queue_->count > 0 || !queue_->sender_open; });
    if (queue_->count == 0) return std::nullopt;
    return queue_->pop();
}

std::optional<LiveAudioChunk> LiveAudioReceiver::try_receive() {
    if (!queue_) return std::nullopt;
    std::lock_guard lock(queue_->mutex);
    if (queue_->count == 0) return std::nullopt;
    return queue_->pop();
}

bool LiveAudioReceiver::disconnected() const {
    if (!queue_) return true;
    std::lock_guard lock(queue_->mutex);
    // A closed sender is not enough: chunks still queued can be received.
    return !queue_->sender_open && queue_->count == 0;
}

std::size_t LiveAudioReceiver::queued() const {
    if (!queue_) return 0;
    std::lock_guard lock(queue_->mutex);
    return queue_->count;
}

// Refuses further sends and then empties the ring, because the sender may keep the shared queue
// alive long after the receiver has gone.
void LiveAudioReceiver::release() noexcept {
    if (!queue_) return;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_open = false;
        // Assigning over a chunk wipes its samples.
        while (queue_->count > 0) queue_->pop();
    }
    queue_.reset();
}

LiveAudioReceiver& LiveAudioReceiver::operator=(LiveAudioReceiver&& other) noexcept {
    if (this != &other) {
        release();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

LiveAudioReceiver::~LiveAudioReceiver() {
    release();
}

// ---- the list -----------------------------------------------------------------

LiveAudioReceiver channel_bounded_1024(LiveAudioSubscriberList& list) {
    auto queue = std::make_shared<detail::LiveAudioQueue>(live_audio_channel_capacity);
    // The receiver takes its share of the queue before the other share is moved into the sender
    // below.
    LiveAudioReceiver receiver(queue);
    std::lock_guard lock(list.mutex_);
    list.subscribers_.push_back(LiveAudioSubscriber{LiveAudioSender(std::move(queue)), false});
    return receiver;
}

// Returns whether the listener stays in the list: a full queue costs it this chunk but not its
// place. The lagging flag is set at the first loss and not cleared here, so the warning is not
// repeated for each dropped chunk.
bool live_audio_broadcast(const brund::Env& env, LiveAudioSubscriber& subscriber, LiveAudioChunk chunk) {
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
void publish_locked(const brund::Env& env, std::vector<LiveAudioSubscriber>& subscribers,
                    ChunkFor&& chunk_for) {
    // The caller holds the list's mutex. Survivors are shifted down over the gone ones: if the
    // second of three is gone, the third moves to index 1 and the last entry is erased.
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

void live_audio_publish(const brund::Env& env, LiveAudioSubscriberList& list, LiveAudioChunk chunk) {
    // Copies are made for all listeners but the last, which gets the original: three listeners
    // cost two copies.
    std::lock_guard lock(list.mutex_);
    publish_locked(env, list.subscribers_,
                   [&chunk](bool last) { return last ? std::move(chunk) : LiveAudioChunk(chunk); });
}

void live_audio_publish(const brund::Env& env, LiveAudioSubscriberList& list, std::span<const float> samples,
                        std::uint64_t start_sample, bool others) {
    std::lock_guard lock(list.mutex_);
    publish_locked(env, list.subscribers_, [&](bool) {
        // Samples are copied per listener, inside the loop, so publishing to an empty list
        // allocates nothing.
        return LiveAudioChunk(std::vector<float>(samples.begin(), samples.end()), start_sample, others);
    });
}

}  // namespace norv

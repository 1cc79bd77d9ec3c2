// The hand-over of captured 16 kHz audio to a live recognizer's worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace norv {

// Bounded first-in first-out queue of sample chunks. Feeding threads push
// without ever waiting for the consumer; when more than `max_samples` are
// queued the oldest chunks are dropped, never the newest, so memory stays
// below the cap plus one chunk. Dropped and left-over audio is zeroed before
// its memory is released.
//
// Any number of threads may push and close; one consumer pops.
class LiveChunkQueue {
public:
    // The usual caps: a dictation's live microphone, and a meeting's two
    // tracks in the short and long live modes.
    static constexpr std::size_t dictation_max_samples = 480000;
    static constexpr std::size_t meeting_short_max_samples = 64000;
    static constexpr std::size_t meeting_long_max_samples = 192000;

    static std::shared_ptr<LiveChunkQueue> create(std::size_t max_samples);

    explicit LiveChunkQueue(std::size_t max_samples) : max_samples_(max_samples) {}
    ~LiveChunkQueue();
    LiveChunkQueue(const LiveChunkQueue&) = delete;
    LiveChunkQueue& operator=(const LiveChunkQueue&) = delete;

    // Copies `samples` as a new chunk; nothing is stored once closed.
    void push(std::span<const float> samples);

    // The oldest chunk; waits while the queue is open and empty. Nothing once
    // the queue is closed and every chunk has been handed out.
    std::optional<std::vector<float>> pop();

    // No more audio: wakes every waiter. Chunks still queued are handed out.
    void close();

    std::size_t queued_samples() const;
    std::size_t max_samples() const { return max_samples_; }

private:
    const std::size_t max_samples_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::vector<float>> chunks_;  // guarded by mutex_
    std::size_t queued_samples_ = 0;         // guarded by mutex_
    bool closed_ = false;                    // guarded by mutex_
};

}  // namespace norv

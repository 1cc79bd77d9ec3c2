/*
 * Hands audio chunks from a producer to a consumer that blocks until one arrives. A full queue
 * drops its oldest chunks, so the producer never waits for room. After closing, new chunks are
 * discarded but queued ones still come out before pop reports the end.
 */
#include "norv-asr/live_chunk_queue.h"

#include <string.h>

#include <utility>

#include "wipe_samples.h"

namespace norv {

std::shared_ptr<LiveChunkQueue> LiveChunkQueue::create(std::size_t max_samples) {
    return std::make_shared<LiveChunkQueue>(max_samples);
}

LiveChunkQueue::~LiveChunkQueue() {
    for (auto& chunk : chunks_) wipe_and_release(chunk);
}

void LiveChunkQueue::push(std::span<const float> samples) {
    // The copy is made outside the lock; only the list operations hold it.
    std::vector<float> chunk(samples.begin(), samples.end());
    std::deque<std::vector<float>> dropped;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            dropped.push_back(std::move(chunk));
        } else {
            queued_samples_ += chunk.size();
            chunks_.push_back(std::move(chunk));
            // The newest chunk stays even if it alone exceeds the limit. With a limit of 100,
            // chunks of 60 and 50 lose the 60.
            while (queued_samples_ > max_samples_ && chunks_.size() > 1) {
                queued_samples_ -= chunks_.front().size();
                dropped.push_back(std::move(chunks_.front()));
                chunks_.pop_front();
            }
        }
    }
    wake_.notify_one();
    // Wiped after the lock is released, so clearing memory does not hold up pop.
    for (auto& old : dropped) wipe_and_release(old);
}

std::optional<std::vector<float>> LiveChunkQueue::pop() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !chunks_.empty() || closed_; });
    if (chunks_.empty()) return std::nullopt;
    std::vector<float> chunk = std::move(chunks_.front());
    chunks_.pop_front();
    queued_samples_ -= chunk.size();
    return chunk;
}

void LiveChunkQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake_.notify_all();
}

std::size_t LiveChunkQueue::queued_samples() const {
    std::lock_guard lock(mutex_);
    return queued_samples_;
}

}  // namespace norv

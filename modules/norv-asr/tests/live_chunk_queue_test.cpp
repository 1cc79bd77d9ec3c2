#include "norv-asr/live_chunk_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace norv {
namespace {

using namespace std::chrono_literals;

// A chunk of `length` samples that all carry `tag`, so a popped chunk says
// which push it came from and that it arrived whole.
std::vector<float> tagged(std::size_t length, float tag) {
    return std::vector<float>(length, tag);
}

// The tags of the chunks left after closing, in pop order; a chunk that is
// not uniform shows as -1.
std::vector<float> drain(LiveChunkQueue& queue) {
    queue.close();
    std::vector<float> tags;
    while (auto chunk = queue.pop()) {
        bool uniform = !chunk->empty();
        for (float sample : *chunk) uniform = uniform && sample == chunk->front();
        tags.push_back(uniform ? chunk->front() : -1.0f);
    }
    return tags;
}

TEST(LiveChunkQueue, KeepsTheNewestChunksWithinTheCap) {
    struct Case {
        std::string name;
        std::size_t max_samples;
        std::vector<std::size_t> pushes;  // chunk lengths, tagged 1, 2, 3 ...
        std::vector<float> kept;
        std::size_t kept_samples;
    };
    const std::vector<Case> cases = {
        {"fourth and later pushes drop the oldest",
         64000,
         {20000, 20000, 20000, 20000, 20000},
         {3, 4, 5},
         60000},
        {"exactly at the cap nothing goes", 60000, {20000, 20000, 20000}, {1, 2, 3}, 60000},
        {"a lone chunk above the cap stays", 64000, {100000}, {1}, 100000},
        {"an oversized newest chunk pushes out all older ones", 64000, {30000, 30000, 100000}, {3}, 100000},
        {"small chunks after a big one drop it", 64000, {60000, 10000}, {2}, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveChunkQueue queue(c.max_samples);
        float tag = 1;
        for (std::size_t length : c.pushes) queue.push(tagged(length, tag++));
        EXPECT_EQ(queue.queued_samples(), c.kept_samples);
        EXPECT_EQ(drain(queue), c.kept);
        EXPECT_EQ(queue.queued_samples(), 0u);
    }
}

TEST(LiveChunkQueue, HandsOutQueuedChunksAfterCloseAndStoresNothingMore) {
    auto queue = LiveChunkQueue::create(LiveChunkQueue::meeting_short_max_samples);
    queue->push(tagged(100, 1));
    queue->push(tagged(100, 2));
    queue->close();
    queue->push(tagged(100, 3));
    EXPECT_EQ(queue->queued_samples(), 200u);
    EXPECT_EQ(drain(*queue), (std::vector<float>{1, 2}));
    EXPECT_FALSE(queue->pop());
}

TEST(LiveChunkQueue, WaitingConsumerWakesForAPushAndReturnsNothingAfterClose) {
    auto queue = LiveChunkQueue::create(1000);
    auto first = std::async(std::launch::async, [&] { return queue->pop(); });
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
    queue->push(tagged(10, 7));
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get(), tagged(10, 7));

    auto second = std::async(std::launch::async, [&] { return queue->pop(); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    queue->close();
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(second.get());
}

// Several feeders race a consumer that is far slower than they are: pushes
// never wait for it, every feeder's audio arrives in order and whole, the
// newest chunk survives, and the queue never grows past the
// cap plus one chunk.
TEST(LiveChunkQueue, SlowConsumerNeverBlocksFeedersAndGetsTheNewestAudio) {
    constexpr std::size_t feeders = 4;
    constexpr std::size_t pushes_per_feeder = 200;
    constexpr std::size_t chunk = 1000;
    constexpr std::size_t cap = 8000;
    auto queue = LiveChunkQueue::create(cap);

    // The consumer takes one chunk and then holds on to it until every
    // feeder is done: a push that waited for the consumer would never return.
    std::latch consumer_busy(1);
    std::latch feeders_done(1);
    std::vector<std::vector<float>> received(feeders);
    float last_popped = -1;
    std::thread consumer([&] {
        bool first = true;
        while (auto popped = queue->pop()) {
            ASSERT_EQ(popped->size(), chunk);
            const float tag = popped->front();
            for (float sample : *popped) ASSERT_EQ(sample, tag);
            if (first) {
                first = false;
                consumer_busy.count_down();
                feeders_done.wait();
                continue;
            }
            received[static_cast<std::size_t>(tag) % feeders].push_back(tag);
            last_popped = tag;
        }
    });
    queue->push(tagged(chunk, -1));
    consumer_busy.wait();

    std::atomic<std::size_t> most_queued = 0;
    std::atomic<std::size_t> finished = 0;
    std::promise<void> all_finished;
    std::vector<std::thread> threads;
    for (std::size_t feeder = 0; feeder < feeders; ++feeder) {
        threads.emplace_back([&, feeder] {
            for (std::size_t i = 0; i < pushes_per_feeder; ++i) {
                queue->push(tagged(chunk, static_cast<float>(i * feeders + feeder)));
                auto queued = queue->queued_samples();
                auto most = most_queued.load();
                while (queued > most && !most_queued.compare_exchange_weak(most, queued)) {
                }
            }
            if (++finished == feeders) all_finished.set_value();
        });
    }
    const bool feeders_ran_through = all_finished.get_future().wait_for(60s) == std::future_status::ready;
    feeders_done.count_down();
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(feeders_ran_through) << "a push waited for the busy consumer";
    constexpr float final_tag = feeders * pushes_per_feeder;
    queue->push(tagged(chunk, final_tag));
    queue->close();
    consumer.join();

    EXPECT_LE(most_queued.load(), cap + chunk);
    std::size_t total = 0;
    for (std::size_t feeder = 0; feeder < feeders; ++feeder) {
        SCOPED_TRACE(feeder);
        const auto& tags = received[feeder];
        for (std::size_t i = 1; i < tags.size(); ++i) EXPECT_LT(tags[i - 1], tags[i]);
        total += tags.size();
    }
    EXPECT_EQ(last_popped, final_tag);
    EXPECT_LT(total, feeders * pushes_per_feeder) << "the slow consumer should have lost old audio";
}

}  // namespace
}  // namespace norv

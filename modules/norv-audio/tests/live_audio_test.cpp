/*
 * Checks how live chunks travel from one publisher to many receivers. channel_bounded_1024 adds a
 * receiver to a list, and live_audio_publish offers a chunk to the queue of each one without
 * waiting for slow readers. The helpers use the start position as a serial number, so a test can
 * compare what arrived, and in which order, with a plain range of numbers. The list also decides
 * the end: once it is gone, a receiver still drains its queue and then reports the disconnect.
 */
#include "norv-audio/live_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "capture_fakes.h"

namespace norv {
namespace {

using brund::LogLevel;
using std::chrono::milliseconds;

LiveAudioChunk chunk(std::uint64_t start, std::size_t size = 4) {
    return LiveAudioChunk(std::vector<float>(size, 0.25f), start, false);
}

// Empties the receiver without waiting, so a second call returns only what was published in
// between.
std::vector<std::uint64_t> starts(LiveAudioReceiver& receiver) {
    std::vector<std::uint64_t> out;
    while (auto next = receiver.try_receive()) out.push_back(next->start_sample);
    return out;
}

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = from; i < to; ++i) out.push_back(i);
    return out;
}

TEST(LiveAudio, SubscriberThatNeverReadsLosesChunksBeyondItsRoomAndIsReportedOnce) {
    test::LogCapture log;
    LiveAudioSubscriberList list;
    auto idle = channel_bounded_1024(list);
    auto reader = channel_bounded_1024(list);

    std::vector<std::uint64_t> read;
    for (std::uint64_t i = 0; i < 1500; ++i) {
        live_audio_publish(log.env(), list, chunk(i));
        // Draining after each publish keeps this reader's queue at one chunk at most.
        for (auto s : starts(reader)) read.push_back(s);
    }

    // The queue keeps the oldest 1024 chunks; the 476 from 1024 to 1499 are lost, with one warning
    // for all of them.
    EXPECT_EQ(starts(idle), range(0, 1024));
    EXPECT_EQ(read, range(0, 1500));
    EXPECT_EQ(log.messages(LogLevel::Warn),
              std::vector<std::string>{"live audio subscriber is lagging — dropping chunks"});
    EXPECT_EQ(list.size(), 2u);

    // Once it has room again it receives, and it is not reported again.
    live_audio_publish(log.env(), list, chunk(1500));
    EXPECT_EQ(starts(idle), std::vector<std::uint64_t>{1500});
    // 1099 more chunks against room for 1024: the idle subscriber loses 75 again, silently this
    // time.
    for (std::uint64_t i = 1501; i < 2600; ++i) {
        live_audio_publish(log.env(), list, chunk(i));
        (void)reader.try_receive();
    }
    EXPECT_EQ(log.messages(LogLevel::Warn).size(), 1u);
}

TEST(LiveAudio, SubscriberThatLeftIsDroppedAtTheNextChunkAndTheOthersKeepTheirOrder) {
    test::LogCapture log;
    LiveAudioSubscriberList list;
    auto first = channel_bounded_1024(list);
    // An optional, so that the receiver can be destroyed in mid-test.
    std::optional<LiveAudioReceiver> leaving = channel_bounded_1024(list);
    auto last = channel_bounded_1024(list);

    live_audio_publish(log.env(), list, chunk(0));
    leaving.reset();
    EXPECT_EQ(list.size(), 3u);
    live_audio_publish(log.env(), list, chunk(1));
    EXPECT_EQ(list.size(), 2u);
    auto joined_late = channel_bounded_1024(list);
    live_audio_publish(log.env(), list, chunk(2));

    EXPECT_EQ(starts(first), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(starts(last), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(starts(joined_late), std::vector<std::uint64_t>{2});
    EXPECT_TRUE(log.events().empty());
}

TEST(LiveAudio, EverySubscriberGetsTheWholeChunk) {
    test::LogCapture log;
    LiveAudioSubscriberList list;
    auto a = channel_bounded_1024(list);
    auto b = channel_bounded_1024(list);
    live_audio_publish(log.env(), list, LiveAudioChunk({0.5f, -0.5f, 0.25f}, 320, true));
    for (LiveAudioReceiver* receiver : {&a, &b}) {
        auto got = receiver->try_receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->samples, (std::vector<float>{0.5f, -0.5f, 0.25f}));
        EXPECT_EQ(got->start_sample, 320u);
        EXPECT_TRUE(got->others);
    }
}

TEST(LiveAudio, ALateSubscriberGetsOnlyWhatComesAfterIt) {
    test::LogCapture log;
    LiveAudioSubscriberList list;
    auto early = channel_bounded_1024(list);
    for (std::uint64_t i = 0; i < 3; ++i) live_audio_publish(log.env(), list, chunk(i));
    auto late = channel_bounded_1024(list);
    const std::vector<float> samples(4, 0.5f);
    // This overload takes the samples and their start directly instead of a chunk, and must reach
    // the same subscribers.
    for (std::uint64_t i = 3; i < 5; ++i) live_audio_publish(log.env(), list, samples, i, true);
    EXPECT_EQ(starts(early), range(0, 5));
    EXPECT_EQ(starts(late), range(3, 5));
}

TEST(LiveAudio, WithNobodyListeningAChunkIsDropped) {
    test::LogCapture log;
    LiveAudioSubscriberList list;
    live_audio_publish(log.env(), list, chunk(0));
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(log.events().empty());
}

TEST(LiveAudio, ReceiverWaitsForChunksAndEndsWhenTheListGoes) {
    test::LogCapture log;
    auto list = std::make_shared<LiveAudioSubscriberList>();
    auto receiver = channel_bounded_1024(*list);
    // An empty result here means time ran out, and disconnected tells it from the end of the
    // stream.
    EXPECT_FALSE(receiver.receive_for(milliseconds(5)));
    EXPECT_FALSE(receiver.disconnected());

    // The thread's own copy of the pointer keeps the list alive while it publishes. That copy is
    // gone after the join, so the reset below really destroys the list.
    std::thread publisher([&, list] {
        std::this_thread::sleep_for(milliseconds(20));
        live_audio_publish(log.env(), *list, chunk(7));
    });
    auto got = receiver.receive();
    publisher.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->start_sample, 7u);

    live_audio_publish(log.env(), *list, chunk(8));
    list.reset();
    // What was queued still comes, then the end.
    EXPECT_EQ(receiver.receive()->start_sample, 8u);
    EXPECT_FALSE(receiver.receive());
    EXPECT_TRUE(receiver.disconnected());
}

}  // namespace
}  // namespace norv

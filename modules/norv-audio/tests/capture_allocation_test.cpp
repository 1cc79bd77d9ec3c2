// Capturing allocates its buffers once: after the first buffers of a track,
// pushing more of the same shape allocates nothing while nobody listens.
// This program's operator new counts what the test thread allocates while
// it asks for it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "brund-test/temp_dir.h"
#include "capture_fakes.h"
#include "norv-audio/live_audio.h"
#include "norv-audio/track.h"

namespace {

// Thread-local, so allocations made by other threads are not counted. Both variables start from
// constants and need no run-time initialisation, so operator new can read them even while static
// objects are still being built.
thread_local bool counting = false;
thread_local std::size_t counted = 0;

}  // namespace

// Every form of new and delete is replaced, so that each pair matches.
namespace {

// Returns null on failure and leaves it to the caller to throw or pass it on. An alignment of 0
// stands for the plain forms of new and takes the malloc branch.
void* counted_alloc(std::size_t size, std::size_t alignment) {
    if (counting) ++counted;
    // malloc(0) may return null, which the throwing forms would take for running out of memory.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* counted_or_throw(std::size_t size, std::size_t alignment) {
    if (void* p = counted_alloc(size, alignment)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return counted_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
    return counted_or_throw(size, 0);
}
// The nothrow forms are noexcept and report failure as null, so they skip the throwing wrapper.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return counted_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return counted_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return counted_alloc(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return counted_alloc(size, static_cast<std::size_t>(alignment));
}
// free takes memory from both malloc and aligned_alloc, so every delete form can ignore size and
// alignment. Deletes are not counted.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace norv {
namespace {

struct Shape {
    std::uint32_t rate;
    std::size_t channels;
};

TEST(CaptureAllocations, ATrackAllocatesNothingPerBufferOnceItRuns) {
    const std::vector<Shape> shapes = {{48000, 2}, {44100, 1}, {16000, 1}, {48000, 6}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.rate << " Hz " << shape.channels << " ch");
        brund::test::TempDir dir;
        test::LogCapture log;
        auto wav = WavTrackWriter::create(dir / "track.wav", track_sample_rate);
        ASSERT_TRUE(wav);
        // The subscriber list is left empty, so publishing live audio has no receiver to copy
        // samples for.
        TrackWriter writer(log.env(), std::move(*wav), TrackKind::Others, GapFill::On,
                           std::make_shared<LevelMeter>(), std::make_shared<TrackState>(),
                           std::make_shared<LiveAudioSubscriberList>());
        // 20 ms of audio: 960 frames at 48000 Hz, 882 at 44100 and 320 at 16000.
        const std::size_t frames = shape.rate / 50;
        const std::vector<float> samples = test::sine(440.0, 0.5, frames, shape.rate, shape.channels);
        double start = 0;
        // Each start time follows the last by exactly one buffer's length, 0.02 s, so the
        // timestamps leave no gap to fill. The samples are built once beforehand, which keeps
        // their allocation out of the count.
        auto push = [&] {
            writer.push_buffer(CaptureBuffer{start, samples, shape.channels, shape.rate});
            start += static_cast<double>(frames) / shape.rate;
        };
        // The converter's history reaches its largest size within a few
        // hundred milliseconds; the file's buffer is written out every 64 KiB.
        for (int i = 0; i < 50; ++i) push();
        counted = 0;
        counting = true;
        // 250 buffers are 5 s of audio, after 1 s of warm-up.
        for (int i = 0; i < 250; ++i) push();
        // Counting stops before the check, so that neither gtest nor finish() adds to the result.
        counting = false;
        EXPECT_EQ(counted, 0u);
        (void)std::move(writer).finish();
    }
}

TEST(CaptureAllocations, AListenersQueueCostsOnlyEachChunksOwnSamples) {
    test::LogCapture log;
    // Built before counting starts, since setting up the log sink may allocate.
    const brund::Env env = log.env();
    LiveAudioSubscriberList list;
    LiveAudioReceiver receiver = channel_bounded_1024(list);
    const std::vector<float> samples(320, 0.25f);
    counted = 0;
    counting = true;
    for (std::uint64_t i = 0; i < 1000; ++i) live_audio_publish(env, list, samples, i * 320, false);
    counting = false;
    // One copy of the samples per chunk, nothing for the queue itself.
    EXPECT_EQ(counted, 1000u);
    // All 1000 chunks are still queued, so the count above covers chunks that were really kept,
    // not dropped.
    EXPECT_EQ(receiver.queued(), 1000u);
    counted = 0;
    counting = true;
    // Taking chunks out must not allocate either, so their samples have to be handed over rather
    // than copied. The start positions, 0, 320, 640 and so on, prove the order.
    for (std::uint64_t i = 0; i < 1000; ++i) {
        const auto chunk = receiver.try_receive();
        if (!chunk || chunk->start_sample != i * 320) {
            // FAIL allocates for its message and returns from the test, so the flag is cleared
            // first or it would stay set on this thread.
            counting = false;
            FAIL() << "chunk " << i;
        }
    }
    counting = false;
    EXPECT_EQ(counted, 0u);
}

}  // namespace
}  // namespace norv

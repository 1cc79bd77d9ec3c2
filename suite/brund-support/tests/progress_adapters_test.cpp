/*
 * Turns byte counts and per-model fractions into overall fractions and checks the exact floats
 * that reach the callback. Adapters can be chained: a download adapter forwards to the batch
 * adapter, which rescales the fraction and forwards it to the outer callback. A recorder stands at
 * the end of the chain, and the last test follows who keeps that callback alive.
 */
#include "brund-support/progress_adapters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using brund::ArchiveProgressAdapter;
using brund::BatchProgressAdapter;
using brund::FileProgressAdapter;
using brund::ProgressFn;

// The smallest count that does not fit a signed 64-bit integer; a conversion through a signed type
// would turn it negative.
constexpr std::uint64_t two_to_63 = std::uint64_t{1} << 63;

// Every fraction forwarded to it, in order.
struct Recorder {
    // The vector is shared, so the callback can still write to it after the recorder gives its
    // function away. It must stay declared before the function, whose initializer copies it.
    std::shared_ptr<std::vector<float>> seen = std::make_shared<std::vector<float>>();
    ProgressFn fn = std::make_shared<const std::function<void(float)>>(
        [seen = seen](float fraction) { seen->push_back(fraction); });
};

struct ByteCase {
    std::uint64_t done;
    float expected;
};

TEST(ProgressAdapters, AnArchiveRunsToNineTenthsRoundingTheProductFirst) {
    // The count is multiplied by 0.9 before it is divided by the total, all in float. For 3 of 3
    // the product rounds down to about 2.6999998, and a third of that is 0.899999917; dividing
    // first would give 0.899999976.
    struct Case {
        std::uint64_t total;
        ByteCase step;
    } cases[] = {
        {1000, {0, 0.0f}},
        {1000, {500, 0.449999988f}},
        {1000, {1000, 0.899999976f}},
        {1000, {1100, 0.990000010f}},  // not clamped
        {3, {3, 0.899999917f}},        // one unit below the constant
        {1, {two_to_63, 8.30103461e18f}},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        ArchiveProgressAdapter(recorder.fn, c.total)(c.step.done);
        ASSERT_EQ(recorder.seen->size(), 1u);
        // The comparison is exact on purpose: a tolerant one would accept the other order of
        // operations.
        EXPECT_EQ(recorder.seen->front(), c.step.expected) << c.total << " " << c.step.done;
    }
}

TEST(ProgressAdapters, AFileCountsTheEarlierFilesAsDone) {
    Recorder recorder;
    const FileProgressAdapter adapter(recorder.fn, 300, 1000);
    // The fraction is (300 + done) / 1000, so 200 gives 0.5 and 700 gives 1.0. A count of 800 runs
    // past the end to 1.1, because nothing is clamped.
    for (const std::uint64_t done : {0u, 200u, 700u, 800u}) adapter(done);
    EXPECT_EQ(*recorder.seen, (std::vector<float>{0.300000012f, 0.5f, 1.0f, 1.1f}));

    // Counts past 2^63 stay positive.
    Recorder huge;
    FileProgressAdapter(huge.fn, 0, 1)(two_to_63);
    FileProgressAdapter(huge.fn, 0, two_to_63)(two_to_63);
    EXPECT_EQ(*huge.seen, (std::vector<float>{9.223372e18f, 1.0f}));
}

TEST(ProgressAdapters, AModelOfAListMovesTheListFromItsBaseByItsWeight) {
    Recorder recorder;
    // The fraction becomes (100 + 200 * fraction) / 400: 0 gives 0.25, 0.5 gives 0.5 and 1 gives
    // 0.75.
    const ProgressFn batch = BatchProgressAdapter::shared(recorder.fn, 100, 200, 400);
    for (const float fraction : {0.0f, 0.5f, 1.0f, 1.5f}) (*batch)(fraction);
    EXPECT_EQ(*recorder.seen, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));

    // The byte adapters of that model's download forward into it.
    recorder.seen->clear();
    // A finished archive stops at nine tenths of the model's share, about (100 + 180) / 400 = 0.7.
    // The finished file then brings the model to its full 0.75.
    ArchiveProgressAdapter(batch, 1000)(1000);
    FileProgressAdapter(batch, 0, 1)(1);
    EXPECT_EQ(*recorder.seen,
              (std::vector<float>{static_cast<float>((100.0 + 200.0 * 0.899999976f) / 400.0), 0.75f}));
}

TEST(ProgressAdapters, TheLastHolderReleasesTheCallbackItForwardsTo) {
    Recorder recorder;
    const std::weak_ptr<const std::function<void(float)>> watched = recorder.fn;
    // The exchange empties the recorder's own pointer. If that reference remained, the callback
    // would outlive the adapters and the final check would fail.
    ProgressFn batch = BatchProgressAdapter::shared(std::exchange(recorder.fn, nullptr), 0, 1, 1);
    {
        const ArchiveProgressAdapter archive(batch, 10);
        batch.reset();
        archive(10);  // the archive adapter still holds the batch, and it the list's callback
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(recorder.seen->size(), 1u);
}

}  // namespace

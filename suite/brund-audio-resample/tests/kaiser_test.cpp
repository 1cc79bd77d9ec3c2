#include "kaiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brund::audio {
namespace {

TEST(BesselI0, SeriesMatchesTheFunction) {
    struct Case {
        double x;
        double i0;
    };
    // I0 to 17 digits, the window's parameter 8 among them.
    const std::vector<Case> cases = {
        {0.0, 1.0},
        {2.0, 2.2795853023360673},
        {8.0, 427.56411572180479},
        {16.0, 893446.22792010502},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(bessel_i0_of_twice(c.x / 2.0), c.i0, c.i0 * 1e-15);
    }
}

// The filter read the way the converter reads it: linear interpolation
// between neighbouring entries.
double filter_at(const std::vector<float>& table, double distance) {
    const double t = distance * 512.0;
    const auto k = static_cast<std::size_t>(t);
    const double c0 = table[k];
    const double c1 = k + 1 < table.size() ? table[k + 1] : 0.0;
    return c0 + (c1 - c0) * (t - static_cast<double>(k));
}

TEST(KaiserSincTable, IsAWindowedSincOfTheCutoff) {
    for (const double cutoff : {0.47, 0.15666666666666668, 0.17052154195011338}) {
        SCOPED_TRACE(cutoff);
        const double half_width = 16.0 / (2.0 * cutoff);
        const std::vector<float> table = kaiser_sinc_table(cutoff, half_width);
        ASSERT_EQ(table.size(), static_cast<std::size_t>(std::ceil(half_width * 512.0)) + 2);
        // Unit gain at zero frequency: the centre weight is 2 * cutoff.
        EXPECT_EQ(table.front(), static_cast<float>(2.0 * cutoff));
        // The sinc crosses zero every 1 / (2 * cutoff) input samples, 16 times
        // before the window closes.
        for (int n = 1; n < 16; ++n) {
            SCOPED_TRACE(n);
            EXPECT_NEAR(filter_at(table, n / (2.0 * cutoff)), 0.0, 1e-5);
            // Between the crossings the lobes alternate in sign.
            const double lobe = filter_at(table, (n + 0.5) / (2.0 * cutoff));
            EXPECT_EQ(lobe < 0.0, n % 2 == 1) << lobe;
        }
        EXPECT_EQ(table[table.size() - 2], 0.0f);
        EXPECT_EQ(table.back(), 0.0f);
    }
}

}  // namespace
}  // namespace brund::audio

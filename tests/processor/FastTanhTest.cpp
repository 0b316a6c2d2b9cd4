#include <gtest/gtest.h>

#include "processor/FastTanh.h"

#include <cmath>
#include <limits>
#include <vector>

// The air drive's tanh: close enough to the true one that the output stays the same sound (far
// below -80 dB of full scale), and a broken sample stays broken.
TEST (FastTanh, StaysWithinHalfAMillionthOfTanhEverywhere)
{
    double worst = 0.0;
    for (double x = -40.0; x <= 40.0; x += 1.0e-4)
    {
        const auto f = (float) x;
        worst = std::max (worst, std::abs ((double) gloam::fastTanh (f) - std::tanh ((double) f)));
    }
    EXPECT_LT (worst, 5.0e-7);

    // The tiniest inputs keep their size (the drive's small-signal gain is exact).
    for (float x : { 1.0e-30f, -3.0e-12f, 1.0e-6f })
        EXPECT_NEAR (gloam::fastTanh (x) / x, 1.0f, 1.0e-6f) << x;
}

TEST (FastTanh, EndsAtPlusOrMinusOneAndPassesNotANumberOn)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_NEAR (gloam::fastTanh (inf), 1.0f, 5.0e-7f);
    EXPECT_NEAR (gloam::fastTanh (-inf), -1.0f, 5.0e-7f);
    EXPECT_NEAR (gloam::fastTanh (1.0e30f), 1.0f, 5.0e-7f);
    EXPECT_TRUE (std::isnan (gloam::fastTanh (std::numeric_limits<float>::quiet_NaN())));
}

TEST (FastTanh, ABlockGivesWhatEachSampleGivesAlone)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> x;
    for (int i = 0; i < 103; ++i)
        x.push_back (0.37f * (float) (i - 51) * (i % 3 == 0 ? 1.0f : 0.01f));
    x[17] = nan;
    x[40] = std::numeric_limits<float>::infinity();

    auto y = x;
    gloam::fastTanhBlock (y.data(), (int) y.size(), 1.3f, 0.6f);
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (i == 17)
            EXPECT_TRUE (std::isnan (y[i]));
        else
            EXPECT_EQ (y[i], gloam::fastTanh (1.3f * x[i]) * 0.6f) << i;
    }
}

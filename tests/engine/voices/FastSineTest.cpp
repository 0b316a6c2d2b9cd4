#include <gtest/gtest.h>

#include "engine/voices/FastSine.h"

#include <cmath>

// The voices' inline sine stays within 3e-7 of the library's over every phase they reach (phases
// wrap to [0, 2 pi), harmonics take up to six times that), and keeps its exact zeros and signs.
TEST (FastSine, MatchesTheLibrarySineOverTheVoicesPhases)
{
    double worst = 0.0;
    for (float x = -40.0f; x < 40.0f; x += 0.000731f)
        worst = std::max (worst, std::abs ((double) gloam::fastSin (x) - std::sin ((double) x)));
    EXPECT_LT (worst, 3.0e-7);

    EXPECT_EQ (gloam::fastSin (0.0f), 0.0f);
    EXPECT_GT (gloam::fastSin (1.0e-3f), 0.0f);
    EXPECT_LT (gloam::fastSin (-1.0e-3f), 0.0f);
    EXPECT_NEAR (gloam::fastSin (1.5707964f), 1.0f, 3.0e-7f);
    EXPECT_NEAR (gloam::fastSin (4.712389f), -1.0f, 3.0e-7f);
}

/*
 * Checks the mapping between sample positions and x on the world view, first on the plain axis and
 * then on an axis bent by a held lens. The tests build a map from the write position, the lag and,
 * where needed, a lens reading and a finger, then compare mapX with pixel values worked out by
 * hand. The frame lookups are tested against that same mapping, so a change to mapX alone moves
 * both sides of the round trip; the plain-axis and table tests pin the absolute positions.
 */
#include "ui/world/ViewMap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // 1160 px for 29 s at 48 kHz: 40 px a second, 1200 samples a pixel.
    constexpr float W = 1160.0f;
    constexpr double rate = 48000.0;
    constexpr double writePos = 2000.0 * 1024.0;
    constexpr double lag = 240000.0;                 // NOW at x 960
    constexpr double playPos = writePos - lag;

    // Inverse of the plain axis, used to place a lens by the pixel it would have without bending:
    // x 800 is 360 px from the right edge, so 2048000 - 360 * 1200 = 1616000.
    double positionAtPlainX (double x) { return writePos - (W - x) * 1200.0; }
}

TEST (ViewMap, PlainAxisPutsTheWriteHeadAtTheRightEdgeAnd29SecondsAcross)
{
    const auto m = gloam::plainViewMap (W, writePos, rate);
    EXPECT_FLOAT_EQ (gloam::mapX (m, writePos), W);
    EXPECT_NEAR (gloam::mapX (m, writePos - 29.0 * rate), 0.0f, 1e-3f);
    EXPECT_NEAR (gloam::mapX (m, writePos - rate), W - 40.0f, 1e-3f);
}

TEST (ViewMap, ALensBendsItsLayerSoTheGrippedMomentSitsUnderTheFinger)
{
    struct Case
    {
        const char* name;
        double lensPos;
        float fingerX;
        float strength;
        double t;          // a position to map
        float expected;
    };

    const double behind = positionAtPlainX (800.0);   // the lens behind the play head
    const double ahead = positionAtPlainX (1100.0);   // ahead of it, between NOW and the write head
    // With full strength the lens lands on the finger and the stretch between lens and play head
    // is spread evenly over the pixels between finger and NOW: finger 300 and NOW 960 put the
    // midpoint at 630. Lower strength moves the lens part of the way, 800 + 0.5 * (300 - 800) =
    // 550. In the last case the half-sample span counts as one sample, so a quarter sample past
    // the lens gives 500 + 0.25 * 460 = 615.
    const Case cases[] = {
        { "the gripped moment sits at the finger", behind, 300.0f, 1.0f, behind, 300.0f },
        { "older moments keep their spacing left of it", behind, 300.0f, 1.0f, behind - 12000.0, 290.0f },
        { "the stretch to the play head fills finger to NOW", behind, 300.0f, 1.0f, (behind + playPos) / 2.0, 630.0f },
        { "the play head stays on NOW", behind, 300.0f, 1.0f, playPos, 960.0f },
        { "past the play head the plain spacing resumes", behind, 300.0f, 1.0f, playPos + 24000.0, 980.0f },
        { "a lens ahead of the play head: NOW first", ahead, 1120.0f, 1.0f, (playPos + ahead) / 2.0, 1040.0f },
        { "a lens ahead of the play head: beyond the lens", ahead, 1120.0f, 1.0f, ahead + 12000.0, 1130.0f },
        { "half strength goes half way", behind, 300.0f, 0.5f, behind, 550.0f },
        { "at the threshold the axis stays plain", behind, 300.0f, 0.001f, behind, 800.0f },
        { "just above it the axis bends", behind, 300.0f, 0.0011f, behind, 800.0f - 0.0011f * 500.0f },
        { "lens on the play head: it sits at the finger", playPos, 500.0f, 1.0f, playPos - 1200.0, 499.0f },
        { "lens half a sample from the play head: a span of one sample", playPos - 0.5, 500.0f, 1.0f, playPos - 0.25, 615.0f },
    };

    for (const auto& c : cases)
    {
        gloam::LensReading lens;
        lens.state = 1;
        lens.strength = c.strength;
        lens.position = c.lensPos;
        const auto m = gloam::lensViewMap (W, writePos, lag, rate, lens, true, c.fingerX);
        // The tolerance must stay well below 0.5 px, or the two cases around strength 0.001 could
        // no longer tell a bent axis from a plain one.
        EXPECT_NEAR (gloam::mapX (m, c.t), c.expected, 0.01f) << c.name;
    }
}

TEST (ViewMap, AFollowingLensOrNoFingerLeavesTheAxisPlain)
{
    gloam::LensReading following;
    following.state = 0;
    following.strength = 1.0f;
    // Strength and finger are both set, so the state alone has to keep the axis plain.
    following.position = positionAtPlainX (300.0);
    const auto a = gloam::lensViewMap (W, writePos, lag, rate, following, true, 700.0f);
    EXPECT_FALSE (a.lensWarp);
    EXPECT_NEAR (gloam::mapX (a, positionAtPlainX (300.0)), 300.0f, 1e-3f);

    // Held with no finger on it: drawn where the plain axis puts the lens, so nothing moves.
    gloam::LensReading held = following;
    held.state = 1;
    const auto b = gloam::lensViewMap (W, writePos, lag, rate, held, false, 0.0f);
    for (double x : { 100.0, 300.0, 600.0, 1000.0 })
        EXPECT_NEAR (gloam::mapX (b, positionAtPlainX (x)), (float) x, 0.01f);

    // A finger off the view's edge is kept inside it.
    const auto c = gloam::lensViewMap (W, writePos, lag, rate, held, true, 5000.0f);
    EXPECT_FLOAT_EQ (c.anchorAX, W - 2.0f);
}

TEST (ViewMap, FrameIndexAtXIsTheInverseOfTheMapping)
{
    const int n = 1462;
    // With 2000 frames written, the last of the window ends at 2000 * 1024 = writePos, the right
    // edge.
    const std::uint64_t next = 2000;

    gloam::LensReading lens;
    lens.state = 1;
    lens.strength = 0.8f;
    lens.position = positionAtPlainX (700.0);

    const gloam::ViewMap maps[] = { gloam::plainViewMap (W, writePos, rate),
                                    gloam::lensViewMap (W, writePos, lag, rate, lens, true, 200.0f) };

    for (const auto& m : maps)
        for (int i : { 0, 1, 500, 731, 1200, n - 2, n - 1 })
        {
            // A frame's own end maps back to that frame, and a hair to its right belongs to the
            // next, so the last frame yields n. The nearest frame is still i at 0.2 px, under half
            // of the 0.853 px plain frame width.
            const float x = gloam::mapX (m, gloam::frameEndPosition (i, n, next));
            EXPECT_EQ (gloam::frameIndexAtX (m, n, next, x), i) << "frame " << i;
            EXPECT_EQ (gloam::frameIndexAtX (m, n, next, x + 0.01f), i + 1) << "frame " << i;
            EXPECT_EQ (gloam::nearestFrameAtX (m, n, next, x + 0.2f), i) << "frame " << i;
        }

    EXPECT_EQ (gloam::frameIndexAtX (maps[0], 0, next, 500.0f), 0);
    EXPECT_EQ (gloam::nearestFrameAtX (maps[0], 0, next, 500.0f), 0);
    EXPECT_EQ (gloam::frameIndexAtX (maps[0], n, next, W + 50.0f), n);
    // Unlike frameIndexAtX, which may return n, the nearest frame is clamped to one that exists.
    EXPECT_EQ (gloam::nearestFrameAtX (maps[0], n, next, W + 50.0f), n - 1);
    EXPECT_EQ (gloam::nearestFrameAtX (maps[0], n, next, -500.0f), 0);
}

TEST (ViewMap, OnThePlainAxisTheNearestFrameIsTheOneCountedBackFromTheRightEdge)
{
    // With the newest frame ending at the write head, the frame nearest x is the one counted back
    // from the right edge in whole frame widths, rounded.
    const int n = 1462;
    const std::uint64_t next = 2000;
    const auto m = gloam::plainViewMap (W, writePos, rate);
    const double frameWidth = W / (rate / 1024.0 * 29.0);

    for (float x = 0.0f; x <= W; x += 7.3f)
    {
        const int counted = n - 1 - (int) std::round ((W - x) / frameWidth);
        EXPECT_EQ (gloam::nearestFrameAtX (m, n, next, x), std::max (0, counted)) << "x " << x;
    }
}

TEST (ViewMap, FramePositionsEarlyInARunAreSignedNotWrapped)
{
    // A copy that starts before the history's first frame (ten frames, window of a thousand).
    EXPECT_EQ (gloam::frameEndPosition (0, 1000, 10), (10.0 - 1000.0 + 1.0) * 1024.0);
    // Taking 1000 from 10 in the unsigned frame counter would wrap to a huge position; the
    // expected value is -989 * 1024 = -1012736.
    EXPECT_LT (gloam::frameEndPosition (0, 1000, 10), 0.0);
}

/*
 * Checks a stereo ring of float samples that is addressed by absolute sample position. A resize
 * picks the capacity from rate and seconds and places the write head, write appends at that head
 * and moves it on, and readCubic interpolates one channel at a fractional position from the four
 * samples around it. The tests build on that shared head: signals are generated from the position
 * they will be stored at, so a read can be compared with the same function of position. The rest
 * cover reused memory, the index wrap, wild read positions and restarts that must hide older
 * samples.
 */
#include <gtest/gtest.h>

#include "engine/LayerRing.h"
#include "tests/support/RealtimeGuard.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
    // Writes `count` samples of f(position, channel) at the ring's write head.
    template <typename F>
    void writeSignal (LayerRing& ring, std::uint64_t count, F f)
    {
        // Scratch for one chunk per channel; longer signals go through in pieces of at most 4096
        // samples.
        std::vector<float> l (4096), r (4096);
        while (count > 0)
        {
            const int n = (int) std::min<std::uint64_t> (count, 4096);
            // The head is read again for every chunk because write moves it. From a head of 0, the
            // second chunk calls f with positions from 4096 on, so the signal has no seam between
            // chunks.
            const auto w = ring.writePos.load();
            for (int i = 0; i < n; ++i)
            {
                l[(size_t) i] = f (w + (std::uint64_t) i, 0);
                r[(size_t) i] = f (w + (std::uint64_t) i, 1);
            }
            ring.write (l.data(), r.data(), n);
            count -= (std::uint64_t) n;
        }
    }
}

TEST (LayerRing, HoldsFortySecondsInThePowerOfTwoAboveIt)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double rate;
        std::int32_t size;
    };
    // The size is rate times 40 seconds, rounded up to a power of two: 48000 * 40 = 1920000 gives
    // 2^21 = 2097152, while 96000 * 40 = 3840000 needs 2^22 = 4194304.
    const Case cases[] = {
        { 44100.0, 1 << 21 }, { 48000.0, 1 << 21 }, { 96000.0, 1 << 22 }, { 192000.0, 1 << 23 },
        { 8000.0, 1 << 19 },  { 52428.8, 1 << 21 },  // exactly 2^21 samples: no doubling
        // Rates that are no rates get a small ring instead of a broken one.
        { 0.0, LayerRing::minimumSize }, { -48000.0, LayerRing::minimumSize }, { nan, LayerRing::minimumSize },
        { inf, LayerRing::minimumSize }, { 1.0e12, LayerRing::maximumSize },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate);
        auto ring = std::make_unique<LayerRing>();
        ring->resize (c.rate, 40.0, 12345);
        EXPECT_EQ (ring->size, c.size);
        // For a power of two, size - 1 has all its low bits set, so a bitwise and with it equals
        // position modulo size.
        EXPECT_EQ (ring->mask, c.size - 1);
        EXPECT_EQ (ring->left.size(), (size_t) c.size);
        EXPECT_EQ (ring->right.size(), (size_t) c.size);
        EXPECT_EQ (ring->writePos.load(), 12345u);
        // The ring must hold the full 40 seconds unless the maximum caps it; for a rate that is
        // not finite and positive the bound is just zero.
        EXPECT_GE ((double) ring->size, std::isfinite (c.rate) && c.rate > 0 ? std::min (c.rate * 40.0, (double) LayerRing::maximumSize) : 0.0);
    }
}

TEST (LayerRing, ResizingAgainWithoutGrowingReusesTheMemoryAndClearsIt)
{
    struct Case
    {
        double firstRate, secondRate;
    };
    // No pair needs more memory the second time: 44100 and 48000 share 2^21 samples, and 96000 to
    // 48000 shrinks from 2^22 to 2^21.
    const Case cases[] = { { 48000.0, 48000.0 }, { 44100.0, 48000.0 }, { 96000.0, 96000.0 }, { 96000.0, 48000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.firstRate << " then " << c.secondRate);
        auto ring = std::make_unique<LayerRing>();
        ring->resize (c.firstRate, 40.0, 0);
        // The signal is 0.5 on the left and 1.5 on the right, never zero, so any sample that
        // survives the second resize shows up in the reads below.
        writeSignal (*ring, 100000, [] (std::uint64_t p, int ch) { return 0.5f + (float) ch; });
        const float* leftBefore = ring->left.data();
        const float* rightBefore = ring->right.data();

        {
            rt::ScopedAudioThread scope;
            // The new head at 2^20 lies less than one ring length (2^21) past the old samples at 0
            // to 99999. They are recent enough to be read, so they must come back as silence.
            ring->resize (c.secondRate, 40.0, 1 << 20);
            EXPECT_TRUE (scope.counts().clean()) << scope.counts();
        }

        // Unchanged data pointers show that the vectors kept their storage instead of being
        // reallocated.
        EXPECT_EQ (ring->left.data(), leftBefore);
        EXPECT_EQ (ring->right.data(), rightBefore);
        EXPECT_EQ (ring->writePos.load(), 1u << 20);
        for (std::uint64_t p = 0; p < 100000; p += 997)
        {
            ASSERT_EQ (ring->readCubic (0, (double) p), 0.0f);
            ASSERT_EQ (ring->readCubic (1, (double) p), 0.0f);
        }
    }
}

TEST (LayerRing, CubicReadFollowsTheFourPointFormula)
{
    auto ring = std::make_unique<LayerRing>();
    ring->resize (48000.0, 1.0, 0);

    // Samples at positions 0..5: 0, 0, 1, 0, 0, 2 on the left; the right holds a straight line.
    const float left[] = { 0, 0, 1, 0, 0, 2 };
    // With these six samples every position from 1 up to 4 has its neighbours: a read at x uses
    // floor(x) - 1 to floor(x) + 2, so 3.875 uses 2 to 5. At exactly 4.0 the unwritten sample 6
    // has no weight.
    const float right[] = { 0, 1, 2, 3, 4, 5 };
    ring->write (left, right, 6);

    struct Case
    {
        double position;
        float expectedLeft;
    };
    // Traced for 3.5, the neighbours are 1, 0, 0, 2: the square term is 1 - 1 = 0, the cubic term
    // 0.5 * (2 - 1) = 0.5, the slope 0.5 * (0 - 1) = -0.5, so ((0 + 0.5 * 0.5) * 0.5 - 0.5) * 0.5
    // = -0.1875.
    const Case cases[] = {
        { 2.0, 1.0f },      // on a sample: the sample
        { 2.5, 0.5625f },   // halfway after an impulse: ((-2.5 + 1.5 * 0.5) * 0.5 + 0) * 0.5 + 1
        { 1.5, 0.5625f },   // and before it, by symmetry
        { 3.5, -0.1875f },  // between 0 and 0 with the impulse behind and 2 ahead
        { 2.25, 0.8671875f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        EXPECT_FLOAT_EQ (ring->readCubic (0, c.position), c.expectedLeft);
    }

    // A straight line is reproduced exactly between samples.
    for (double x = 1.0; x <= 4.0; x += 0.125)
        EXPECT_FLOAT_EQ (ring->readCubic (1, x), (float) x);
}

TEST (LayerRing, ReadsAcrossTheWrapAreContinuous)
{
    auto ring = std::make_unique<LayerRing>();
    ring->resize (8000.0, 1.0, 0);   // the minimum ring, 8192 samples
    const auto size = (std::uint64_t) ring->size;

    auto f = [] (std::uint64_t p, int ch) { return (float) std::sin ((double) p * 0.01 + ch); };
    // Three full laps and 100 samples put the head at 24676, so the newest 8192 samples span the
    // index wrap at 24576.
    writeSignal (*ring, size * 3 + 100, f);

    // The newest `size` samples are all readable, including where the index wraps.
    const auto w = ring->writePos.load();
    // The margins leave room for the neighbours: the first read reaches back to w - size + 1 and
    // the last one forward to w - 1, the newest sample written.
    for (std::uint64_t p = w - size + 2; p < w - 2; p += 13)
    {
        for (double frac : { 0.0, 0.3, 0.75 })
        {
            const double x = (double) p + frac;
            const double expected = std::sin (x * 0.01);
            ASSERT_NEAR (ring->readCubic (0, x), expected, 2e-5) << "position " << x;
        }
    }
}

TEST (LayerRing, AnyReadPositionIsHarmless)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The list mixes positions just before zero, values too large for any 64-bit integer, and
    // 1.0e19, which fits an unsigned 64-bit integer but not a signed one.
    const double positions[] = { -0.5, -3.5, -1.0e12, -1.0e300, 1.0e300, nan, inf, -inf, 0.0, 1.0e19 };

    // This ring is never sized, so it has no samples to index and must answer zero for every
    // position.
    auto empty = std::make_unique<LayerRing>();
    auto ring = std::make_unique<LayerRing>();
    ring->resize (48000.0, 40.0, 0);
    writeSignal (*ring, 5000, [] (std::uint64_t p, int) { return 0.25f; });

    for (double x : positions)
    {
        SCOPED_TRACE (x);
        EXPECT_EQ (empty->readCubic (0, x), 0.0f);
        EXPECT_EQ (empty->readCubic (1, x), 0.0f);
        const float l = ring->readCubic (0, x);
        EXPECT_TRUE (std::isfinite (l));
        // Interpolation may overshoot the 0.25 signal, so the bound is loose; it catches garbage
        // rather than checking exact values.
        EXPECT_LE (std::abs (l), 0.25f * 4.0f);
    }

    // Positions before the start of time read the never-written (silent) end of the ring.
    EXPECT_EQ (ring->readCubic (0, -100.25), 0.0f);
    EXPECT_EQ (ring->readCubic (0, nan), 0.0f);
}

TEST (LayerRing, WritingAdvancesTheWriteHeadEvenBeforeTheRingIsSized)
{
    auto ring = std::make_unique<LayerRing>();
    const float zeros[16] = {};
    // Without storage the samples are dropped, but the head still counts them, so position keeps
    // step with time.
    ring->write (zeros, zeros, 16);
    EXPECT_EQ (ring->writePos.load(), 16u);
    EXPECT_EQ (ring->readCubic (0, 3.0), 0.0f);

    ring->resize (48000.0, 40.0, 1000);
    const float ones[4] = { 1, 2, 3, 4 };
    ring->write (ones, ones, 4);
    EXPECT_EQ (ring->writePos.load(), 1004u);
    // The first of the four samples sits at the resize position 1000, so 1001 holds the second
    // one, 2. Whole positions return the sample itself, which is why 1003 works with nothing
    // written after it.
    EXPECT_EQ (ring->readCubic (0, 1001.0), 2.0f);
    EXPECT_EQ (ring->readCubic (1, 1003.0), 4.0f);
}

TEST (LayerRing, ARestartSilencesThePastWithoutWipingIt)
{
    // A restart leaves the old samples in memory (wiping 40 seconds costs more than the world it
    // restarts) but nothing before the new write head may sound, and the first new samples read
    // as if silence came before them.
    for (bool byResize : { false, true })
    {
        SCOPED_TRACE (byResize ? "resize" : "restartAt");
        auto ring = std::make_unique<LayerRing>();
        ring->resize (48000.0, 40.0, 0);
        writeSignal (*ring, 300000, [] (std::uint64_t, int ch) { return 0.75f - (float) ch; });

        // The restart lies 123 samples past the old head at 300000, so the gap between them has to
        // read as silence too.
        const std::uint64_t start = 300123;
        if (byResize)
            ring->resize (48000.0, 40.0, start);
        else
            ring->restartAt (start);

        EXPECT_EQ (ring->writePos.load(), start);
        for (std::uint64_t p = 0; p < start; p += 101)
        {
            ASSERT_EQ (ring->readCubic (0, (double) p + 0.5), 0.0f) << p;
            ASSERT_EQ (ring->readCubic (1, (double) p), 0.0f) << p;
        }

        writeSignal (*ring, 64, [] (std::uint64_t, int) { return 1.0f; });
        auto expected = [] (std::int64_t k) { return k >= 0 ? 1.0f : 0.0f; };   // k samples after start
        // These offsets go from reads wholly before the restart, through reads that mix silence
        // with new samples, to reads wholly after it.
        for (double d : { -6.0, -4.5, -2.25, -1.0, -0.5, 0.0, 0.5, 1.75, 3.0 })
        {
            const double x = (double) start + d;
            // Floor is needed because a plain cast rounds -0.5 to 0; floor gives i = -1 and t =
            // 0.5.
            const auto i = (std::int64_t) std::floor (d);
            const float t = (float) (d - std::floor (d));
            // For d = -0.5 the neighbours are 0, 0, 1, 1, so the formula gives ((1.5 - 1.0 * 0.5)
            // * 0.5 + 0.5) * 0.5 + 0 = 0.5. An old 0.75 among them would change that.
            const float ym1 = expected (i - 1), y0 = expected (i), y1 = expected (i + 1), y2 = expected (i + 2);
            const float want = (((ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2) + (1.5f * (y0 - y1) + 0.5f * (y2 - ym1)) * t) * t
                                + 0.5f * (y1 - ym1)) * t
                               + y0;
            EXPECT_FLOAT_EQ (ring->readCubic (0, x), want) << d;
            EXPECT_FLOAT_EQ (ring->readCubic (1, x), want) << d;
        }
    }
}

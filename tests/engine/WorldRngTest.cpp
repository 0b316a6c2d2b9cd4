/*
 * Pins the random generator, and the drift built on it, to exact reference numbers, so that a
 * change in the algorithm or in the order of float arithmetic makes a test fail. Seeding fills two
 * state words, next() advances them, nextUnit() and nextBipolar() turn one step into a float, and
 * RandomDrift::step() draws from a generator its caller passes in. Because a generator can be
 * shared that way, the tests also check how many steps a call uses, not just the value it returns.
 */
#include <gtest/gtest.h>

#include "engine/WorldRng.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// Expected values below were computed outside this code base (a few lines of Python following
// the generator's definition with arbitrary-precision integers masked to 64 bits, and float32
// rounding after every arithmetic step for the drift). The seed-0 state equals the first two
// outputs of the published SplitMix64 reference started at 0.

namespace
{
    // Reference data for one seed: the state words right after seeding, the first three raw
    // outputs, and the top 24 bits of the first four. The lists overlap: for seed 0 the first
    // output starts with 0xff5e66, which is 16735846.
    struct SeedCase
    {
        std::uint64_t seed;
        std::uint64_t s0, s1;
        std::uint64_t out[3];
        std::uint32_t top24[4];   // (output >> 40) of the first four steps after a fresh seed
    };

    const SeedCase seedCases[] = {
        { 0x0ull, 0xe220a8397b1dcdafull, 0x6e789e6aa1b965f4ull,
          { 0xff5e664aa2264ab1ull, 0x5cb3706844353952ull, 0x76f611e25a5011e3ull },
          { 16735846u, 6075248u, 7796241u, 13626571u } },
        { 0x1ull, 0x910a2dec89025cc1ull, 0xbeeb8da1658eec67ull,
          { 0x9890a08cc61d98a5ull, 0x91a182125b3dfdc4ull, 0xd3e5dbe3cb93dd47ull },
          { 9998496u, 9544066u, 13886939u, 5984691u } },
        { 12345ull, 0x22118258a9d111a0ull, 0x346edce5f713f8edull,
          { 0x6e9a8e001731e5c5ull, 0xb6ea7861a20c7f4cull, 0x4843ea70bfa31bb6ull },
          { 7248526u, 11987576u, 4735978u, 14712991u } },
        { 0xFFFFFFFFFFFFFFFFull, 0xe4d971771b652c20ull, 0xe99ff867dbf682c9ull,
          { 0xa06b0c7eb293b576ull, 0x23848e3bb15b1d17ull, 0x3dd2f88534777c69ull },
          { 10513164u, 2327694u, 4051704u, 8447716u } },
        { 9546213ull, 0x525190dcf1266112ull, 0x41a4e4cd59d50fbeull,
          { 0xbf32ddf3231171a7ull, 0xd813de19f4eec638ull, 0x1072d93730b00ac1ull },
          { 12530397u, 14160862u, 1077977u, 4942286u } },
    };

    // Writes the state directly, bypassing seed(), so that a test can choose the bits the next
    // step will output.
    WorldRng rngWithState (std::uint64_t s0, std::uint64_t s1)
    {
        WorldRng r;
        r.s0 = s0;
        r.s1 = s1;
        return r;
    }
}

TEST (WorldRng, SeedingMatchesSplitMixAndStreamMatchesReference)
{
    for (const auto& c : seedCases)
    {
        SCOPED_TRACE (testing::Message() << "seed " << c.seed);

        WorldRng r;
        r.seed (c.seed);
        EXPECT_EQ (r.s0, c.s0);
        EXPECT_EQ (r.s1, c.s1);

        for (auto expected : c.out)
            EXPECT_EQ (r.next(), expected);

        // A second generator is needed because r has already moved three steps on. Exact
        // comparison is possible here: a 24-bit integer fits a float without rounding, and
        // dividing by 2^24 changes just its exponent.
        WorldRng u;
        u.seed (c.seed);
        for (auto expected : c.top24)
            EXPECT_EQ (u.nextUnit(), (float) expected / 16777216.0f);
    }
}

TEST (WorldRng, UnseededGeneratorStartsFromTheConstructedState)
{
    WorldRng r;
    EXPECT_EQ (r.s0, 0x9E3779B97F4A7C15ull);
    EXPECT_EQ (r.s1, 0xD1B54A32D192ED03ull);
    EXPECT_EQ (r.next(), 0x64f301f878dc944aull);
    EXPECT_EQ (r.next(), 0xef1e0891a0de3a6bull);
    EXPECT_EQ (r.next(), 0x85eecc080656981dull);
}

TEST (WorldRng, SameSeedGivesTheSameStreamAndReseedingRestartsIt)
{
    WorldRng a, b;
    a.seed (777);
    b.seed (777);

    std::vector<float> first;
    for (int i = 0; i < 10000; ++i)
    {
        const float x = a.nextUnit();
        ASSERT_EQ (x, b.nextUnit()) << "step " << i;
        first.push_back (x);
    }

    a.seed (777);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ (a.nextUnit(), first[(size_t) i]) << "step " << i;

    WorldRng c;
    c.seed (778);
    int same = 0;
    for (int i = 0; i < 1000; ++i)
        same += c.nextUnit() == first[(size_t) i] ? 1 : 0;
    // Two unrelated steps agree about once in 2^24 tries, so the limit of 5 leaves room for
    // coincidence but not for a shared stream.
    EXPECT_LT (same, 5) << "neighbouring seeds must give unrelated streams";
}

TEST (WorldRng, SeedZeroIsUsable)
{
    WorldRng r;
    r.seed (0);
    // The all-zero state outputs 0, as the extremes test below shows, so seeding has to avoid it
    // even when the seed itself is 0.
    EXPECT_FALSE (r.s0 == 0 && r.s1 == 0);

    // A stuck generator would repeat one value; a live one spreads over the unit interval.
    float lo = 1.0f, hi = 0.0f;
    for (int i = 0; i < 1000; ++i)
    {
        const float x = r.nextUnit();
        lo = std::min (lo, x);
        hi = std::max (hi, x);
    }
    EXPECT_LT (lo, 0.01f);
    EXPECT_GT (hi, 0.99f);
}

TEST (WorldRng, UnitAndBipolarRangesAtTheirExtremes)
{
    // States crafted so that one step outputs the largest, smallest non-zero and zero top bits.
    struct Case
    {
        std::uint64_t s0, s1;
        float unit, bipolar;
    };
    // With s0 at 0, the top 24 output bits are those of s1 doubled. 0x7FFFFF8000000000 gives
    // 0xFFFFFF = 16777215, and 16777215 / 2^24 is 1 - 2^-24; the bipolar value is 2 * (1 - 2^-24)
    // - 1 = 1 - 2^-23. In the second row the top bits are 1, the smallest non-zero step.
    const Case cases[] = {
        { 0, 0x7FFFFF8000000000ull, 1.0f - 0x1p-24f, 1.0f - 0x1p-23f },
        { 0, 0x0000008000000000ull, 0x1p-24f, -1.0f + 0x1p-23f },
        { 0, 0, 0.0f, -1.0f },
    };

    for (const auto& c : cases)
    {
        auto u = rngWithState (c.s0, c.s1);
        auto b = rngWithState (c.s0, c.s1);
        EXPECT_EQ (u.nextUnit(), c.unit);
        EXPECT_EQ (b.nextBipolar(), c.bipolar);
    }

    WorldRng r;
    r.seed (99);
    for (int i = 0; i < 200000; ++i)
    {
        const float x = r.nextUnit();
        ASSERT_GE (x, 0.0f);
        ASSERT_LT (x, 1.0f);
        // Scaling by 2^24 and back is exact, so equality holds only if x has no bits finer than
        // 2^-24.
        ASSERT_EQ (x, std::ldexp (std::floor (std::ldexp (x, 24)), -24)) << "not a multiple of 2^-24";
    }
}

TEST (WorldRng, BipolarIsOneStepOfUnitScaled)
{
    WorldRng a, b;
    a.seed (31337);
    b.seed (31337);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (a.nextBipolar(), b.nextUnit() * 2.0f - 1.0f);
    // Equal states at the end show that both calls used up the same number of steps.
    EXPECT_EQ (a.s0, b.s0);
    EXPECT_EQ (a.s1, b.s1);
}

TEST (RandomDrift, StepMatchesReferenceValues)
{
    {
        WorldRng r;
        r.seed (42);
        // The fields are, in order, the current value, the time constant and the spread. step()
        // takes the elapsed time, returns the new value and also stores it.
        RandomDrift d { 0.0f, 25.0f, 0.16f };
        const float expected[] = { 0.02641742117702961f, 0.044139314442873f, 0.1264953464269638f,
                                   0.1661461442708969f, 0.1291731297969818f };
        for (float e : expected)
        {
            const float v = d.step (0.1f, r);
            EXPECT_EQ (v, e);
            EXPECT_EQ (d.value, v);
        }
    }
    {
        // A long walk: any difference in float evaluation order would show up here bit for bit.
        WorldRng r;
        r.seed (7);
        RandomDrift d { 0.0f, 3.0f, 0.45f };
        for (int i = 0; i < 400; ++i)
            d.step (0.1f, r);
        std::uint32_t bits = 0;
        // Copying the bytes gives the exact bit pattern; reading the float through an integer
        // pointer would be undefined behaviour.
        std::memcpy (&bits, &d.value, sizeof bits);
        EXPECT_EQ (bits, 0xbeae7ab9u);
        EXPECT_EQ (r.next(), 0x9a9798781c3bbbadull) << "the walk must take exactly four steps per call";
    }
}

TEST (RandomDrift, WithoutSpreadItDecaysTowardZero)
{
    struct Case
    {
        float start, timeConstant, dt;
    };
    const Case cases[] = { { 1.0f, 2.0f, 0.1f }, { -0.5f, 25.0f, 0.01f }, { 3.0f, 0.35f, 0.02f } };

    for (const auto& c : cases)
    {
        WorldRng r;
        r.seed (5);
        RandomDrift d { c.start, c.timeConstant, 0.0f };
        float expected = c.start;
        for (int i = 0; i < 50; ++i)
        {
            // Without spread a step just removes value / timeConstant * dt. The first case goes
            // from 1 to 1 - 1 / 2 * 0.1 = 0.95. Each dt here is well below its time constant, so
            // the value shrinks without changing sign.
            expected = expected - (expected / c.timeConstant) * c.dt;
            ASSERT_FLOAT_EQ (d.step (c.dt, r), expected);
        }
        EXPECT_LT (std::abs (d.value), std::abs (c.start));
    }
}

TEST (RandomDrift, StepAdvancesItsGeneratorByExactlyFourSteps)
{
    WorldRng a, b;
    a.seed (2024);
    b.seed (2024);
    RandomDrift d { 0.0f, 5.0f, 0.5f };
    for (int call = 0; call < 25; ++call)
    {
        d.step (0.05f, a);
        for (int i = 0; i < 4; ++i)
            b.next();
        ASSERT_EQ (a.s0, b.s0);
        ASSERT_EQ (a.s1, b.s1);
    }
}

TEST (RandomDrift, WanderingStaysAroundItsMeanWithTheExpectedSpread)
{
    // Stationary spread of this walk is spread * sqrt(timeConstant / 2).
    WorldRng r;
    r.seed (11);
    RandomDrift d { 0.0f, 5.0f, 0.5f };
    // The sums are doubles so that rounding does not build up over 200000 additions. Neighbouring
    // values are strongly correlated, which is why the walk covers 20000 s, or 4000 time
    // constants, before its mean and spread are judged.
    double sum = 0.0, sumSq = 0.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i)
    {
        const double v = d.step (0.1f, r);
        ASSERT_TRUE (std::isfinite (v));
        sum += v;
        sumSq += v * v;
    }
    const double mean = sum / n;
    const double sd = std::sqrt (sumSq / n - mean * mean);
    // This is 0.5 * sqrt(2.5) = 0.79, so the 15 percent tolerance accepts about 0.67 to 0.91.
    const double expectedSd = 0.5 * std::sqrt (5.0 / 2.0);
    EXPECT_NEAR (mean, 0.0, 0.1);
    EXPECT_NEAR (sd, expectedSd, expectedSd * 0.15);
}

/*
 * These tests drive a pool of thunder voices and check what it renders and what its meters report.
 * A strike put in with `spawn` waits as sources in `pending`; `render` starts those that are due,
 * adds their sound to the buffers and updates `thunderLevel` and `thunderSmooth`. `startVoice`
 * goes past the queue, so a test can study one hand-made source. `preparedPool` and `listen` do
 * the setup and the block-by-block rendering, and small measuring helpers turn the result into
 * loudness, timing and silence. Where two pools are compared they share rate and seed, so a
 * difference comes only from what the test changed.
 */
#include <gtest/gtest.h>

#include "engine/voices/GustPool.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{
    // The two pairs run on different clocks: `left` and `right` hold one value per sample, `level`
    // and `smooth` one per render call. An index into the meters must be multiplied by the block
    // size to find its sample.
    struct Roll
    {
        std::vector<float> left, right;
        std::vector<float> level;    // thunderLevel after each block
        std::vector<float> smooth;   // thunderSmooth after each block
    };

    // Renders the pool over silence for `seconds`, block by block; `beforeBlock` may steer it.
    Roll listen (GustPool& pool, double rate, double seconds, int block = 512,
                 const std::function<void (size_t)>& beforeBlock = {})
    {
        // The buffers start at zero because `render` adds to what they hold. The pool keeps its
        // state between calls, so a second `listen` on the same pool carries on where the first
        // one stopped.
        Roll roll;
        const auto total = (size_t) (seconds * rate);
        roll.left.assign (total, 0.0f);
        roll.right.assign (total, 0.0f);

        for (size_t pos = 0; pos < total; pos += (size_t) block)
        {
            // The default argument is an empty function, which tests as false. The callback gets
            // the position of the block's first sample, so a change it makes takes effect at a
            // block boundary and never inside a block.
            if (beforeBlock)
                beforeBlock (pos);
            // The last block is cut to what is left. Half a second at 48000 Hz in blocks of 512 is
            // 46 full blocks (23552 samples) and a last one of 448.
            const int n = (int) std::min ((size_t) block, total - pos);
            pool.render (roll.left.data() + pos, roll.right.data() + pos, n, 1.0f);
            roll.level.push_back (pool.thunderLevel);
            roll.smooth.push_back (pool.thunderSmooth);
        }
        return roll;
    }

    std::unique_ptr<GustPool> preparedPool (double rate, std::uint64_t seed)
    {
        // Two pools made here with the same rate and seed must give the same thunder for the same
        // calls; the comparisons below depend on it. The caller owns the pool.
        auto pool = std::make_unique<GustPool>();
        pool->prepare ((float) rate, seed);
        return pool;
    }

    std::vector<float> mid (const Roll& r)
    {
        // The mean of both sides lets loudness and spectrum be measured without regard to panning.
        // Both sides must have the same length, as only the left one sets the size.
        std::vector<float> m (r.left.size());
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = 0.5f * (r.left[i] + r.right[i]);
        return m;
    }

    bool anySubnormal (const std::vector<float>& x)
    {
        // Subnormals are values closer to zero than a normal float can hold, and many processors
        // handle them slowly. A long decaying tail is where they would turn up.
        return std::any_of (x.begin(), x.end(), [] (float s) { return std::fpclassify (s) == FP_SUBNORMAL; });
    }

    bool isSilentNow (const GustPool& pool)
    {
        // Idle voices alone do not mean silence: a source still waiting in the queue would sound
        // later. Both the queue and the voices have to be empty.
        if (pool.pendingCount != 0)
            return false;
        for (const auto& v : pool.voices)
            if (v.active)
                return false;
        return true;
    }

    // Loudest 50 ms window and when it happens.
    std::pair<double, double> loudestWindow (const std::vector<float>& x, double rate, double upTo)
    {
        double best = 0.0, at = 0.0;
        // Windows of 50 ms advance by 25 ms, so neighbours overlap by half and a peak on one
        // window's edge lies inside the next.
        for (double t = 0.0; t + 0.05 <= upTo; t += 0.025)
        {
            const double r = rmsBetween (x, t, t + 0.05, rate);
            if (r > best)
            {
                // The strict comparison keeps the earliest of equally loud windows, and the time
                // stored is the window's centre. Complete silence leaves both results at zero.
                best = r;
                at = t + 0.025;
            }
        }
        return { best, at };
    }

    // Share of 10 ms windows of the first four seconds in which something is heard.
    double soundingShare (const std::vector<float>& x, double rate)
    {
        int heard = 0, windows = 0;
        // The windows are counted as they go and not taken as 400, because repeated adding of 0.01
        // may round the last one in or out. The input must be at least four seconds long.
        for (double t = 0.0; t + 0.01 <= 4.0; t += 0.01, ++windows)
            if (rmsBetween (x, t, t + 0.01, rate) > 1.0e-4)
                ++heard;
        return (double) heard / windows;
    }

    struct RateBlock
    {
        double rate;
        int block;
    };

    // The block sizes relate differently to the rate: 441 samples are exactly 10 ms at 44100 Hz,
    // 37 does not divide a second at 48000 Hz, and 1000 is a long block at 96000 Hz. Pool
    // behaviour that leaned on a convenient block length would show up here.
    const RateBlock ratesAndBlocks[] = { { 44100.0, 441 }, { 48000.0, 37 }, { 96000.0, 1000 } };

    // The result also becomes part of a parameterised test's name, where GoogleTest does not
    // accept characters such as a dot. The cast to int keeps it out: 48000.0 gives "48000Hz".
    std::string rateName (double rate) { return std::to_string ((int) rate) + "Hz"; }

    // A hand-made source: near or far, channel or cloud, with or without re-strikes.
    ThunderSource source (float distanceKm, bool channel, int restrikes = 0, float interval = 0.05f)
    {
        // The source has no delay and sits in the middle, and its decay is short, so a test sees a
        // quick rise and fall unless it lengthens `decay` itself. The re-strike interval is in
        // seconds.
        ThunderSource s;
        s.delay = 0.0f;
        s.gain = 0.8f;
        s.brightness = channel ? 1.0f : 0.6f;
        s.lateral = 0.0f;
        s.attack = 0.004f;
        s.decay = 0.03f;
        s.isChannel = channel ? 1 : 0;
        s.distance = distanceKm;
        s.restrikes = restrikes;
        s.restrikeInterval = interval;
        return s;
    }
}

//==================================================================================================
// A strike: heard at once, a loud roll, a long low rumble, then silence.

class ThunderStrike : public ::testing::TestWithParam<RateBlock> {};

TEST_P (ThunderStrike, IsHeardAtOnceRumblesLowAndDiesAway)
{
    const auto [rate, block] = GetParam();
    auto pool = preparedPool (rate, 42);
    pool->spawn (0.0f);
    // One strike fills the whole queue, and nothing leaves it before the first `render`.
    EXPECT_EQ (pool->pendingCount, GustPool::maxPending);

    const auto roll = listen (*pool, rate, 90.0, block);
    const auto m = mid (roll);
    // This one is an assertion because a single NaN would make the loudness and spectrum figures
    // below meaningless.
    ASSERT_TRUE (allFinite (roll.left) && allFinite (roll.right));
    EXPECT_FALSE (anySubnormal (roll.left) || anySubnormal (roll.right));

    // The nearest segment sounds from the first samples on.
    EXPECT_GT (rmsBetween (m, 0.0, 0.02, rate), 1.0e-3);

    const auto [loudest, when] = loudestWindow (m, rate, 20.0);
    EXPECT_GT (loudest, 0.05);
    EXPECT_LT (peakAbs (roll.left), 8.0f);

    // Most of the roll's energy is rumble below 500 Hz.
    const auto body = spectrum (m, (size_t) (0.5 * rate), (size_t) (15.0 * rate), rate, 12);
    EXPECT_GT (bandShare (body, 0.0, 500.0), 0.7);

    // Clouds kilometres away keep it rolling for half a minute; then it dies away completely
    // and nothing waits any more.
    EXPECT_LT (rmsBetween (m, 20.0, 25.0, rate), 0.5 * rmsBetween (m, 0.0, 5.0, rate));
    // The limit is relative to the strike's own loudest window, so it asks for a drop of at least
    // 60 dB by 50 seconds whatever the overall gain is.
    EXPECT_LT (rmsBetween (m, 50.0, 55.0, rate), 1.0e-3 * loudest);
    EXPECT_TRUE (isSilentNow (*pool));
    // The last second must be exactly zero, not merely quiet. That holds only if voices are
    // switched off at the end of their decay instead of fading for ever.
    EXPECT_EQ (peakAbs (std::vector<float> (m.end() - (long) rate, m.end())), 0.0f);
}

// The suffix joins rate and block, for example "48000Hz_37", so a failing case can be told from
// the test name.
INSTANTIATE_TEST_SUITE_P (Rates, ThunderStrike, ::testing::ValuesIn (ratesAndBlocks),
                          [] (const auto& info) { return rateName (info.param.rate) + "_" + std::to_string (info.param.block); });

TEST (GustPool, DistantStrikesAreSofterDarkerAndSwellLater)
{
    struct Heard
    {
        double loudest = 0.0, peakTime = 0.0, centroid = 0.0, crackle = 0.0;
    };

    for (const auto& rb : ratesAndBlocks)
    {
        const float distances[] = { 0.0f, 0.5f, 1.0f };
        Heard heard[3];
        // A single strike varies with its seed, so each figure is averaged over six. All three
        // distances use the same seeds, which leaves distance as the only difference between the
        // groups.
        const int seeds = 6;

        for (int d = 0; d < 3; ++d)
        {
            for (int seed = 1; seed <= seeds; ++seed)
            {
                auto pool = preparedPool (rb.rate, (std::uint64_t) seed);
                pool->spawn (distances[d]);
                EXPECT_EQ (pool->lastStrikeDistance, distances[d]);
                const auto m = mid (listen (*pool, rb.rate, 12.0, rb.block));

                const auto [loudest, when] = loudestWindow (m, rb.rate, 12.0);
                heard[d].loudest += loudest / seeds;
                heard[d].peakTime += when / seeds;
                heard[d].centroid += logCentroidHz (spectrum (m, 0, (size_t) (6.0 * rb.rate), rb.rate, 12), 20.0) / seeds;

                // The same strike in the radio world, which hears only the crackle.
                auto radio = preparedPool (rb.rate, (std::uint64_t) seed);
                radio->radio = 1;
                radio->spawn (distances[d]);
                heard[d].crackle += rmsBetween (mid (listen (*radio, rb.rate, 12.0, rb.block)), 0.0, 12.0, rb.rate) / seeds;
            }
        }

        const auto where = rateName (rb.rate);
        // Each distance is compared with the next nearer one, so the order must hold at every
        // step. The loudness limits multiply: the farthest strike has to stay below 0.8 * 0.8 =
        // 0.64 of the nearest.
        for (int d = 1; d < 3; ++d)
        {
            EXPECT_LT (heard[d].loudest, 0.8 * heard[d - 1].loudest) << where << " softer " << d;
            EXPECT_GT (heard[d].peakTime, heard[d - 1].peakTime) << where << " later " << d;
            EXPECT_LT (heard[d].centroid, heard[d - 1].centroid) << where << " darker " << d;
        }

        // Overhead the channel crackles; at nine kilometres it only rumbles.
        EXPECT_GT (heard[0].crackle, 1.0e-3) << where;
        EXPECT_LT (heard[1].crackle, heard[0].crackle) << where;
        // The averaged loudness values cannot be negative, so an exact zero here means that every
        // one of the six seeds was silent.
        EXPECT_EQ (heard[2].crackle, 0.0) << where;
    }
}

TEST (GustPool, DistanceIsClampedAndNonsenseStrikesNothing)
{
    const double rate = 48000.0;
    struct Pair
    {
        float given, same;
    };

    // Values outside 0 to 1 must act exactly like the nearest limit. Both pools have seed 7, so
    // the two rolls can be compared sample for sample and not just by loudness.
    for (auto [given, same] : { Pair { -1.0f, 0.0f }, Pair { 2.0f, 1.0f }, Pair { -1.0e9f, 0.0f } })
    {
        auto a = preparedPool (rate, 7), b = preparedPool (rate, 7);
        a->spawn (given);
        b->spawn (same);
        EXPECT_EQ (a->lastStrikeDistance, same);
        const auto ra = listen (*a, rate, 3.0), rb = listen (*b, rate, 3.0);
        EXPECT_EQ (ra.left, rb.left) << given;
        EXPECT_EQ (ra.right, rb.right) << given;
    }

    // Infinity is not treated as a very large distance: 2.0 is clamped to 1.0 and strikes, while
    // infinity and NaN queue nothing at all.
    for (float nonsense : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto pool = preparedPool (rate, 7);
        pool->spawn (nonsense);
        EXPECT_EQ (pool->pendingCount, 0);
        EXPECT_EQ (peakAbs (listen (*pool, rate, 0.5).left), 0.0f);
    }
}

TEST (GustPool, NearestSourceStartsWithTheNextSample)
{
    for (const auto& rb : ratesAndBlocks)
    {
        // The delays count from the strike's nearest source and not from the moment of the flash.
        // Even at distance 1.0 there is no travel time to wait out, and the very first sample
        // already moves the meter.
        for (float x : { 0.0f, 0.5f, 1.0f })
        {
            auto pool = preparedPool (rb.rate, 3);
            pool->spawn (x);
            std::vector<float> l (1), r (1);
            pool->render (l.data(), r.data(), 1, 1.0f);
            EXPECT_GT (pool->thunderLevel, 0.0f) << rb.rate << " " << x;
            EXPECT_LT (pool->pendingCount, GustPool::maxPending);
        }
    }
}

//==================================================================================================
// Echoes: later, softer, darker, from the other side.

TEST (GustPool, EchoesComeLaterSofterDarkerAndFromTheOtherSide)
{
    const double rate = 48000.0;
    // The queue has a fixed layout after `spawn`: channel segments first, then the rest of the
    // direct sources up to `strikeSources`, then the echoes. The pool is not rendered in this
    // test, because starting sources would disturb that order.
    const int firstEcho = GustPool::strikeSources;
    bool someEchoMoreThanFourSecondsLate = false;

    for (std::uint64_t seed = 1; seed <= 40; ++seed)
    {
        auto pool = preparedPool (rate, seed);
        pool->spawn (0.3f);

        float farthestChannel = 0.0f, latestEcho = 0.0f;
        for (int i = 0; i < GustPool::channelSegments; ++i)
            farthestChannel = std::max (farthestChannel, pool->pending[(size_t) i].delay);

        for (int e = firstEcho; e < GustPool::maxPending; ++e)
        {
            const auto& echo = pool->pending[(size_t) e];
            latestEcho = std::max (latestEcho, echo.delay);

            // Find the source it repeats: same place, same attack.
            const ThunderSource* original = nullptr;
            // An echo carries no reference to its source. Distance and attack are copied
            // unchanged, so comparing the floats for equality is enough to find it.
            for (int i = 0; i < firstEcho; ++i)
            {
                const auto& s = pool->pending[(size_t) i];
                if (s.distance == echo.distance && s.attack == echo.attack)
                    original = &s;
            }
            ASSERT_NE (original, nullptr) << "seed " << seed << " echo " << e;

            // Delays in the queue are in samples. The shortest way back is 0.7 * 0.8 = 0.56 s,
            // which is 26880 samples at 48000 Hz; one sample is allowed for rounding.
            EXPECT_GE (echo.delay, original->delay + 0.7f * 0.8f * (float) rate - 1.0f);
            EXPECT_LE (echo.gain, 0.3f * original->gain * 1.0001f);
            EXPECT_FLOAT_EQ (echo.brightness, 0.35f * original->brightness);
            // The minus sign puts the echo on the other side and the factor draws it towards the
            // middle: a source at 0.5 comes back at -0.35.
            EXPECT_FLOAT_EQ (echo.lateral, -0.7f * original->lateral);
            EXPECT_FLOAT_EQ (echo.decay, 1.4f * original->decay);
            // An echo is never a channel and never re-strikes, so it brings neither new crackle
            // nor a second lift of the roll.
            EXPECT_EQ (echo.isChannel, 0);
            EXPECT_EQ (echo.restrikes, 0);
        }

        // The lateness depends on the seed, so one long echo among the 40 strikes is enough. It is
        // measured from the farthest channel segment, which keeps the length of the strike itself
        // out of the figure.
        if (latestEcho - farthestChannel > 4.0f * (float) rate)
            someEchoMoreThanFourSecondsLate = true;
    }
    EXPECT_TRUE (someEchoMoreThanFourSecondsLate);
}

TEST (GustPool, EchoesAloneArriveLateAndSoundDarker)
{
    for (const auto& rb : ratesAndBlocks)
    {
        double directCentroid = 0.0, echoCentroid = 0.0;
        const int seeds = 5;

        for (int seed = 1; seed <= seeds; ++seed)
        {
            auto direct = preparedPool (rb.rate, (std::uint64_t) seed);
            direct->spawn (0.2f);
            // The echoes are at the end of the queue, so lowering the count cuts them off and
            // leaves the direct sources untouched.
            direct->pendingCount = GustPool::strikeSources;

            auto echoes = preparedPool (rb.rate, (std::uint64_t) seed);
            echoes->spawn (0.2f);
            float earliest = 1.0e30f;
            for (int e = 0; e < GustPool::maxPending - GustPool::strikeSources; ++e)
            {
                // The echoes move to the front of the queue. Going upwards is fine here, since
                // each read is `strikeSources` places ahead of the write and so meets a slot not
                // yet overwritten.
                echoes->pending[(size_t) e] = echoes->pending[(size_t) (GustPool::strikeSources + e)];
                earliest = std::min (earliest, echoes->pending[(size_t) e].delay);
            }
            echoes->pendingCount = GustPool::maxPending - GustPool::strikeSources;

            const auto d = mid (listen (*direct, rb.rate, 12.0, rb.block));
            const auto e = mid (listen (*echoes, rb.rate, 12.0, rb.block));

            // Nothing of the echoes is heard before the first one has come back.
            const double firstBack = earliest / rb.rate;
            EXPECT_GE (firstBack, 0.56 - 1.0e-3);
            // The check stops one sample short of the first echo's arrival, to leave room for its
            // fractional delay. Before that the output must be exactly zero.
            EXPECT_EQ (peakAbs (std::vector<float> (e.begin(), e.begin() + (long) (firstBack * rb.rate) - 1)), 0.0f);
            EXPECT_GT (rmsBetween (e, firstBack, firstBack + 2.0, rb.rate), 0.0);

            directCentroid += logCentroidHz (spectrum (d, 0, d.size(), rb.rate, 12)) / seeds;
            echoCentroid += logCentroidHz (spectrum (e, 0, e.size(), rb.rate, 12)) / seeds;
        }

        EXPECT_LT (echoCentroid, 0.85 * directCentroid) << rateName (rb.rate);
    }
}

TEST (GustPool, SourcesArePannedByTheirSide)
{
    const double rate = 48000.0;
    for (float lateral : { -1.0f, 1.0f })
    {
        auto pool = preparedPool (rate, 5);
        // A source at 3 km that is not a channel has no crackle, so only the panned rumble is
        // measured. The longer decay keeps it sounding for a good part of the second.
        auto s = source (3.0f, false);
        s.lateral = lateral;
        s.decay = 0.5f;
        pool->startVoice (s);
        const auto roll = listen (*pool, rate, 1.0);
        const double l = rmsBetween (roll.left, 0.0, 1.0, rate), r = rmsBetween (roll.right, 0.0, 1.0, rate);
        // Negative `lateral` is left and positive is right. At the extremes the near side must be
        // more than five times as loud as the far one.
        if (lateral < 0.0f)
            EXPECT_GT (l, 5.0 * r);
        else
            EXPECT_GT (r, 5.0 * l);
    }
}

//==================================================================================================
// Re-strikes.

TEST (GustPool, ReStrikesLiftTheRollAgainEachTimeLess)
{
    for (const auto& rb : ratesAndBlocks)
    {
        auto pool = preparedPool (rb.rate, 11);
        const float interval = 0.1f;
        auto& v = pool->startVoice (source (3.0f, false, 3, interval));
        // The gain is read back from the voice and not taken from the source's 0.8, so the
        // expected peaks follow what `startVoice` stored.
        const float gain = v.gain;

        // Render sample by sample to follow the envelope exactly through the level meter.
        std::vector<float> l ((size_t) (0.6 * rb.rate)), r (l.size()), level (l.size());
        // The meter gives one reading per call, so calls of one sample yield one level per sample.
        // With longer calls the exact place of a re-strike would be lost.
        for (size_t i = 0; i < l.size(); ++i)
        {
            pool->render (l.data() + i, r.data() + i, 1, 1.0f);
            level[i] = pool->thunderLevel;
        }

        // At 48000 Hz a step is 4800 samples, and the re-strikes peak at indices 4799, 9599 and
        // 14399. The minus one is there because the first sample already counts towards the
        // interval.
        const auto step = (size_t) (interval * rb.rate);
        float lift = 1.0f;
        for (int k = 1; k <= 3; ++k)
        {
            // The lifts multiply: 0.6, then 0.36, then 0.216 of the voice's gain.
            lift *= 0.6f;
            const size_t at = (size_t) k * step - 1;
            EXPECT_NEAR (level[at], lift * gain, 1.0e-4f) << rateName (rb.rate) << " re-strike " << k;
            // The level one sample earlier must be below half the peak, so a re-strike has to jump
            // within a single sample and not swell.
            EXPECT_LT (level[at - 1], 0.5f * level[at]) << rateName (rb.rate) << " re-strike " << k;

            const double t = (double) at / rb.rate;
            // The sound itself must rise too, not only the meter. Both windows are 5 ms long and
            // keep 1 ms away from the jump.
            EXPECT_GT (rmsBetween (l, t + 0.001, t + 0.006, rb.rate), 2.0 * rmsBetween (l, t - 0.006, t - 0.001, rb.rate));
        }

        // Three re-strikes, no fourth: from then on the roll only decays.
        for (size_t i = 3 * step + 1; i < level.size(); ++i)
            ASSERT_LE (level[i], level[i - 1]) << rateName (rb.rate) << " at " << i;
    }
}

TEST (GustPool, NearChannelCracklesAgainOnEachReStrike)
{
    for (const auto& rb : ratesAndBlocks)
    {
        auto pool = preparedPool (rb.rate, 13);
        pool->radio = 1;   // the radio world hears only the crackle
        auto s = source (0.3f, true, 1, 0.3f);
        // The slow decay holds the envelope up through the gap. The quiet between the two strikes
        // must then come from the crackle ending, not from the voice having faded.
        s.decay = 1.0f;
        pool->startVoice (s);
        const auto roll = listen (*pool, rb.rate, 0.5, rb.block);

        // Crackle for (60 + 160 c) ms with c = 1 - 0.3 / 2.2; quiet; crackle again after 0.3 s.
        const double crackleEnds = (60.0 + 160.0 * (1.0 - 0.3 / 2.2)) / 1000.0;
        const double first = rmsBetween (roll.left, 0.0, crackleEnds, rb.rate);
        const double between = rmsBetween (roll.left, crackleEnds + 0.04, 0.299, rb.rate);
        const double again = rmsBetween (roll.left, 0.3, 0.3 + crackleEnds, rb.rate);
        EXPECT_GT (first, 1.0e-2) << rateName (rb.rate);
        EXPECT_LT (between, 1.0e-3 * first) << rateName (rb.rate);
        EXPECT_GT (again, 0.2 * first) << rateName (rb.rate);
        EXPECT_LT (again, first) << rateName (rb.rate);   // a re-strike cracks at 0.6 of the first

        // A distant segment and a cloud segment never crackle.
        for (auto s : { source (2.5f, true), source (0.3f, false) })
        {
            auto quiet = preparedPool (rb.rate, 13);
            quiet->radio = 1;
            quiet->startVoice (s);
            EXPECT_EQ (peakAbs (listen (*quiet, rb.rate, 0.3, rb.block).left), 0.0f);
        }
    }
}

TEST (GustPool, AFullPoolGivesTheQuietestVoiceToTheNewSource)
{
    auto pool = preparedPool (48000.0, 17);
    for (int i = 0; i < GustPool::numVoices; ++i)
    {
        auto s = source (1.0f + 0.1f * (float) i, false);
        s.gain = 0.9f - 0.03f * (float) ((i * 7) % GustPool::numVoices);
        // The long decay is what keeps the pool full until the next source comes. A voice that had
        // ended would leave a free slot, and nothing would have to be taken.
        s.decay = 5.0f;
        pool->startVoice (s);
    }
    listen (*pool, 48000.0, 0.1);

    int quietest = 0;
    // Quiet means gain times envelope at this moment, not the gain alone. The slot has to be found
    // before `startVoice`, which overwrites the voice it takes.
    for (int i = 1; i < GustPool::numVoices; ++i)
        if (pool->voices[(size_t) i].gain * pool->voices[(size_t) i].env
            < pool->voices[(size_t) quietest].gain * pool->voices[(size_t) quietest].env)
            quietest = i;

    auto incoming = source (7.5f, false);
    auto& taken = pool->startVoice (incoming);
    // Comparing addresses shows that the returned reference is the slot inside the pool itself, so
    // the new source replaced exactly that voice.
    EXPECT_EQ (&taken, &pool->voices[(size_t) quietest]);
    EXPECT_EQ (taken.distance, 7.5f);
    for (const auto& v : pool->voices)
        EXPECT_TRUE (v.active);
}

//==================================================================================================
// Rate and pitch: how a held roll is stretched and bent.

TEST (GustPool, RateZeroFreezesTheRollAndRateOneLetsItGo)
{
    const double rate = 48000.0;
    auto pool = preparedPool (rate, 21);
    pool->spawn (0.1f);
    // After 0.3 s some sources have started while others still wait, so the freeze can be checked
    // on both.
    listen (*pool, rate, 0.3);

    pool->setRate (0.0f);
    const int waiting = pool->pendingCount;
    std::vector<std::pair<int, float>> held;
    // Voices with re-strikes still to come are left out of the comparison. For the others the
    // envelope must stay the same to the last bit during the frozen second.
    for (int i = 0; i < GustPool::numVoices; ++i)
        if (pool->voices[(size_t) i].active && pool->voices[(size_t) i].restrikes == 0)
            held.emplace_back (i, pool->voices[(size_t) i].env);
    // Without this the loop below could run over an empty list and pass without checking anything.
    ASSERT_FALSE (held.empty());

    const auto frozen = listen (*pool, rate, 1.0);
    EXPECT_EQ (pool->pendingCount, waiting);
    for (auto [i, env] : held)
        EXPECT_EQ (pool->voices[(size_t) i].env, env) << "voice " << i;
    EXPECT_GT (rmsBetween (frozen.left, 0.5, 1.0, rate), 1.0e-4);   // a held roll still sounds

    pool->setRate (1.0f);
    listen (*pool, rate, 1.0);
    EXPECT_LT (pool->pendingCount, waiting);

    // A source already due starts even at rate 0.
    auto fresh = preparedPool (rate, 21);
    fresh->spawn (0.1f);
    fresh->setRate (0.0f);
    std::vector<float> l (1), r (1);
    fresh->render (l.data(), r.data(), 1, 1.0f);
    EXPECT_LT (fresh->pendingCount, GustPool::maxPending);
}

TEST (GustPool, DoubleRateHearsTheWholeStrikeInHalfTheTime)
{
    const double rate = 48000.0;
    auto timeToHearAll = [&] (float r) {
        auto pool = preparedPool (rate, 23);
        pool->setRate (r);
        pool->spawn (0.5f);
        std::vector<float> l (64), rr (64);
        int blocks = 0;
        // The limit keeps a queue that never empties from hanging the test. The buffers are not
        // cleared between calls, since only the number of blocks is used.
        while (pool->pendingCount > 0 && blocks < 1000000)
        {
            pool->render (l.data(), rr.data(), 64, 1.0f);
            ++blocks;
        }
        return blocks * 64 / rate;
    };

    const double normal = timeToHearAll (1.0f), fast = timeToHearAll (2.0f);
    // Time is counted in blocks of 64 samples, about 1.3 ms. A strike longer than a second keeps
    // that rounding well inside the 0.01 allowed for the ratio.
    EXPECT_GT (normal, 1.0);
    EXPECT_NEAR (fast / normal, 0.5, 0.01);

    auto pool = preparedPool (rate, 23);
    // The rate is held between 0 and 2: 5.0 ends up at 2 and -3.0 at 0.
    pool->setRate (5.0f);
    EXPECT_EQ (pool->rate, 2.0f);
    pool->setRate (-3.0f);
    EXPECT_EQ (pool->rate, 0.0f);
}

// The bend moves the whole roll in distance the way the hand wind shows it: a positive bend
// sounds farther (darker, softer, less crackle), a negative one nearer.
TEST (GustPool, PositiveBendSoundsFartherNegativeNearer)
{
    for (const auto& rb : ratesAndBlocks)
    {
        // Index 0 is the bend of -1 and index 1 the bend of +1. Both use the same seeds, so the
        // same strikes are compared near and far.
        double centroid[2] = {}, level[2] = {}, crackle[2] = {};
        const float bends[] = { -1.0f, 1.0f };
        const int seeds = 4;
        for (int p = 0; p < 2; ++p)
        {
            for (int seed = 1; seed <= seeds; ++seed)
            {
                auto pool = preparedPool (rb.rate, (std::uint64_t) seed);
                pool->setPitch (bends[p]);
                pool->spawn (0.2f);
                const auto m = mid (listen (*pool, rb.rate, 6.0, rb.block));
                centroid[p] += logCentroidHz (spectrum (m, 0, m.size(), rb.rate, 12)) / seeds;
                level[p] += rmsBetween (m, 0.0, 6.0, rb.rate) / seeds;

                auto radio = preparedPool (rb.rate, (std::uint64_t) seed);
                radio->radio = 1;
                radio->setPitch (bends[p]);
                radio->spawn (0.2f);
                crackle[p] += rmsBetween (mid (listen (*radio, rb.rate, 6.0, rb.block)), 0.0, 6.0, rb.rate) / seeds;
            }
        }
        const auto where = rateName (rb.rate);
        EXPECT_LT (centroid[1], 0.7 * centroid[0]) << where;
        EXPECT_LT (level[1], 0.8 * level[0]) << where;
        EXPECT_LT (crackle[1], 0.5 * crackle[0]) << where;
    }
}

TEST (GustPool, BendRecoloursSoundingVoicesButTheSameBendChangesNothing)
{
    const double rate = 48000.0;
    auto plain = preparedPool (rate, 29), repeated = preparedPool (rate, 29), bent = preparedPool (rate, 29);
    for (auto* p : { plain.get(), repeated.get(), bent.get() })
        p->spawn (0.3f);

    const auto a = listen (*plain, rate, 4.0);
    // A bend equal to the current one must leave the sound identical to the last bit, even when it
    // is set again before every block. The plain pool never calls `setPitch` and stays at the 0
    // that `prepare` gives it.
    const auto b = listen (*repeated, rate, 4.0, 512, [&] (size_t pos) { repeated->setPitch (0.0f); });
    EXPECT_EQ (a.left, b.left);

    const auto c = listen (*bent, rate, 4.0, 512, [&] (size_t pos) {
        // The bend comes with the first block that starts at or after two seconds: sample 96256,
        // about 2.005 s. The spectra start at 2.1 s to keep the change itself out of the
        // comparison.
        if (pos >= (size_t) (2.0 * rate))
            bent->setPitch (-1.0f);
    });
    const auto before = spectrum (mid (c), (size_t) (1.0 * rate), (size_t) (2.0 * rate), rate, 12);
    const auto plainAfter = spectrum (mid (a), (size_t) (2.1 * rate), (size_t) (4.0 * rate), rate, 12);
    const auto bentAfter = spectrum (mid (c), (size_t) (2.1 * rate), (size_t) (4.0 * rate), rate, 12);
    EXPECT_GT (logCentroidHz (bentAfter), 1.2 * logCentroidHz (plainAfter));
    // This confirms that the strike was already sounding before the bend, so it is running voices
    // that get recoloured.
    EXPECT_GT (totalPower (before), 0.0);
}

//==================================================================================================
// The world's colour: muffled worlds hear only the dark rumble, the radio world only the crackle.

TEST (GustPool, MuffledWorldsAreDarkAndTheRadioHearsOnlyCrackle)
{
    for (const auto& rb : ratesAndBlocks)
    {
        double plainHigh = 0.0, muffledHigh = 0.0, plainCentroid = 0.0, muffledCentroid = 0.0;
        double plainSounding = 0.0, radioSounding = 0.0;
        for (int seed = 1; seed <= 4; ++seed)
        {
            auto plain = preparedPool (rb.rate, (std::uint64_t) seed);
            auto muffled = preparedPool (rb.rate, (std::uint64_t) seed);
            auto radio = preparedPool (rb.rate, (std::uint64_t) seed);
            muffled->muffled = 1;
            radio->radio = 1;
            for (auto* p : { plain.get(), muffled.get(), radio.get() })
                p->spawn (0.0f);

            const auto p = mid (listen (*plain, rb.rate, 4.0, rb.block));
            const auto m = mid (listen (*muffled, rb.rate, 4.0, rb.block));
            const auto r = mid (listen (*radio, rb.rate, 4.0, rb.block));
            const auto ps = spectrum (p, 0, p.size(), rb.rate, 12);
            const auto ms = spectrum (m, 0, m.size(), rb.rate, 12);
            // These figures stay plain sums because they are only compared with each other, where
            // a common factor cancels. The sounding shares are divided by four because one of them
            // is held against the fixed value 0.9.
            plainHigh += bandShare (ps, 2000.0, 20000.0);
            muffledHigh += bandShare (ms, 2000.0, 20000.0);
            plainCentroid += logCentroidHz (ps);
            muffledCentroid += logCentroidHz (ms);
            plainSounding += soundingShare (p, rb.rate) / 4.0;
            radioSounding += soundingShare (r, rb.rate) / 4.0;
        }

        const auto where = rateName (rb.rate);
        EXPECT_LT (muffledHigh, 0.2 * plainHigh) << where;
        EXPECT_LT (muffledCentroid, 0.8 * plainCentroid) << where;
        // The radio hears the crackle's short bursts, not the continuous roll.
        EXPECT_GT (plainSounding, 0.9) << where;
        EXPECT_GT (radioSounding, 0.0) << where;
        EXPECT_LT (radioSounding, 0.75 * plainSounding) << where;
    }

    // A far strike has no crackle: the radio world hears nothing of it, yet the meter sees it.
    auto far = preparedPool (48000.0, 3);
    // The meter follows the voices and not what the radio lets through, so the world can react to
    // thunder that this voice does not play.
    far->radio = 1;
    far->spawn (1.0f);
    const auto roll = listen (*far, 48000.0, 5.0);
    EXPECT_EQ (peakAbs (roll.left), 0.0f);
    EXPECT_GT (*std::max_element (roll.level.begin(), roll.level.end()), 0.1f);
}

//==================================================================================================
// The level the world reads.

TEST (GustPool, ThunderLevelFollowsTheRollAndItsSmoothValueLingers)
{
    const double rate = 48000.0;
    auto pool = preparedPool (rate, 31);
    auto s = source (1.0f, false);
    s.gain = 0.9f;
    s.decay = 0.2f;
    pool->startVoice (s);

    // With one block per millisecond, an index into the meter readings is a time in milliseconds.
    const int block = 48;   // 1 ms
    const auto roll = listen (*pool, rate, 8.0, block);

    const auto top = std::max_element (roll.level.begin(), roll.level.end());
    EXPECT_NEAR (*top, 0.9f * 0.985f, 0.02f);
    for (float l : roll.level)
        ASSERT_LE (l, 1.0f);

    // The smooth value rises more slowly and is released over 1.5 s once the roll has gone.
    const auto smoothTop = std::max_element (roll.smooth.begin(), roll.smooth.end());
    EXPECT_LT (*smoothTop, *top);
    EXPECT_GT (*smoothTop, 0.5f * *top);

    size_t ended = 0;
    // The first condition steps over everything up to the peak, so a zero reading before the roll
    // has risen is not mistaken for its end.
    while (ended < roll.level.size() && (ended <= (size_t) (top - roll.level.begin()) || roll.level[ended] > 0.0f))
        ++ended;
    ASSERT_LT (ended + 1600, roll.smooth.size());
    // Once the level is zero the smooth value falls freely. After 1500 blocks, which is 1.5 s or
    // one time constant, it must be at exp(-1), about 0.37 of where it was.
    EXPECT_NEAR (roll.smooth[ended + 1500] / roll.smooth[ended], std::exp (-1.0), 0.02);
}

//==================================================================================================

TEST (GustPool, SameSeedSameThunderWhateverTheBlockSize)
{
    for (const auto& rb : ratesAndBlocks)
    {
        auto strikeAndListen = [&] (std::uint64_t seed, int block) {
            auto pool = preparedPool (rb.rate, seed);
            return listen (*pool, rb.rate, 6.0, block, [&, pool = pool.get()] (size_t pos) {
                if (pos == 0)
                    pool->spawn (0.2f);
                // This picks the one block that contains the two-second sample, whatever the block
                // size. At 48000 Hz that block starts at 95978 in blocks of 37, but at 96000 in
                // blocks of one.
                if (pos <= (size_t) (2.0 * rb.rate) && pos + (size_t) block > (size_t) (2.0 * rb.rate))
                    pool->spawn (0.7f);
            });
        };

        const auto a = strikeAndListen (99, rb.block);
        const auto b = strikeAndListen (99, rb.block);
        const auto c = strikeAndListen (100, rb.block);
        EXPECT_EQ (a.left, b.left) << rateName (rb.rate);
        EXPECT_EQ (a.right, b.right) << rateName (rb.rate);
        EXPECT_NE (a.left, c.left) << rateName (rb.rate);

        // Sample by sample: the same sound up to the second strike's block alignment.
        const auto d = strikeAndListen (99, 1);
        // The two runs place the second strike up to a block apart, so they can only agree up to
        // the start of the block that holds it: 2594 * 37 = 95978 for blocks of 37.
        const auto upTo = (size_t) (2.0 * rb.rate) / (size_t) rb.block * (size_t) rb.block;
        for (size_t i = 0; i < upTo; ++i)
            ASSERT_EQ (a.left[i], d.left[i]) << rateName (rb.rate) << " at " << i;
    }
}

TEST (GustPool, PrepareForgetsWhatThePoolPlayedBefore)
{
    for (const auto& rb : ratesAndBlocks)
    {
        auto fresh = preparedPool (rb.rate, 55);
        fresh->spawn (0.1f);
        const auto expected = listen (*fresh, rb.rate, 3.0, rb.block);

        auto used = preparedPool (rb.rate, 8);
        // The pool is left in as different a state as possible before `prepare`: another seed,
        // changed rate and bend, and two strikes begun. Anything that survived would show as a
        // differing sample.
        used->setRate (1.7f);
        used->setPitch (-0.4f);
        used->spawn (0.0f);
        listen (*used, rb.rate, 1.3, rb.block);
        used->spawn (0.6f);
        listen (*used, rb.rate, 0.4, rb.block);

        used->prepare ((float) rb.rate, 55);
        used->spawn (0.1f);
        const auto heard = listen (*used, rb.rate, 3.0, rb.block);
        EXPECT_EQ (heard.left, expected.left) << rateName (rb.rate);
        EXPECT_EQ (heard.right, expected.right) << rateName (rb.rate);
        EXPECT_EQ (used->rate, 1.0f);
        EXPECT_EQ (used->pitch, 0.0f);
    }
}

TEST (GustPool, IdlePoolAddsNothing)
{
    auto pool = preparedPool (44100.0, 1);
    std::vector<float> l (1000), r (1000);
    // The buffers hold a sine instead of silence, because a pool that overwrote its output with
    // zeros would pass on empty buffers.
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = std::sin (0.02f * (float) i);
    const auto before = l;
    pool->render (l.data(), r.data(), (int) l.size(), 1.0f);
    EXPECT_EQ (l, before);
    EXPECT_EQ (r, before);
    EXPECT_EQ (pool->thunderLevel, 0.0f);
}

TEST (GustPool, StormsAtAnyRateAndSettingStayFiniteAndBounded)
{
    struct Case
    {
        double rate;
        int block;
    };
    const Case cases[] = { { 44100.0, 1 }, { 44100.0, 441 }, { 48000.0, 37 }, { 48000.0, 4096 },
                           { 96000.0, 17 }, { 96000.0, 1000 }, { 8000.0, 33 }, { 192000.0, 512 } };

    for (const auto& c : cases)
    {
        auto pool = preparedPool (c.rate, 77);
        // A fixed seed makes the storm repeatable, so a failing case fails again in the same way.
        juce::Random random (4321);
        const float oddValues[] = { -1.0f, 0.0f, 1.0f, 2.0f, -5.0f, 9.0f, std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity() };
        // One draw in four takes one of the eight odd values, NaN and infinity among them; the
        // others lie between `lo` and `hi`. The 8 must stay equal to the length of `oddValues`.
        auto pick = [&] (float lo, float hi) {
            return random.nextInt (4) == 0 ? oddValues[random.nextInt (8)] : lo + (hi - lo) * random.nextFloat();
        };

        long nextStrike = 0;
        const auto storm = listen (*pool, c.rate, 40.0, c.block, [&] (size_t pos) {
            if ((long) pos >= nextStrike)
            {
                pool->spawn (pick (0.0f, 1.0f));
                // Strikes follow one another after 0.05 to 1.55 s, often while earlier ones still
                // roll, so the full queue and the taking of voices are exercised too.
                nextStrike = (long) pos + (long) (c.rate * (0.05 + 1.5 * random.nextFloat()));
            }
            // The chance is per block and not per second. Blocks of one sample at 44100 Hz change
            // the rate about 2200 times a second, blocks of 4096 at 48000 Hz less than once.
            if (random.nextInt (20) == 0)
                pool->setRate (pick (0.0f, 2.0f));
            if (random.nextInt (20) == 0)
                pool->setPitch (pick (-1.0f, 1.0f));
            if (random.nextInt (200) == 0)
            {
                pool->muffled = (std::uint8_t) random.nextInt (2);
                pool->radio = (std::uint8_t) random.nextInt (2);
            }
        });

        const auto where = rateName (c.rate) + "_" + std::to_string (c.block);
        EXPECT_TRUE (allFinite (storm.left) && allFinite (storm.right)) << where;
        EXPECT_LT (std::max (peakAbs (storm.left), peakAbs (storm.right)), 20.0f) << where;
        // The comparison is written so that a NaN level fails it as well, since both halves are
        // false for NaN.
        for (float l : storm.level)
            ASSERT_TRUE (l >= 0.0f && l <= 1.0f) << where;

        // When the storm passes the sky falls silent again.
        pool->setRate (1.0f);
        pool->setPitch (0.0f);
        const auto after = listen (*pool, c.rate, 90.0, 4096);
        EXPECT_TRUE (allFinite (after.left)) << where;
        EXPECT_TRUE (isSilentNow (*pool)) << where;
        EXPECT_EQ (peakAbs (std::vector<float> (after.left.end() - (long) c.rate, after.left.end())), 0.0f) << where;
    }
}

TEST (GustPool, StrikesAndRenderingDoNotAllocateOrLock)
{
    auto pool = preparedPool (96000.0, 5);
    std::vector<float> l (333), r (333);

    // The scope opens only after the pool and the buffers exist, because making them allocates and
    // would be counted.
    rt::ScopedAudioThread scope;
    for (int i = 0; i < 2000; ++i)
    {
        if (i % 100 == 0)
            pool->spawn ((float) (i % 7) / 6.0f);
        if (i % 50 == 0)
        {
            pool->setRate (0.12f + (float) (i % 3));
            pool->setPitch ((float) (i % 5) / 2.0f - 1.0f);
        }
        // Sources started directly come on top of the strikes, so the path that takes over a voice
        // is watched as well as the queue.
        if (i % 300 == 0)
            pool->startVoice (source (0.5f, true, 2));
        pool->render (l.data(), r.data(), 333, 0.8f);
    }
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}

// The same roll whatever the call length: near strikes (crackle, re-strikes) and far ones, the
// pool slowed, sped up and bent mid-roll and a full pool taking new sources, played in calls of
// one sample and of odd lengths, give the same samples and the same meter.
TEST (GustPool, AnyCallLengthPlaysTheSamplesOfOneSampleCalls)
{
    struct Event
    {
        double at;   // seconds
        std::function<void (GustPool&)> apply;
    };

    // The times must rise, because the player only moves forward through the list. They are in
    // seconds, so the same script serves all three rates.
    const std::vector<Event> script = {
        { 0.0, [] (GustPool& p) { p.spawn (0.0f); } },
        { 0.3, [] (GustPool& p) { p.spawn (0.05f); } },
        { 0.8, [] (GustPool& p) { p.spawn (0.5f); } },
        { 1.4, [] (GustPool& p) { p.setRate (0.45f); } },
        { 1.9, [] (GustPool& p) { p.setPitch (-0.7f); p.startVoice (source (0.2f, true, 3, 0.021f)); } },
        { 2.3, [] (GustPool& p) { p.setRate (1.7f); p.spawn (0.1f); } },
        { 2.9, [] (GustPool& p) { p.setRate (1.0f); p.setPitch (0.4f); p.spawn (0.0f); } },
        { 3.1, [] (GustPool& p) { p.spawn (0.9f); } },
    };

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto play = [&] (int callLength) {
            auto pool = preparedPool (rate, 2024);
            const auto total = (size_t) (4.0 * rate);
            Roll roll;
            roll.left.assign (total, 0.0f);
            roll.right.assign (total, 0.0f);

            size_t pos = 0, next = 0;
            while (pos < total)
            {
                // All events due by this sample are applied before any of it is rendered, so the
                // next event is always at least one sample ahead and the subtraction below cannot
                // wrap round.
                while (next < script.size() && (size_t) (script[next].at * rate) <= pos)
                    script[next++].apply (*pool);

                auto n = std::min ((size_t) callLength, total - pos);
                // A call is cut short so that an event lands on its exact sample for every call
                // length. The strike at 0.3 s is sample 14400 at 48000 Hz; calls of 128 reach
                // 14336, and the next one is only 64 long.
                if (next < script.size())
                    n = std::min (n, (size_t) (script[next].at * rate) - pos);

                pool->render (roll.left.data() + pos, roll.right.data() + pos, (int) n, 0.9f);
                roll.level.push_back (pool->thunderLevel);
                roll.smooth.push_back (pool->thunderSmooth);
                pos += n;
            }
            return roll;
        };

        const auto reference = play (1);
        // Two silent runs would also match each other, so the reference must first be shown to
        // sound.
        ASSERT_GT (peakAbs (reference.left), 0.05f) << rateName (rate);

        for (int callLength : { 7, 128, 333, 1024 })
        {
            const auto r = play (callLength);
            const auto where = rateName (rate) + " in calls of " + std::to_string (callLength);
            for (size_t i = 0; i < r.left.size(); ++i)
            {
                ASSERT_EQ (r.left[i], reference.left[i]) << where << " at " << i;
                ASSERT_EQ (r.right[i], reference.right[i]) << where << " at " << i;
            }
            // The number of meter readings depends on the call length, so the lists cannot be
            // compared entry by entry. The last reading is taken after the same final sample in
            // every run.
            EXPECT_EQ (r.level.back(), reference.level.back()) << where;
            EXPECT_EQ (r.smooth.back(), reference.smooth.back()) << where;
        }
    }
}

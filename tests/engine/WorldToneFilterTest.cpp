/*
 * Renders changes between worlds through a WorldToneFilter and measures the sound it adds: its
 * level over time, pitch and spectrum. A render calls prepare(), then setWorld(), then process()
 * block by block; process() adds onto the buffers, so starting from zeros leaves just the
 * transition. Grains, whistle and noise are told apart by switching parts off after setWorld() and
 * often by subtracting two renders, which depends on prepare() making the noise repeatable. Later
 * tests cover mono output, restarts, unusual rates and block sizes, and freedom from allocation
 * and locks.
 */
#include <gtest/gtest.h>

#include "engine/WorldToneFilter.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{
    // These values go to setWorld() as plain integers, so they have to agree with the numbering
    // the filter uses.
    enum World { meadow = 0, deep = 1, cave = 2, hearth = 3, ice = 4, radio = 5 };

    struct Take
    {
        std::vector<float> left, right;
        double idleAt = -1.0;     // seconds after the change at which the filter went idle
        double rate = 0.0;
    };

    using Tweak = std::function<void (WorldToneFilter&)>;

    // Renders a world change over silence, block by block as the output stage would.
    Take renderChange (double rate, int block, int from, int to, double seconds, bool stereo = true,
                       const Tweak& afterChange = {})
    {
        WorldToneFilter filter;
        filter.prepare (rate);
        filter.setWorld (from, to);
        // The tweak has to follow setWorld(), which scatters the grains and sets up the whistle
        // for the new world; applied earlier, its changes would be overwritten.
        if (afterChange)
            afterChange (filter);

        Take take;
        take.rate = rate;
        const auto total = (size_t) (seconds * rate);
        take.left.assign (total, 0.0f);
        take.right.assign (total, 0.0f);

        for (size_t pos = 0; pos < total; pos += (size_t) block)
        {
            // The last block is shortened to what is left, so the render never writes past the
            // end: with 100 samples remaining, a block of 441 becomes 100.
            const int n = (int) std::min ((size_t) block, total - pos);
            filter.process (take.left.data() + pos, stereo ? take.right.data() + pos : nullptr, n);
            // The filter is asked after each block, so the recorded time can be up to one block
            // late. It stays at -1 if the filter is still running when the render ends.
            if (take.idleAt < 0.0 && ! filter.isRunning())
                take.idleAt = (double) (pos + (size_t) n) / rate;
        }

        // Copying the single channel keeps both sides filled, so a caller can read either one
        // after a mono render.
        if (! stereo)
            take.right = take.left;
        return take;
    }

    std::vector<float> difference (const std::vector<float>& a, const std::vector<float>& b)
    {
        // Both inputs must have the same length, since b is read at every index of a. Callers get
        // this by rendering both with the same rate and duration.
        std::vector<float> d (a.size());
        for (size_t i = 0; i < a.size(); ++i)
            d[i] = a[i] - b[i];
        return d;
    }

    std::vector<float> slice (const std::vector<float>& x, double fromSeconds, double toSeconds, double rate)
    {
        // Both ends are clamped to the buffer, so a window reaching past the end comes back
        // shorter, or empty, instead of reading outside it.
        const auto from = std::min (x.size(), (size_t) (fromSeconds * rate));
        const auto to = std::min (x.size(), (size_t) (toSeconds * rate));
        return { x.begin() + (long) from, x.begin() + (long) to };
    }

    // Clearing the flags silences the grains and leaves the rest of the transition as setWorld()
    // prepared it, so a full render minus this one contains just the grains.
    const Tweak noGrains = [] (WorldToneFilter& f) {
        for (auto& g : f.grains)
            g.active = false;
    };

    const Tweak noWhistle = [] (WorldToneFilter& f) { f.sweepLevel = 0.0f; };

    // What remains is the swept noise band and, on the way into hearth, the crackle of the embers,
    // which these switches do not touch.
    const Tweak noiseOnly = [] (WorldToneFilter& f) {
        noGrains (f);
        noWhistle (f);
    };

    struct RateBlock
    {
        double rate;
        int block;
    };

    // The blocks are deliberately uneven in duration: 441 samples at 44100 Hz are exactly 10 ms,
    // 37 at 48000 Hz under 1 ms, and 1000 at 96000 Hz just over 10 ms.
    const RateBlock ratesAndBlocks[] = { { 44100.0, 441 }, { 48000.0, 37 }, { 96000.0, 1000 } };

    std::string rateName (double rate) { return std::to_string ((int) rate) + "Hz"; }

    // Where the ear puts a band of white noise through a band-pass (resonance 1.4) at centreHz:
    // the yardstick for the transition's swept band.
    double bandPassCentroid (double centreHz, double rate)
    {
        juce::dsp::StateVariableTPTFilter<float> band;
        band.prepare ({ rate, 512, 1 });
        band.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
        band.setResonance (1.4f);
        band.setCutoffFrequency ((float) centreHz);

        // The fixed seed makes the yardstick repeatable. It is measured with the same centroid
        // over the same range, 40 Hz to 0.45 of the rate, as the transitions it is compared with,
        // so any skew of the method affects both alike.
        juce::Random noise (77);
        std::vector<float> x ((size_t) (2.0 * rate));
        for (auto& s : x)
            s = band.processSample (0, noise.nextFloat() * 2.0f - 1.0f);
        return logCentroidHz (spectrum (x, 0, x.size(), rate, 12), 40.0, 0.45 * rate);
    }
}

//==================================================================================================
// An idle filter is transparent, before any change and after a change has run out.

TEST (WorldToneFilter, IdleFilterLeavesTheOutputUntouched)
{
    for (const auto& rb : ratesAndBlocks)
    {
        WorldToneFilter filter;
        filter.prepare (rb.rate);

        std::vector<float> left (4096), right (4096);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = std::sin (0.01f * (float) i);
            right[i] = std::cos (0.013f * (float) i);
        }
        const auto originalLeft = left, originalRight = right;

        filter.process (left.data(), right.data(), (int) left.size());
        EXPECT_EQ (left, originalLeft) << rateName (rb.rate);
        EXPECT_EQ (right, originalRight) << rateName (rb.rate);

        // Run a whole change to its end, then the filter must be transparent again.
        filter.setWorld (meadow, cave);
        // The buffer serves as both sides and is not cleared between calls, because just the
        // running state matters here. The guard ends the loop if the filter never goes idle; this
        // change lasts 3.5 s, which is about 4541 blocks even at 48000 Hz with 37 samples.
        std::vector<float> scratch ((size_t) rb.block);
        for (int guard = 0; filter.isRunning() && guard < 100000; ++guard)
            filter.process (scratch.data(), scratch.data(), rb.block);
        ASSERT_FALSE (filter.isRunning());

        filter.process (left.data(), right.data(), (int) left.size());
        // The second call passes no right channel, so the mono path has to be transparent as well.
        filter.process (left.data(), nullptr, (int) left.size());
        EXPECT_EQ (left, originalLeft) << rateName (rb.rate);
        EXPECT_EQ (right, originalRight) << rateName (rb.rate);
    }
}

TEST (WorldToneFilter, TransitionAddsOntoTheSignalAlreadyThere)
{
    const double rate = 48000.0;
    WorldToneFilter a, b;
    a.prepare (rate);
    b.prepare (rate);
    a.setWorld (meadow, deep);
    b.setWorld (meadow, deep);

    std::vector<float> music (24000), silenceL (24000, 0.0f), silenceR (24000, 0.0f);
    for (size_t i = 0; i < music.size(); ++i)
        music[i] = 0.3f * std::sin (0.05f * (float) i);
    auto mixedL = music, mixedR = music;

    a.process (mixedL.data(), mixedR.data(), (int) music.size());
    b.process (silenceL.data(), silenceR.data(), (int) music.size());

    for (size_t i = 0; i < music.size(); ++i)
    {
        // Adding to music rounds differently from adding to zero, so the two sums are compared
        // with a small tolerance and not bit for bit.
        ASSERT_NEAR (mixedL[i], music[i] + silenceL[i], 1.0e-6f) << i;
        ASSERT_NEAR (mixedR[i], music[i] + silenceR[i], 1.0e-6f) << i;
    }
}

//==================================================================================================
// Each change of world has its own transition, with its own length and tail.

namespace
{
    struct ChangeCase
    {
        const char* name;
        int from, to;
        WorldToneFilter::Mode mode;
        int grains;            // bubbles, drips or tinkles the change scatters
        double attackEnds;     // the noise band is at full swing by then (s)
        double soundEnds;      // everything but a whistle has died away by then (s)
        double idleAfter;      // the filter goes idle this long after the change (s)
        double whistleHz;      // the pitch a whistle rests at, 0 when there is none
    };

    // soundEnds: the noise envelope's end, or the last possible grain start plus the longest
    // grain's ring-out to 1e-4 (0.07 s * ln 1e4 = 0.645 s).
    const ChangeCase changeCases[] = {
        { "MeadowToDeep", meadow, deep, WorldToneFilter::EnterDeep, 26, 0.04, 0.9 + 0.645, 3.0, 0.0 },
        { "DeepToCave", deep, cave, WorldToneFilter::LeaveDeep, 9, 2.5, 2.5 + 0.645, 4.75, 0.0 },
        { "DeepToMeadow", deep, meadow, WorldToneFilter::LeaveDeep, 9, 2.5, 2.5 + 0.645, 4.75, 0.0 },
        { "MeadowToCave", meadow, cave, WorldToneFilter::Cave, 6, 0.15, 1.4 + 0.645, 3.5, 0.0 },
        { "CaveToMeadow", cave, meadow, WorldToneFilter::Meadow, 0, 2.5, 2.65, 4.75, 0.0 },
        { "MeadowToHearth", meadow, hearth, WorldToneFilter::Hearth, 0, 0.27, 1.25, 3.5, 0.0 },
        { "HearthToIce", hearth, ice, WorldToneFilter::Ice, 10, 0.04, 1.4 + 0.645, 5.2, 600.0 },
        { "IceToRadio", ice, radio, WorldToneFilter::Radio, 0, 0.01, 0.6, 3.5, 700.0 },
    };

    class WorldChange : public ::testing::TestWithParam<std::tuple<ChangeCase, RateBlock>> {};
}

TEST_P (WorldChange, SoundsThenFallsSilentThenGoesIdleOnTime)
{
    const auto [c, rb] = GetParam();
    // The extra half second keeps the latest accepted idle time inside the render; for the longest
    // change that is 5.2 * 1.01 s plus one block, about 5.26 s.
    const auto take = renderChange (rb.rate, rb.block, c.from, c.to, c.idleAfter + 0.5);

    {
        // A second filter is inspected right after setWorld(), before any process() call, because
        // renderChange() does not hand out its own filter and grains may have ended by the time it
        // returns.
        WorldToneFilter probe;
        probe.prepare (rb.rate);
        probe.setWorld (c.from, c.to);
        // Leaving deep takes precedence over the destination: deep to cave is expected as
        // LeaveDeep, while meadow to cave is Cave.
        EXPECT_EQ (probe.mode, c.mode);
        int grains = 0;
        for (const auto& g : probe.grains)
            grains += g.active ? 1 : 0;
        EXPECT_EQ (grains, c.grains);
    }

    ASSERT_TRUE (allFinite (take.left) && allFinite (take.right));

    // It is heard at once and clearly, and the ear hears nothing loud.
    EXPECT_GT (rmsBetween (take.left, 0.0, c.attackEnds + 0.3, rb.rate), 0.003);
    EXPECT_LT (peakAbs (take.left), 1.0f);
    EXPECT_LT (peakAbs (take.right), 1.0f);

    // After its sound has died away only a whistle may go on, a quiet one.
    const double tailFrom = c.soundEnds + 0.02, tailTo = c.idleAfter - 0.05;
    // The margins keep the window clear of the last sound and of the idle moment; for MeadowToDeep
    // it runs from 1.565 s to 2.95 s. Without a whistle the tail must be exactly zero, not merely
    // quiet.
    const auto tail = slice (take.left, tailFrom, tailTo, rb.rate);
    if (c.whistleHz > 0.0)
    {
        EXPECT_GT (peakAbs (tail), 0.0f);
        EXPECT_LT (peakAbs (tail), 0.03f);
        EXPECT_NEAR (zeroCrossingHz (tail, 0, tail.size(), rb.rate) / c.whistleHz, 1.0, 0.03);
    }
    else
    {
        EXPECT_EQ (peakAbs (tail), 0.0f);
    }

    // Idle m + 1.6 s after the change, give or take one block and the clock's float rounding.
    EXPECT_GT (take.idleAt, c.idleAfter * 0.99) << "went idle too early";
    // For a 3.0 s change with blocks of 441 at 44100 Hz, the two limits accept 2.97 s to 3.04 s.
    EXPECT_LT (take.idleAt, c.idleAfter * 1.01 + rb.block / rb.rate) << "went idle too late";
}

INSTANTIATE_TEST_SUITE_P (Changes, WorldChange,
                          ::testing::Combine (::testing::ValuesIn (changeCases), ::testing::ValuesIn (ratesAndBlocks)),
                          [] (const auto& info) {
                              // GoogleTest allows just letters, digits and underscores in these
                              // names and needs them unique, hence the rate without a decimal
                              // point and the block size at the end, as in
                              // MeadowToDeep_44100Hz_441.
                              return std::string (std::get<0> (info.param).name) + "_"
                                     + rateName (std::get<1> (info.param).rate) + "_"
                                     + std::to_string (std::get<1> (info.param).block);
                          });

TEST (WorldToneFilter, EnvelopeRisesOrStrikesAsTheWorldAsks)
{
    const double rate = 48000.0;

    // Into CAVE: an attack of 0.15 s, then a squared fall to silence at 1.4 s.
    const auto drips = renderChange (rate, 512, meadow, cave, 2.0, true, noiseOnly);
    // At 0.2 s the fall has 1.2 / 1.25 = 0.96 of its time left, squared 0.92; at 1.25 s it has
    // 0.12 left, squared 0.014. The factor of 5 checked below therefore leaves a wide margin for
    // the randomness of the noise.
    const double caveEarly = rmsBetween (drips.left, 0.1, 0.3, rate);
    const double caveLate = rmsBetween (drips.left, 1.15, 1.35, rate);
    EXPECT_GT (caveEarly, 5.0 * caveLate);

    // Back to MEADOW: a slow swell up to 2.5 s, then a fall within 0.15 s.
    const auto back = renderChange (rate, 512, cave, meadow, 3.2, true, noiseOnly);
    const double swellEarly = rmsBetween (back.left, 0.8, 1.0, rate);
    const double swellTop = rmsBetween (back.left, 2.3, 2.5, rate);
    const double afterFall = rmsBetween (back.left, 2.7, 3.2, rate);
    EXPECT_GT (swellTop, 1.5 * swellEarly);
    EXPECT_EQ (afterFall, 0.0);

    // Into HEARTH: the noise band waits 0.15 s; before that only the embers crackle.
    const auto embers = renderChange (rate, 512, meadow, hearth, 1.0, true, noiseOnly);
    // The slice stops 5 ms before the noise band enters, so that the band cannot blur the spectrum
    // of the crackle.
    const auto crackle = slice (embers.left, 0.0, 0.145, rate);
    const auto crackleSpectrum = spectrum (crackle, 0, crackle.size(), rate, 10);
    EXPECT_GT (bandShare (crackleSpectrum, 2000.0, 5000.0), 0.6);
}

TEST (WorldToneFilter, SweptNoiseBandMovesAsTheWorldAsks)
{
    struct SweepCase
    {
        int from, to;
        double delay, length, fromHz, toHz;
    };

    const SweepCase cases[] = {
        { meadow, deep, 0.0, 1.1, 3200.0, 180.0 },
        { deep, meadow, 0.0, 2.5, 180.0, 3200.0 },
        { meadow, cave, 0.0, 1.4, 1500.0, 250.0 },
        { cave, meadow, 0.0, 1.4, 250.0, 1500.0 },
        { meadow, hearth, 0.15, 1.1, 200.0, 1200.0 },
        { meadow, ice, 0.0, 0.8, 300.0, 3000.0 },
        { meadow, radio, 0.0, 0.6, 4000.0, 800.0 },
    };

    for (const auto& rb : ratesAndBlocks)
    {
        for (const auto& c : cases)
        {
            const auto take = renderChange (rb.rate, rb.block, c.from, c.to, c.delay + c.length + 0.1, true, noiseOnly);

            // Measures the band at fraction u of its sweep, in a window of at most 0.1 s so that
            // the centre moves little within it. For hearth, u = 0.2 is 0.15 + 0.22 = 0.37 s, by
            // which time the early crackle is over.
            auto centreAt = [&] (double u) {
                const double t = c.delay + u * c.length;
                const double half = std::min (0.05, 0.1 * c.length);
                const auto from = (size_t) ((t - half) * rb.rate), to = (size_t) ((t + half) * rb.rate);
                return logCentroidHz (spectrum (take.left, from, to, rb.rate, 12), 40.0, 0.45 * rb.rate);
            };

            const double early = centreAt (0.2), late = centreAt (0.8);
            // The sweep is even in octaves, not in Hz. From 3200 to 180 Hz, a fifth of the way is
            // 3200 * (180 / 3200)^0.2, about 1800 Hz, and four fifths is about 320 Hz.
            const double expectedEarly = bandPassCentroid (c.fromHz * std::pow (c.toHz / c.fromHz, 0.2), rb.rate);
            const double expectedLate = bandPassCentroid (c.fromHz * std::pow (c.toHz / c.fromHz, 0.8), rb.rate);
            const std::string where = rateName (rb.rate) + " " + std::to_string (c.from) + "->" + std::to_string (c.to);

            // The band sounds like noise through a band-pass at the sweep's centre (within a third
            // of an octave), and moves the right way.
            EXPECT_NEAR (std::log2 (early / expectedEarly), 0.0, 0.33) << where << " early " << early;
            EXPECT_NEAR (std::log2 (late / expectedLate), 0.0, 0.33) << where << " late " << late;
            // The product is positive only when both logarithms have the same sign, so this one
            // check serves rising and falling sweeps: for 3200 to 180 Hz both are negative.
            EXPECT_GT (std::log2 (late / early) * std::log2 (c.toHz / c.fromHz), 0.0) << where;
        }
    }
}

//==================================================================================================
// Grains, whistle, crackle.

TEST (WorldToneFilter, GrainsRingInTheirWorldsRegisterAndTime)
{
    struct GrainCase
    {
        const char* name;
        int from, to;
        double loHz, hiHz;       // where the grains' pitches lie, chirp included
        double within;           // by then they have all started and rung out (s)
        double earlyShareMin, earlyShareMax;   // share of their energy in the first second
    };

    const GrainCase cases[] = {
        { "bubbles into DEEP", meadow, deep, 280.0, 2200.0 * 1.42, 0.9 + 0.65, 0.9, 1.0 },
        { "bubbles out of DEEP", deep, meadow, 280.0, 2200.0 * 1.42, 2.5 + 0.65, 0.0, 0.75 },
        { "drips in CAVE", meadow, cave, 900.0, 2500.0 * 1.08, 1.4 + 0.65, 0.0, 1.0 },
        { "tinkles in ICE", meadow, ice, 2000.0, 5000.0, 1.4 + 0.65, 0.0, 1.0 },
    };

    for (const auto& rb : ratesAndBlocks)
    {
        for (const auto& c : cases)
        {
            const double seconds = c.within + 0.3;
            const auto full = renderChange (rb.rate, rb.block, c.from, c.to, seconds);
            const auto without = renderChange (rb.rate, rb.block, c.from, c.to, seconds, true, noGrains);
            // The subtraction isolates the grains because both renders start from a freshly
            // prepared filter and so contain the same noise and whistle.
            const auto grainsL = difference (full.left, without.left);
            const auto grainsR = difference (full.right, without.right);
            const std::string where = std::string (c.name) + " " + rateName (rb.rate);

            const auto s = spectrum (grainsL, 0, grainsL.size(), rb.rate, 12);
            EXPECT_GT (totalPower (s), 0.0) << where;
            // The margins allow for the spread that a short, decaying tone has around its pitch.
            // For the bubbles the accepted band is 224 Hz to about 3905 Hz.
            EXPECT_GT (bandShare (s, c.loHz * 0.8, c.hiHz * 1.25), 0.9) << where;

            const double all = rmsBetween (grainsL, 0.0, seconds, rb.rate);
            // The level of the first second is rescaled to the length of the whole render, so that
            // the squared ratio below is a share of energy. Into DEEP the render lasts 1.85 s, and
            // the first second must hold at least 90 percent; out of DEEP the bubbles are spread
            // over 2.5 s, so at most 75 percent.
            const double early = rmsBetween (grainsL, 0.0, 1.0, rb.rate) * std::sqrt (1.0 / seconds);
            const double earlyShare = (early * early) / (all * all);
            EXPECT_GE (earlyShare, c.earlyShareMin) << where;
            EXPECT_LE (earlyShare, c.earlyShareMax) << where;
            EXPECT_LT (rmsBetween (grainsL, c.within, seconds, rb.rate), 1.0e-6) << where;

            // Panned: the two sides are not the same signal.
            EXPECT_NE (grainsL, grainsR) << where;
        }
    }

    // Worlds without grains: nothing changes when they are switched off.
    for (int to : { hearth, radio })
    {
        const auto full = renderChange (48000.0, 256, meadow, to, 2.0);
        const auto without = renderChange (48000.0, 256, meadow, to, 2.0, true, noGrains);
        EXPECT_EQ (full.left, without.left);
    }
}

TEST (WorldToneFilter, WhistleFallsToItsRestingPitchAndFades)
{
    struct WhistleCase
    {
        int to;
        double startHz, endHz, glide, fade;
    };

    const WhistleCase cases[] = { { ice, 4000.0, 600.0, 0.15, 1.2 }, { radio, 3000.0, 700.0, 0.08, 0.5 } };

    for (const auto& rb : ratesAndBlocks)
    {
        for (const auto& c : cases)
        {
            const auto full = renderChange (rb.rate, rb.block, meadow, c.to, 2.0);
            const auto without = renderChange (rb.rate, rb.block, meadow, c.to, 2.0, true, noWhistle);
            const auto whistle = difference (full.left, without.left);
            const std::string where = std::to_string (c.to) + " " + rateName (rb.rate);

            // Counting zero crossings gives the mean pitch over a window, so the expected pitch is
            // averaged over the same window at 100 midpoints. The pitch falls exponentially from
            // startHz to endHz: for ice it is 600 + 3400 * exp(-0.1 / 0.15), about 2346 Hz, at 0.1
            // s, and about 604 Hz at 1 s.
            auto expectedHz = [&] (double from, double to) {
                double sum = 0.0;
                const int steps = 100;
                for (int i = 0; i < steps; ++i)
                {
                    const double t = from + (to - from) * (i + 0.5) / steps;
                    sum += c.endHz * (1.0 + (c.startHz / c.endHz - 1.0) * std::exp (-t / c.glide));
                }
                return sum / steps;
            };

            for (auto [from, to] : { std::pair { 0.006, 0.016 }, std::pair { 0.1, 0.12 }, std::pair { 1.0, 1.2 } })
            {
                const double heard = zeroCrossingHz (whistle, (size_t) (from * rb.rate), (size_t) (to * rb.rate), rb.rate);
                EXPECT_NEAR (heard / expectedHz (from, to), 1.0, 0.04) << where << " at " << from << " s";
            }

            const double level1 = rmsBetween (whistle, 0.6, 0.7, rb.rate);
            const double level2 = rmsBetween (whistle, 1.2, 1.3, rb.rate);
            // The two windows lie 0.6 s apart, so their ratio depends on the fade alone and not on
            // the starting level: exp(-0.5) = 0.61 for ice and exp(-1.2) = 0.30 for radio, each
            // within 10 percent.
            EXPECT_NEAR (level2 / level1, std::exp (-0.6 / c.fade), 0.1 * std::exp (-0.6 / c.fade)) << where;
        }
    }

    // No whistle when the world changes anywhere else.
    for (int to : { deep, cave, hearth, meadow })
    {
        // Going to meadow needs another starting point, since meadow to meadow would be no change
        // of world.
        const int from = to == meadow ? cave : meadow;
        const auto full = renderChange (48000.0, 256, from, to, 1.0);
        const auto without = renderChange (48000.0, 256, from, to, 1.0, true, noWhistle);
        EXPECT_EQ (full.left, without.left) << to;
    }
}

TEST (WorldToneFilter, HearthEmbersCrackleOnlyAtFirst)
{
    for (const auto& rb : ratesAndBlocks)
    {
        const auto take = renderChange (rb.rate, rb.block, meadow, hearth, 0.6, true, noiseOnly);
        const std::string where = rateName (rb.rate);

        // Bright crackle in the first 0.2 s, fading towards its end; then only the low band.
        const double near = rmsBetween (take.left, 0.02, 0.06, rb.rate);
        // This window ends before 0.15 s, when the low noise band enters; a later one would
        // measure the band and hide the fading of the crackle.
        const double fading = rmsBetween (take.left, 0.12, 0.145, rb.rate);
        EXPECT_GT (near, 0.005) << where;
        EXPECT_LT (fading, near) << where;

        const auto bright = spectrum (take.left, (size_t) (0.01 * rb.rate), (size_t) (0.14 * rb.rate), rb.rate, 10);
        const auto later = spectrum (take.left, (size_t) (0.3 * rb.rate), (size_t) (0.55 * rb.rate), rb.rate, 10);
        EXPECT_NEAR (centroidHz (bright, 1000.0, 8000.0) / 3200.0, 1.0, 0.25) << where;
        // At 0.55 s the low band has climbed only to about 200 * 6^0.36 = 384 Hz, so power around
        // 3200 Hz in the later window would mean that the crackle was still going.
        EXPECT_LT (totalPower (later, 2500.0, 4500.0), 0.02 * totalPower (bright, 2500.0, 4500.0)) << where;

    }
}

//==================================================================================================

TEST (WorldToneFilter, MonoOutputAveragesTheTwoSides)
{
    for (const auto& rb : ratesAndBlocks)
    {
        const auto stereo = renderChange (rb.rate, rb.block, meadow, deep, 2.0, true);
        const auto mono = renderChange (rb.rate, rb.block, meadow, deep, 2.0, false);
        // Both renders draw the same noise and grains, so the mono signal can be compared with the
        // stereo average sample by sample.
        for (size_t i = 0; i < mono.left.size(); ++i)
            ASSERT_NEAR (mono.left[i], 0.5f * (stereo.left[i] + stereo.right[i]), 1.0e-6f) << i;
        EXPECT_GT (rmsBetween (mono.left, 0.0, 1.0, rb.rate), 0.003);
    }
}

TEST (WorldToneFilter, SameChangeAfterPrepareSoundsTheSame)
{
    for (const auto& rb : ratesAndBlocks)
    {
        const auto first = renderChange (rb.rate, rb.block, meadow, ice, 2.0);
        const auto second = renderChange (rb.rate, rb.block, meadow, ice, 2.0);
        EXPECT_EQ (first.left, second.left);
        EXPECT_EQ (first.right, second.right);

        // Prepare reseeds: a filter that has already played a change starts over.
        WorldToneFilter reused;
        reused.prepare (rb.rate);
        reused.setWorld (meadow, cave);
        std::vector<float> junk (30000);
        // This plays less than 0.7 s of a 3.5 s change at each of the rates, so the second
        // prepare() comes in the middle of a transition and has to discard it completely.
        reused.process (junk.data(), junk.data(), (int) junk.size());
        reused.prepare (rb.rate);
        reused.setWorld (meadow, ice);
        std::vector<float> l (first.left.size()), r (first.left.size());
        for (size_t pos = 0; pos < l.size(); pos += (size_t) rb.block)
        {
            const int n = (int) std::min ((size_t) rb.block, l.size() - pos);
            reused.process (l.data() + pos, r.data() + pos, n);
        }
        EXPECT_EQ (l, first.left);
    }
}

TEST (WorldToneFilter, NewChangeDuringATransitionRestartsIt)
{
    const double rate = 48000.0;
    WorldToneFilter filter;
    filter.prepare (rate);
    filter.setWorld (meadow, deep);

    std::vector<float> l (512), r (512);
    for (int i = 0; i < 188; ++i)   // about two seconds
        filter.process (l.data(), r.data(), 512);
    // 188 blocks of 512 samples are 2.005 s, and this change runs for 3 s, so the next setWorld()
    // really does interrupt it.
    ASSERT_TRUE (filter.isRunning());

    filter.setWorld (deep, cave);
    EXPECT_EQ (filter.mode, WorldToneFilter::LeaveDeep);
    EXPECT_EQ (filter.clock, 0.0f);

    int blocks = 0;
    while (filter.isRunning() && blocks < 10000)
    {
        filter.process (l.data(), r.data(), 512);
        ++blocks;
    }
    // The full 4.75 s count from the second change, with nothing taken off for the time already
    // played. The tolerance covers 1 percent for the clock, 0.048 s, plus one block of 0.011 s.
    EXPECT_NEAR (blocks * 512 / rate, 4.75, 0.06);
}

TEST (WorldToneFilter, AnyChangeAtAnyRateStaysFiniteAndBounded)
{
    // At 8000 Hz nothing above 4000 Hz can be represented, yet the ice whistle starts right there
    // and tinkles reach up to 5000 Hz, so this rate tests pitches at and beyond the limit.
    const double rates[] = { 44100.0, 48000.0, 96000.0, 8000.0, 192000.0 };
    const int blocks[] = { 1, 17, 333, 4096 };
    // One generator serves all combinations, so adding or reordering a rate or block size changes
    // the random changes of world in the combinations after it.
    juce::Random random (1234);

    for (double rate : rates)
    {
        for (int block : blocks)
        {
            WorldToneFilter filter;
            filter.prepare (rate);
            std::vector<float> l ((size_t) block), r ((size_t) block);
            float worst = 0.0f;
            bool finite = true;

            // Changes between every pair of worlds, some cut short, a few of them nonsense.
            const auto total = (long) (rate * 30.0);
            long done = 0, nextChange = 0;
            while (done < total)
            {
                if (done >= nextChange)
                {
                    // The range excludes its upper end, giving -1 to 7, while the worlds are 0 to
                    // 5. The same world can also come up on both sides.
                    filter.setWorld (random.nextInt ({ -1, 8 }), random.nextInt ({ -1, 8 }));
                    // The next change follows after 0.02 to 4.02 s, so some transitions are
                    // interrupted almost at once while shorter ones can run out.
                    nextChange = done + (long) (rate * (0.02 + 4.0 * random.nextFloat()));
                }
                std::fill (l.begin(), l.end(), 0.0f);
                std::fill (r.begin(), r.end(), 0.0f);
                filter.process (l.data(), r.data(), block);
                for (int i = 0; i < block; ++i)
                {
                    // Finiteness needs its own flag, because std::max compares with less-than and
                    // would pass over a NaN without raising worst.
                    finite = finite && std::isfinite (l[(size_t) i]) && std::isfinite (r[(size_t) i]);
                    worst = std::max ({ worst, std::abs (l[(size_t) i]), std::abs (r[(size_t) i]) });
                }
                done += block;
            }

            EXPECT_TRUE (finite) << rate << " " << block;
            EXPECT_LT (worst, 1.5f) << rate << " " << block;
        }
    }
}

TEST (WorldToneFilter, ChangesAndTransitionsDoNotAllocateOrLock)
{
    WorldToneFilter filter;
    filter.prepare (96000.0);
    std::vector<float> l (441), r (441);
    const int worlds[] = { deep, cave, meadow, hearth, ice, radio, deep, meadow };

    // The scope opens after prepare() and after the buffers are created, since those may allocate;
    // from here on, setWorld() and process() are what is measured.
    rt::ScopedAudioThread scope;
    int previous = meadow;
    for (int w : worlds)
    {
        filter.setWorld (previous, w);
        previous = w;
        // 400 rounds of two 441-sample calls are 3.675 s at 96000 Hz. That is enough for the 3 s
        // change into deep to go idle, while the 4.75 s change out of it is cut off by the next
        // one, so both situations are covered.
        for (int i = 0; i < 400; ++i)
        {
            filter.process (l.data(), r.data(), 441);
            filter.process (l.data(), nullptr, 441);
        }
    }
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}

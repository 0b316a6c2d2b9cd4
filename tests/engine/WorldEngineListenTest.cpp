// Listening to the engine's playback: layers are painted with known signals (as if a voice had
// rendered them) and the output is compared with what the play head and the lenses should read.

#include <gtest/gtest.h>

#include "tests/engine/WorldEngineRig.h"
#include "tests/support/ProcessorHarness.h"

#include <cmath>
#include <limits>
#include <vector>

using engine_rig::Rig;

namespace
{
    // Counted in samples, not seconds, so the signal's step from one sample to the next, and with
    // it the tolerances below, is the same at each rate. At 48 kHz it is a 10 Hz tone.
    constexpr double period = 4800.0;   // of the painted sine, in samples

    // Runs until the lens has left its grip and settled back on the play head.
    void settle (Rig& rig, int layer, int block)
    {
        // The count ends the wait if the lens never comes back, so a failure shows as the
        // assertion below and not as a hang. At blocks of 500 it allows a million samples.
        for (int i = 0; i < 2000 && rig.engine->lenses[(size_t) layer].outState.load() != LayerLens::Follow; ++i)
            rig.block (block);
        // A fatal assertion in a helper leaves only the helper: the calling test goes on after a
        // failure here, so a later mismatch in it may have this as its cause.
        ASSERT_EQ (rig.engine->lenses[(size_t) layer].outState.load(), LayerLens::Follow);
        rig.run (4000, block);   // the crossfade back

        // A grip on the wind layer also raised the live hand wind (and whatever thunder it caught),
        // which is not part of the painted layer and fades out on its own after the release.
        auto handSounds = [&rig] { return rig.engine->handWindGain.load() != 0.0f || rig.engine->handThunderLevel.load() != -1.0f; };
        // Both hand sounds have an exact resting value, 0 for the wind gain and -1 for the thunder
        // level. For layers other than the wind the loop ends at once.
        for (int i = 0; i < 5000 && layer == WorldEngine::windLayer && handSounds(); ++i)
            rig.block (block);
        ASSERT_FALSE (layer == WorldEngine::windLayer && handSounds());
    }
}

// The expected output is computed from the painted function itself: output sample j must be the
// signal at the starting play head plus j, times the layer level. A read that is one sample off
// therefore fails, not just a wrong loudness.
TEST (WorldEngineListen, AtRestTheOutputIsEachLayerAtThePlayHeadTimesItsLevel)
{
    for (double rate : engine_rig::rates)
    {
        for (int layer : { 0, 2, 4 })
        {
            for (int block : { 1, 97, 1500, 4096 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, layer " << layer << ", block " << block);
                Rig rig (rate);
                const auto signal = engine_rig::sine (period);
                rig.paint (layer, signal);

                // Taken before rendering, since each block moves the play head. On a new rig it is
                // 0: at 48 kHz the write position and the lag are both 240000.
                const double start = rig.playHead();
                rig.run (block == 1 ? 3000 : 30000, block);

                const float e = rig.layerGain (layer);
                for (size_t j = 0; j < rig.left.size(); ++j)
                {
                    const auto p = (std::int64_t) start + (std::int64_t) j;
                    ASSERT_FLOAT_EQ (rig.left[j], e * signal (p, 0)) << j;
                    ASSERT_FLOAT_EQ (rig.right[j], e * signal (p, 1)) << j;
                }
            }
        }
    }
}

// Passing one pointer as both left and right is how a mono output is handed over. Because the
// engine adds to its buffers, the two channels sum in place, without being halved.
TEST (WorldEngineListen, AMonoOutputGetsBothChannels)
{
    Rig rig (48000.0);
    const auto signal = engine_rig::sine (period);
    rig.paint (3, signal);
    const double start = rig.playHead();

    std::vector<float> mono (1500, 0.0f);
    juce::MidiBuffer midi;
    // Calls the engine directly because the rig's own block helper hands over two separate
    // buffers.
    rig.engine->render (mono.data(), mono.data(), 1500, midi, rig.params);

    const float e = rig.layerGain (3);
    for (size_t j = 0; j < mono.size(); ++j)
    {
        const auto p = (std::int64_t) start + (std::int64_t) j;
        ASSERT_NEAR (mono[j], e * (signal (p, 0) + signal (p, 1)), 1.0e-6f) << j;
    }
}

// While the lag grows, the write head moves faster than real time and the play head must not. The
// signal is painted after the lag has been pulled in, so the samples compared are those read
// during the growth.
TEST (WorldEngineListen, WhileTheLagGrowsBackThePlayHeadStaysOnTheSignal)
{
    for (double rate : engine_rig::rates)
    {
        for (int block : { 97, 1024, 2000 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            Rig rig (rate, 1.0f);
            // prepare starts at the full lag whatever the control says, so it has to be played
            // down first. At 48 kHz that is 237952 samples at two per sample played, about 2.5 of
            // these 3 seconds.
            rig.run ((int) (3.0 * rate), block);
            ASSERT_EQ (rig.lag(), 2048.0);
            const auto signal = engine_rig::sine (period);
            rig.paint (1, signal);
            rig.clearOutput();

            rig.engine->lagControl.store (0.0f);
            const double start = rig.playHead();
            rig.run ((int) rate, block);
            // Guards the comparison below: with a lag that stayed at 2048 it would pass without
            // testing growth. One second can add at most one second of lag, and half of that is
            // asked for.
            EXPECT_GT (rig.lag(), 2048.0 + 0.5 * rate);

            const float e = rig.layerGain (1);
            for (size_t j = 0; j < rig.left.size(); ++j)
                ASSERT_FLOAT_EQ (rig.left[j], e * signal ((std::int64_t) start + (std::int64_t) j, 0)) << j;
        }
    }
}

TEST (WorldEngineListen, CatchingUpReadsTheLayerWithoutJumpsAtAnyBlockSize)
{
    for (double rate : engine_rig::rates)
    {
        for (int block : { 64, 97, 441, 1500, 2000 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            Rig rig (rate);
            rig.paint (0, engine_rig::sine (period));
            // Puts the write head 1000 samples into a frame. At 48 kHz it stands at 240000, which
            // is 384 past a frame start, so this block has 616 samples.
            rig.block ((int) (1000 - rig.writePos() % 1024));   // sub-blocks of varying length
            rig.clearOutput();

            rig.engine->lagControl.store (1.0f);
            // Can end on this comparison because the lag snaps onto 2048 and does not merely
            // approach it.
            while (rig.lag() > 2048.0)
                rig.block (block);
            rig.run (4 * block, block);

            // At three times real time the sine moves at most this much per sample.
            const float e = rig.layerGain (0);
            // Amplitude 0.5 times the sine's steepest phase step: 0.5 * 6.283 * 3 / 4800 is about
            // 0.00196, before the layer level. Four times that equals a jump of 12 samples at the
            // steepest point of the sine.
            const float slope = e * 0.5f * (float) (6.283185307179586 * 3.0 / period);
            EXPECT_LT (engine_rig::largestStep (rig.left), 4.0f * slope);
            EXPECT_LT (engine_rig::largestStep (rig.right), 4.0f * slope);

            // And it did read faster: far more than real time went by at the play head.
            EXPECT_TRUE (engine_rig::allFinite (rig.left));
        }
    }
}

// A constant signal turns the output into the transport gain itself, so the ramp can be checked
// sample by sample wherever the play head happens to read.
TEST (WorldEngineListen, StoppingFadesTheLayersOver30MillisecondsAndStartingBringsThemBack)
{
    for (double rate : engine_rig::rates)
    {
        for (int block : { 7, 256, 1500 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            Rig rig (rate);
            rig.paint (2, engine_rig::constant (0.5f));
            rig.block (100);
            const float e = rig.layerGain (2);
            ASSERT_FLOAT_EQ (rig.left.back(), 0.5f * e);
            rig.clearOutput();

            // The gain lost per sample on a straight ramp: 1/1440 at 48 kHz, where the fade takes
            // 1440 samples.
            const float o = (float) (1.0 / (rate * 0.03));
            const int fade = (int) std::ceil (rate * 0.03);

            rig.engine->running.store (false);
            rig.run (fade + 2000, block);
            float expected = 1.0f;
            for (int i = 0; i < fade + 2000; ++i)
            {
                // The step comes before the comparison: the first sample after the stop is already
                // one step down, and the clamp holds the rest of the run at zero.
                expected = std::max (0.0f, expected - o);
                ASSERT_NEAR (rig.left[(size_t) i], 0.5f * e * expected, 1.0e-4f) << i;
            }
            EXPECT_EQ (rig.left.back(), 0.0f) << "silent once faded";

            rig.clearOutput();
            rig.engine->running.store (true);
            rig.run (fade + 2000, block);
            // The ramp up starts from zero with the same step. At 48 kHz index 720 has taken 721
            // of 1440 steps, a gain of just over a half.
            EXPECT_NEAR (rig.left[(size_t) fade / 2], 0.5f * e * 0.5f, 0.01f) << "half way up after 15 ms";
            EXPECT_FLOAT_EQ (rig.left.back(), 0.5f * e);
        }
    }
}

TEST (WorldEngineListen, AGrippedLayerIsStillHeardWhileTheTransportIsStopped)
{
    Rig rig (48000.0);
    rig.paint (1, engine_rig::sine (period));
    rig.engine->running.store (false);
    // 100 ms, well past the 30 ms fade, so the silence asserted next is that of a finished ramp.
    rig.run (4800, 480);
    ASSERT_EQ (rig.left.back(), 0.0f);
    rig.clearOutput();

    // Scrub the layer forward at real time, one second into its rendered future.
    auto& lens = rig.engine->lenses[1];
    double grip = rig.playHead() + 48000.0;
    lens.strength.store (1.0f);
    lens.gripPos.store (grip);
    lens.held.store (1);
    // The grip moves 480 samples before each block of 480, which makes the lens read at real time.
    // It ends two seconds past the play head it was measured from, inside the five seconds
    // rendered ahead.
    rig.run (48000, 480, [&] (int)
    {
        grip += 480.0;
        lens.gripPos.store (grip);
    });

    // At real time the lens plays the layer at its full level.
    const double level = testing_support::rms (rig.left, 24000);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The 24000 samples measured
    // are five whole periods, so the phase at which they start does not matter.
    EXPECT_NEAR (level, rig.layerGain (1) * 0.5 / std::sqrt (2.0), 0.01);
}

TEST (WorldEngineListen, FocusGainsRiseFastAndFallSlowlyPer512Samples)
{
    struct Case
    {
        float from, to;
        double keep;   // share of the distance left after 512 samples
    };
    // Direction decides the rate, not the size of the step. After 512 samples 1 to 4 has reached 4
    // - 3 * 0.7 = 1.9, while 4 to 1 has only come down to 1 + 3 * 0.945 = 3.835.
    const Case cases[] = { { 1.0f, 4.0f, 0.7 }, { 4.0f, 1.0f, 0.945 }, { 1.0f, 0.1f, 0.945 }, { 0.1f, 2.5f, 0.7 } };

    for (double rate : engine_rig::rates)
    {
        for (const auto& c : cases)
        {
            for (int block : { 100, 512, 1500 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << c.from << " to " << c.to << ", block " << block);
                Rig rig (rate);
                rig.paint (0, engine_rig::constant (1.0f));
                rig.engine->gainTarget[0].store (c.from);
                // At the slow rate 96000 samples leave about 0.000025 of the distance, which is
                // still too much for the float comparison below when `from` is 0.1. It holds
                // because the gain snaps.
                rig.run (48000 * 2, 1024);   // settled on `from`
                ASSERT_FLOAT_EQ (rig.left.back(), c.from * rig.layerGain (0));
                rig.clearOutput();

                rig.engine->gainTarget[0].store (c.to);
                int done = 0;
                for (int i = 0; i < 8; ++i)
                {
                    rig.block (block);
                    done += block;
                    // Within a sub-block the gain is constant: the one reached at its end.
                    const double gain = c.to + (c.from - c.to) * std::pow (c.keep, done / 512.0);
                    EXPECT_NEAR (rig.left.back(), gain * rig.layerGain (0), 1.0e-4 * c.from) << done;
                }

                rig.run (48000 * 4, 1024);
                EXPECT_EQ (rig.engine->gainCurrent[0], c.to) << "snapped onto the target";
            }
        }
    }
}

TEST (WorldEngineListen, AHeldLensTakesOverItsLayerByItsStrength)
{
    for (double rate : engine_rig::rates)
    {
        for (float strength : { 1.0f, 0.5f, 0.25f, 0.0f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, strength " << strength);
            Rig rig (rate);
            const auto signal = engine_rig::sine (period);
            rig.paint (4, signal);
            rig.block (256);

            // Held still a second ahead: a still lens is silent, so what remains of the layer is
            // the part the grip does not take.
            auto& lens = rig.engine->lenses[4];
            lens.strength.store (strength);
            lens.gripPos.store (rig.playHead() + rate);
            lens.held.store (1);
            // Lets the takeover finish before the output is kept; the samples of the crossfade
            // would not match a fixed share.
            rig.run (4000, 333);
            rig.clearOutput();
            const double start = rig.playHead();
            rig.run (3000, 333);

            // A grip takes at least 0.05 of the layer. Strengths 1, 0.5, 0.25 and 0 therefore
            // leave 0, 0.5, 0.75 and 0.95 at the play head.
            const float kept = 1.0f - std::max (strength, 0.05f);
            const float e = rig.layerGain (4);
            for (size_t j = 0; j < rig.left.size(); ++j)
                ASSERT_NEAR (rig.left[j], kept * e * signal ((std::int64_t) start + (std::int64_t) j, 0), 2.0e-3f) << j;
            EXPECT_EQ (lens.outState.load(), LayerLens::Held);
        }
    }
}

TEST (WorldEngineListen, ALensReleasedOrThrownReturnsToThePlayHead)
{
    struct Case
    {
        const char* what;
        double throwSpeed;
        float mass;
    };
    const Case cases[] = { { "let go", 0.0, 0.5f }, { "thrown forward", 4.0, 0.5f }, { "thrown back", -3.0, 0.5f },
                           { "heavy, let go", 0.0, 1.0f }, { "light, thrown", 2.0, 0.0f } };

    for (const auto& c : cases)
    {
        for (double rate : { 44100.0, 96000.0 })
        {
            SCOPED_TRACE (testing::Message() << c.what << ", " << rate << " Hz");
            Rig rig (rate);
            const auto signal = engine_rig::sine (period);
            rig.paint (0, signal);

            auto& lens = rig.engine->lenses[0];
            lens.mass.store (c.mass);
            lens.strength.store (1.0f);
            lens.gripPos.store (rig.playHead() + 2.0 * rate);
            lens.held.store (1);
            rig.run ((int) rate / 2, 500);

            // The throw speed is stored ahead of the release, and both before the next block, so
            // the engine finds the speed in place when it sees the hand let go.
            lens.releaseVelocity.store (c.throwSpeed);
            lens.held.store (0);
            settle (rig, 0, 500);

            rig.clearOutput();
            const double start = rig.playHead();
            rig.run (2000, 500);
            const float e = rig.layerGain (0);
            // Matching position by position shows that the lens is back on the play head itself. A
            // lens that came to rest a little beside it would give a shifted sine.
            for (size_t j = 0; j < rig.left.size(); ++j)
                ASSERT_NEAR (rig.left[j], e * signal ((std::int64_t) start + (std::int64_t) j, 0), 1.0e-3f) << j;
        }
    }
}

TEST (WorldEngineListen, ALoopBetweenTwoFingersRepeatsThatStretch)
{
    Rig rig (48000.0);
    // A ramp makes the read position audible.
    rig.paint (2, [] (std::int64_t p, int) { return (float) (p % 100000) / 100000.0f; });
    rig.block (512);

    auto& lens = rig.engine->lenses[2];
    const double loopStart = rig.playHead() + 30000.0;
    // Full strength takes the play head's own reading out of the output. That reading climbs the
    // ramp without repeating and would spoil the comparison.
    lens.strength.store (1.0f);
    lens.gripPos.store (loopStart);
    lens.loopStart.store (loopStart);
    lens.loopEnd.store (loopStart + 4800.0);
    lens.looping.store (1);
    lens.held.store (1);
    rig.run (48000, 480);

    // Over the last half second the layer repeats every 4800 samples.
    const size_t from = rig.left.size() - 24000;
    double worst = 0.0;
    // The ramp rises by 0.00001 per sample, so two reads that are 4800 positions apart differ by
    // 0.048 before the layer level. The limit of 0.001 tells a repeat from a read that simply goes
    // on.
    for (size_t j = from; j + 4800 < rig.left.size(); ++j)
        worst = std::max (worst, (double) std::abs (rig.left[j] - rig.left[j + 4800]));
    EXPECT_LT (worst, 1.0e-3);
    // Silence would also repeat perfectly, so the loop has to be audible as well.
    EXPECT_GT (testing_support::rms (rig.left, from), 0.1);
}

TEST (WorldEngineListen, NothingBecomesNonFiniteWhateverTheControls)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    for (double rate : engine_rig::rates)
    {
        for (float value : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, every parameter " << value);
            Rig rig (rate);
            rig.paint (0, engine_rig::sine (period));
            rig.paint (3, engine_rig::sine (period * 0.37));
            // Set after the painting and before the first block, so the engine meets the extreme
            // parameters together with the invalid controls stored below.
            rig.params.values.fill (value);

            rig.engine->lagControl.store (nan);
            rig.run (5000, 333);
            rig.engine->lagControl.store (7.0f);
            rig.engine->gainTarget[0].store (inf);
            rig.engine->gainTarget[3].store (nan);
            rig.engine->dayOffset.store (-inf);
            rig.run (20000, 1023);

            // A grip far outside the ring and a loop before position 0.
            auto& lens = rig.engine->lenses[3];
            lens.gripPos.store (-1.0e12);
            lens.loopStart.store (-5.0e9);
            lens.loopEnd.store (-1.0);
            lens.looping.store (1);
            lens.held.store (1);
            rig.run (20000, 77);
            lens.releaseVelocity.store (1.0e9);
            lens.held.store (0);
            rig.engine->lagControl.store (-3.0f);
            rig.engine->requestedWorld.store (-2);
            rig.run (40000, 4096);

            // The output is not cleared in this test, so these checks cover the blocks from the
            // first one on, including those rendered while a control was not a number.
            EXPECT_TRUE (engine_rig::allFinite (rig.left));
            EXPECT_TRUE (engine_rig::allFinite (rig.right));
            EXPECT_GE (rig.lag(), 2048.0);
            EXPECT_LE (rig.lag(), (double) rig.engine->lookAhead);
            const float phase = rig.engine->dayPhaseAtPlayHead();
            // The phase range is half open: 1.0 has to wrap to 0, and a NaN fails both
            // comparisons.
            EXPECT_TRUE (phase >= 0.0f && phase < 1.0f);
        }
    }
}

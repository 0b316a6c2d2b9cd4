/*
 * Drives a prepared WorldEngine through its public state: a test stores a control or a request,
 * renders blocks, then compares positions, frames, notes or samples with values worked out by
 * hand. Positions are absolute sample counts shared by the write head, the play head (write
 * position minus lag) and the voices' render head, which runs ahead of the write head in whole
 * cells. Requests therefore take effect where the voices begin their next cell, and many tests
 * first move the write head to a known place within a frame of 1024 samples. Frame indices follow
 * from the same positions, so a frame can be traced back to the samples it describes.
 */
#include <gtest/gtest.h>

#include "tests/engine/WorldEngineRig.h"
#include "tests/support/RealtimeGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using engine_rig::Rig;

namespace
{
    // Powers of two, so a position can be turned into an index with a mask. The sizes give 48 and
    // 96 kHz the same length, about 43.7 seconds; 48 kHz itself still takes the smaller ring.
    int ringSizeFor (double rate)
    {
        return rate > 48000.0 ? 1 << 22 : 1 << 21;
    }

    // Returns the frames oldest first, cut to the number actually read. `next` receives the index
    // after the newest one, so element i has index next - size + i. Several tests ask for one
    // frame just to learn `next`.
    std::vector<WorldFrame> readFrames (WorldEngine& engine, int maxCount, std::uint64_t* next)
    {
        std::vector<WorldFrame> out ((size_t) std::max (maxCount, 1));
        const int n = engine.frames.read (out.data(), maxCount, next);
        out.resize ((size_t) n);
        return out;
    }

    // Compares the bytes with those of a default-made frame, so one differing field is enough to
    // count as written.
    bool isNeverWritten (const WorldFrame& f)
    {
        const WorldFrame fresh;
        return std::memcmp (&f, &fresh, sizeof f) == 0;
    }

    // The test's own copy of the daylight curve: phase 0 gives 1, phase 0.5 gives 0, and phases
    // 0.25 and 0.75 give a half.
    float daylightOf (float phase)
    {
        return (float) (std::cos (6.283185307179586 * phase) * 0.5 + 0.5);
    }
}

//==================================================================================================
// Preparing

TEST (WorldEngine, PrepareRendersFiveSecondsAheadAtEveryRate)
{
    for (double rate : engine_rig::rates)
    {
        SCOPED_TRACE (rate);
        Rig rig (rate);
        // Truncated to whole samples: 220500, 240000 and 480000 at the three rates.
        const auto lookAhead = (std::int32_t) (rate * 5.0);

        EXPECT_EQ (rig.engine->lookAhead, lookAhead);
        EXPECT_EQ (rig.lag(), (double) lookAhead);
        EXPECT_EQ (rig.writePos(), (std::uint64_t) lookAhead) << "a fresh engine starts at 0";
        for (const auto& ring : rig.engine->rings)
        {
            EXPECT_EQ (ring.size, ringSizeFor (rate));
            EXPECT_EQ (ring.writePos.load(), rig.writePos());
        }

        // Again, from a write position that is not on a frame boundary: it is rounded up first.
        rig.block (333);
        const auto before = rig.writePos();
        // Without this the rounding below would not be exercised. At 48 kHz the write head is at
        // 240333, 717 samples into a frame.
        ASSERT_NE (before % 1024, 0u);
        rig.engine->prepare (rate, rig.params, nullptr);
        // At 48 kHz 240333 rounds up to 240640, and the five seconds are rendered from there,
        // which leaves the write head at 480640. Positions go on counting across a prepare and do
        // not return to 0.
        EXPECT_EQ (rig.writePos(), (before + 1023) / 1024 * 1024 + (std::uint64_t) lookAhead);
        EXPECT_EQ (rig.lag(), (double) lookAhead);
    }
}

// Only the second prepare is measured. The first one, in the rig's constructor, makes the ring
// memory and lies outside the guarded scope.
TEST (WorldEngine, PrepareAtAnUnchangedRateAllocatesNothing)
{
    // Prepared again at the same rate on the calling thread alone, the engine keeps its memory
    // and neither allocates nor locks, so it may be restarted from any thread.
    Rig rig (48000.0);
    rig.block (512);
    const float* before = rig.engine->rings[0].left.data();

    rt::Counts counts;
    {
        rt::ScopedAudioThread scope;
        rig.engine->prepare (48000.0, rig.params, nullptr);
        // Copied out while the scope is open, so the checks and their messages, which may
        // allocate, are not counted against the engine.
        counts = scope.counts();
    }
    EXPECT_TRUE (counts.clean()) << counts;
    EXPECT_EQ (rig.engine->rings[0].left.data(), before) << "the ring keeps its memory";
}

TEST (WorldEngine, WhatPrepareRendersAheadHoldsNoSubnormalSamples)
{
    // prepare renders five seconds of decaying voices on whatever thread calls it, so it flushes
    // denormals itself rather than relying on the caller.
    for (double rate : engine_rig::rates)
    {
        SCOPED_TRACE (rate);
        Rig rig (rate);
        for (int k = 0; k < WorldEngine::numLayers; ++k)
        {
            const auto& ring = rig.engine->rings[(size_t) k];
            // Zero has a class of its own in fpclassify, so silent stretches of the ring pass.
            auto subnormal = [] (float s) { return std::fpclassify (s) == FP_SUBNORMAL; };
            EXPECT_TRUE (std::none_of (ring.left.begin(), ring.left.end(), subnormal)) << "layer " << k;
            EXPECT_TRUE (std::none_of (ring.right.begin(), ring.right.end(), subnormal)) << "layer " << k;
        }
    }
}

// Starts at 96 kHz, the rate with the longest look-ahead here, so that a fall back to some default
// rate would show in the 480000 samples expected below.
TEST (WorldEngine, AnUnusableSampleRateKeepsThePreviousOne)
{
    const double bad[] = { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };
    for (double rate : bad)
    {
        SCOPED_TRACE (rate);
        Rig rig (96000.0);
        rig.engine->prepare (rate, rig.params, nullptr);
        EXPECT_EQ (rig.engine->sampleRate.load(), 96000.0);
        EXPECT_EQ (rig.engine->lookAhead, 480000);
        EXPECT_EQ (rig.lag(), 480000.0);

        // Reads on at the shortest lag to show that the engine still runs after the refused rate.
        // A bad rate that had slipped into the lag or the day would surface as a non-finite sample
        // or phase.
        rig.engine->lagControl.store (1.0f);
        rig.run (9600, 441);
        EXPECT_TRUE (engine_rig::allFinite (rig.left));
        const float phase = rig.engine->dayPhaseAtPlayHead();
        EXPECT_TRUE (phase >= 0.0f && phase < 1.0f);
    }
}

// The buffers start with different non-zero values because the engine adds to them: clearing,
// overwriting or swapping the channels would all be noticed.
TEST (WorldEngine, RenderingBeforePrepareAddsNothing)
{
    auto engine = std::make_unique<WorldEngine>();
    std::vector<float> l (512, 0.25f), r (512, -0.25f);
    juce::MidiBuffer midi;
    // Requested before the idle render on purpose. That call must leave the request pending, which
    // the last check of the test confirms.
    engine->requestedSeed.store (99);
    engine->render (l.data(), r.data(), 512, midi, WorldParams {});

    EXPECT_TRUE (std::all_of (l.begin(), l.end(), [] (float s) { return s == 0.25f; }));
    EXPECT_TRUE (std::all_of (r.begin(), r.end(), [] (float s) { return s == -0.25f; }));
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (engine->writePos.load(), 0u);

    // The view may ask for the day before any audio ran: the play head then lies before 0.
    const float phase = engine->dayPhaseAtPlayHead();
    EXPECT_TRUE (phase >= 0.0f && phase < 1.0f);

    // The first prepare then applies the seed that was asked for.
    engine->prepare (48000.0, WorldParams {}, nullptr);
    EXPECT_EQ (engine->appliedSeed.load(), 99u);
}

TEST (WorldEngine, TheFirstPrepareAppliesSeedOneAndTheRequestedWorld)
{
    auto engine = std::make_unique<WorldEngine>();
    // 0 means that no seed has been applied yet. With no request made, the first prepare goes on
    // to use seed 1.
    EXPECT_EQ (engine->appliedSeed.load(), 0u);
    engine->requestedWorld.store (WorldEngine::deep);
    engine->prepare (44100.0, WorldParams {}, nullptr);

    EXPECT_EQ (engine->appliedSeed.load(), 1u);
    EXPECT_EQ (engine->currentWorld, WorldEngine::deep);
    for (const auto& lens : engine->lenses)
        EXPECT_EQ (lens.heavy, 1) << "lenses are heavier under water";
}

//==================================================================================================
// The lag

TEST (WorldEngine, TheLagFollowsTouchVerbBetween2048SamplesAndFiveSeconds)
{
    struct Case
    {
        float control;
        double expected;   // as a function of the look-ahead below
    };

    for (double rate : engine_rig::rates)
    {
        const double full = (double) (std::int32_t) (rate * 5.0);
        // The target runs in a straight line from the full look-ahead at 0 to 2048 samples at 1.
        // At 48 kHz a control of 0.5 gives (2048 - 240000) * 0.5 + 240000 = 121024.
        const Case cases[] = { { 0.0f, full }, { 1.0f, 2048.0 }, { 0.5f, (2048.0 - full) * 0.5 + full },
                               { 0.25f, (2048.0 - full) * 0.25 + full } };

        for (const auto& c : cases)
        {
            for (int block : { 441, 1500, 4096 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, touchVerb " << c.control << ", block " << block);
                Rig rig (rate);
                rig.engine->lagControl.store (c.control);

                double previous = rig.lag();
                double lowest = previous;
                // Three seconds of blocks are enough for the longest way: at 48 kHz 237952 samples
                // of lag, falling by two per sample, take about 2.5 seconds. For control 0 the lag
                // is there from the start and the loop does not run.
                for (int i = 0; i < (int) (3.0 * rate) / block + 2 && rig.lag() != c.expected; ++i)
                {
                    rig.block (block);
                    const double now = rig.lag();
                    // Catching up at three times real time moves the play head three samples while
                    // the write head moves one, so the lag loses two per sample. The small
                    // addition allows for rounding.
                    EXPECT_LE (previous - now, 2.0 * block + 1e-6) << "the play head reads at most three times real time";
                    EXPECT_GE (now, c.expected) << "the lag never overshoots its target";
                    previous = now;
                    lowest = std::min (lowest, now);
                }
                // Exact equality is meant: a lag that only came close would keep the play head
                // between samples for good.
                EXPECT_EQ (rig.lag(), c.expected) << "the lag snaps to its target";

                rig.run (4 * block, block);
                EXPECT_EQ (rig.lag(), c.expected) << "and stays there";
            }
        }
    }
}

TEST (WorldEngine, ALagGrowingBackRendersOneExtraBlockPerBlockAndKeepsRealTime)
{
    for (double rate : engine_rig::rates)
    {
        for (int block : { 97, 1024, 1500 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            // The lag control is 1 from the start, but prepare begins at the full lag, so three
            // seconds are played to bring it down to 2048.
            Rig rig (rate, 1.0f);
            rig.run ((int) (3.0 * rate), block);
            ASSERT_EQ (rig.lag(), 2048.0);

            rig.engine->lagControl.store (0.0f);
            const double full = (double) rig.engine->lookAhead;
            for (int i = 0; rig.lag() < full; ++i)
            {
                // Growth by a whole block per block needs about full / block blocks; twice that is
                // allowed before the test gives up on a lag that has stalled.
                ASSERT_LT (i, 2 * ((int) full / block + 2));
                const auto w = rig.writePos();
                const double u = rig.lag();
                const double play = (double) w - u;
                rig.block (block);
                // The extra samples fit into the block's sub-blocks: at most one block's worth.
                const double grown = rig.lag() - u;
                EXPECT_GT (grown, 0.0);
                // Two limits meet here: no more than the block's own length, and no further than
                // the full look-ahead, which matters for the last step.
                EXPECT_LE (grown, std::min ((double) block, full - u));
                // The growth comes wholly from the write head. If a block of 1024 adds 1024 to the
                // lag, the write head moves 2048 and the play head 1024.
                EXPECT_EQ ((double) rig.writePos(), (double) w + block + grown) << "the write head ran ahead";
                EXPECT_EQ (rig.playHead(), play + block) << "the play head keeps real time";
            }
            EXPECT_EQ (rig.lag(), full);
        }
    }
}

// No block carries more of the voices' work than its own length's share. The voices render a cell
// (five voices of cellLength samples) while the write head crosses the cell before it, in slices
// weighted by what a sample of each voice costs: per sample the write head moves on, at most ten
// samples of the cheapest voice, at any block size, also while the lag grows back and the write
// head runs ahead. Over a run the voices render five samples per sample the write head moves on.
TEST (WorldEngine, EveryBlockDoesItsOwnLengthsShareOfTheVoicesWork)
{
    for (int block : { 1, 32, 64, 128, 333, 512, 4096 })
    {
        for (float control : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << "block " << block << ", touchVerb " << control);
            Rig rig (48000.0, 0x5eedu, WorldEngine::meadow);
            rig.engine->lagControl.store (control);
            // Both counters are read after prepare, so the five seconds it renders are left out of
            // the ratio at the end.
            const auto startWork = rig.engine->voiceSamplesRendered();
            const auto startPos = rig.writePos();

            const int samples = block == 1 ? 20000 : 144000;
            for (int done = 0; done < samples; done += block)
            {
                // Half way through, the lag is on its way down or already short, so going back to
                // 0 makes the write head run ahead for the rest of the run.
                if (control == 1.0f && done >= samples / 2)
                    rig.engine->lagControl.store (0.0f);   // the lag grows back: the write head runs ahead

                const auto work = rig.engine->voiceSamplesRendered();
                const auto w = rig.writePos();
                rig.block (block);
                // The work is measured against the write head's movement, not the block length,
                // since a block that also grows the lag moves it further than its own length.
                const auto advance = rig.writePos() - w;
                const auto did = rig.engine->voiceSamplesRendered() - work;
                // The two extra samples give room for rounding a slice up, which matters most at
                // one-sample blocks: there the limit is 30 voice samples, not 10.
                EXPECT_LE (did, 10 * (advance + 2)) << "at " << done;
            }

            const auto advanced = (double) (rig.writePos() - startPos);
            const auto worked = (double) (rig.engine->voiceSamplesRendered() - startWork);
            // The run can start and end in the middle of a cell, so the total may be off by partly
            // rendered cells. The tolerance is two cells of five voices, spread over the distance
            // covered.
            EXPECT_NEAR (worked / advanced, 5.0, 5.0 * 2 * WorldEngine::cellLength / advanced);
        }
    }
}

TEST (WorldEngine, AWorldRequestPullsTheLagInThenLetsItGrowBack)
{
    for (double rate : engine_rig::rates)
    {
        SCOPED_TRACE (rate);
        Rig rig (rate);
        rig.run (4096, 512);
        const double full = (double) rig.engine->lookAhead;
        ASSERT_EQ (rig.lag(), full);

        std::uint64_t next = 0;
        readFrames (*rig.engine, 1, &next);
        // The index of the next frame to come. Frames before it include the one that prepare
        // marked as a new world, which must not be counted below.
        const auto firstNew = next;

        // The voices have rendered (or begun) the cells up to their render head: the new world
        // starts with the next one they begin.
        const auto switchAt = rig.engine->renderHead();
        ASSERT_EQ (switchAt % WorldEngine::cellLength, 0u);
        rig.engine->requestedWorld.store (WorldEngine::ice);
        rig.block (441);
        EXPECT_EQ (rig.engine->worldChangePending, 1);
        // The lag falls although its control still asks for the full look-ahead: a pending world
        // change overrides the control.
        EXPECT_LT (rig.lag(), full);
        int blocks = 1;
        // As long as the render head has not passed this point no new cell has begun, and the cell
        // in progress has to keep the old world to its end.
        while (rig.engine->renderHead() <= switchAt)
        {
            EXPECT_EQ (rig.engine->currentWorld, WorldEngine::meadow);
            rig.block (441);
            ++blocks;
        }
        EXPECT_EQ (rig.engine->currentWorld, WorldEngine::ice) << "the next cell the voices begin";

        while (rig.lag() > 2048.0)
        {
            // Stops a pull-in that never finishes. At 48 kHz about 270 blocks are needed, and 544
            // are allowed.
            ASSERT_LT (blocks, (int) (full / 441.0));
            rig.block (441);
            ++blocks;
        }
        EXPECT_EQ (rig.lag(), 2048.0) << "pulled in all the way";

        // Pulled in, the request is done and the lag returns to the touchVerb target.
        rig.block (441);
        EXPECT_EQ (rig.engine->worldChangePending, 0);
        while (rig.lag() < full)
        {
            ASSERT_LT (blocks, (int) (4.0 * full / 441.0));
            rig.block (441);
            ++blocks;
        }
        EXPECT_EQ (rig.lag(), full);

        // The frame of the switch says so, and only that frame.
        const auto frames = readFrames (*rig.engine, 4096, &next);
        int marked = 0;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const auto index = next - frames.size() + i;
            if (index < firstNew)
                continue;
            if (frames[i].newWorld != 0)
            {
                ++marked;
                EXPECT_EQ (frames[i].world, WorldEngine::ice);
                // Frame i covers the positions from 1024 * i, so the position where the new world
                // began divided by 1024 is the index of its frame.
                EXPECT_EQ (index, switchAt / 1024) << "the switch happened in the frame of the first cell rendered after it";
            }
        }
        EXPECT_EQ (marked, 1);
    }
}

// If the engine compared the unclamped 17 with the current world, the two would differ for good
// and the change would stay pending, holding the lag short.
TEST (WorldEngine, AWorldRequestOutsideTheKindsIsClampedAndDoesNotHoldTheLag)
{
    Rig rig (48000.0);
    rig.engine->requestedWorld.store (17);
    // Ten seconds cover both ways: about 2.5 to pull the lag in and about 5 to let it grow back.
    rig.run (48000 * 10, 1024);
    EXPECT_EQ (rig.engine->currentWorld, WorldEngine::radio);
    EXPECT_EQ (rig.lag(), (double) rig.engine->lookAhead) << "the request was met; the lag grew back";
}

//==================================================================================================
// Sub-blocks and frames

TEST (WorldEngine, ABlockOf1500AfterPosition1000IsTakenAs24Then1024Then452OfWholeFrames)
{
    Rig rig (48000.0);
    rig.engine->dayOffset.store (0.3f);   // no frame shows phase 0 by accident
    rig.block ((int) (1000 - rig.writePos() % 1024));
    rig.block (2048);                     // the frames rendered before the offset changed are gone
    const auto base = rig.writePos();
    // From 240000 the first block goes to 240616 and the second to 242664, which is again 1000
    // samples into a frame.
    ASSERT_EQ (base % 1024, 1000u);

    std::uint64_t next = 0;
    readFrames (*rig.engine, 1, &next);

    rig.block (1500);
    EXPECT_EQ (rig.writePos(), base + 1500);

    std::uint64_t after = 0;
    const auto frames = readFrames (*rig.engine, 4096, &after);
    // Boundaries lie 24 and 1048 samples after `base`. The last 452 samples end inside a frame and
    // must not produce one.
    ASSERT_EQ (after, next + 2) << "two frame boundaries were crossed";
    ASSERT_GE (frames.size(), 2u);

    // The voices render whole frames whatever the host's blocks: a frame records the day at its
    // own start.
    EXPECT_EQ (frames[frames.size() - 2].dayPhase, rig.engine->dayPhase ((double) (base - 1000))) << "the frame of the 24";
    EXPECT_EQ (frames[frames.size() - 1].dayPhase, rig.engine->dayPhase ((double) (base + 24))) << "then the next 1024";
}

TEST (WorldEngine, SubBlocksNeverCrossAFrameBoundaryAtAnyBlockSize)
{
    for (double rate : engine_rig::rates)
    {
        for (int block : { 1, 37, 441, 1023, 1025, 1500, 4096, 8192 })
        {
            for (float control : { 0.0f, 1.0f })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block << ", touchVerb " << control);
                Rig rig (rate);
                // The range check below needs a phase that does not wrap. From 0.6 the few seconds
                // played here move a day of 480 seconds on by very little, far from 1.
                rig.engine->dayOffset.store (0.6f);
                std::uint64_t first = 0;
                readFrames (*rig.engine, 1, &first);

                rig.engine->lagControl.store (control);
                rig.run (block == 1 ? 5000 : 40000, block);
                if (control == 1.0f)
                {
                    rig.engine->lagControl.store (0.0f);   // the lag grows back: extra sub-blocks
                    rig.run (30000, block);
                }

                std::uint64_t next = 0;
                const auto frames = readFrames (*rig.engine, 4096, &next);
                // One frame for each 1024 samples the write head has passed, however the blocks
                // were cut. A lost or doubled frame would shift this count.
                ASSERT_EQ (next, rig.writePos() / 1024);
                for (size_t i = 0; i < frames.size(); ++i)
                {
                    const auto index = next - frames.size() + i;
                    if (index <= first + 1)
                        continue;   // rendered before the offset was set (prepare renders a cell ahead)
                    // The frame's day phase lies between those of its first and last samples.
                    const float phase = frames[i].dayPhase;
                    // Both bounds come from the frame's index alone, so a frame stored under the
                    // wrong number fails even if its content is right.
                    EXPECT_GE (phase, rig.engine->dayPhase (1024.0 * (double) index)) << index;
                    EXPECT_LE (phase, rig.engine->dayPhase (1024.0 * (double) (index + 1) - 1.0)) << index;
                }
            }
        }
    }
}

TEST (WorldEngine, FramesAreNumberedByTheirEndPositionAndTheirSlotsHoldTheHistories)
{
    Rig rig (48000.0);
    std::uint64_t next = 0;
    auto frames = readFrames (*rig.engine, 4096, &next);

    // Five seconds were rendered from 0: frames 0..233 end at 1024..239616.
    EXPECT_EQ (next, 240000u / 1024u);
    // Nothing has been overwritten yet, so the history returns the frames from index 0 on.
    EXPECT_EQ (frames.size(), (size_t) next);

    // 90 seconds are 4320000 samples, more than 4200 frames. That is more than the history holds,
    // so the slots have wrapped when they are compared.
    rig.run (48000 * 90, 1500);
    frames = readFrames (*rig.engine, 4096, &next);
    ASSERT_EQ (frames.size(), 4096u) << "the history keeps the newest 4096";
    EXPECT_EQ (next, rig.writePos() / 1024);

    for (size_t i = 0; i < frames.size(); ++i)
    {
        const auto index = next - frames.size() + i;
        // The slot follows the frame's end position, hence the 1: frame 0 ends at 1024 and uses
        // slot 1, and frame 4095 uses slot 0.
        const auto slot = (size_t) ((index + 1) & 4095);
        const auto& f = frames[i];
        ASSERT_EQ (rig.engine->windLevelHistory[slot], f.windLevel) << index;
        ASSERT_EQ (rig.engine->thunderLevelHistory[slot], f.thunderLevel) << index;
        ASSERT_EQ (rig.engine->strikeDistanceHistory[slot], f.lastStrikeDistance) << index;

        const auto& features = rig.engine->features[slot];
        // The frame keeps the wind level as it was measured; the feature made from it is limited
        // to 0..1.
        EXPECT_FLOAT_EQ (features.x[FeatureFrame::wind], std::clamp (f.windLevel, 0.0f, 1.0f)) << index;
        EXPECT_FLOAT_EQ (features.x[FeatureFrame::day], daylightOf (f.dayPhase)) << index;
        EXPECT_EQ (features.x[FeatureFrame::hand], 0.0f);
    }
}

TEST (WorldEngine, ABusyHistoryKeepsTheFrameForTheNextPush)
{
    Rig rig (48000.0);
    rig.engine->dayOffset.store (0.4f);
    // Moves 640 samples to the next boundary and one frame further, to 241664. The frames from
    // here on are whole blocks of 1024 and carry the new day offset.
    rig.block ((int) (1024 - rig.writePos() % 1024) + 1024);   // to a frame boundary past the cells begun before

    std::uint64_t next = 0;
    readFrames (*rig.engine, 1, &next);
    const auto k = next;   // the index of the next frame made

    // A reader holds the lock through one frame end: that frame waits, and goes in with the next.
    rig.engine->frames.lock.enter();
    rig.block (1024);
    // Rendering goes on although the lock is taken: the frame is set aside together with its
    // index, and the audio thread does not wait for the reader.
    EXPECT_TRUE (rig.engine->pendingFrameFlag);
    EXPECT_EQ (rig.engine->pendingFrameIndex, k);
    rig.engine->frames.lock.exit();
    rig.block (1024);
    EXPECT_FALSE (rig.engine->pendingFrameFlag);

    auto frames = readFrames (*rig.engine, 2, &next);
    ASSERT_EQ (next, k + 2);
    ASSERT_EQ (frames.size(), 2u);
    // Each frame is recognised by the day at its own start, which shows that the kept frame went
    // in as it was made and was not replaced by a copy of the newer one.
    EXPECT_EQ (frames[0].dayPhase, rig.engine->dayPhase (1024.0 * (double) k)) << "the kept frame";
    EXPECT_EQ (frames[1].dayPhase, rig.engine->dayPhase (1024.0 * (double) (k + 1)));

    // Busy at two frame ends in a row: the first of the two is lost and its slot keeps what it had.
    rig.engine->frames.lock.enter();
    // There is room for one waiting frame. Frame k + 2 is set aside first, then k + 3 takes its
    // place while the lock is still held.
    rig.block (2048);
    rig.engine->frames.lock.exit();
    rig.block (1024);

    frames = readFrames (*rig.engine, 3, &next);
    ASSERT_EQ (next, k + 5);
    ASSERT_EQ (frames.size(), 3u);
    // Its slot can still be blank because fewer than 4096 frames have been made: no older frame
    // has ever stood there.
    EXPECT_TRUE (isNeverWritten (frames[0])) << "frame k + 2 never arrived";
    EXPECT_EQ (frames[1].dayPhase, rig.engine->dayPhase (1024.0 * (double) (k + 3)));
    EXPECT_EQ (frames[2].dayPhase, rig.engine->dayPhase (1024.0 * (double) (k + 4)));
}

TEST (WorldEngine, AFrameTakesTheRainHitsAndTheHeldWaterRingAndClearsThem)
{
    // At a frame boundary the voices have finished the cell the write head enters and not begun
    // the next: what is set now goes into the next cell's frame.
    Rig rig (48000.0);
    rig.block ((int) (1024 - rig.writePos() % 1024));
    ASSERT_EQ (rig.engine->renderHead(), rig.writePos() + 1024);

    // Six faint hits (a full list: no seventh is recorded) and a ring held at 0.5.
    auto& rain = rig.engine->rain;
    for (int i = 0; i < RainVoice::maxHits; ++i)
        rain.hits[(size_t) i] = { 0.1f * (float) (i + 1), 0.01f };
    // The voice's own drops would mix with these six if there were a free place, so the list is
    // filled to its limit.
    rain.hitCount = RainVoice::maxHits;
    auto& water = rig.engine->water;
    water.held = 1;
    water.heldRing = 2;
    water.heldStrength = 0.5f;
    water.heldTarget = 0.5f;
    // Drops the ring events gathered so far, so that the held ring set here can be told from them
    // in the next frame.
    water.eventCount = 0;

    // The first 1024 samples belong to the cell already rendered. The next 1024 complete the frame
    // made from the values set above, which is then the newest one.
    rig.block (2048);
    std::uint64_t next = 0;
    const auto frames = readFrames (*rig.engine, 1, &next);
    ASSERT_EQ (frames.size(), 1u);
    const auto& f = frames[0];

    ASSERT_EQ (f.hitCount, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ (f.hits[i].height, 0.1f * (float) (i + 1));
    EXPECT_EQ (rain.hitCount, 0) << "the hits went into the frame";

    ASSERT_GE (f.ringEventCount, 1);
    EXPECT_FLOAT_EQ (f.ringEvents[0].ring, 0.4f) << "the held ring comes first";
    EXPECT_FLOAT_EQ (f.ringEvents[0].strength, water.heldStrength);
    EXPECT_EQ (water.eventCount, 0);

    // The newest frame has index next - 1 and the slot is its index plus one, which gives `next`
    // itself.
    const auto& features = rig.engine->features[(size_t) (next & 4095)];
    // The hits have a strength of 0.01, yet the event reads 0.05: a floor keeps weak drops
    // noticeable.
    EXPECT_FLOAT_EQ (features.event[FeatureFrame::rain], 0.05f) << "faint hits still give an event";
    EXPECT_GE (features.event[FeatureFrame::water], 0.45f);
}

TEST (WorldEngine, ReseedsAndWorldSwitchesMarkTheNextFrame)
{
    struct Case
    {
        const char* what;
        bool newSeed;
        int world;          // -1: no switch
        std::uint8_t expectedWorld;
    };
    // 255 in a frame's world field means that the world did not change. A new seed alone sets the
    // mark but leaves that field at 255.
    const Case cases[] = {
        { "seed", true, -1, 255 },
        { "world ICE", false, WorldEngine::ice, 4 },
        { "world DEEP and a seed", true, WorldEngine::deep, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig (48000.0);
        rig.block ((int) (1024 - rig.writePos() % 1024) + 1024);
        std::uint64_t next = 0;
        auto frames = readFrames (*rig.engine, 1, &next);
        ASSERT_EQ (frames.size(), 1u);
        // The frame made before the request has to be unmarked, otherwise the mark left by prepare
        // could be taken for the one under test.
        EXPECT_EQ (frames[0].newWorld, 0);
        EXPECT_EQ (frames[0].world, 255);

        if (c.newSeed)
            rig.engine->requestedSeed.store (12345);
        if (c.world >= 0)
            rig.engine->requestedWorld.store (c.world);

        // The mark goes with the next cell the voices begin.
        const auto markedAt = rig.engine->renderHead();
        // Goes on to the end of the frame after the marked one, so that both can be read together.
        // The assertion that follows makes sure the write head has not gone past it, which would
        // shift the two frames.
        while (rig.writePos() < markedAt + 2048)
            rig.block (1024);
        ASSERT_EQ (rig.writePos(), markedAt + 2048);
        frames = readFrames (*rig.engine, 2, &next);
        ASSERT_EQ (frames.size(), 2u);
        EXPECT_EQ (frames[0].newWorld, 1);
        EXPECT_EQ (frames[0].world, c.expectedWorld);
        EXPECT_EQ (frames[1].newWorld, 0) << "the mark is cleared after one frame";
        EXPECT_EQ (frames[1].world, 255);
    }
}

TEST (WorldEngine, TheFirstFrameAfterPrepareIsMarkedAndGivesNoDayEvent)
{
    Rig rig (48000.0);
    // Prepare again with the day set just past dusk, so daylight starts below a half.
    rig.engine->dayOffset.store (0.3f);
    std::uint64_t before = 0;
    readFrames (*rig.engine, 1, &before);
    rig.engine->prepare (48000.0, rig.params, nullptr);

    std::uint64_t next = 0;
    const auto frames = readFrames (*rig.engine, 4096, &next);

    // The first frame of the new start ends at the rounded-up write position plus 1024.
    const auto firstNew = (rig.writePos() - (std::uint64_t) rig.engine->lookAhead) / 1024;
    const auto& first = frames[frames.size() - (size_t) (next - firstNew)];
    EXPECT_EQ (first.newWorld, 1) << "prepare reseeds";
    // The frames before the second prepare were near full daylight, and this one is below a half.
    // Compared with them it would read as dusk, so the comparison has to start afresh.
    EXPECT_EQ (rig.engine->features[(size_t) ((firstNew + 1) & 4095)].event[FeatureFrame::day], 0.0f);
}

TEST (WorldEngine, DaylightCrossingAHalfGivesDawnAndDuskEvents)
{
    struct Case
    {
        const char* what;
        float offset;             // day phase at the start
        std::uint8_t detail;      // 0 dawn, 1 dusk
    };
    // Daylight is a half at phases 0.25 (falling: dusk) and 0.75 (rising: dawn).
    const Case cases[] = { { "dusk", 0.245f, 1 }, { "dawn", 0.745f, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Built by hand because the rig prepares in its constructor, and the offset has to be in
        // place before prepare renders the frames.
        auto engine = std::make_unique<WorldEngine>();
        engine->dayOffset.store (c.offset);
        engine->prepare (48000.0, WorldParams {}, nullptr);

        // 0.005 of a day is 2.4 s, within the five seconds rendered ahead.
        std::uint64_t next = 0;
        std::vector<WorldFrame> frames (4096);
        const int n = engine->frames.read (frames.data(), 4096, &next);
        int events = 0;
        for (int i = 0; i < n; ++i)
        {
            const auto index = next - (std::uint64_t) n + (std::uint64_t) i;
            const auto& f = engine->features[(size_t) ((index + 1) & 4095)];
            if (f.event[FeatureFrame::day] == 0.0f)
                continue;
            ++events;
            EXPECT_EQ (f.event[FeatureFrame::day], 1.0f);
            EXPECT_EQ (f.detail[FeatureFrame::day], c.detail);
            // The frame before is needed to see the crossing, and the first frame has none to
            // compare with.
            ASSERT_GT (i, 0);
            const float before = daylightOf (frames[(size_t) i - 1].dayPhase);
            const float now = daylightOf (frames[(size_t) i].dayPhase);
            // True only if the two frames lie on different sides of a half, so an event that came
            // one frame early or late fails.
            EXPECT_TRUE ((before < 0.5f) != (now < 0.5f)) << "the event is in the frame that crossed";
        }
        EXPECT_EQ (events, 1);
    }
}

//==================================================================================================
// The day

TEST (WorldEngine, TheDayLasts480SecondsFromItsOriginAndOffset)
{
    struct Case
    {
        float offset;
        double seconds;   // after the day origin
        float phase;
    };
    // The phase wraps both ways. 600 seconds are 1.25 days and give 0.25, an offset of -1.5 gives
    // 0.5, and 2.75 plus a quarter day is exactly 3, which must read as 0.
    const Case cases[] = {
        { 0.0f, 0.0, 0.0f },     { 0.0f, 240.0, 0.5f },    { 0.0f, 480.0, 0.0f },  { 0.0f, 600.0, 0.25f },
        { 0.25f, 0.0, 0.25f },   { -0.25f, 0.0, 0.75f },   { -1.5f, 0.0, 0.5f },   { 0.0f, -120.0, 0.75f },
        { 2.75f, 120.0, 0.0f },
    };

    for (double rate : engine_rig::rates)
    {
        Rig rig (rate);
        const double origin = (double) rig.engine->dayOrigin.load();
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, offset " << c.offset << ", " << c.seconds << " s");
            // No block is rendered between the cases: dayPhase reads the offset at the call, so a
            // change holds at once, also for positions already played.
            rig.engine->dayOffset.store (c.offset);
            const float phase = rig.engine->dayPhase (origin + c.seconds * rate);
            EXPECT_NEAR (phase, c.phase, 1.0e-6f);
            EXPECT_GE (phase, 0.0f);
            EXPECT_LT (phase, 1.0f);
        }
    }
}

TEST (WorldEngine, ASeedRestartsTheDayAtItsOffsetAndThePlayHeadSeesItLater)
{
    Rig rig (48000.0);
    rig.engine->dayOffset.store (0.125f);
    rig.run (48000, 1000);
    rig.block (100);   // the write head inside a cell

    const auto before = rig.writePos();
    const auto cell = (std::uint64_t) WorldEngine::cellLength;
    ASSERT_NE (before % cell, 0u);
    // The render head is where the voices will begin their next cell. It is noted before the
    // request, because the day must start again exactly there.
    const auto next = rig.engine->renderHead();
    EXPECT_GT (next, before);
    EXPECT_EQ (next % cell, 0u);
    rig.engine->requestedSeed.store (777);
    // Small blocks bring the write head up to the point where a new cell begins; two cells are the
    // limit if the seed is not taken.
    while (rig.engine->appliedSeed.load() != 777u && rig.writePos() < before + 2 * cell)
        rig.block (256);
    EXPECT_EQ (rig.engine->appliedSeed.load(), 777u) << "applied as the voices begin a cell";
    const auto origin = rig.engine->dayOrigin.load();
    EXPECT_EQ (origin, next) << "the day restarts where the voices begin their next cell";
    EXPECT_FLOAT_EQ (rig.engine->dayPhase ((double) origin), 0.125f);

    // The play head is five seconds behind: it reaches the new day five seconds later.
    const double play = rig.playHead();
    EXPECT_FLOAT_EQ (rig.engine->dayPhaseAtPlayHead(), rig.engine->dayPhase (play));
    // The play head still lies before the new origin. Its phase is counted back from that origin,
    // so the view needs no memory of the previous day.
    EXPECT_LT (play, (double) origin);
}

TEST (WorldEngine, ANonFiniteDayOffsetReadsAsNoOffset)
{
    Rig rig (48000.0);
    const double origin = (double) rig.engine->dayOrigin.load();
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        rig.engine->dayOffset.store (bad);
        // 120 seconds are a quarter of the day, so the result is 0.25 if the bad offset counts as
        // zero.
        EXPECT_FLOAT_EQ (rig.engine->dayPhase (origin + 120.0 * 48000.0), 0.25f);
    }
}

//==================================================================================================
// Scale schedule

TEST (WorldEngine, TheScheduleIsTakenWithAbsoluteTimesAndFollowedAtTheWriteHead)
{
    Rig rig (48000.0);

    ScaleSchedule source;
    ScaleState first, second, third;
    second.root = 2;
    third.root = 7;
    source.add (0, first);
    source.add (6000, second);
    source.add (9000, third);

    const auto play = (std::uint64_t) rig.playHead();
    // The source's times count from the position given here. The engine stores them as absolute
    // positions, so entry 1 lies 6000 samples after the play head.
    rig.engine->setScaleSchedule (source, play);
    ASSERT_EQ (rig.engine->schedule.count, 3);
    EXPECT_EQ (rig.engine->schedule.entries[1].time, (std::int64_t) play + 6000);
    EXPECT_FALSE (rig.engine->currentScale.differs (first));

    // The write head is already five seconds past the play position: the latest entry whose time
    // has come is in force in the next frame the voices render.
    rig.block (1024);
    // Each of the three entries is already due at the write head, so the second is passed over and
    // the third applies at once.
    EXPECT_FALSE (rig.engine->insects.scale.differs (third));
    EXPECT_FALSE (rig.engine->horizon.scale.differs (third));

    // An empty schedule leaves the current scale.
    rig.engine->setScaleSchedule (ScaleSchedule {}, play);
    rig.block (1024);
    // Back to the first scale and not the third: following the schedule did not overwrite the
    // scale that remains when the schedule is empty.
    EXPECT_FALSE (rig.engine->insects.scale.differs (first));
}

TEST (WorldEngine, AScheduleEntryTakesOverWhenTheWriteHeadReachesIt)
{
    Rig rig (48000.0);
    ScaleSchedule source;
    ScaleState first, later;
    later.root = 4;
    source.add (0, first);
    source.add (3000, later);
    // Counted from the write head at 240000, the second entry is due at 243000. The first block
    // ends at 241024, before it, and the run after that ends at 245120, beyond it.
    rig.engine->setScaleSchedule (source, rig.writePos());   // times from the write head

    rig.block (1024);
    EXPECT_FALSE (rig.engine->insects.scale.differs (first));
    rig.run (4096, 1024);
    EXPECT_FALSE (rig.engine->insects.scale.differs (later));
}

//==================================================================================================
// Transport and MIDI

TEST (WorldEngine, StoppingTheTransportSilencesHeldNotesAndStartingRevivesThem)
{
    // A short lag brings a queued note to the output within 2048 samples, where the full one would
    // take five seconds.
    Rig rig (48000.0, 1.0f);
    rig.run (48000 * 3, 1000);
    rig.clearOutput();

    // Channel 9 is none of the voices'.
    auto ours = [&rig]
    {
        std::vector<juce::MidiMessage> out;
        for (const auto& m : rig.midi)
            if (m.getChannel() == 9)
                out.push_back (m);
        return out;
    };

    // A note queued at the write head is heard when the play head gets there.
    rig.engine->notes.noteOn (0, 61, 90, 9);
    // Twice the lag, so the play head is well past the note. The count checked next also shows
    // that it was sent once and not in each block.
    rig.run (4096, 1000);
    auto notes = ours();
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_TRUE (notes[0].isNoteOn());

    rig.engine->running.store (false);
    rig.block (1000);
    EXPECT_FALSE (rig.engine->lastRunning.load());
    notes = ours();
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_TRUE (notes[1].isNoteOff());
    // Time stamps count from the last clearing of the output, so the size minus the block length
    // is the first sample of the block just rendered.
    EXPECT_EQ (notes[1].getTimeStamp(), (double) rig.left.size() - 1000) << "at the first sample of the block";

    rig.engine->running.store (true);
    rig.block (1000);
    notes = ours();
    ASSERT_EQ (notes.size(), 3u);
    // The note was sounding when the transport stopped, so starting sends it again with its own
    // number and velocity, although nothing new was queued.
    EXPECT_TRUE (notes[2].isNoteOn());
    EXPECT_EQ (notes[2].getNoteNumber(), 61);
    EXPECT_EQ (notes[2].getVelocity(), 90);
}

TEST (WorldEngine, ANewSeedEndsTheNotesTheInsectsAndTheWaterHold)
{
    Rig rig (48000.0, 1.0f);
    rig.run (48000 * 3, 1000);
    rig.clearOutput();

    // The singer and the held ring are set by hand, along with the note-ons that belong to them,
    // so the test knows which two notes the reseed has to end.
    auto& singer = rig.engine->insects.singers[2];
    singer.singing = 1;
    singer.note = 70;
    rig.engine->notes.noteOn (0, 70, 80, WorldEngine::insectChannel);
    rig.engine->water.held = 1;
    rig.engine->water.heldNote = 55;
    rig.engine->water.heldTarget = 0.8f;
    rig.engine->notes.noteOn (0, 55, 80, WorldEngine::waterChannel);

    rig.engine->requestedSeed.store (4242);
    rig.block (1000);
    EXPECT_EQ (rig.engine->water.held, 0);
    EXPECT_EQ (rig.engine->water.heldNote, 0);
    EXPECT_EQ (rig.engine->water.heldTarget, 0.0f);

    // Longer than the lag of 2048, so the note-ons and the note-offs queued at the write head have
    // both come out at the play head.
    rig.run (8192, 1000);

    // The note-off comes after the note-on it ends, even when both were queued at one moment.
    auto ended = [&] (int note, int channel)
    {
        // -1 stands for no note-on so far. A note-off that arrives before it does not count, which
        // is how a wrong order at equal times is caught.
        double on = -1.0;
        for (const auto& m : rig.midi)
        {
            if (m.getChannel() != channel || m.getNoteNumber() != note)
                continue;
            if (m.isNoteOn() && on < 0.0)
                on = m.getTimeStamp();
            else if (m.isNoteOff() && on >= 0.0)
                return true;
        }
        return false;
    };
    EXPECT_TRUE (ended (70, WorldEngine::insectChannel));
    EXPECT_TRUE (ended (55, WorldEngine::waterChannel));
}

TEST (WorldEngine, PrepareBindsTheVoicesToTheQueueOnTheirChannels)
{
    Rig rig (44100.0);
    // The voices keep a pointer to the queue inside this engine, so the addresses are compared:
    // the four of them have to share one queue.
    auto* queue = &rig.engine->notes;
    EXPECT_EQ (rig.engine->water.noteQueue, queue);
    EXPECT_EQ (rig.engine->rain.noteQueue, queue);
    EXPECT_EQ (rig.engine->insects.noteQueue, queue);
    EXPECT_EQ (rig.engine->horizon.noteQueue, queue);
    EXPECT_EQ (rig.engine->water.midiChannel, 1);
    EXPECT_EQ (rig.engine->rain.midiChannel, 2);
    EXPECT_EQ (rig.engine->insects.midiChannel, 3);
    EXPECT_EQ (rig.engine->horizon.midiChannel, 4);
}

//==================================================================================================
// Lightning

TEST (WorldEngine, StrikesThunderInTheWindsPoolAndChirpInRadio)
{
    struct Case
    {
        int world;
        int chirps;
    };
    for (const auto& c : { Case { WorldEngine::meadow, 0 }, Case { WorldEngine::radio, 3 } })
    {
        SCOPED_TRACE (c.world);
        Rig rig (48000.0);
        rig.engine->requestedWorld.store (c.world);
        // Lets the voices begin a cell in the requested world before the strikes are added, since
        // that world decides whether they chirp.
        rig.block (1024);

        for (float x : { 0.9f, 0.2f, 0.6f, 0.35f })
            rig.engine->rain.addStrike (x);
        rig.block (1024);

        // The last strike added was at 0.35, so this value shows that the list was taken in order
        // and to its end.
        EXPECT_EQ (rig.engine->wind.thunder.lastStrikeDistance, 0.35f) << "every strike reached the pool";
        int active = 0;
        for (const auto& chirp : rig.engine->wind.radioChirps)
            active += chirp.active;
        EXPECT_EQ (active, c.chirps);

        if (c.chirps > 0)
        {
            // Three slots for four strikes: the fourth took slot 0 again.
            const auto& chirps = rig.engine->wind.radioChirps;
            // The strike at 0.9 was in slot 0 until the fourth replaced it. For 0.35 the pan is
            // 0.4 * 0.35 + 0.3 = 0.44 and the amplitude (1 - 0.175) * 0.2 = 0.165.
            EXPECT_FLOAT_EQ (chirps[0].pan, 0.4f * 0.35f + 0.3f);
            EXPECT_FLOAT_EQ (chirps[0].amplitude, (1.0f - 0.5f * 0.35f) * 0.2f);
            EXPECT_FLOAT_EQ (chirps[1].pan, 0.4f * 0.2f + 0.3f);
            EXPECT_FLOAT_EQ (chirps[2].amplitude, (1.0f - 0.5f * 0.6f) * 0.2f);
        }
    }
}

//==================================================================================================
// Determinism

TEST (WorldEngine, OneSeedGrowsTheSameWorldAtAnyBlockSize)
{
    // Every world from its seed: the sound and the notes are the same whatever the host's blocks,
    // down to the sample, and so are the frames the view and the wires read.
    for (int world = 0; world < WorldEngine::numWorldKinds; ++world)
    {
        SCOPED_TRACE (testing::Message() << "world " << world);

        auto play = [world] (int block)
        {
            // The seed and the world go in before prepare, so the five seconds rendered ahead
            // already belong to them.
            auto rig = std::make_unique<Rig> (48000.0, 0x5eed0000u + (unsigned) world, world);
            rig->run (block == 1 ? 24000 : 48000 * 2, block);
            return rig;
        };

        const auto reference = play (512);
        // Comparing two empty note lists would prove nothing, so each world except radio has to
        // have sent at least one note.
        ASSERT_FALSE (reference->midi.empty() && world != WorldEngine::radio) << "a world that sends notes";

        for (int block : { 1, 7, 333, 1500, 4096 })
        {
            SCOPED_TRACE (testing::Message() << "block " << block);
            const auto other = play (block);
            const auto n = other->left.size();
            // The runs differ in length, the one-sample run most of all, so the shorter one is
            // compared with the start of the reference.
            ASSERT_LE (n, reference->left.size());
            EXPECT_TRUE (std::equal (other->left.begin(), other->left.end(), reference->left.begin()));
            EXPECT_TRUE (std::equal (other->right.begin(), other->right.end(), reference->right.begin()));

            std::vector<std::string> a, b;
            // Only notes within the shorter run take part. Each becomes a text with its position,
            // so the comparison covers content, time and order together.
            for (const auto& m : reference->midi)
                if (m.getTimeStamp() < (double) n)
                    a.push_back (m.getDescription().toStdString() + " @" + std::to_string ((long) m.getTimeStamp()));
            for (const auto& m : other->midi)
                b.push_back (m.getDescription().toStdString() + " @" + std::to_string ((long) m.getTimeStamp()));
            EXPECT_EQ (a, b);

            std::uint64_t na = 0, nb = 0;
            auto fa = readFrames (*reference->engine, 4096, &na);
            const auto fb = readFrames (*other->engine, 4096, &nb);
            ASSERT_LE (nb, na);
            // Takes the newest frames off the longer run. This lines the two up because both still
            // start at frame 0: seven seconds make about 328 frames, far fewer than the history
            // holds.
            fa.resize (fa.size() - (size_t) (na - nb));
            ASSERT_EQ (fb.size(), fa.size());
            EXPECT_EQ (std::memcmp (fa.data(), fb.data(), fa.size() * sizeof (WorldFrame)), 0);
        }
    }
}

TEST (WorldEngine, TheSameSeedAndTheSameScriptPlayTheSameWorldTwice)
{
    for (double rate : engine_rig::rates)
    {
        SCOPED_TRACE (rate);
        auto make = [rate]
        {
            auto rig = std::make_unique<Rig> (rate);
            // The rig has already prepared with its defaults by now, so the reseed and the switch
            // to the cave happen during playback, which is the path this test covers.
            rig->engine->requestedSeed.store (31337);
            rig->engine->requestedWorld.store (WorldEngine::cave);
            return rig;
        };
        auto a = make();
        auto b = make();
        auto script = [] (Rig& rig)
        {
            rig.run ((int) (rig.rate * 6), 777, [&rig] (int done)
            {
                // Catches up for the first two seconds and then lets the lag grow back, so both
                // directions have to repeat exactly.
                rig.engine->lagControl.store (done > (int) rig.rate * 2 ? 0.0f : 1.0f);
            });
        };
        script (*a);
        script (*b);

        EXPECT_EQ (a->left, b->left);
        EXPECT_EQ (a->right, b->right);
        ASSERT_EQ (a->midi.size(), b->midi.size());
        for (size_t i = 0; i < a->midi.size(); ++i)
            EXPECT_EQ (a->midi[i].getDescription(), b->midi[i].getDescription());

        std::uint64_t na = 0, nb = 0;
        const auto fa = readFrames (*a->engine, 4096, &na);
        const auto fb = readFrames (*b->engine, 4096, &nb);
        ASSERT_EQ (na, nb);
        ASSERT_EQ (fa.size(), fb.size());
        EXPECT_EQ (std::memcmp (fa.data(), fb.data(), fa.size() * sizeof (WorldFrame)), 0);
    }
}

//==================================================================================================
// The audio thread's rules

TEST (WorldEngine, RenderAllocatesNothingAndTakesNoLockThroughSwitchesAndCatchUp)
{
    for (double rate : engine_rig::rates)
    {
        SCOPED_TRACE (rate);
        Rig rig (rate);
        // The engine is called with buffers made before the guarded scope. The rig's block helper
        // would not do here, because it allocates vectors of its own.
        std::vector<float> l (4096), r (4096);
        juce::MidiBuffer midi;
        // Reserves room for the notes, since a growing MIDI buffer would allocate inside the scope
        // and count against the engine.
        midi.ensureSize (4096);

        rt::Counts counts;
        {
            rt::ScopedAudioThread scope;
            auto play = [&] (int n, int blocks)
            {
                for (int i = 0; i < blocks; ++i)
                {
                    midi.clear();
                    rig.engine->render (l.data(), r.data(), n, midi, rig.params);
                }
            };
            play (1500, 4);
            // The stretches are short so that the states overlap. After 20480 samples the catch-up
            // is far from done when the world request and the seed arrive.
            rig.engine->lagControl.store (1.0f);          // catch-up at three times real time
            play (2048, 10);
            rig.engine->requestedWorld.store (WorldEngine::hearth);
            rig.engine->requestedSeed.store (5);          // a world switch and a reseed
            play (441, 10);
            rig.engine->lagControl.store (0.0f);          // the lag grows back
            play (4096, 10);
            rig.engine->running.store (false);            // the mute ramp
            play (97, 10);
            rig.engine->frames.lock.enter();              // a reader holds the history
            // Three frame ends pass while the history is held, so both setting a frame aside and
            // replacing it are run. The two blocks after the release put the waiting frame in.
            play (1024, 3);
            rig.engine->frames.lock.exit();
            play (1024, 2);
            rig.engine->lenses[1].gripPos.store (rig.playHead() - 1000.0);
            rig.engine->lenses[1].held.store (1);          // a grip
            rig.engine->gainTarget[3].store (4.0f);
            play (333, 10);
            counts = scope.counts();
        }
        EXPECT_TRUE (counts.clean()) << counts;
    }
}

//==================================================================================================
// prepare with helper threads

namespace
{
    struct Played
    {
        std::vector<float> left, right;
        std::vector<std::string> midi;
    };

    // Plays `total` samples in blocks of 333.
    Played play (WorldEngine& engine, const WorldParams& params, int total)
    {
        constexpr int block = 333;
        Played out;
        std::vector<float> l (block), r (block);
        juce::MidiBuffer midi;
        // Goes on in whole blocks and so rounds the total up: 20000 becomes 61 blocks, 20313
        // samples.
        for (int done = 0; done < total; done += block)
        {
            // Cleared for each block because the engine adds to what it is given; otherwise the
            // blocks would pile up.
            std::fill (l.begin(), l.end(), 0.0f);
            std::fill (r.begin(), r.end(), 0.0f);
            midi.clear();
            engine.render (l.data(), r.data(), block, midi, params);
            out.left.insert (out.left.end(), l.begin(), l.end());
            out.right.insert (out.right.end(), r.begin(), r.end());
            for (const auto meta : midi)
                out.midi.push_back (meta.getMessage().getDescription().toStdString() + " @"
                                    + std::to_string (done + meta.samplePosition));
        }
        return out;
    }

    // Lists the used slots in storage order, so two queues match only if their notes lie in the
    // same places. The cursor and the earliest time are added because the queue goes on from them.
    std::vector<std::string> queuedNotes (const NoteQueue& notes)
    {
        std::vector<std::string> out;
        for (const auto& s : notes.slots)
            if (s.used)
                out.push_back (std::to_string (s.time) + " " + std::to_string (s.note) + " " + std::to_string (s.velocity)
                               + " " + std::to_string (s.channel) + " " + std::to_string (s.isOn) + " "
                               + std::to_string (s.count));
        out.push_back ("cursor " + std::to_string (notes.cursor) + ", none before " + std::to_string (notes.noneBefore));
        return out;
    }

    // Compares memory, not values: a 0 and a -0 count as different, and equal NaN patterns as the
    // same. The elements have to be plain data for this to make sense.
    template <typename A, typename B>
    bool sameBits (const A& a, const B& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (a[0])) == 0;
    }

    // Everything a prepared engine goes on from, then two seconds of it at the shortest lag (which
    // plays what prepare rendered, catching up).
    void expectSameWorld (WorldEngine& a, WorldEngine& b, const WorldParams& params)
    {
        // The whole of each ring is compared, including what this prepare did not render, so a
        // difference in how new or old memory was cleared shows as well.
        for (int k = 0; k < WorldEngine::numLayers; ++k)
        {
            SCOPED_TRACE (testing::Message() << "layer " << k);
            EXPECT_TRUE (sameBits (a.rings[(size_t) k].left, b.rings[(size_t) k].left));
            EXPECT_TRUE (sameBits (a.rings[(size_t) k].right, b.rings[(size_t) k].right));
            EXPECT_EQ (std::memcmp (a.layerLeft[k], b.layerLeft[k], sizeof a.layerLeft[k]), 0) << "the cell rendered ahead";
            EXPECT_EQ (std::memcmp (a.layerRight[k], b.layerRight[k], sizeof a.layerRight[k]), 0) << "the cell rendered ahead";
        }
        EXPECT_EQ (std::memcmp (a.windLevelHistory, b.windLevelHistory, sizeof a.windLevelHistory), 0);
        EXPECT_EQ (std::memcmp (a.thunderLevelHistory, b.thunderLevelHistory, sizeof a.thunderLevelHistory), 0);
        EXPECT_EQ (std::memcmp (a.strikeDistanceHistory, b.strikeDistanceHistory, sizeof a.strikeDistanceHistory), 0);
        EXPECT_EQ (queuedNotes (a.notes), queuedNotes (b.notes));

        std::uint64_t na = 0, nb = 0;
        const auto fa = readFrames (a, 4096, &na);
        const auto fb = readFrames (b, 4096, &nb);
        EXPECT_EQ (na, nb);
        EXPECT_TRUE (sameBits (fa, fb)) << "frames";
        for (size_t i = 0; i < a.features.size(); ++i)
        {
            const auto& x = a.features[i];
            const auto& y = b.features[i];
            // Compared array by array and not as one block of memory, which leaves out padding
            // between the members. The assertion stops at the first differing slot of the history.
            ASSERT_TRUE (sameBits (std::vector<float> (x.x, x.x + FeatureFrame::numSources), std::vector<float> (y.x, y.x + FeatureFrame::numSources))
                         && sameBits (std::vector<float> (x.y, x.y + FeatureFrame::numSources), std::vector<float> (y.y, y.y + FeatureFrame::numSources))
                         && sameBits (std::vector<float> (x.event, x.event + FeatureFrame::numSources), std::vector<float> (y.event, y.event + FeatureFrame::numSources))
                         && std::memcmp (x.detail, y.detail, sizeof x.detail) == 0)
                << "feature frame " << i;
        }

        // Playing changes both engines, so this part comes after the comparison of what prepare
        // left behind.
        a.lagControl.store (1.0f);
        b.lagControl.store (1.0f);
        const auto pa = play (a, params, 96000);
        const auto pb = play (b, params, 96000);
        EXPECT_TRUE (sameBits (pa.left, pb.left));
        EXPECT_TRUE (sameBits (pa.right, pb.right));
        EXPECT_EQ (pa.midi, pb.midi);
    }
}

TEST (WorldEngine, PrepareWithHelperThreadsRendersWhatTheCallerAloneRenders)
{
    // The layers rendered side by side meet the rain's lightning and the wind's thunder exactly as
    // on one thread, and their notes reach the queue in the same order: every sample, note and
    // frame is the same, on a new engine (whose new ring memory a helper clears), on a second
    // prepare, and on one that comes while a world change is pending.
    enum Script { once, twice, duringAWorldChange };
    struct Case
    {
        double rate;
        int world;
        bool storm;
        Script script;
    };
    // Together the cases cover the three rates, storm and calm, and the three scripts. The
    // repeated prepares start from voices that have already played.
    const Case cases[] = {
        { 48000.0, WorldEngine::ice, true, once },
        { 44100.0, WorldEngine::radio, true, twice },
        { 96000.0, WorldEngine::meadow, false, twice },
        { 48000.0, WorldEngine::deep, true, duringAWorldChange },
    };

    bool struck = false;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " world " << c.world << " script " << c.script);
        WorldParams params;
        if (c.storm)
        {
            params[WorldParams::windStorm] = 1.0f;
            params[WorldParams::rainCell] = 1.0f;
            params[WorldParams::climate] = 1.0f;
        }

        // Both engines go through this one function and differ only in the thread mode, so a
        // mismatch later can come from nothing else in the setup.
        auto prepared = [&] (WorldEngine::PrepareThreads threads)
        {
            auto engine = std::make_unique<WorldEngine>();
            engine->requestedSeed.store (0xC0FFEEu + (unsigned) c.world);
            engine->requestedWorld.store (c.world);
            engine->prepare (c.rate, params, nullptr, threads);
            if (c.script == twice)
            {
                // 20313 samples leave the write head inside a frame, so the second prepare also
                // has to round its start up.
                play (*engine, params, 20000);
                engine->prepare (c.rate, params, nullptr, threads);
            }
            else if (c.script == duringAWorldChange)
            {
                play (*engine, params, 20000);
                engine->requestedWorld.store (WorldEngine::cave);
                // One block is enough to make the request pending and far too little to pull the
                // lag in, so prepare arrives in the middle of the change.
                play (*engine, params, 333);
                EXPECT_EQ (engine->worldChangePending, 1);
                engine->prepare (c.rate, params, nullptr, threads);
            }
            return engine;
        };

        const auto alone = prepared (WorldEngine::PrepareThreads::callerOnly);
        const auto helped = prepared (WorldEngine::PrepareThreads::withHelper);
        // Gathered over the cases, because a single storm need not strike within the stretch that
        // is rendered ahead.
        struck = struck || std::any_of (std::begin (alone->thunderLevelHistory), std::end (alone->thunderLevelHistory),
                                        [] (float level) { return level > 0.0f; });
        // The largest value stands for an empty queue. It is read before the engines are compared,
        // since that comparison plays on and uses up notes.
        if (c.world != WorldEngine::radio)
            EXPECT_NE (alone->notes.noneBefore, std::numeric_limits<std::int64_t>::max()) << "notes were queued";

        expectSameWorld (*alone, *helped, params);
    }
    // Without a strike the lightning passed from the rain to the wind would go untested, and the
    // comparisons above would hold for too easy a case.
    EXPECT_TRUE (struck) << "a storm that strikes while prepare renders";
}

/*
 * Runs a TransportClock against made-up host positions and pins down when the host drives it and
 * when its own 120 BPM transport does. runBlock() takes the internal play flag, the host's
 * position and a sample count, and returns what the block should use; the clock carries its
 * running position between calls in positionSixteenths. update() takes in the host's position
 * without advancing the clock, so the test of the resync limit calls it alone. Expected numbers
 * follow from 4 sixteenths to a quarter note and 4 quarter notes to a bar.
 */
#include <gtest/gtest.h>

#include "processor/music/TransportClock.h"

#include <limits>
#include <optional>

namespace
{
    using Position = juce::AudioPlayHead::PositionInfo;

    // An empty optional leaves its field unset, so a test can tell a host that reports no tempo
    // from one that reports a tempo of 0.
    Position hostAt (std::optional<double> bpm, std::optional<double> ppq, bool isPlaying)
    {
        Position p;
        if (bpm)
            p.setBpm (*bpm);
        if (ppq)
            p.setPpqPosition (*ppq);
        p.setIsPlaying (isPlaying);
        return p;
    }

    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
}

TEST (TransportClock, InternalTransportCountsFromZeroWhileAudible)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int block : { 1, 333, 4096 })
        {
            SCOPED_TRACE (rate);
            SCOPED_TRACE (block);
            TransportClock clock;
            clock.sampleRate = rate;

            // Two seconds at 120 BPM are sixteen sixteenths: one bar.
            const int total = (int) (2 * rate);
            TransportClock::Block b;
            // std::min shortens the last block so that exactly total samples run: 88200 samples in
            // blocks of 4096 are 21 full blocks and one of 2184.
            for (int done = 0; done < total; done += block)
                b = clock.runBlock (true, Position(), std::min (block, total - done));

            EXPECT_TRUE (clock.usingInternal);
            EXPECT_TRUE (b.playing);
            EXPECT_FALSE (b.hostDrivesTransport);
            EXPECT_NEAR (clock.positionSixteenths, 16.0, 1e-6);
            // On the internal clock quarterNotes is the position at the end of the block: 4
            // quarter notes times 0.25 is one bar.
            EXPECT_NEAR (b.quarterNotes * 0.25, 1.0, 1e-7);
            EXPECT_EQ (b.scheduleTempo, 120.0);
        }
    }
}

TEST (TransportClock, PressingPlayRestartsTheInternalPosition)
{
    TransportClock clock;
    clock.sampleRate = 48000.0;
    clock.runBlock (true, Position(), 48000);
    // One second at 120 BPM is two quarter notes, or eight sixteenths.
    EXPECT_NEAR (clock.positionSixteenths, 8.0, 1e-9);

    // This stopped block is what makes the next one a fresh start; without it the position would
    // run on from 8 sixteenths.
    auto stopped = clock.runBlock (false, Position(), 512);
    EXPECT_FALSE (stopped.playing);
    EXPECT_EQ (stopped.quarterNotes, 0.0);

    auto again = clock.runBlock (true, Position(), 480);
    // 480 samples are 0.01 s, and at two quarter notes a second that is 0.02.
    EXPECT_NEAR (again.quarterNotes, 0.02, 1e-12) << "starts over from 0, not from 2 quarter notes";
}

TEST (TransportClock, FollowsTheHost)
{
    struct Step
    {
        std::optional<double> bpm, ppq;
        bool isPlaying;
        bool expectHost;
        // A 0 here means not checked. In the first case the host's 8 quarter notes give 32
        // sixteenths and the block adds 1.5 * 4 * 512 / 48000 = 0.064.
        double expectSixteenths; // the clock's own position after the step
        // In a host-driven block this is the position just as the host gave it, without the
        // block's 512 samples added.
        double expectQuarterNotes;
        double expectTempo;
    };

    const struct { const char* name; std::vector<Step> steps; } cases[] = {
        { "playback starts: resync to the host",
          { { 90.0, 8.0, true, true, 32.0 + 90.0 / 60.0 * 4.0 * 512 / 48000.0, 8.0, 90.0 } } },
        { "a jump of exactly one quarter note causes no resync",
          { { 120.0, 8.0, true, true, 0, 8.0, 120.0 }, { 120.0, 9.0, true, true, 0, 9.0, 120.0 } } },
        { "a host that reports a tempo but no position plays at bar 0",
          { { 100.0, std::nullopt, true, true, 0, 0.0, 100.0 } } },
        { "tempo 0 runs the internal clock at 120",
          { { 0.0, 8.0, true, false, 0, 0, 120.0 } } },
        { "no tempo at all runs the internal clock",
          { { std::nullopt, 8.0, true, false, 0, 0, 120.0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TransportClock clock;
        clock.sampleRate = 48000.0;
        clock.setInternalPlaying (false);

        for (const auto& s : c.steps)
        {
            const auto b = clock.runBlock (false, hostAt (s.bpm, s.ppq, s.isPlaying), 512);
            EXPECT_EQ (b.hostDrivesTransport, s.expectHost);
            EXPECT_EQ (clock.tempo, s.expectTempo);
            // A step that falls back to the internal clock may have no bpm, so the check that
            // dereferences it has to stay in this branch.
            if (s.expectHost)
            {
                EXPECT_EQ (b.quarterNotes, s.expectQuarterNotes);
                EXPECT_EQ (b.playing, s.isPlaying);
                EXPECT_EQ (b.scheduleTempo, *s.bpm);
                if (s.expectSixteenths != 0)
                {
                    EXPECT_NEAR (clock.positionSixteenths, s.expectSixteenths, 1e-9);
                }
            }
        }
    }
}

TEST (TransportClock, AJumpOfMoreThanOneQuarterNoteResyncs)
{
    TransportClock clock;
    clock.sampleRate = 48000.0;
    clock.update (hostAt (120.0, 8.0, true));
    clock.positionSixteenths = 0.0; // watch whether the next update writes it

    clock.update (hostAt (120.0, 9.0, true));
    EXPECT_EQ (clock.positionSixteenths, 0.0) << "exactly 1.0: no resync";
    EXPECT_EQ (clock.lastPpq, 9.0);

    // This is 1.0001 past the stored 9.0, just over the limit, so the position is rewritten to
    // 10.0001 * 4 = 40.0004.
    clock.update (hostAt (120.0, 10.0001, true));
    EXPECT_EQ (clock.positionSixteenths, 10.0001 * 4.0);

    clock.update (hostAt (120.0, 10.5, false));
    EXPECT_EQ (clock.positionSixteenths, 0.0) << "the host stopped";
    EXPECT_EQ (clock.lastPpq, -1.0);
    EXPECT_FALSE (clock.playing);
}

TEST (TransportClock, NonFiniteHostValuesKeepTheLastGoodOnes)
{
    TransportClock clock;
    clock.sampleRate = 48000.0;

    auto good = clock.runBlock (true, hostAt (140.0, 16.0, true), 256);
    ASSERT_TRUE (good.hostDrivesTransport);

    // The last pair has a finite position that must be refused all the same: 1.0e308 quarter notes
    // times 4 would overflow a double to infinity.
    const struct { double bpm, ppq; } broken[] = { { kNaN, 16.5 }, { 140.0, kNaN }, { kInf, -kInf }, { -kInf, 1.0e308 } };

    for (auto c : broken)
    {
        SCOPED_TRACE (c.bpm);
        SCOPED_TRACE (c.ppq);
        const auto b = clock.runBlock (true, hostAt (c.bpm, c.ppq, true), 256);
        EXPECT_TRUE (b.hostDrivesTransport) << "the host still drives the clock";
        EXPECT_EQ (clock.tempo, 140.0);
        EXPECT_EQ (b.scheduleTempo, 140.0);
        EXPECT_TRUE (std::isfinite (b.quarterNotes));
        EXPECT_TRUE (std::isfinite (clock.positionSixteenths));
        // Both values are accepted because 16.5 came together with a broken tempo: the clock may
        // take it or stay at 16.0, and the later steps hold whichever it kept.
        EXPECT_TRUE (b.quarterNotes == 16.0 || b.quarterNotes == 16.5) << b.quarterNotes;
    }

    // A clock that never saw a good host tempo falls back to its own.
    TransportClock fresh;
    const auto b = fresh.runBlock (true, hostAt (kNaN, kNaN, true), 256);
    EXPECT_FALSE (b.hostDrivesTransport);
    EXPECT_EQ (fresh.tempo, 120.0);
    EXPECT_TRUE (std::isfinite (b.quarterNotes));
}

TEST (TransportClock, SamplesPerBar)
{
    EXPECT_EQ (TransportClock::samplesPerBar (48000.0, 120.0), 96000.0);
    // A tempo of 5 counts as 20, so both sides are 48000 * 60 / 20 * 4 = 576000 samples.
    EXPECT_EQ (TransportClock::samplesPerBar (48000.0, 5.0), TransportClock::samplesPerBar (48000.0, 20.0));
    EXPECT_EQ (TransportClock::samplesPerBar (44100.0, 60.0), 176400.0);
}

TEST (TransportClock, InternalPositionWrapsBelowOneBillionSixteenths)
{
    TransportClock clock;
    clock.sampleRate = 48000.0;
    // The clock must be playing already, or runBlock() would see a fresh start and reset the
    // position set below to 0.
    clock.setInternalPlaying (true);
    clock.positionSixteenths = 1.0e9 - 1.0;
    clock.runBlock (true, Position(), 48000);
    // One second adds 8 sixteenths: 1e9 - 1 + 8 is 1e9 + 7, which wraps to 7.
    EXPECT_NEAR (clock.positionSixteenths, 7.0, 1e-6);
}

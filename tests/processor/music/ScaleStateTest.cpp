/*
 * Tests the conversion between note numbers and frequencies, stepping through the allowed notes,
 * and the comparison and queueing of scale states. States come either from the defaults or from
 * stateFor, which drives a ScaleModel through one sequencer segment and copies the result out.
 * Note 69 is the reference key in these tests, and in a tuning each note number is one degree, so
 * an octave can span 12, 24 or 53 numbers. Fast stepping is checked against climbNaively, and the
 * later tests cover scales without notes and full schedules.
 */
#include <gtest/gtest.h>

#include "processor/music/ScaleModel.h"
#include "processor/music/ScaleState.h"

#include <cmath>
#include <limits>

namespace
{
    // The state a model produces for a tuning system, a root and a mode (or scale type).
    ScaleState stateFor (int system, int root, int type)
    {
        // Order matters: the system, the segment and the switch are set first, updateAtBar then
        // applies the segment under bar 0, and fillState comes last so that it copies the finished
        // result.
        ScaleModel model;
        model.selectTuningSystem (system);
        model.sequence.segments.assign (1, ScaleSegment { root, type, 4 });
        model.seqEnabled = true;
        model.updateAtBar (0.0);
        ScaleState s;
        model.fillState (s);
        return s;
    }

    // Climbing one note at a time, exactly as the rule reads; the reference for small steps.
    int climbNaively (const ScaleState& s, int note, int steps)
    {
        // A start note outside the scale first moves up to an allowed one without using up a step.
        // The search has no limit, so the state must allow at least one note. The wide counter
        // keeps the increments from overflowing an int.
        long long n = note;
        while (! s.isAllowed (n))
            ++n;
        for (int i = 0; i < steps; ++i)
        {
            ++n;
            while (! s.isAllowed (n))
                ++n;
        }
        return (int) n;
    }
}

TEST (ScaleState, DefaultIsAMinorInEqualTemperament)
{
    const ScaleState s;
    // About 466.16 Hz, one semitone from both A (69) and B (71). On such a tie the lower note
    // wins.
    const double betweenAAndASharp = 440.0 * std::pow (2.0, 1.0 / 12.0);

    // Stepping from 70 first settles on 71, then takes two steps over 72 to 74. Octave 5 has its
    // tonic at 69, so octave -1 is six octaves lower: 69 - 72 = -3. Zero, negative and NaN
    // frequencies all give note 0.
    const struct { const char* what; double got; double want; } cases[] = {
        { "noteToHz (69)", s.noteToHz (69), 440.0 },
        { "noteToHz (81)", s.noteToHz (81), 880.0 },
        { "nearestNote (440)", (double) s.nearestNote (440.0), 69 },
        { "nearestNote (452)", (double) s.nearestNote (452.0), 69 },
        { "nearestNote (A sharp): B is not nearer", (double) s.nearestNote (betweenAAndASharp), 69 },
        { "nearestNote (C sharp 554.37) lands on D or C; C is lower", (double) s.nearestNote (554.365), 72 },
        { "stepByDegrees (70, 2)", (double) s.stepByDegrees (70, 2), 74 },
        { "stepByDegrees (69, 0)", (double) s.stepByDegrees (69, 0), 69 },
        { "stepByDegrees (69, -3) never goes down", (double) s.stepByDegrees (69, -3), 69 },
        { "stepByDegrees (69, 7): one octave", (double) s.stepByDegrees (69, 7), 81 },
        { "tonicNote (5)", (double) s.tonicNote (5), 69 },
        { "tonicNote (-1)", (double) s.tonicNote (-1), -3 },
        { "nearestNote (0)", (double) s.nearestNote (0.0), 0 },
        { "nearestNote (-5)", (double) s.nearestNote (-5.0), 0 },
        { "nearestNote (NaN)", (double) s.nearestNote (std::numeric_limits<double>::quiet_NaN()), 0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (c.got, c.want, 1e-9) << c.what;
}

TEST (ScaleState, WorkedExamplesInOtherTunings)
{
    const auto pythagorean = stateFor (1, 0, 0);
    ASSERT_TRUE (pythagorean.useTuning);
    // Note 60 is nine below the reference, which is degree 3 of the octave below (-9 = -12 + 3).
    // Its pitch is therefore 294.135 cents minus one octave of 1200.
    EXPECT_NEAR (pythagorean.noteToHz (60), 440.0 * std::pow (2.0, (-1200.0 + 294.135) / 1200.0), 1e-9);
    EXPECT_NEAR (pythagorean.noteToHz (60), 260.74, 0.005);

    // Tonic degrees count from the reference key, so root C names degree 0, which sounds A: the
    // tonic nearest 261.63 Hz is the A below it.
    EXPECT_EQ (pythagorean.tonicNote (5), 57);
    EXPECT_NEAR (pythagorean.noteToHz (57), 220.0, 1e-9);

    const auto makam = stateFor (7, 0, 0);
    EXPECT_EQ (makam.degreeCount, 53);
    EXPECT_NEAR (makam.noteToHz (69 + 53), 880.0, 1e-9) << "each note number is one 53rd of an octave";
    EXPECT_NEAR (makam.noteToHz (69 - 53), 220.0, 1e-9);

    EXPECT_EQ (stateFor (6, 1, 0).tonicDegree, 2) << "24 degrees, root 1";
    // A root in semitones is scaled to the degree count and rounded down: 7 * 53 / 12 = 30.9 gives
    // 30, and 1 * 24 / 12 gives 2.
    EXPECT_EQ (stateFor (7, 7, 0).tonicDegree, 30) << "53 degrees, root 7";
    EXPECT_EQ (stateFor (1, 7, 0).tonicDegree, 7) << "12 degrees count like semitones";
}

// Every allowed note's frequency leads back to that note, in every built-in system, for several
// roots and modes.
TEST (ScaleState, NoteToHzAndBackInEverySystem)
{
    for (int system = 0; system < numBuiltInTuningSystems; ++system)
    {
        for (int root : { 0, 4, 9 })
        {
            for (int type : { 0, 1, 2 })
            {
                const auto s = stateFor (system, root, type);
                SCOPED_TRACE (system);
                SCOPED_TRACE (root);
                SCOPED_TRACE (type);

                // Counts the notes really compared, so that a state allowing almost nothing cannot
                // pass without testing much.
                int checked = 0;
                // The range starts below 0 so that octaves under the reference with negative note
                // numbers are covered too.
                for (int note = -40; note < 200; ++note)
                {
                    if (! s.isAllowed (note))
                        continue;
                    const double hz = s.noteToHz (note);
                    ASSERT_GT (hz, 0.0);
                    EXPECT_EQ (s.nearestNote (hz), note) << note << " at " << hz << " Hz";
                    // A factor of 1.0001 is about 0.17 cents, far less than one 53rd of an octave
                    // (22.6 cents), so the note must not change.
                    EXPECT_EQ (s.nearestNote (hz * 1.0001), note);
                    ++checked;
                }
                EXPECT_GT (checked, 20);
            }
        }
    }
}

TEST (ScaleState, ANoteOutsideTheScaleGoesToTheNearestAllowedOne)
{
    // 24 equal steps, maqam Rast on degree 0: degrees 0 4 7 10 14 18 21 are allowed.
    const auto rast = stateFor (6, 0, 0);
    // 50 cents is one step of 24, so the position is note 70: one step above 69 and three below
    // 73.
    const double quarterToneAboveA = 440.0 * std::pow (2.0, 50.0 / 1200.0);
    EXPECT_EQ (rast.nearestNote (quarterToneAboveA), 69) << "degree 1 is not allowed; degree 0 is nearer than 4";
    EXPECT_EQ (rast.nearestNote (440.0 * std::pow (2.0, 150.0 / 1200.0)), 69 + 4) << "degree 3: 4 is one step away";
    EXPECT_EQ (rast.stepByDegrees (69, 1), 73);
    // Stepping settles upwards even with zero steps, so 70 goes to 73 here, whereas nearestNote
    // chose 69 for the same position.
    EXPECT_EQ (rast.stepByDegrees (70, 0), 73);
}

TEST (ScaleState, StepByDegreesMatchesTheOneByOneClimbAndStaysBoundedForHugeSteps)
{
    for (int system : { 0, 2, 6, 7, 8 })
    {
        const auto s = stateFor (system, 2, 1);
        for (int note : { -30, 0, 61, 69, 127 })
            for (int steps : { 0, 1, 2, 6, 7, 8, 13, 50 })
                EXPECT_EQ (s.stepByDegrees (note, steps), climbNaively (s, note, steps))
                    << "system " << system << " note " << note << " steps " << steps;
    }

    const ScaleState minor;
    // Seven notes are allowed per octave, so 7000 steps are exactly 1000 octaves of 12 semitones.
    EXPECT_EQ (minor.stepByDegrees (69, 7 * 1000), 69 + 12 * 1000);
    // This climb would end near 3.7 billion, beyond an int. The one-by-one reference is too slow
    // to use for it.
    EXPECT_EQ (minor.stepByDegrees (69, std::numeric_limits<int>::max()), std::numeric_limits<int>::max())
        << "saturates instead of wrapping";
}

TEST (ScaleState, AScaleWithoutANoteNeitherHangsNorMoves)
{
    ScaleState empty;
    empty.mask12 = 0xF000; // only bits beyond the twelve semitones
    EXPECT_EQ (empty.stepByDegrees (60, 3), 60);
    EXPECT_EQ (empty.nearestNote (440.0), 69) << "no candidate is allowed: the nearest position stands";

    ScaleState tuned = stateFor (6, 0, 0);
    // Only bits 0 to 23 can match a degree here, so the upward search finds nothing and the note
    // comes back unchanged.
    tuned.degreeMask = std::uint64_t { 1 } << 40; // a degree the 24-step tuning does not have
    EXPECT_EQ (tuned.stepByDegrees (60, 3), 60);
}

TEST (ScaleState, DiffersComparesOnlyWhatSounds)
{
    ScaleState a, b;
    b.cents[3] = 55.0;
    b.refHz = 415.0;
    EXPECT_FALSE (a.differs (b)) << "without a tuning, cents and reference are not read";

    a.useTuning = b.useTuning = true;
    EXPECT_TRUE (a.differs (b));
    // With the reference equal again, the difference in cents[3] alone must still be noticed.
    b.refHz = a.refHz;
    EXPECT_TRUE (a.differs (b));
    b.cents[3] = a.cents[3];
    EXPECT_FALSE (a.differs (b));

    b.cents[20] = 7.0; // beyond the 12 degrees
    EXPECT_FALSE (a.differs (b));
    b.tonicDegree = 4;
    EXPECT_TRUE (a.differs (b));

    ScaleState c;
    // No tuning is on here, so the twelve-semitone mask alone has to make the states differ.
    c.mask12 = 0x0AD;
    EXPECT_TRUE (c.differs (ScaleState()));
}

TEST (ScaleSchedule, HoldsEightEntriesAndIgnoresMore)
{
    ScaleSchedule schedule;
    ASSERT_EQ (schedule.count, 0);

    // The calls with times 800 and 900 find the schedule full and are dropped. Entry 7 keeps time
    // 700, so late additions do not overwrite earlier ones.
    for (int i = 0; i < 10; ++i)
    {
        ScaleState s;
        s.root = i;
        schedule.add (i * 100, s);
    }

    ASSERT_EQ (schedule.count, 8);
    EXPECT_EQ (schedule.entries[7].time, 700);
    EXPECT_EQ (schedule.entries[7].state.root, 7);
}

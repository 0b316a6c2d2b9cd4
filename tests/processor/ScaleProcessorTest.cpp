/*
 * Covers the processor's scale from its defaults through tuning choice, scheduling, saving and
 * loading to the trace line. The message side edits scaleModel under scaleLock; processBlock turns
 * the sequence into the schedule and currentScale, and leaves both as they were when the lock is
 * taken. The tests therefore release the lock before they render or save, and take it again to
 * look at the model. The last test formats a schedule by itself, with no processor.
 */
#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "processor/music/LensTrace.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/TestHelpers.h"

#include <cstring>

using testing_support::ScopedEnv;

namespace
{
    void setSequence (GloamwoodProcessor& p, std::vector<ScaleSegment> segments)
    {
        // SpinLock is not re-entrant, so a caller must not already hold scaleLock. The segments
        // were copied into the parameter before this point, which leaves only a move to do under
        // the lock.
        const juce::SpinLock::ScopedLockType lock (p.scaleLock);
        p.scaleModel.sequence.segments = std::move (segments);
    }

    struct RateAndBlock
    {
        double rate;
        int block;
    };

    class ProcessorScaleSchedule : public ::testing::TestWithParam<RateAndBlock> {};
}

TEST (ProcessorScale, StartsInAMinorWithTheSequenceOn)
{
    auto proc = std::make_unique<GloamwoodProcessor>();
    const juce::SpinLock::ScopedLockType lock (proc->scaleLock);
    const auto& model = proc->scaleModel;
    EXPECT_TRUE (model.seqEnabled);
    ASSERT_EQ (model.sequence.segments.size(), 1u);
    // The fields are root, scale type, length in bars and a fourth value that is -1 when left out.
    // Root 9 is A, counted in semitones from C.
    EXPECT_EQ (model.sequence.segments[0], (ScaleSegment { 9, 2, 4, -1 }));
    EXPECT_EQ (model.rootNote, 0) << "the base scale stays C major";
    EXPECT_EQ (model.scaleType, 1);
    // Bits 0, 2, 4, 5, 7, 9 and 11 are set: the seven notes of C major.
    EXPECT_EQ (model.pitchClassMask(), 0xAB5);
    EXPECT_FALSE (proc->currentScale.differs (ScaleState()));
}

TEST (ProcessorScale, TuningSystemSwitchIsReadAtConstruction)
{
    // Leading blanks and trailing text are ignored, text without a number gives 0, and numbers out
    // of range go to the nearer end, 0 or 10. The fourteen-digit value does not fit an int and
    // must still end at 10 instead of wrapping round.
    const struct { const char* value; int system; } cases[] = {
        { "3", 3 }, { " 7 bells", 7 }, { "abc", 0 }, { "-4", 0 }, { "999", 10 }, { "99999999999999", 10 }, { "", 0 },
    };

    for (auto c : cases)
    {
        // Must be set before the processor is made, since the constructor is what reads it.
        ScopedEnv env ("QX_TUNING_SYSTEM", c.value);
        auto proc = std::make_unique<GloamwoodProcessor>();
        EXPECT_EQ (proc->scaleModel.systemIndex.load(), c.system) << "'" << c.value << "'";
    }
}

TEST (ProcessorScale, SelectTuningSystemTakesTheLockItself)
{
    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->selectTuningSystem (8);
    EXPECT_EQ (proc->scaleModel.systemIndex.load(), 8);
    EXPECT_EQ (proc->scaleModel.tuning.degreeCount, 22);
    // An index below the range falls back to system 0.
    proc->selectTuningSystem (-1);
    EXPECT_EQ (proc->scaleModel.systemIndex.load(), 0);
}

TEST_P (ProcessorScaleSchedule, EachBlockSchedulesTheComingSegmentChange)
{
    const auto [rate, block] = GetParam();
    auto proc = std::make_unique<GloamwoodProcessor>();
    setSequence (*proc, { { 9, 2, 1 }, { 2, 2, 1 } }); // a bar is 2 s at the internal 120 BPM
    proc->setRateAndBufferSizeDetails (rate, block);
    proc->prepareToPlay (rate, block);

    const int samplesPerBar = (int) (2 * rate);
    // Half a bar in, the first segment is still playing and the change to the second lies half a
    // bar ahead, so both appear in the schedule.
    const int rendered = samplesPerBar / 2;
    testing_support::renderBlocks (*proc, 2, rendered, block);

    const juce::SpinLock::ScopedLockType lock (proc->scaleLock);
    const auto& s = proc->schedule;
    // Entry 0 is the scale in force now and entry 1 the next change. An ASSERT is used because the
    // lines below read both entries.
    ASSERT_GE (s.count, 2);
    EXPECT_EQ (s.entries[0].state.root, 9);
    EXPECT_EQ (s.entries[1].state.root, 2);

    // The change is timed from the play head at the start of the last block, where the engine
    // takes the schedule, whatever the block size (the internal clock has moved over the block
    // by then).
    const int lastBlockStart = ((rendered - 1) / block) * block;
    // At 48000 Hz in blocks of 333 the last block starts at 144 * 333 = 47952, so the change at
    // 96000 is 48048 samples away. At 96000 Hz in blocks of 4096 it starts at 94208, which leaves
    // 97792.
    EXPECT_NEAR ((double) s.entries[1].time, (double) (samplesPerBar - lastBlockStart), 1.0);
    EXPECT_EQ (proc->currentScale.root, 9);
}

INSTANTIATE_TEST_SUITE_P (RatesAndOddBlocks, ProcessorScaleSchedule,
                          ::testing::Values (RateAndBlock { 44100.0, 441 }, RateAndBlock { 48000.0, 333 },
                                             RateAndBlock { 96000.0, 17 }, RateAndBlock { 96000.0, 4096 }),
                          [] (const auto& info) {
                              return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.block);
                          });

TEST (ProcessorScale, ABusyLockKeepsThePreviousScheduleAndNeverWaits)
{
    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->setRateAndBufferSizeDetails (48000.0, 64);
    proc->prepareToPlay (48000.0, 64);
    testing_support::renderBlocks (*proc, 2, 64, 64);
    ASSERT_EQ (proc->currentScale.root, 9);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    {
        // Another thread is busy with the scale: the block must neither wait nor rebuild.
        proc->scaleLock.enter();
        proc->scaleModel.sequence.segments.assign (1, ScaleSegment { 2, 1, 4 });
        // Serves as a marker: a rebuilt schedule would have at least one entry, so a count still
        // at 0 after the block shows that nothing was rebuilt.
        proc->schedule.count = 0;

        rt::ScopedAudioThread scope;
        // The lock is held by this very thread, so a processBlock that waited for it would hang
        // here for good. It has to try the lock and carry on without it.
        proc->processBlock (buffer, midi);
        // Only EXPECT is used while the lock is held: an ASSERT would return from the test before
        // scaleLock.exit().
        EXPECT_TRUE (scope.counts().clean()) << scope.counts();
        EXPECT_EQ (proc->schedule.count, 0);
        EXPECT_EQ (proc->currentScale.root, 9);
        proc->scaleLock.exit();
    }

    proc->processBlock (buffer, midi);
    // With the lock free the very next block picks up the edit. A single segment never changes to
    // another scale, so one entry is enough.
    EXPECT_EQ (proc->schedule.count, 1);
    EXPECT_EQ (proc->currentScale.root, 2);
    // The mask counts from the root, not from C: D major has the same bits as C major. Counted
    // from C it would be 0xAD6.
    EXPECT_EQ (proc->currentScale.mask12, 0xAB5);
}

TEST (ProcessorScale, ScheduleWorkStaysAllocationFreeWithAHugeSequence)
{
    auto proc = std::make_unique<GloamwoodProcessor>();
    std::vector<ScaleSegment> huge;
    for (int i = 0; i < 100000; ++i)
        huge.push_back ({ i % 12, i % 17, i % 5 == 0 ? 2147483647 : (i % 3) - 1 });
    // Written straight into the model, which gets round the limit of 64 segments that loading a
    // state applies. The lengths include zero, -1 and the largest int, and adding two of the
    // largest overflows an int.
    setSequence (*proc, huge);
    proc->selectTuningSystem (7);
    proc->setRateAndBufferSizeDetails (44100.0, 441);
    proc->prepareToPlay (44100.0, 441);

    juce::AudioBuffer<float> buffer (2, 441);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);   // room for the world's notes, as a host's wrapper gives
    // The first block runs before counting starts, so the check covers only the blocks that follow
    // it.
    proc->processBlock (buffer, midi);

    rt::ScopedAudioThread scope;
    for (int i = 0; i < 50; ++i)
        proc->processBlock (buffer, midi);
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
    EXPECT_GE (proc->schedule.count, 1);
}

TEST (ProcessorScale, RecentNotesComeFromTheWorldsNoteOns)
{
    auto proc = std::make_unique<GloamwoodProcessor>();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (9, 61, (juce::uint8) 100), 3);
    midi.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 0), 4);     // a note-off in disguise
    midi.addEvent (juce::MidiMessage::noteOff (1, 40, (juce::uint8) 64), 5);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 6);
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 1), 7);

    proc->recordRecentNotes (midi);
    const auto& m = proc->scaleModel;
    EXPECT_EQ (m.recentNote[4].load(), 61) << "channel 9 lands in the last entry";
    // 61 is five octaves of 12 and 1 over, so its pitch class is 1.
    EXPECT_EQ (m.recentPitchClass[4].load(), 1);
    // Channel 2 maps to entry 1. Its only event was a note-on with velocity 0, so the entry still
    // holds -1, the value for no note yet.
    EXPECT_EQ (m.recentNote[1].load(), -1);
    EXPECT_EQ (m.recentNote[0].load(), 72);
    // The level starts at full whatever the velocity: this note was played at velocity 1, which
    // scaled by 127 would give about 0.008.
    EXPECT_EQ (m.recentLevel[0].load(), 1.0f);
}

TEST (ProcessorScale, HostStateCarriesTheScale)
{
    auto a = std::make_unique<GloamwoodProcessor>();
    a->selectTuningSystem (9);
    setSequence (*a, { { 3, 2, 2 }, { 5, 0, 6, 100 } });
    {
        const juce::SpinLock::ScopedLockType lock (a->scaleLock);
        a->scaleModel.rootNote = 4;
        a->scaleModel.scaleType = 1;
    }

    juce::MemoryBlock state;
    a->getStateInformation (state);

    auto b = std::make_unique<GloamwoodProcessor>();
    b->setStateInformation (state.getData(), (int) state.getSize());
    {
        const juce::SpinLock::ScopedLockType lock (b->scaleLock);
        EXPECT_EQ (b->scaleModel.systemIndex.load(), 9);
        EXPECT_EQ (b->scaleModel.rootNote, 4);
        // Compares whole segments, so the fourth field must survive as well: -1 by default in the
        // first, 100 in the second.
        EXPECT_EQ (b->scaleModel.sequence, a->scaleModel.sequence);
        EXPECT_TRUE (b->scaleModel.seqEnabled);
    }

    // Saving again writes one Scale element, not two.
    auto xml = b->createStateXml (true);
    int scales = 0;
    for (auto* child : xml->getChildIterator())
        scales += child->hasTagName ("Scale") ? 1 : 0;
    EXPECT_EQ (scales, 1);
}

// A state may carry any number of segments (a 10 MB state held 200,000). What is kept is what
// plays: the first 64. Writing the state back is linear in the segments, whatever the sequence
// held in memory, and only the copy is taken under the scale lock.
TEST (ProcessorScale, AStateKeepsTheSegmentsThatCanPlayAndSavesInOnePass)
{
    testing_support::ScopedUserFolder user;
    constexpr int written = 200000;

    juce::MemoryOutputStream text;
    text << "<GloamwoodState><Scale seqEnabled=\"1\"><ScaleSequencer>";
    for (int i = 0; i < written; ++i)
        text << "<Segment rootNote=\"" << i % 12 << "\" scaleType=\"" << 1 + i % 3 << "\" lengthBars=\"" << 1 + i % 5 << "\"/>";
    text << "</ScaleSequencer></Scale></GloamwoodState>";

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text.toString()), blob);

    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->setStateInformation (blob.getData(), (int) blob.getSize());

    std::vector<ScaleSegment> expected;
    // The XML gives no fourth field, so it must load as the default these three-value segments
    // have. Segment 63, the last one kept, is root 3, type 1, 4 bars.
    for (int i = 0; i < core::ScaleSequencerConfig::maxSegments; ++i)
        expected.push_back ({ i % 12, 1 + i % 3, 1 + i % 5 });
    {
        // Held only inside this block, because createStateXml below takes the same lock to copy
        // the sequence.
        const juce::SpinLock::ScopedLockType lock (proc->scaleLock);
        EXPECT_EQ (proc->scaleModel.sequence.segments, expected);
    }

    auto saved = proc->createStateXml (true);
    const auto* sequencer = saved->getChildByName ("Scale")->getChildByName ("ScaleSequencer");
    EXPECT_EQ (sequencer->getNumChildElements(), core::ScaleSequencerConfig::maxSegments);

    // A sequence held in memory is written whole, in order.
    std::vector<ScaleSegment> huge;
    for (int i = 0; i < written; ++i)
        huge.push_back ({ i % 12, 1, 1 + i % 7 });
    setSequence (*proc, huge);

    saved = proc->createStateXml (true);
    // sequencer pointed into the old tree, which was destroyed when saved was assigned, so it has
    // to be looked up again.
    sequencer = saved->getChildByName ("Scale")->getChildByName ("ScaleSequencer");
    ASSERT_EQ (sequencer->getNumChildElements(), written);
    EXPECT_EQ (sequencer->getChildElement (0)->getIntAttribute ("lengthBars"), 1);
    // 199999 % 7 is 2, so the last segment is 3 bars long.
    EXPECT_EQ (sequencer->getChildElement (written - 1)->getIntAttribute ("lengthBars"), 1 + (written - 1) % 7);
}

TEST (ProcessorScale, AStateWithoutAScaleKeepsTheTuningAndPlaysAMinor)
{
    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->selectTuningSystem (2);
    setSequence (*proc, { { 1, 1, 1 }, { 2, 2, 2 } });

    auto xml = proc->createStateXml (false);
    // The lookup starts afresh after each removal, since the element just removed has been
    // deleted.
    while (auto* s = xml->getChildByName ("Scale"))
        xml->removeChildElement (s, true);
    proc->applyStateXml (*xml, false);

    const juce::SpinLock::ScopedLockType lock (proc->scaleLock);
    // Without a Scale element the tuning stays as selected, while the two segments set above give
    // way to the default one.
    EXPECT_EQ (proc->scaleModel.systemIndex.load(), 2);
    ASSERT_EQ (proc->scaleModel.sequence.segments.size(), 1u);
    EXPECT_EQ (proc->scaleModel.sequence.segments[0], (ScaleSegment { 9, 2, 4, -1 }));
    EXPECT_TRUE (proc->scaleModel.seqEnabled);
}

TEST (LensTrace, LineFormat)
{
    ScaleSchedule schedule;
    ScaleState a, b;
    b.root = 2;
    schedule.add (0, a);
    schedule.add (72000, b);

    char line[512];
    const int n = lensTrace::format (line, (int) sizeof (line), 12.0, schedule, 48000.0);
    // 72000 samples at 48000 Hz are 1.5 s. A default ScaleState has root 9.
    EXPECT_STREQ (line, "lens @ 12.000 bars: [+0.00s root 9] [+1.50s root 2]\n");
    EXPECT_EQ (n, (int) std::strlen (line));

    ScaleSchedule one;
    one.add (0, b);
    // Two edge cases at once: a position that rounds to zero must print without a minus sign, and
    // a rate of 0 must not turn the time into 0 / 0.
    lensTrace::format (line, (int) sizeof (line), -0.0004, one, 0.0);
    EXPECT_STREQ (line, "lens @ 0.000 bars: [+0.00s root 2]\n");

    lensTrace::format (line, (int) sizeof (line), 3.14159, one, 44100.0);
    EXPECT_STREQ (line, "lens @ 3.142 bars: [+0.00s root 2]\n");

    char tiny[12];
    // Twelve bytes hold 11 characters and the terminator. The result is the length actually
    // written, not the full length that snprintf would report.
    EXPECT_EQ (lensTrace::format (tiny, (int) sizeof (tiny), 12.0, schedule, 48000.0), 11);
    EXPECT_STREQ (tiny, "lens @ 12.0");
}

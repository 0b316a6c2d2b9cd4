/*
 * Tests the five host parameters that can take the scale over from the user. While follow is on,
 * one segment built from the host's values replaces the user's sequence and tuning system, which
 * are kept aside and come back when it goes off. A parameter change only marks an update as
 * pending; the tests then run it directly or pump the message loop. The update alters scaleModel,
 * and rendering blocks carries the result into currentScale. scaleLock guards both when they are
 * read here. The last test needs fresh processes, since the tuning library is read once per
 * process.
 */
#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "processor/music/ScaleTypes.h"
#include "processor/music/TuningLibrary.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/TestHelpers.h"

#include <cstdlib>
#include <thread>

namespace
{
    // Searches the processor's full parameter list and not the tree, because the global-scale
    // parameters stand after the tree's own. Gives null for an unknown id.
    juce::RangedAudioParameter* find (GloamwoodProcessor& p, const juce::String& id)
    {
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                if (ranged->getParameterID() == id)
                    return ranged;
        return nullptr;
    }

    // Takes a value in the parameter's own units, so root 7 is passed as 7 and scaled to 0..1
    // here. The fatal check leaves just this helper; the calling test runs on.
    void set (GloamwoodProcessor& p, const char* id, float value)
    {
        auto* param = find (p, id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // The host's values in the order follow, root, type, system, mask; applied as the message
    // thread would.
    void hostSets (GloamwoodProcessor& p, float follow, float root, float type, float system, float mask)
    {
        set (p, "gblScaleRoot", root);
        set (p, "gblScaleType", type);
        set (p, "gblScaleSystem", system);
        set (p, "gblScaleMask", mask);
        // Follow goes last, so the other four values are in place when it turns on.
        set (p, "gblScaleFollow", follow);
        p.handleUpdateNowIfNeeded();
    }

    // What the next block plays.
    ScaleState nextBlock (GloamwoodProcessor& p)
    {
        testing_support::renderBlocks (p, 2, 64, 64);
        // The result is copied out before the lock is released. Callers must not hold scaleLock
        // themselves, or this would wait forever.
        const juce::SpinLock::ScopedLockType lock (p.scaleLock);
        return p.currentScale;
    }

    std::unique_ptr<GloamwoodProcessor> prepared()
    {
        auto p = std::make_unique<GloamwoodProcessor>();
        // prepareToPlay does not store the rate and block size in the base class, so they are set
        // first.
        p->setRateAndBufferSizeDetails (48000.0, 64);
        p->prepareToPlay (48000.0, 64);
        return p;
    }
}

TEST (GlobalScaleParameters, FiveMetaParametersFollowTheTree)
{
    auto p = std::make_unique<GloamwoodProcessor>();
    const auto& params = p->getParameters();
    ASSERT_EQ (params.size(), GloamwoodProcessor::numTreeParameters + 5);

    // The mask is stored one higher than its bits: 0 means no mask, 1 the empty set and 4096 all
    // twelve pitch classes (4095).
    const struct { const char* id; float low, high, defaultValue; } expected[] = {
        { "gblScaleFollow", 0, 1, 0 }, { "gblScaleRoot", 0, 11, 0 }, { "gblScaleType", 0, 16, 1 },
        { "gblScaleSystem", 0, 74, 0 }, { "gblScaleMask", 0, 4096, 0 },
    };

    for (int i = 0; i < 5; ++i)
    {
        const auto& want = expected[i];
        SCOPED_TRACE (want.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[GloamwoodProcessor::numTreeParameters + i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), want.id);
        EXPECT_EQ (param->getName (100), want.id);
        EXPECT_EQ (param->getLabel(), "");
        EXPECT_EQ (param->getNormalisableRange().start, want.low);
        EXPECT_EQ (param->getNormalisableRange().end, want.high);
        EXPECT_EQ (param->convertFrom0to1 (param->getDefaultValue()), want.defaultValue);
        EXPECT_FALSE (param->isAutomatable());
        EXPECT_TRUE (param->isMetaParameter());
        EXPECT_EQ (param, p->globalScaleParams[(size_t) i]);
    }
}

TEST (GlobalScaleParameters, FollowOnPlaysTheHostsScaleAndOffGivesTheUsersBack)
{
    auto p = prepared();
    p->selectTuningSystem (2);
    {
        // Values unlike the host's below, with two segments and a mask of their own, so anything
        // not given back at the end would show.
        const juce::SpinLock::ScopedLockType lock (p->scaleLock);
        p->scaleModel.rootNote = 7;
        p->scaleModel.scaleType = 3;
        p->scaleModel.sequence.segments = { { 9, 2, 4 }, { 4, 1, 2, 0x0F0 } };
    }
    const auto userSequence = p->scaleModel.sequence;

    hostSets (*p, 1, 2, 1, 0, 0);
    {
        const juce::SpinLock::ScopedLockType lock (p->scaleLock);
        EXPECT_TRUE (p->scaleModel.followingHost.load());
        ASSERT_EQ (p->scaleModel.sequence.segments.size(), 1u);
        // Root 2 and type 1 come from the host, the length is 4 bars, and -1 stands for no custom
        // mask.
        EXPECT_EQ (p->scaleModel.sequence.segments[0], (ScaleSegment { 2, 1, 4, -1 }));
        EXPECT_EQ (p->scaleModel.systemIndex.load(), 0);
        EXPECT_EQ (p->scaleModel.rootNote, 7) << "the base scale is left alone";
    }
    const auto d = nextBlock (*p);
    EXPECT_EQ (d.root, 2);
    // 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11 set. They count semitones up from the root, so each
    // major scale gives this same mask.
    EXPECT_EQ (d.mask12, 0xAB5) << "D major";

    // Changes while following replace the segment but keep the first saved copy.
    hostSets (*p, 1, 5, 2, 0, 0);
    EXPECT_EQ (nextBlock (*p).root, 5);

    hostSets (*p, 0, 5, 2, 0, 0);
    const juce::SpinLock::ScopedLockType lock (p->scaleLock);
    const auto& m = p->scaleModel;
    EXPECT_FALSE (m.followingHost.load());
    // Had the second change saved again, the host's first segment would come back here and not the
    // user's two.
    EXPECT_EQ (m.sequence, userSequence);
    EXPECT_EQ (m.rootNote, 7);
    EXPECT_EQ (m.scaleType, 3);
    EXPECT_EQ (m.systemIndex.load(), 2);
    EXPECT_TRUE (m.seqEnabled);
}

TEST (GlobalScaleParameters, MasksSystemsAndClamps)
{
    {
        auto p = prepared();
        hostSets (*p, 1, 0, 1, 0, 1); // mask 1: the empty pitch-class set
        const juce::SpinLock::ScopedLockType lock (p->scaleLock);
        EXPECT_EQ (p->scaleModel.sequence.segments[0].customMask, 0);
        // No block is rendered in this case, so updateAtBar is called directly before the notes
        // are asked for.
        p->scaleModel.updateAtBar (0.0);
        for (int note = 0; note < 128; ++note)
            ASSERT_FALSE (p->scaleModel.isInScale (note)) << note;
        ScaleState s;
        p->segmentPitchClasses (s);
        EXPECT_EQ (s.mask12, 0) << "which the pitch maths read as all twelve";
        // The empty set is read in two ways: isInScale refuses all 128 notes, while a ScaleState
        // with mask 0 allows them.
        EXPECT_TRUE (s.isAllowed (61));
    }
    {
        auto p = prepared();
        hostSets (*p, 1, 9, 0, 0, 2742);
        EXPECT_EQ (p->scaleModel.sequence.segments[0].customMask, 2741);
        // The host's mask counts from C, mask12 from the root. 2741 is C, D, E, F, G, A and B;
        // seen from root 9 these are steps 0, 2, 3, 5, 7, 8 and 10, which is 0x5AD.
        EXPECT_EQ (nextBlock (*p).mask12, 0x5AD) << "A minor from the mask, not chromatic from the type";
    }
    {
        auto p = prepared();
        hostSets (*p, 1, 0, 9, 5, 2742); // a system other than 0 ignores the mask
        EXPECT_EQ (p->scaleModel.sequence.segments[0].customMask, -1);
        EXPECT_EQ (p->scaleModel.systemIndex.load(), 5);
        // Comes before the lock below, because nextBlock takes the same spin lock.
        const auto s = nextBlock (*p);
        EXPECT_TRUE (s.useTuning);
        const juce::SpinLock::ScopedLockType lock (p->scaleLock);
        EXPECT_EQ (p->scaleModel.pitchClassMask(), modeDegreeMask (0, builtInTuningSystems()[5].modes[1].degrees))
            << "type 9 clamps to the last of two modes";
    }
    {
        auto p = prepared();
        hostSets (*p, 1, 0, 0, 74, 0);
        // The built-in systems are 0 to 10, so 11 is the first index a user tuning can have.
        EXPECT_EQ (p->scaleModel.systemIndex.load(), 10) << "no user tunings: the last built-in system";
    }
}

TEST (GlobalScaleParameters, ValuesChangedWhileNotFollowingDoNothingUntilFollowTurnsOn)
{
    auto p = prepared();
    const auto before = p->scaleModel.sequence;

    hostSets (*p, 0, 4, 6, 3, 0);
    EXPECT_EQ (p->scaleModel.sequence, before);
    EXPECT_EQ (p->scaleModel.systemIndex.load(), 0);
    EXPECT_FALSE (p->scaleModel.followingHost.load());

    // Follow alone is set now; root 4, type 6 and system 3 are picked up from the values stored
    // earlier.
    set (*p, "gblScaleFollow", 1);
    p->handleUpdateNowIfNeeded();
    ASSERT_EQ (p->scaleModel.sequence.segments.size(), 1u);
    EXPECT_EQ (p->scaleModel.sequence.segments[0], (ScaleSegment { 4, 6, 4, -1 }));
    EXPECT_EQ (p->scaleModel.systemIndex.load(), 3);
}

TEST (GlobalScaleParameters, AStateLoadedWhileFollowingComesBackWhenFollowEnds)
{
    auto source = prepared();
    source->selectTuningSystem (4);
    {
        const juce::SpinLock::ScopedLockType lock (source->scaleLock);
        source->scaleModel.sequence.segments = { { 11, 1, 3 } };
    }
    auto state = source->createStateXml (false);

    auto p = prepared();
    hostSets (*p, 1, 2, 1, 0, 0);
    // The loaded scale replaces the copy kept for the user, not what is playing. Root 2 and system
    // 0 go on until follow ends, then root 11 and system 4 take over.
    p->applyStateXml (*state, true);

    EXPECT_EQ (nextBlock (*p).root, 2) << "nothing audible changes";
    EXPECT_EQ (p->scaleModel.systemIndex.load(), 0);

    // Saving now writes the loaded user scale, not the host's.
    auto saved = p->createStateXml (false);
    auto* scale = saved->getChildByName ("Scale");
    ASSERT_NE (scale, nullptr);
    EXPECT_EQ (scale->getIntAttribute ("systemIndex"), 4);

    hostSets (*p, 0, 2, 1, 0, 0);
    EXPECT_EQ (p->scaleModel.systemIndex.load(), 4);
    ASSERT_EQ (p->scaleModel.sequence.segments.size(), 1u);
    EXPECT_EQ (p->scaleModel.sequence.segments[0].rootNote, 11);
    EXPECT_EQ (nextBlock (*p).root, 11);
}

// A host change reaches the scale through the message queue: several changes, one update.
TEST (GlobalScaleParameters, ChangesArriveThroughTheMessageThread)
{
    auto p = prepared();
    set (*p, "gblScaleRoot", 6);
    set (*p, "gblScaleFollow", 1);
    EXPECT_FALSE (p->scaleModel.followingHost.load()) << "nothing changes on the calling thread";

    testing_support::pumpMessages (50);
    EXPECT_TRUE (p->scaleModel.followingHost.load());
    EXPECT_EQ (p->scaleModel.sequence.segments[0].rootNote, 6);
}

TEST (GlobalScaleParameters, APendingUpdateDiesWithTheProcessor)
{
    {
        auto p = prepared();
        // The update is deliberately not run, so it is still pending when the processor is
        // destroyed at the end of this block.
        set (*p, "gblScaleFollow", 1);
    }
    testing_support::pumpMessages (20); // must not reach a destroyed processor
    SUCCEED();
}

// A host automating on its audio thread: the listener only raises a flag there (posting a message
// would allocate, lock and write to a pipe), and the processor's poll on the message thread turns
// it into the update.
TEST (GlobalScaleParameters, AChangeOnAnotherThreadOnlyRaisesAFlagForTheMessageThread)
{
    auto p = prepared();
    // setValue does not call the listeners, unlike setValueNotifyingHost, so any update seen later
    // stems from the other thread.
    find (*p, "gblScaleRoot")->setValue (find (*p, "gblScaleRoot")->convertTo0to1 (3));
    find (*p, "gblScaleFollow")->setValue (1.0f);

    rt::Counts counts;
    std::thread audio ([&] {
        rt::ScopedAudioThread scope;
        for (int i = 0; i < 1000; ++i)
            p->parameterValueChanged (GloamwoodProcessor::numTreeParameters + i % 5, 1.0f);
        // Read inside the scope on the audio thread; join makes the copy visible to this one.
        counts = scope.counts();
    });
    audio.join();

    EXPECT_TRUE (counts.clean()) << counts;
    EXPECT_FALSE (p->scaleModel.followingHost.load());

    // The poll runs at its own pace, so this pumps up to 100 times and stops once follow has taken
    // effect.
    for (int i = 0; i < 100 && ! p->scaleModel.followingHost.load(); ++i)
        testing_support::pumpMessages (10);
    EXPECT_TRUE (p->scaleModel.followingHost.load());
    // The listener was handed 1.0, which would be root 11. Root 3 shows that the update reads the
    // parameters themselves.
    EXPECT_EQ (p->scaleModel.sequence.segments[0].rootNote, 3);
}

// A user tuning picked by its index before anything read the tuning library (the host's
// global-scale parameters, or the test switch) is found, not clamped to the last built-in system.
// The library is read once per process, so each case runs in a fresh process of its own.
TEST (GlobalScaleParameters, AUserTuningIsFoundBeforeAnythingReadTheLibrary)
{
    // This style runs the test program anew for each child, where a plain fork would inherit a
    // library that was already read.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // A tuning file in this process's folder, written by a library of its own: the process's
    // library has not read the folder yet.
    auto writeTuningFile = [] {
        UserTuningList list;
        TuningLibrary library (list, TuningLibrary::defaultFolder());
        // A title, the number of steps, then 16 steps in cents (the first is 70.5882) and the
        // octave as a ratio, which makes 17.
        juce::String text = "Seventeen\n17\n", error;
        for (int i = 1; i < 17; ++i)
            text << juce::String (1200.0 * i / 17, 4) << "\n";
        text << "2/1\n";
        return library.importTuning (text, {}, "x", error) >= 0;
    };

    // The exit code tells the cases apart: 2 if the file could not be written, 1 if the wrong
    // tuning was picked, 0 if index 11 with 17 degrees was found.
    auto byParameters = [&] {
        if (! writeTuningFile())
            std::exit (2);
        auto p = prepared();
        set (*p, "gblScaleSystem", 11);
        set (*p, "gblScaleFollow", 1);
        p->handleUpdateNowIfNeeded();
        std::exit (p->scaleModel.systemIndex.load() == 11 && p->scaleModel.tuning.degreeCount == 17 ? 0 : 1);
    };
    EXPECT_EXIT (byParameters(), ::testing::ExitedWithCode (0), "");

    auto bySwitch = [&] {
        if (! writeTuningFile())
            std::exit (2);
        // Must be set before the processor is made, as the switch is read during construction.
        testing_support::ScopedEnv tuning ("QX_TUNING_SYSTEM", "11");
        GloamwoodProcessor p;
        std::exit (p.scaleModel.systemIndex.load() == 11 && p.scaleModel.tuning.degreeCount == 17 ? 0 : 1);
    };
    EXPECT_EXIT (bySwitch(), ::testing::ExitedWithCode (0), "");
}

/*
 * Follows user tunings from import through saved XML back into a model, and checks the environment
 * switches that override a processor's sequence and tuning. The tuning tests share one
 * process-wide TuningLibrary, so each imports a fresh scale and works with the index it gets back.
 * A saved project carries its own copy of the tuning; loading can restore a deleted file and
 * translates saved mode indices to the library's order. The switch tests set a variable for a
 * scope and then construct a processor or load a state.
 */
#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "processor/music/ScaleModel.h"
#include "processor/music/TuningLibrary.h"
#include "tests/support/TestHelpers.h"

namespace
{
    // A Scala text whose pitches no other test uses, so the process-wide library registers it
    // afresh.
    juce::String uniqueScala (const juce::String& description)
    {
        static int serial = 0;
        // The serial moves the pitch by 0.0137 cents per call, more than the random part (below
        // 0.001) can cancel, so two calls in one run cannot collide. The random part varies the
        // pitch between runs.
        const double cents = 100.0 + 0.0137 * ++serial + juce::Random::getSystemRandom().nextInt (1000) * 1e-6;
        juce::String text;
        text << description << "\n12\n";
        // Eleven pitches here and the closing 2/1 make the twelve that the count line announces.
        // Six decimals are needed to keep the random millionths in the text.
        for (int d = 1; d < 12; ++d)
            text << juce::String (d == 1 ? cents : d * 100.0, 6) << "\n";
        text << "2/1\n";
        return text;
    }

    int importUnique (const juce::String& description)
    {
        juce::String error;
        const int index = TuningLibrary::instance().importTuning (uniqueScala (description), {}, "fallback", error);
        // The fatal ASSERT macros need a void function, so this only records the failure; callers
        // assert on the returned index themselves before going on.
        EXPECT_GE (index, numBuiltInTuningSystems) << error;
        return index;
    }

    // Gives the position of the first mode with this name, or -1 if there is none.
    int modeNamed (int system, const char* name)
    {
        const auto& modes = tuningSystemAt (system).modes;
        for (int i = 0; i < modes.size(); ++i)
            if (juce::String (modes[i].name) == name)
                return i;
        return -1;
    }
}

TEST (ScaleUserTuning, AStateCarriesItsTuningAndRecreatesAMissingFile)
{
    const int index = importUnique ("Round trip tuning");
    ASSERT_GE (index, numBuiltInTuningSystems);

    ScaleModel model;
    model.selectTuningSystem (index);
    model.sequence.segments = { { 0, 1, 4 } };
    // The XML is made while the tuning is still in the library, so it holds all that is needed to
    // bring it back later.
    auto xml = model.createXml();

    auto* carried = xml->getChildByName ("UserTuning");
    ASSERT_NE (carried, nullptr);
    EXPECT_EQ (xml->getChildElement (xml->getNumChildElements() - 1)->getTagName(), "ScaleSequencer")
        << "the sequence comes after the tuning";

    // The user deletes the tuning; its file goes.
    ASSERT_TRUE (TuningLibrary::instance().removeTuning (index));
    // Removal keeps the index and its entry and clears only the file, so other indices do not
    // shift.
    auto entry = TuningLibrary::instance().entryFor (index);
    ASSERT_TRUE (entry.has_value());
    EXPECT_EQ (entry->file, juce::File());

    // A project that uses it brings it back, file and all.
    ScaleModel loaded;
    loaded.loadFromXml (*juce::parseXML (xml->toString()));
    // Getting the same index back shows that loading revived the old entry instead of adding a
    // second one.
    EXPECT_EQ (loaded.systemIndex.load(), index);
    EXPECT_EQ (loaded.tuning.cents, tuningSystemAt (index).table.cents);
    entry = TuningLibrary::instance().entryFor (index);
    ASSERT_TRUE (entry.has_value());
    EXPECT_TRUE (entry->file.existsAsFile());
    EXPECT_TRUE (entry->file.isAChildOf (TuningLibrary::instance().folder()));
}

TEST (ScaleUserTuning, ASavedModeIndexPlaysTheSavedModeAfterTheLibraryMergesModes)
{
    const int index = importUnique ("Merge tuning");
    ASSERT_GE (index, numBuiltInTuningSystems);

    UserTuningSystem saved;
    ASSERT_TRUE (TuningLibrary::instance().copyTuning (index, saved));
    // Modes 0 and 2 are reused below, so at least three must exist.
    ASSERT_GE (saved.modes.size(), 3u);

    // The project's copy of the tuning knew a mode the library has never seen, at position 1.
    UserTuningMode tetra;
    tetra.name = "Tetra";
    tetra.shortName = "Tet";
    tetra.setDegreeBits ((1u << 0) | (1u << 2) | (1u << 5) | (1u << 7));
    // In the project, index 1 now means Tetra, while in the library index 1 is another mode.
    // Positions 0 and 2 agree in both, so only index 1 has to be translated.
    std::vector<UserTuningMode> projectModes { saved.modes[0], tetra, saved.modes[2] };
    saved.modes = projectModes;

    auto scale = std::make_unique<juce::XmlElement> ("Scale");
    scale->setAttribute ("rootNote", 0);
    scale->setAttribute ("scaleType", 1);
    scale->setAttribute ("seqEnabled", 1);
    scale->setAttribute ("systemIndex", index);
    // The parent element takes ownership of the child, hence the release.
    scale->addChildElement (createUserTuningXml (saved).release());
    auto* sequencer = scale->createNewChildElement ("ScaleSequencer");
    for (int type : { 1, 2, 0 })
    {
        auto* segment = sequencer->createNewChildElement ("Segment");
        segment->setAttribute ("rootNote", 0);
        segment->setAttribute ("scaleType", type);
        segment->setAttribute ("lengthBars", 4);
    }

    ScaleModel model;
    model.loadFromXml (*scale);

    // Looked up by name because the new position depends on how many modes the library already
    // had.
    const int tetraNow = modeNamed (index, "Tetra");
    ASSERT_GT (tetraNow, 2) << "the library appends the new mode after its own";
    EXPECT_EQ (model.systemIndex.load(), index);
    EXPECT_EQ (model.scaleType, tetraNow);
    ASSERT_EQ (model.sequence.segments.size(), 3u);
    EXPECT_EQ (model.sequence.segments[0].scaleType, tetraNow);
    EXPECT_EQ (model.sequence.segments[1].scaleType, 2) << "the third saved mode was the library's third too";
    EXPECT_EQ (model.sequence.segments[2].scaleType, 0);

    // And it sounds: the tetrachord on the reference key.
    model.updateAtBar (0.0);
    // Bar 0 falls in the first segment, which plays Tetra. Note 69 is degree 0, so the offsets
    // heard are exactly the bits set above: 0, 2, 5 and 7.
    for (int d = 0; d < 12; ++d)
        EXPECT_EQ (model.isInScale (69 + d), d == 0 || d == 2 || d == 5 || d == 7) << d;
}

TEST (ScaleUserTuning, ABrokenTuningElementFallsBackToTheBuiltInRule)
{
    ScaleModel model;
    model.loadFromXml (*juce::parseXML ("<Scale systemIndex='12'><UserTuning name='x' degrees=''/></Scale>"));
    EXPECT_EQ (model.systemIndex.load(), 0);

    // The same model is loaded again. A negative period makes the tuning unusable, but index 4 is
    // kept because it is a built-in system, whereas 12 above fell back to 0.
    model.loadFromXml (*juce::parseXML ("<Scale systemIndex='4'><UserTuning name='x' degrees='0' period='-5'/></Scale>"));
    EXPECT_EQ (model.systemIndex.load(), 4);
}

TEST (ScaleUserTuning, TheGlobalSystemParameterReachesUserTunings)
{
    const int index = importUnique ("Host-picked tuning");
    ASSERT_GE (index, numBuiltInTuningSystems);

    auto p = std::make_unique<GloamwoodProcessor>();
    auto* system = p->globalScaleParams[3];
    p->globalScaleParams[0]->setValueNotifyingHost (1.0f);
    // Host values run from 0 to 1, so the system index has to be converted first.
    system->setValueNotifyingHost (system->convertTo0to1 ((float) index));
    // Runs the pending update at once, so the check below does not depend on a message loop.
    p->handleUpdateNowIfNeeded();
    EXPECT_EQ (p->scaleModel.systemIndex.load(), index);

    // The top of the parameter's range is expected to lie at or beyond the last known system, so
    // the model must limit it.
    system->setValueNotifyingHost (1.0f);
    p->handleUpdateNowIfNeeded();
    EXPECT_EQ (p->scaleModel.systemIndex.load(), ScaleModel::knownSystemCount() - 1) << "clamped to the last known system";
}

TEST (TestSegmentsSwitch, ReplacesTheSequenceAtConstructionAndAfterEveryHostState)
{
    // Set before construction, because the constructor already applies it. The third token, "x,3",
    // makes no segment, which leaves two.
    testing_support::ScopedEnv env ("QX_TEST_SEGMENTS", "2,1,8;7,5,4;x,3");
    auto p = std::make_unique<GloamwoodProcessor>();
    const std::vector<ScaleSegment> expected { { 2, 1, 8 }, { 7, 5, 4 } };
    EXPECT_EQ (p->scaleModel.sequence.segments, expected);
    EXPECT_TRUE (p->scaleModel.seqEnabled);

    // A state with its own sequence: the switch wins again afterwards.
    juce::MemoryBlock state;
    p->getStateInformation (state);
    {
        // Replaces the outer value until the block ends. Of the twenty tokens sixteen are kept,
        // and the sixteenth is 4,2,1.
        testing_support::ScopedEnv twenty ("QX_TEST_SEGMENTS",
                                           "1,1,1;2,1,1;3,1,1;4,1,1;5,1,1;6,1,1;7,1,1;8,1,1;9,1,1;10,1,1;"
                                           "11,1,1;0,1,1;1,2,1;2,2,1;3,2,1;4,2,1;5,2,1;6,2,1;7,2,1;8,2,1");
        p->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (p->scaleModel.sequence.segments.size(), 16u);
        EXPECT_EQ (p->scaleModel.sequence.segments[15], (ScaleSegment { 4, 2, 1 }));
    }

    // Garbage state: nothing applied, the switches still are.
    const char junk[4] = { 1, 2, 3, 4 };
    // The model still holds sixteen segments at this point, so finding the two expected ones
    // afterwards proves that the switch was applied again.
    p->setStateInformation (junk, 4);
    EXPECT_EQ (p->scaleModel.sequence.segments, expected);

    // Empty tokens, a letter and a pair without a length all fail to make a segment, so the
    // sequence a new processor starts with is kept.
    testing_support::ScopedEnv none ("QX_TEST_SEGMENTS", ";;x;1,2");
    auto q = std::make_unique<GloamwoodProcessor>();
    ASSERT_EQ (q->scaleModel.sequence.segments.size(), 1u);
    EXPECT_EQ (q->scaleModel.sequence.segments[0], (ScaleSegment { 9, 2, 4 })) << "no token made a segment";
}

TEST (TestSegmentsSwitch, TuningSwitchIsAppliedAgainAfterAHostState)
{
    auto p = std::make_unique<GloamwoodProcessor>();
    p->selectTuningSystem (6);
    juce::MemoryBlock state;
    p->getStateInformation (state);

    // Set only after the processor exists and the state with system 6 is saved, so the 2 below can
    // come only from loading the state.
    testing_support::ScopedEnv env ("QX_TUNING_SYSTEM", "2");
    p->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (p->scaleModel.systemIndex.load(), 2);
}

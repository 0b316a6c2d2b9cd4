/*
 * Checks how the processor presents itself to a host and what holds from its construction to its
 * destruction. It covers the fixed answers, the accepted bus layouts, the choice whether an
 * instance is audible, the drawing of world seeds, and the order in which editor and processor go
 * away. Settings read during construction are put in place before the processor is made, and
 * scoped helpers take them back after each case.
 */
#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "tests/support/TestHelpers.h"

#include <set>

using testing_support::ScopedEnv;

namespace
{
    // The wrapper type is fixed when the processor's base is built; a test names the wrapper the
    // same way the real wrappers do, and puts it back afterwards.
    struct ScopedWrapperType
    {
        explicit ScopedWrapperType (juce::AudioProcessor::WrapperType t) { juce::AudioProcessor::setTypeOfNextNewPlugin (t); }
        ~ScopedWrapperType() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }
    };
}

TEST (ProcessorLifecycle, AnswersTheHostsQuestions)
{
    auto proc = std::make_unique<GloamwoodProcessor>();

    EXPECT_EQ (proc->getName(), "GLOAMWOOD");
    EXPECT_DOUBLE_EQ (proc->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (proc->acceptsMidi());
    EXPECT_TRUE (proc->producesMidi());
    EXPECT_FALSE (proc->supportsMPE());
    EXPECT_FALSE (proc->isMidiEffect());
    EXPECT_TRUE (proc->hasEditor());
    EXPECT_EQ (proc->getNumPrograms(), 1);
    EXPECT_EQ (proc->getCurrentProgram(), 0);

    // There is a single program, so choosing index 3 and renaming program 0 are both accepted
    // without effect.
    proc->setCurrentProgram (3);
    proc->changeProgramName (0, "renamed");
    EXPECT_EQ (proc->getCurrentProgram(), 0);
    // The one program has a name (a host's validator reads an empty one as a fault); there are no
    // others.
    EXPECT_EQ (proc->getProgramName (0), "Default");
    for (int i : { -1, 1, 7 })
        EXPECT_EQ (proc->getProgramName (i), "");

    EXPECT_FALSE (proc->supportsDoublePrecisionProcessing());
}

TEST (ProcessorLifecycle, DeclaresOneStereoOutputNamedOutputAndNoInput)
{
    auto proc = std::make_unique<GloamwoodProcessor>();

    EXPECT_EQ (proc->getBusCount (true), 0);
    ASSERT_EQ (proc->getBusCount (false), 1);
    auto* bus = proc->getBus (false, 0);
    EXPECT_EQ (bus->getName(), "Output");
    EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (bus->isEnabledByDefault());
}

TEST (ProcessorLifecycle, AcceptsMonoAndStereoOutputOnly)
{
    auto proc = std::make_unique<GloamwoodProcessor>();

    const struct { juce::AudioChannelSet set; bool accepted; } cases[] = {
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::quadraphonic(), false },
        { juce::AudioChannelSet::disabled(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.set);
        EXPECT_EQ (proc->isBusesLayoutSupported (layout), c.accepted) << c.set.getDescription();

        // Inputs are not examined.
        layout.inputBuses.add (juce::AudioChannelSet::create5point1());
        EXPECT_EQ (proc->isBusesLayoutSupported (layout), c.accepted) << c.set.getDescription();
    }
}

TEST (ProcessorLifecycle, AudibleDependsOnWrapperTypeAndTheStoppedSwitch)
{
    // Any non-empty value of the switch silences a plug-in, so "0" works just like "1", while an
    // empty value counts as unset. The standalone wrapper starts silent whatever the switch says.
    const struct
    {
        juce::AudioProcessor::WrapperType wrapper;
        const char* stoppedSwitch;
        bool audible;
    } cases[] = {
        { juce::AudioProcessor::wrapperType_VST3, nullptr, true },
        { juce::AudioProcessor::wrapperType_VST3, "", true },
        { juce::AudioProcessor::wrapperType_VST3, "1", false },
        { juce::AudioProcessor::wrapperType_VST3, "0", false },
        { juce::AudioProcessor::wrapperType_Undefined, nullptr, true },
        { juce::AudioProcessor::wrapperType_Standalone, nullptr, false },
        { juce::AudioProcessor::wrapperType_Standalone, "", false },
        { juce::AudioProcessor::wrapperType_Standalone, "1", false },
    };

    for (const auto& c : cases)
    {
        // Both settings must be in place before the processor is built, since the constructor
        // decides from them. Each round has its own scope, so no case inherits from the one
        // before.
        ScopedWrapperType wrapper (c.wrapper);
        ScopedEnv env ("QX_UITEST_STOPPED", c.stoppedSwitch);
        auto proc = std::make_unique<GloamwoodProcessor>();
        EXPECT_EQ (proc->audible.load(), c.audible)
            << "wrapper " << (int) c.wrapper << " switch " << (c.stoppedSwitch ? c.stoppedSwitch : "(unset)");
    }
}

TEST (ProcessorLifecycle, EveryInstanceStartsOnSeedOneAndNewWorldDrawsOddSeeds)
{
    auto a = std::make_unique<GloamwoodProcessor>();
    auto b = std::make_unique<GloamwoodProcessor>();
    EXPECT_EQ (a->engine.requestedSeed.load(), 1u);
    EXPECT_EQ (b->engine.requestedSeed.load(), 1u);

    std::set<std::uint64_t> seen;
    for (int i = 0; i < 64; ++i)
    {
        a->newWorldSeed();
        const auto seed = a->engine.requestedSeed.load();
        // The lowest bit is forced on, which makes the seed odd and also rules out zero.
        EXPECT_EQ (seed & 1u, 1u);
        EXPECT_NE (seed, 0u);
        seen.insert (seed);
    }
    // The bound sits a little below 64 so that a chance repeat does not fail the test.
    EXPECT_GT (seen.size(), 60u); // a fresh draw each time, not a constant
}

TEST (ProcessorLifecycle, NewWorldPutsTheFirstDrawInTheHighWord)
{
    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->seedRandom.setSeed (12345);

    // A second generator with the same seed yields the same numbers, which makes the expected seed
    // computable.
    juce::Random reference (12345);
    // Each draw is a statement of its own because the order matters and operands of one expression
    // may be evaluated in either order. The cast to 32 unsigned bits comes before widening: a
    // negative draw such as -1 would otherwise fill the high word with ones.
    const auto high = (std::uint64_t) (std::uint32_t) reference.nextInt();
    const auto low = (std::uint64_t) (std::uint32_t) reference.nextInt();

    proc->newWorldSeed();
    EXPECT_EQ (proc->engine.requestedSeed.load(), (high << 32) | low | 1u);
}

TEST (ProcessorLifecycle, CreatesAnEditorThatKeepsItsProcessor)
{
    auto proc = std::make_unique<GloamwoodProcessor>();
    // The caller owns the editor that createEditor returns. Declared after the processor, it is
    // also destroyed first if an assertion ends the test early.
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc->createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), proc.get());
    EXPECT_GT (editor->getWidth(), 0);
    // The editor refers to its processor, so it has to go while the processor still exists.
    editor.reset();
}

TEST (ProcessorLifecycle, LivenessFlagTurnsFalseWhenTheProcessorGoes)
{
    auto proc = std::make_unique<GloamwoodProcessor>();
    // The copy keeps the flag itself alive, so code that outlives the processor can still ask
    // whether it is there.
    auto flag = proc->alive;
    ASSERT_TRUE (flag->load());
    proc.reset();
    EXPECT_FALSE (flag->load());
}

/*
 * Checks the parameter set that GloamwoodProcessor exposes to a host. A table of expected
 * attributes is compared by index with the processor's parameter list, so the order of its rows is
 * part of the check. Further tests tie the index-based raw value handles to the parameter tree and
 * push values through a parameter to see how they are limited and rounded. Each test builds its
 * own processor, so values set in one can't disturb the defaults read in another.
 */
#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"

namespace
{
    // One expected row. Bounds, step and default are in the parameter's own units, not normalised
    // to 0..1; defaultText has as many decimals as the step, so 0.1 gives "0.0" and 0.001 gives
    // "0.850".
    struct ParamCase
    {
        const char* id;
        const char* name;
        float start, end, step, def;
        const char* defaultText;
    };

    // The host-facing contract: identifiers, names, ranges, steps, defaults and default texts.
    const ParamCase expectedParameters[] = {
        { "master", "Master", -24.0f, 6.0f, 0.1f, 0.0f, "0.0" },
        { "windLvl", "Wind", 0, 1, 0.001f, 0.85f, "0.850" },
        { "rainLvl", "Rain", 0, 1, 0.001f, 0.75f, "0.750" },
        { "insectLvl", "Insects", 0, 1, 0.001f, 0.75f, "0.750" },
        { "waterLvl", "Water", 0, 1, 0.001f, 0.75f, "0.750" },
        { "horizonLvl", "Horizon", 0, 1, 0.001f, 0.7f, "0.700" },
        { "windStorm", "Wind Storm", 0, 1, 0.001f, 0.5f, "0.500" },
        { "windBright", "Wind Trees", 0, 1, 0.001f, 0.5f, "0.500" },
        { "windVowel", "Wind Vowel", 0, 1, 0.001f, 0.22f, "0.220" },
        { "windHowl", "Wind Howl", 0, 1, 0.001f, 0.333f, "0.333" },
        { "rainCell", "Rain Cell", 0, 1, 0.001f, 0.5f, "0.500" },
        { "rainReg", "Rain Register", 0, 1, 0.001f, 0.5f, "0.500" },
        { "rainPlop", "Rain Plop Share", 0, 1, 0.001f, 0.12f, "0.120" },
        { "rainPlopPitch", "Rain Plop Pitch", 0, 1, 0.001f, 0.5f, "0.500" },
        { "bugChorus", "Insect Chorus", 0, 1, 0.001f, 0.5f, "0.500" },
        { "bugEager", "Insect Eager", 0, 1, 0.001f, 0.5f, "0.500" },
        { "waterFlow", "Water Flow", 0, 1, 0.001f, 0.5f, "0.500" },
        { "waterWalk", "Water Walk", 0, 1, 0.001f, 0.5f, "0.500" },
        { "waterOct", "Water Octave", 0, 1, 0.001f, 0.333f, "0.333" },
        { "waterRing", "Water Ring", 0, 1, 0.001f, 0.5f, "0.500" },
        { "bugTrill", "Insect Trillers", 0, 1, 0.001f, 0.25f, "0.250" },
        { "bugPace", "Insect Pace", 0, 1, 0.001f, 0.5f, "0.500" },
        { "passRate", "Horizon Traffic", 0, 1, 0.001f, 0.5f, "0.500" },
        { "passNear", "Horizon Near", 0, 1, 0.001f, 0.5f, "0.500" },
        { "space", "Air Room", 0, 1, 0.001f, 0.4f, "0.400" },
        { "drive", "Air Drive", 0, 1, 0.001f, 0.5f, "0.500" },
        { "climate", "Climate Calm-Wild", 0, 1, 0.001f, 0.5f, "0.500" },
        { "climateSwing", "Climate Restless", 0, 1, 0.001f, 0.5f, "0.500" },
        { "touchVerb", "Touch Grip-Poke", 0, 1, 0.001f, 0.0f, "0.000" },
        { "touchMass", "Touch Weight", 0, 1, 0.001f, 0.5f, "0.500" },
        { "touchReach", "Touch Reach", 0, 1, 0.001f, 0.5f, "0.500" },
        { "touchFocus", "Touch Lean", 0, 1, 0.001f, 1.0f, "1.000" },
        { "touchEnergy", "Touch Punch", 0, 1, 0.001f, 1.0f, "1.000" },
    };

    std::unique_ptr<GloamwoodProcessor> makeProcessor() { return std::make_unique<GloamwoodProcessor>(); }
}

TEST (ParameterLayout, TreeParametersComeFirstInLayoutOrderWithTheirAttributes)
{
    auto proc = makeProcessor();
    const auto& params = proc->getParameters();
    // Guards the indexing below. A longer list passes, so parameters may follow the table's rows
    // but not come before or between them.
    ASSERT_GE (params.size(), (int) std::size (expectedParameters));

    for (size_t i = 0; i < std::size (expectedParameters); ++i)
    {
        const auto& want = expectedParameters[i];
        SCOPED_TRACE (want.id);

        auto* p = dynamic_cast<juce::AudioParameterFloat*> (params[(int) i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), want.id);
        // JUCE uses the version hint to order Audio Unit parameters, so a changed hint can move a
        // parameter in those hosts.
        EXPECT_EQ (p->getVersionHint(), 1);
        // The limit of 100 characters exceeds the longest name, so nothing is truncated.
        EXPECT_EQ (p->getName (100), want.name);
        EXPECT_FLOAT_EQ (p->range.start, want.start);
        EXPECT_FLOAT_EQ (p->range.end, want.end);
        EXPECT_FLOAT_EQ (p->range.interval, want.step);
        // Skew 1 keeps the mapping linear: master's 0 sits at (0 + 24) / 30 = 0.8 normalised.
        EXPECT_FLOAT_EQ (p->range.skew, 1.0f);
        EXPECT_FALSE (p->range.symmetricSkew);
        EXPECT_FLOAT_EQ (p->get(), want.def);
        EXPECT_EQ (p->getCurrentValueAsText(), want.defaultText);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

// Handles are looked up by position in parameterIds, which need not match the layout order, so
// each is compared with the tree's own pointer for the same id.
TEST (ParameterLayout, RawValueHandlesFollowTheProcessorsOwnOrder)
{
    auto proc = makeProcessor();

    for (int i = 0; i < GloamwoodProcessor::numTreeParameters; ++i)
    {
        const auto* id = GloamwoodProcessor::parameterIds[(size_t) i];
        SCOPED_TRACE (id);
        // Without this, an id unknown to the tree could pass as null equal to null.
        ASSERT_NE (proc->rawParameter (i), nullptr);
        EXPECT_EQ (proc->rawParameter (i), proc->parameters.getRawParameterValue (id));
    }

    // Indices just outside either end must yield null.
    EXPECT_EQ (proc->rawParameter (-1), nullptr);
    EXPECT_EQ (proc->rawParameter (GloamwoodProcessor::numTreeParameters), nullptr);
}

TEST (ParameterLayout, MasterClampsStoredValuesAndSnapsToTenthsOfADecibel)
{
    auto proc = makeProcessor();
    auto* master = dynamic_cast<juce::AudioParameterFloat*> (proc->parameters.getParameter ("master"));
    ASSERT_NE (master, nullptr);

    // Out-of-range values stop at the nearest bound; others round to the nearest step counted from
    // -24. For -3.04 that is 209.6 steps, rounded to 210, giving -3.0.
    const struct { float stored, applied; } cases[] = {
        { 12.0f, 6.0f }, { 6.5f, 6.0f }, { -30.0f, -24.0f }, { -3.04f, -3.0f }, { 1.26f, 1.3f },
    };

    for (auto c : cases)
    {
        master->setValueNotifyingHost (master->convertTo0to1 (c.stored));
        EXPECT_NEAR (master->get(), c.applied, 1e-4f) << "stored " << c.stored;
    }

    auto* storm = dynamic_cast<juce::AudioParameterFloat*> (proc->parameters.getParameter ("windStorm"));
    // With a 0..1 range the normalised and real values coincide, so no conversion is needed;
    // 123.45 steps round to 123.
    storm->setValueNotifyingHost (0.12345f);
    EXPECT_NEAR (storm->get(), 0.123f, 1e-6f);
}

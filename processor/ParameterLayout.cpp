/*
 * Builds the full list of parameters that the plugin shows its host, each a float with a string
 * identifier, a display name, a range with a step, and a default. The identifiers are the keys
 * under which JUCE's parameter tree stores values, so changing one cuts saved states and host
 * automation loose from it. Parameters are added in the order in which a host lists them.
 */
#include "processor/GloamwoodProcessor.h"

namespace
{
    std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& identifier,
                                                                   const juce::String& name,
                                                                   juce::NormalisableRange<float> range,
                                                                   float defaultValue)
    {
        // The 1 is JUCE's version hint for the parameter. Audio Unit hosts order parameters by it,
        // so one added in a later release needs a higher hint to leave the existing order alone.
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { identifier, 1 },
                                                            name, range, defaultValue,
                                                            juce::AudioParameterFloatAttributes());
    }
}

void GloamwoodProcessor::addUnitParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                           const juce::String& identifier, const juce::String& name,
                                           float defaultValue)
{
    // A step of 0.001 leaves 1001 positions, and a value set later snaps to the nearest one. A
    // default therefore belongs on a step: 0.333 is step 333, while one third would lie between
    // two.
    layout.add (makeFloatParameter (identifier, name, { 0.0f, 1.0f, 0.001f }, defaultValue));
}

juce::AudioProcessorValueTreeState::ParameterLayout GloamwoodProcessor::createParameterLayout()
{
    // Master is the only parameter here in decibels: 30 dB in steps of 0.1, with the default of 0
    // dB at 24 / 30 = 0.8 of the normalised range. The others run from 0 to 1.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Several defaults are the neutral points of the engine's mappings (windVowel 0.22,
    // windHowl 0.333): they are exact values, not rounded ones.
    layout.add (makeFloatParameter ("master", "Master", { -24.0f, 6.0f, 0.1f }, 0.0f));
    layout.add (makeFloatParameter ("windLvl", "Wind", { 0.0f, 1.0f, 0.001f }, 0.85f));
    layout.add (makeFloatParameter ("rainLvl", "Rain", { 0.0f, 1.0f, 0.001f }, 0.75f));
    layout.add (makeFloatParameter ("insectLvl", "Insects", { 0.0f, 1.0f, 0.001f }, 0.75f));
    layout.add (makeFloatParameter ("waterLvl", "Water", { 0.0f, 1.0f, 0.001f }, 0.75f));
    layout.add (makeFloatParameter ("horizonLvl", "Horizon", { 0.0f, 1.0f, 0.001f }, 0.7f));

    addUnitParameter (layout, "windStorm", "Wind Storm", 0.5f);
    addUnitParameter (layout, "windBright", "Wind Trees", 0.5f);
    addUnitParameter (layout, "windVowel", "Wind Vowel", 0.22f);
    addUnitParameter (layout, "windHowl", "Wind Howl", 0.333f);
    addUnitParameter (layout, "rainCell", "Rain Cell", 0.5f);
    addUnitParameter (layout, "rainReg", "Rain Register", 0.5f);
    addUnitParameter (layout, "rainPlop", "Rain Plop Share", 0.12f);
    addUnitParameter (layout, "rainPlopPitch", "Rain Plop Pitch", 0.5f);
    addUnitParameter (layout, "bugChorus", "Insect Chorus", 0.5f);
    addUnitParameter (layout, "bugEager", "Insect Eager", 0.5f);
    addUnitParameter (layout, "waterFlow", "Water Flow", 0.5f);
    addUnitParameter (layout, "waterWalk", "Water Walk", 0.5f);
    addUnitParameter (layout, "waterOct", "Water Octave", 0.333f);
    addUnitParameter (layout, "waterRing", "Water Ring", 0.5f);
    addUnitParameter (layout, "bugTrill", "Insect Trillers", 0.25f);
    addUnitParameter (layout, "bugPace", "Insect Pace", 0.5f);
    addUnitParameter (layout, "passRate", "Horizon Traffic", 0.5f);
    addUnitParameter (layout, "passNear", "Horizon Near", 0.5f);
    addUnitParameter (layout, "space", "Air Room", 0.4f);
    addUnitParameter (layout, "drive", "Air Drive", 0.5f);
    addUnitParameter (layout, "climate", "Climate Calm-Wild", 0.5f);
    addUnitParameter (layout, "climateSwing", "Climate Restless", 0.5f);
    addUnitParameter (layout, "touchVerb", "Touch Grip-Poke", 0.0f);
    addUnitParameter (layout, "touchMass", "Touch Weight", 0.5f);
    addUnitParameter (layout, "touchReach", "Touch Reach", 0.5f);
    addUnitParameter (layout, "touchFocus", "Touch Lean", 1.0f);
    addUnitParameter (layout, "touchEnergy", "Touch Punch", 1.0f);

    // The layout owns the parameters added to it and hands them over with the return value.
    return layout;
}

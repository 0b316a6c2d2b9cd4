#include "ui/shell/GloamwoodEditor.h"

#include "processor/GloamwoodProcessor.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

GloamwoodEditor::GloamwoodEditor (GloamwoodProcessor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse), processor (processorToUse)
{
    gloam::loadTheme().apply();
    core::loadHudTypefaces();

    setResizable (true, false);
    setResizeLimits (640, 400, 4096, 2400);
    setSize (designWidth, designHeight);
}

GloamwoodEditor::~GloamwoodEditor() = default;

void GloamwoodEditor::paint (juce::Graphics& g)
{
    g.fillAll (gloam::currentTheme().background);
    g.setColour (gloam::HudColours::text);
    g.setFont (core::hudFont (22.0f, true));
    g.drawText ("GLOAMWOOD", getLocalBounds(), juce::Justification::centred);
}

#include "ui/shell/GloamwoodEditor.h"

#include "processor/GloamwoodProcessor.h"

GloamwoodEditor::GloamwoodEditor (GloamwoodProcessor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse), processor (processorToUse)
{
    setResizable (true, false);
    setResizeLimits (640, 400, 4096, 2400);
    setSize (designWidth, designHeight);
}

GloamwoodEditor::~GloamwoodEditor() = default;

void GloamwoodEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101418));
    g.setColour (juce::Colour (0xffc8d0c0));
    g.setFont (22.0f);
    g.drawText ("GLOAMWOOD", getLocalBounds(), juce::Justification::centred);
}

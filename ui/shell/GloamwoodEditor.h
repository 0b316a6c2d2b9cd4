#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class GloamwoodProcessor;

// The instrument's editor. It keeps a reference to the processor that created it for its
// whole life and reads and writes the processor's user-interface fields on the message thread.
class GloamwoodEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = 1200;
    static constexpr int designHeight = 700;

    explicit GloamwoodEditor (GloamwoodProcessor& processorToUse);
    ~GloamwoodEditor() override;

    void paint (juce::Graphics& g) override;

    GloamwoodProcessor& processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GloamwoodEditor)
};

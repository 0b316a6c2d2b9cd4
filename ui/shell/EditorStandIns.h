#pragma once

#include "processor/AirFrame.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>

class GloamwoodProcessor;
class WorldEngine;

// Stand-ins for the editor's children that are still being built. Each sits where its real child
// will sit (same member name, same place among its siblings, same bounds), carries the hooks the
// editor fills and the few operations the editor calls, and otherwise only marks its place on
// screen. A real child replaces its stand-in's type in GloamwoodEditor.h.
namespace gloam::stand_in
{
    // An outlined box with a caption: where a child will be.
    class Place : public juce::Component
    {
    public:
        explicit Place (juce::String captionToShow);
        void paint (juce::Graphics& g) override;

    private:
        juce::String caption;
    };

    class FieldGuideView : public Place
    {
    public:
        FieldGuideView() : Place ("GUIDE") {}
        int scrollResets = 0;
        void scrollToTop() { ++scrollResets; }
    };
}

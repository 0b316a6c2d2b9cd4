#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
    // Hears what a component asks to have painted again: JUCE hands every repaint() of a
    // component to its cached image first. Installed on a visible component, it records the
    // areas (in the component's coordinates) and lets nothing through to a window.
    class RepaintRecorder : public juce::CachedComponentImage
    {
    public:
        // Installs a recorder on the component, which owns it; the returned pointer lives until
        // the component drops it (setCachedComponentImage (nullptr)).
        static RepaintRecorder& installOn (juce::Component& c)
        {
            auto* recorder = new RepaintRecorder();
            c.setCachedComponentImage (recorder);
            recorder->clear();   // installing it repaints the component
            return *recorder;
        }

        juce::RectangleList<int> areas;
        bool everything = false;

        void clear() { areas.clear(); everything = false; }

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { everything = true; return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return false; }
        void releaseResources() override {}
    };
}

#pragma once

#include "ui/pages/ScaleSequencerStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

class GloamwoodProcessor;

// The scale strip bound to the processor: it owns the strip, fills its hooks with functions that
// read and write the processor's scale model, tints the segments after the theme, and shows a
// "FOLLOWING HOST" badge while the host's global-scale parameters drive the scale.
class ScaleStripView : public juce::Component
{
public:
    explicit ScaleStripView (GloamwoodProcessor& processorToUse);
    ~ScaleStripView() override;

    // Re-derives the segment tints from the current theme; the editor calls it at start-up and
    // whenever the user picks a theme.
    void themeChanged();

    // The editor's timer: takes over the processor's follow flag, then advances the strip.
    void tick();

    // Takes a new follow flag: following closes the strip's popups and makes it ignore presses.
    void setFollowingHost (bool following);
    bool isFollowingHost() const noexcept { return followingHost; }

    // Assigns the view's hook record, whole, into the strip (after the editor added its popup
    // hooks to it).
    void installCallbacks();

    // The strip's sounding-key hooks: the loudest recent note of that pitch class, or of that
    // degree of a tuning of degreeCount degrees counted from the tuning's reference key.
    bool keyColour (int pitchClass, juce::Colour& colour, float& level) const;
    bool keyColourAt (int degree, int degreeCount, juce::Colour& colour, float& level) const;

    // The badge's place for a view of this width.
    static juce::Rectangle<float> badgeBounds (int width);

    void resized() override;
    void paintOverChildren (juce::Graphics& g) override;

    GloamwoodProcessor& processor;
    core::ScaleSequencerStrip strip;
    core::ScaleSequencerStrip::Callbacks callbacks;

private:
    bool followingHost = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaleStripView)
};

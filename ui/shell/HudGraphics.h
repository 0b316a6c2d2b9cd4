#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The HUD's type and its most common shapes: every text is set in one monospace face, and most
// frames are chamfered boxes (rectangles with their corners cut off at 45 degrees).
namespace core
{
    // The HUD font at this height, with its extra kerning. It is the embedded face once
    // loadHudTypefaces() has run, else a system monospace font.
    juce::Font hudFont (float height, bool bold);

    // Creates the embedded regular and bold faces. The first call in a process does the work;
    // later calls (a second editor) find the faces there and keep them.
    void loadHudTypefaces();

    // The two process-wide typeface slots (empty until loadHudTypefaces()).
    juce::Typeface::Ptr& regularTypeface();
    juce::Typeface::Ptr& boldTypeface();

    // The font hudFont() uses while the slots are empty: the first of the families that the
    // system really has a face for; the last one when none has (JUCE then substitutes its own).
    juce::Font systemHudFont (float height, bool bold);

    // True when JUCE found a face of the font's own family, rather than a stand-in that only
    // echoes the requested name back.
    bool hasOwnTypeface (const juce::Font& font);

    // A closed outline of r with its four corners cut by `cut` (not limited to r's size),
    // starting on the left edge at (x, y + cut) and going clockwise.
    juce::Path chamferedRectPath (juce::Rectangle<float> r, float cut);

    // Fills and then strokes a chamfered box (mitred joints, butt ends).
    void drawChamferedBox (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour fill,
                           juce::Colour outline, float cut, float stroke);

    // A legend entry vertically centred in area: a small square in markColour, a short rule,
    // the title in bold and, when there is one, "/ subtitle". Returns the x where it ends.
    float drawHudCaption (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title,
                          const juce::String& subtitle, juce::Colour markColour);

    // True when c is showing and the window it lies in is really on screen: a host can hide its
    // plug-in window without the component hearing of it. Animation timers skip their work
    // while this is false. A window that other windows cover is still on screen.
    bool isReallyShowing (const juce::Component& c);

    // True when the window c lies in is covered whole by other windows: nothing painted there
    // would be seen, but nothing in it is hidden either (what is held there stays held).
    bool isFullyCovered (const juce::Component& c);

    // Really showing and not covered whole: painting it can be seen.
    bool isInSight (const juce::Component& c);
}

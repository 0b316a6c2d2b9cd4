#pragma once

#include <juce_graphics/juce_graphics.h>

namespace core
{
    // The colours the scale strip shares with the popups it opens. The strip itself reads only
    // the accent (default segment tints and root markers).
    struct StripPalette
    {
        juce::Colour raised { 0xff252830 };   // popups' secondary fill
        juce::Colour panel { 0xff1e2028 };    // popups' background
        juce::Colour text { 0xffe8eaf0 };
        juce::Colour dimText { 0xffb0b4c0 };
        juce::Colour accent { 0xffff3366 };
    };
}

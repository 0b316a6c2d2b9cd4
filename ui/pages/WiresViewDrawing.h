#pragma once

#include "ui/shell/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

// Small drawing helpers shared by the MIDI/OSC page's parts.
namespace wires_drawing
{
    // A colour at opacity f: its alpha byte becomes round(f * 255), 0 for f <= 0, 255 for f >= 1.
    inline juce::Colour withAlpha (juce::Colour c, float f)
    {
        const int a = f <= 0.0f || std::isnan (f) ? 0 : (f >= 1.0f ? 255 : (int) std::lround (f * 255.0f));
        return c.withAlpha ((juce::uint8) a);
    }

    // Cuts a line into zones from left to right (and from the right end), each zone as wide as
    // asked but never past what is left.
    class Zones
    {
    public:
        Zones (int left, int width, int height) : x (left), right (left + juce::jmax (0, width)), h (height) {}

        juce::Rectangle<int> take (int w)
        {
            const int z = juce::jlimit (0, juce::jmax (0, right - x), w);
            const juce::Rectangle<int> r (x, 0, z, h);
            x += z;
            return r;
        }

        juce::Rectangle<int> takeRight (int w)
        {
            const int z = juce::jlimit (0, juce::jmax (0, right - x), w);
            right -= z;
            return { right, 0, z, h };
        }

        void skipTo (int newX) { x = juce::jlimit (x, juce::jmax (x, right), newX); }

        juce::Rectangle<int> rest() const { return { x, 0, juce::jmax (0, right - x), h }; }

    private:
        int x, right, h;
    };

    // One line of text in a zone, without an ellipsis.
    inline void drawZoneText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> zone, const juce::Font& font,
                        juce::Colour colour, juce::Justification just = juce::Justification::centredLeft)
    {
        if (zone.isEmpty() || text.isEmpty())
            return;

        g.setFont (font);
        g.setColour (colour);
        g.drawText (text, zone, just, false);
    }

    // A status lamp: lit with a soft halo, or dark.
    inline void drawWireLed (juce::Graphics& g, juce::Rectangle<float> lamp, bool on, juce::Colour colour)
    {
        if (on)
        {
            const auto halo = juce::Rectangle<float> (lamp.getX() - 3.0f, lamp.getY() - 3.0f,
                                                      juce::jmax (0.0f, lamp.getWidth() + 6.0f),
                                                      juce::jmax (0.0f, lamp.getHeight() + 6.0f));
            g.setColour (colour.withAlpha ((juce::uint8) 0x59));
            g.fillEllipse (halo);
            g.setColour (colour);
            g.fillEllipse (lamp);
        }
        else
        {
            g.setColour (gloam::HudColours::textFaint);
            g.fillEllipse (lamp);
        }
    }
}

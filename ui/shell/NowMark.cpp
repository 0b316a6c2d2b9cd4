/*
 * Paints the mark in the largest centred square its bounds allow and turns mouse events into a
 * hover state and a click. The drawing is scaled from the square's side and built up in layers,
 * with the dot last. The enter and exit handlers only set the flag and ask for a repaint; paint()
 * reads it.
 */
#include "ui/shell/NowMark.h"

#include "ui/shell/Theme.h"

#include <cmath>

namespace gloam
{
    namespace
    {
        constexpr float pi = juce::MathConstants<float>::pi;
        constexpr float nowAt = 0.44f;
        // The phase where the left wave ends: it starts at 0 and runs 0.9 half-periods. The right
        // wave and the dot start from it, so changing one alone breaks the join.
        constexpr float meetPhase = 0.9f * pi;

        // One wave from fraction a to b of the square, k half-periods starting at phase phi.
        juce::Path wave (float ox, float oy, float s, float a, float b, float phi, float k)
        {
            juce::Path p;

            for (int i = 0; i <= 24; ++i)
            {
                const float t = (float) i / 24.0f;
                const float x = ox + (a + (b - a) * t) * s;
                // y grows downwards, so subtracting lifts the crest: with s = 20 and oy = 0 it
                // lies at 7.66, above the middle at 10.
                const float y = oy + (0.5f - std::sin (t * pi * k + phi) * 0.117f) * s;

                if (i == 0)
                    p.startNewSubPath (x, y);
                else
                    p.lineTo (x, y);
            }

            return p;
        }
    }

    void NowMark::paint (juce::Graphics& g)
    {
        const auto& theme = currentTheme();
        const float s = (float) juce::jmin (getWidth(), getHeight());
        // Whole-pixel centring: 40 by 24 gives s = 24, ox = 8 and oy = 0.
        const float ox = (float) ((getWidth() - (int) s) / 2);
        const float oy = (float) ((getHeight() - (int) s) / 2);

        if (hovered)
        {
            g.setColour (HudColours::textGhost);
            g.fillRoundedRectangle (ox - 2.0f, oy - 2.0f, juce::jmax (0.0f, s + 4.0f), juce::jmax (0.0f, s + 4.0f), 5.0f);
        }

        const juce::PathStrokeType stroke (strokeWidth (s), juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

        g.setColour (theme.wind.withAlpha ((juce::uint8) 0x61));
        // Drawn first, so the full-strength wave's rounded end lies over it at the join.
        g.strokePath (wave (ox, oy, s, nowAt, 0.932f, meetPhase, 1.2f), stroke);

        g.setColour (theme.wind);
        g.strokePath (wave (ox, oy, s, 0.068f, nowAt, 0.0f, 0.9f), stroke);

        g.setColour (theme.text.interpolatedWith (juce::Colours::white, 0.5f).withAlpha ((juce::uint8) 0xe6));
        g.drawLine (ox + nowAt * s, oy + 0.1f * s, ox + nowAt * s, oy + 0.9f * s, nowLineWidth (s));

        const float cx = ox + nowAt * s;
        // The wave's own formula at the join, which puts the dot on the curve, at about 0.464 of
        // the side.
        const float cy = oy + (0.5f - std::sin (meetPhase) * 0.117f) * s;
        const float r = dotRadius (s);

        g.setColour (theme.insects.withAlpha ((juce::uint8) 0x4c));
        g.fillEllipse (cx - 2.0f * r, cy - 2.0f * r, 4.0f * r, 4.0f * r);
        g.setColour (theme.insects);
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    }

    void NowMark::mouseEnter (const juce::MouseEvent&)
    {
        hovered = true;
        repaint();
    }

    void NowMark::mouseExit (const juce::MouseEvent&)
    {
        hovered = false;
        repaint();
    }

    void NowMark::mouseUp (const juce::MouseEvent& e)
    {
        const auto p = e.getPosition();

        // JUCE sends the release to the component that was pressed, even when the pointer has left
        // it; letting go outside cancels the click.
        if (onClick && p.x >= 0 && p.y >= 0 && p.x < getWidth() && p.y < getHeight())
            onClick();
    }
}

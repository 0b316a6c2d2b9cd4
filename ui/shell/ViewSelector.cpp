/*
 * Draws a horizontal three-way switch and turns a press and release on one segment into a change
 * of view. Painting and pointer handling both take their geometry from segmentBounds, which shares
 * the width out by natural segment size, so what is drawn and what responds stay aligned. The
 * selected, hovered and pressed indices are the state that links pointer events to the next paint.
 * A segment index is also the View value handed to onChange, so the label table, the icon branches
 * and that enum must keep one order.
 */
#include "ui/shell/ViewSelector.h"

#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <cmath>

namespace gloam
{
    namespace
    {
        constexpr float labelFontHeight = 11.0f;
        // Padding for both sides together: a centred label has 11 px left and right of it at its
        // natural width.
        constexpr float labelPadding = 22.0f;
        constexpr float compactSegmentWidth = 46.0f;
        // Three compact segments of 46 px plus two 1 px gaps: 3 * 46 + 2 = 140.
        constexpr int compactWidth = 140;
        constexpr float iconSize = 15.0f;

        const char* const labels[ViewSelector::numViews] = { "FIELD", "GUIDE", "MIDI/OSC" };

        float sumOfNaturalWidths (bool compactForm)
        {
            float sum = 0.0f;
            for (int i = 0; i < ViewSelector::numViews; ++i)
                sum += ViewSelector::naturalWidth (i, compactForm);
            return sum;
        }
    }

    ViewSelector::ViewSelector()
    {
        // Clicks only: the selector never takes the keyboard.
        setWantsKeyboardFocus (false);
        setMouseClickGrabsKeyboardFocus (false);
    }

    const char* ViewSelector::labelOf (int index)
    {
        return index >= 0 && index < numViews ? labels[index] : "";
    }

    // Gives a segment's unscaled width, which serves as its weight when segmentBounds divides the
    // real width. The font here must stay the one paint sets, or labels no longer fit the space
    // measured for them.
    float ViewSelector::naturalWidth (int index, bool compactForm)
    {
        if (compactForm)
            return compactSegmentWidth;

        // The label set as one line, its spaces counted.
        juce::GlyphArrangement line;
        line.addLineOfText (core::hudFont (labelFontHeight, true), labelOf (index), 0.0f, 0.0f);
        return line.getBoundingBox (0, -1, true).getWidth() + labelPadding;
    }

    int ViewSelector::preferredWidth (bool compactForm)
    {
        if (compactForm)
            return compactWidth;

        // The 2 px are the gaps between segments, which segmentBounds takes off again. Rounding up
        // keeps each share at least as wide as its natural width: a sum of 170.3 gives 173,
        // leaving 171 to share.
        return (int) std::ceil (sumOfNaturalWidths (false)) + 2;
    }

    void ViewSelector::setCompact (bool shouldBeCompact)
    {
        if (compact == shouldBeCompact)
            return;

        compact = shouldBeCompact;
        repaint();
    }

    // Sets the selection from outside without calling onChange, so an owner can call it from its
    // own change handler without a loop. An index outside the segments leaves nothing highlighted,
    // as segmentBounds then returns an empty rectangle.
    void ViewSelector::setCurrentView (int view)
    {
        if (current == view)
            return;

        current = view;
        repaint();
    }

    // Scales the natural widths to fill the component, with 1 px between neighbours. At 140 px in
    // compact form, 138 px are shared and the segments start at 0, 47 and 94, each 46 wide. The
    // floor of 1 keeps the shared width positive before the component has a size.
    juce::Rectangle<float> ViewSelector::segmentBounds (int index) const
    {
        if (index < 0 || index >= numViews)
            return {};

        const float total = sumOfNaturalWidths (compact);
        const float room = (float) juce::jmax (1, getWidth() - 2);

        float x = 0.0f;
        for (int i = 0; i < index; ++i)
            x += naturalWidth (i, compact) / total * room + 1.0f;

        return { x, 0.0f, naturalWidth (index, compact) / total * room, (float) getHeight() };
    }

    int ViewSelector::segmentAtX (float x) const
    {
        for (int i = 0; i < numViews; ++i)
        {
            const auto r = segmentBounds (i);
            // Each hit range reaches half a pixel into the gaps beside it, so neighbours meet
            // without a dead strip. In the 140 px compact form the first two ranges are -0.5 to
            // 46.5 and 46.5 to 93.5, and 46.5 itself belongs to the second.
            const float left = r.getX() - 0.5f;
            const float right = left + juce::jmax (r.getWidth() + 1.0f, 0.0f);

            if (left <= x && x < juce::jmax (right, left))
                return i;
        }

        // Positions beyond the ends count as the nearest end segment, so the result is a valid
        // index for any x.
        return x <= 0.0f ? 0 : numViews - 1;
    }

    void ViewSelector::handlePointer (const core::ui::PointerEvent& e)
    {
        using core::ui::PointerPhase;

        switch (e.phase)
        {
            case PointerPhase::move:
            {
                const int h = segmentAtX (e.position.x);
                if (h != hover)
                {
                    hover = h;
                    repaint();
                }
                break;
            }

            case PointerPhase::exit:
                if (hover != -1)
                {
                    hover = -1;
                    repaint();
                }
                break;

            case PointerPhase::down:
                pressed = segmentAtX (e.position.x);
                break;

            case PointerPhase::up:
            {
                // A pick needs the press and the release on the same segment.
                const int s = segmentAtX (e.position.x);
                const int startedOn = pressed;
                // Cleared before the callback runs, so a release without a new press cannot pick
                // anything.
                pressed = -1;

                if (s >= 0 && s == startedOn && s != current)
                {
                    // The selection is updated before onChange, so a handler that calls
                    // setCurrentView with the same view returns early there.
                    current = s;
                    repaint();

                    if (onChange)
                        onChange ((View) s);
                }
                break;
            }

            case PointerPhase::drag:
                break;
        }
    }

    void ViewSelector::paint (juce::Graphics& g)
    {
        const float w = (float) getWidth(), h = (float) getHeight();
        // The half-pixel inset puts the 1 px outline stroke on whole pixels and keeps it inside
        // the component.
        const auto outline = core::chamferedRectPath ({ 0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f) }, 7.0f);

        {
            // The selected fill follows the cut corners.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (outline);
            g.setColour (HudColours::accentWash);
            g.fillRect (segmentBounds (current));
        }

        g.setColour (HudColours::textFaint);
        g.strokePath (outline, juce::PathStrokeType (1.0f));

        // Each divider fills the 1 px gap left of its segment, for example 46 to 47 in the 140 px
        // compact form. The first segment has none.
        for (int i = 1; i < numViews; ++i)
            g.fillRect (juce::Rectangle<float> (segmentBounds (i).getX() - 1.0f, 1.5f, 1.0f, juce::jmax (0.0f, h - 1.0f) - 2.0f));

        g.setFont (core::hudFont (labelFontHeight, true));

        for (int i = 0; i < numViews; ++i)
        {
            // Selection wins over hover, so pointing at the current segment does not change its
            // colour.
            const auto colour = i == current ? HudColours::accent
                              : i == hover   ? HudColours::text
                                             : HudColours::text.withAlpha ((juce::uint8) 0xb8);
            const auto r = segmentBounds (i);
            g.setColour (colour);

            if (compact)
                drawIcon (g, i, juce::Rectangle<float> (iconSize, iconSize).withCentre (r.getCentre()));
            else
                g.drawText (labelOf (i), r, juce::Justification::centred, false);
        }
    }

    // Draws in the colour the caller has already set. Coordinates are fractions of the box, so the
    // shapes scale with it while the stroke widths stay fixed.
    void ViewSelector::drawIcon (juce::Graphics& g, int index, juce::Rectangle<float> box)
    {
        const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
        const juce::PathStrokeType stroke (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
        juce::Path p;

        if (index == field)
        {
            // A wave.
            p.startNewSubPath (x, y + 0.72f * h);
            p.quadraticTo (x + 0.26f * w, y + 0.18f * h, x + 0.46f * w, y + 0.52f * h);
            p.quadraticTo (x + 0.66f * w, y + 0.86f * h, x + w, y + 0.30f * h);
            g.strokePath (p, stroke);
        }
        else if (index == guide)
        {
            // An open book with its spine.
            p.startNewSubPath (x + 0.5f * w, y + 0.22f * h);
            p.quadraticTo (x + 0.24f * w, y + 0.06f * h, x + 0.04f * w, y + 0.12f * h);
            p.lineTo (x + 0.04f * w, y + 0.84f * h);
            p.quadraticTo (x + 0.26f * w, y + 0.78f * h, x + 0.5f * w, y + 0.92f * h);
            p.quadraticTo (x + 0.74f * w, y + 0.78f * h, x + 0.96f * w, y + 0.84f * h);
            p.lineTo (x + 0.96f * w, y + 0.12f * h);
            p.quadraticTo (x + 0.76f * w, y + 0.06f * h, x + 0.5f * w, y + 0.22f * h);
            p.closeSubPath();
            // The spine is a second subpath, so one stroke call draws it together with the closed
            // page outline.
            p.startNewSubPath (x + 0.5f * w, y + 0.22f * h);
            p.lineTo (x + 0.5f * w, y + 0.92f * h);
            g.strokePath (p, stroke);
        }
        else if (index == wires)
        {
            // A round connector with five pins.
            g.drawEllipse (x + 0.9f, y + 0.9f, juce::jmax (0.0f, w - 1.8f), juce::jmax (0.0f, h - 1.8f), 1.3f);

            const float cx = box.getCentreX(), cy = box.getCentreY();
            const float d = 0.2f * w;

            for (const float a : { 0.25f, 0.5f, 0.75f, 1.0f, 1.25f })
            {
                const float angle = a * juce::MathConstants<float>::pi;
                g.fillEllipse (cx - 0.3f * w * std::cos (angle) - d / 2.0f, cy - 0.3f * w * std::sin (angle) - d / 2.0f, d, d);
            }
        }
    }
}

/*
 * Draws two linked controls, a chip that names the current world and a panel with one row per
 * world, and turns pointer input on them into callbacks. Mouse events go through the forward calls
 * of the pointer base class, and handlePointer acts on the phases. Neither control changes the
 * world itself: the chip shows the index its last refresh() stored, and the panel marks the index
 * it was built with. What sits under the pointer is worked out in whole pixels, from the same
 * numbers that paint uses.
 */
#include "ui/shell/WorldChip.h"

#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <cmath>

namespace gloam
{
    namespace
    {
        // Indexed by world, in the same order as sourceLines. A name too many does not compile,
        // but a missing one would leave a null pointer at the end.
        const char* const worldNames[numWorldKinds] = { "MEADOW", "DEEP", "CAVE", "HEARTH", "ICE", "RADIO" };

        const char* const sourceLines[numWorldKinds] = {
            "wind / rain / insects / brook / roads",
            "current / bubbles / pod / hull / ships",
            "breath / drips / bats / river / depths",
            "flame / embers / crickets / kettle / outside",
            "gale / icicles / pack / lake / ice sheet",
            "static / tweeks / chorus / stations / satellites",
        };

        // Floors instead of casting, because a cast rounds toward zero: x = -0.5 would become 0
        // and count as inside, while floor gives -1.
        juce::Point<int> wholePixels (juce::Point<float> p)
        {
            return { (int) std::floor (p.x), (int) std::floor (p.y) };
        }

        // The little drop-down triangle both top-bar pills draw.
        void fillCaret (juce::Graphics& g, int cx, int cy, juce::Colour colour)
        {
            // The triangle is 8 pixels wide and points down, from cy - 2 to cy + 3.
            juce::Path p;
            p.addTriangle ((float) cx - 4.0f, (float) cy - 2.0f, (float) cx + 4.0f, (float) cy - 2.0f,
                           (float) cx, (float) cy + 3.0f);
            g.setColour (colour);
            g.fillPath (p);
        }
    }

    juce::String worldName (int world)
    {
        // Clamping matters beyond bad input: lastWorld starts at -1, so a chip painted before its
        // first refresh reads entry 0.
        return worldNames[juce::jlimit (0, numWorldKinds - 1, world)];
    }

    juce::String worldSourceLine (int world)
    {
        return sourceLines[juce::jlimit (0, numWorldKinds - 1, world)];
    }

    //==============================================================================
    WorldChip::WorldChip()
    {
        setOpaque (false);
    }

    void WorldChip::refresh()
    {
        // Calling an empty std::function throws, hence the test.
        const int world = getWorld ? getWorld() : 0;

        // Compares the raw index, so the starting value of -1 makes the first refresh with a valid
        // world repaint. A change of flyoutOpen is not noticed here and needs its own repaint.
        if (world != lastWorld)
        {
            lastWorld = world;
            repaint();
        }
    }

    void WorldChip::paint (juce::Graphics& g)
    {
        const int w = getWidth(), h = getHeight();
        const auto nameColour = isActive() ? HudColours::accent : HudColours::text;

        // The half-pixel inset puts the outline on pixel centres: at w = 100 it runs from 0.5 to
        // 99.5.
        core::drawChamferedBox (g, { 0.5f, 0.5f, (float) juce::jmax (0, w - 1), (float) juce::jmax (0, h - 1) },
                                juce::Colours::transparentBlack, HudColours::textFaint, 5.0f, 1.0f);

        if (isActive())
        {
            g.setColour (HudColours::accentWash);
            g.fillRect (1, 1, juce::jmax (0, w - 2), juce::jmax (0, h - 2));
        }

        // At w = 150 the content spans 8 to 142, the arrow column 130 to 142 and the text 8 to
        // 130. That is 122 pixels, enough for the label, so the name gets 48 to 130.
        const juce::Rectangle<int> contentArea (8, 0, juce::jmax (0, w - 16), h);
        const int arrowWidth = juce::jmin (12, contentArea.getWidth());
        const auto arrowColumn = contentArea.withTrimmedLeft (contentArea.getWidth() - arrowWidth);
        auto textArea = contentArea.withTrimmedRight (arrowWidth);
        auto nameArea = textArea;

        // The label takes 40 pixels, so the name keeps at least 56. With margins and arrow the
        // label needs a chip 124 pixels wide.
        if (textArea.getWidth() >= minLabelledTextWidth)
        {
            g.setFont (core::hudFont ((float) h * 0.26f, false));
            g.setColour (HudColours::textDim);
            g.drawText ("WORLD", juce::Rectangle<int> (8, 0, 40, h), juce::Justification::centredLeft, false);
            nameArea = textArea.withTrimmedLeft (40);
        }

        g.setFont (core::hudFont ((float) h * 0.34f, true));
        g.setColour (nameColour);
        g.drawFittedText (worldName (lastWorld), nameArea, juce::Justification::centredLeft, 1);

        // Adding 6 centres the caret in its 12-pixel column. The cast picks the byte overload of
        // withAlpha, where 0xb2 is 178 of 255, about 70 percent.
        fillCaret (g, arrowColumn.getX() + 6, h / 2, nameColour.withAlpha ((juce::uint8) 0xb2));
    }

    // Entering counts as a move, which is all the hover state needs.
    void WorldChip::mouseEnter (const juce::MouseEvent& e) { forwardMove (e); }
    void WorldChip::mouseExit (const juce::MouseEvent& e)  { forwardExit (e); }
    void WorldChip::mouseUp (const juce::MouseEvent& e)    { forwardUp (e); }

    void WorldChip::handlePointer (const core::ui::PointerEvent& e)
    {
        using core::ui::PointerPhase;

        switch (e.phase)
        {
            case PointerPhase::move:
                if (! hovered)
                {
                    hovered = true;
                    repaint();
                }
                break;

            case PointerPhase::exit:
                if (hovered)
                {
                    hovered = false;
                    repaint();
                }
                break;

            case PointerPhase::up:
            {
                const auto p = wholePixels (e.position);

                // A press dragged off the chip and let go outside is no click.
                if (onClick && p.x >= 0 && p.x < getWidth() && p.y >= 0 && p.y < getHeight())
                    onClick();
                break;
            }

            case PointerPhase::down:
            case PointerPhase::drag:
                break;
        }
    }

    //==============================================================================
    WorldFlyout::WorldFlyout (int currentWorld) : current (currentWorld)
    {
        setSize (defaultWidth, defaultHeight);
    }

    int WorldFlyout::rowAt (juce::Point<int> p) const noexcept
    {
        // The top margin has to be tested before the division, which truncates toward zero: y =
        // -20 would give -24 / 44 = 0 and hit the first row.
        if (p.x < 4 || p.x >= getWidth() - 4 || p.y < 4)
            return -1;

        // y = 100 gives 96 / 44 = row 2. In the bottom margin y = 268 gives 6, which is past the
        // last row and becomes -1.
        const int row = (p.y - 4) / 44;
        return row < numWorldKinds ? row : -1;
    }

    void WorldFlyout::paint (juce::Graphics& g)
    {
        const int w = getWidth(), h = getHeight();

        g.setColour (currentTheme().panel.brighter (0.06f));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 6.0f);
        g.setColour (HudColours::textFaint);
        g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, w - 1), (float) juce::jmax (0, h - 1), 6.0f, 1.0f);

        const auto nameFont = core::hudFont (12.0f, true);
        const auto sourceFont = core::hudFont (9.0f, false);

        for (int i = 0; i < numWorldKinds; ++i)
        {
            // The same 4 and 44 as in rowAt and defaultHeight; change them together or the
            // highlight and the picked row drift apart.
            const int top = 4 + 44 * i;
            const bool isCurrent = i == current, isHovered = i == hover;

            if (isHovered)
            {
                g.setColour (HudColours::accentWash);
                // 40 pixels high in a 44-pixel row, which leaves a 2-pixel gap above and below.
                g.fillRoundedRectangle (6.0f, (float) top + 2.0f, (float) juce::jmax (0, w - 12), 40.0f, 4.0f);
            }

            if (isCurrent)
            {
                g.setColour (HudColours::accent);
                g.fillEllipse (20.0f - 3.0f, (float) top + 19.0f - 3.0f, 6.0f, 6.0f);
            }

            g.setFont (nameFont);
            g.setColour (isCurrent || isHovered ? HudColours::accent : HudColours::text);
            g.drawText (worldName (i), juce::Rectangle<int> (30, top + 5, w - 46, 18), juce::Justification::bottomLeft, false);

            g.setFont (sourceFont);
            g.setColour (HudColours::textDim);
            g.drawText (worldSourceLine (i), juce::Rectangle<int> (30, top + 23, w - 46, 16), juce::Justification::topLeft, true);
        }
    }

    void WorldFlyout::mouseMove (const juce::MouseEvent& e) { forwardMove (e); }
    void WorldFlyout::mouseExit (const juce::MouseEvent& e) { forwardExit (e); }
    void WorldFlyout::mouseUp (const juce::MouseEvent& e)   { forwardUp (e); }

    void WorldFlyout::setHover (int row)
    {
        // Moves within one row cost no repaint.
        if (row != hover)
        {
            hover = row;
            repaint();
        }
    }

    void WorldFlyout::handlePointer (const core::ui::PointerEvent& e)
    {
        using core::ui::PointerPhase;

        switch (e.phase)
        {
            case PointerPhase::move:
                setHover (rowAt (wholePixels (e.position)));
                break;

            case PointerPhase::exit:
                setHover (-1);
                break;

            case PointerPhase::up:
            {
                // A release on a row picks it, even with no press here and even the current world.
                const int row = rowAt (wholePixels (e.position));

                // The picked row is not stored in current. The receiver may destroy the flyout, so
                // add nothing after this call that touches its members.
                if (row >= 0 && onPick)
                    onPick (row);
                break;
            }

            case PointerPhase::down:
            case PointerPhase::drag:
                break;
        }
    }
}

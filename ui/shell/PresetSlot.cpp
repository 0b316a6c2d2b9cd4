/*
 * Draws a compact preset selector (number, name with a caret, two arrow cells) and turns pointer
 * input into preset steps or a click on the name. Painting and hit testing both take their
 * rectangles from layoutParts, so what is drawn is also what reacts. The preset manager owns the
 * current preset; this component keeps only hover and press state plus the index and name it last
 * saw. A press steps at once, and the timer then repeats the step while the button is held. The
 * same timer polls the manager, so a preset changed elsewhere is redrawn without any notification.
 */
#include "ui/shell/PresetSlot.h"

#include "processor/PresetManager.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <cmath>

namespace core::ui
{
    namespace
    {
        // Floor rather than a plain cast, which rounds towards zero: x = -0.5 must become -1,
        // outside the slot, and not 0, its first column.
        juce::Point<int> wholePixels (juce::Point<float> p)
        {
            return { (int) std::floor (p.x), (int) std::floor (p.y) };
        }
    }

    PresetSlot::PresetSlot (PresetManager& managerToUse, Hooks hooksToUse)
        : manager (managerToUse), hooks (std::move (hooksToUse))
    {
        anyButtonDown = [this]
        {
            // Off screen nobody can be holding a button on the slot (and there may be no display
            // to ask).
            if (getPeer() == nullptr)
                return false;

            // Asks the system for the present state instead of using the one remembered from the
            // last mouse event, which would still show a button down if its release never arrived.
            return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown();
        };

        startTimer (tickMilliseconds);
    }

    PresetSlot::~PresetSlot()
    {
        // The callback uses the manager, the hooks and the cached name, so the ticks end before
        // any member is destroyed.
        stopTimer();
    }

    PresetSlot::PartLayout PresetSlot::layoutParts (juce::Rectangle<int> bounds)
    {
        const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
        // An arrow cell takes a fifth of the width, capped at the height plus 6 so that a wide
        // slot gives the rest to the name. At 200 by 30 that is min(40, 36) = 36 for each arrow,
        // leaving f = 128.
        const int arrowW = juce::jmin (w / 5, h + 6);

        const int nextW = juce::jmin (w, arrowW);
        const int prevW = juce::jmin (arrowW, w - nextW);
        const int f = w - nextW - prevW;
        // Below a width of 140 the number is dropped and its box has zero width. At 200 by 30 it
        // gets min(128 / 4, 40) = 32, and the name area the remaining 96.
        const int numberW = w < 140 ? 0 : juce::jmin (f / 4, 40);
        const int numberBoxW = juce::jmin (f, numberW);

        PartLayout parts;
        parts[nextArrow] = { x + w - nextW, y, nextW, h };
        parts[previousArrow] = { x + w - nextW - prevW, y, prevW, h };
        parts[none] = {};
        // Slot 1 holds the name area; the number box sits left of it.
        parts[nameOrNumber] = { x + numberBoxW, y, f - numberBoxW, h };
        return parts;
    }

    int PresetSlot::partAt (juce::Point<int> p) const
    {
        const auto parts = layoutParts (getLocalBounds());

        if (parts[previousArrow].contains (p))
            return previousArrow;

        if (parts[nextArrow].contains (p))
            return nextArrow;

        // The number box and the name area together span from the left edge to the arrows.
        const auto numberAndName = parts[nameOrNumber].withLeft (0);

        if (numberAndName.contains (p))
            return nameOrNumber;

        return none;
    }

    // Turns the zero-based index into a one-based number of at least three digits: 0 gives "001",
    // 41 gives "042", and 1000 gives "1001" uncut. A negative index means there is no number to
    // show.
    juce::String PresetSlot::numberText (int flatIndex)
    {
        if (flatIndex < 0)
            return "---";

        return juce::String (flatIndex + 1).paddedLeft ('0', 3);
    }

    // Any part other than previousArrow steps forwards, so callers pass only the two arrows. The
    // hook runs after the manager has stepped and therefore sees the new preset.
    void PresetSlot::step (int part)
    {
        manager.stepPreset (part == previousArrow ? -1 : 1);

        if (hooks.onStepped)
            hooks.onStepped();

        repaint();
    }

    //==============================================================================
    void PresetSlot::paint (juce::Graphics& g)
    {
        const auto bounds = getLocalBounds();
        const auto parts = layoutParts (bounds);
        const auto nameArea = parts[nameOrNumber];
        const auto numberBox = juce::Rectangle<int> (bounds.getX(), bounds.getY(),
                                                     nameArea.getX() - bounds.getX(), bounds.getHeight());
        const float fontHeight = (float) bounds.getHeight() * 0.34f;

        drawChamferedBox (g, { bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                               (float) juce::jmax (0, bounds.getWidth() - 1), (float) juce::jmax (0, bounds.getHeight() - 1) },
                          juce::Colours::transparentBlack, HudTheme::inkFaint, 5.0f, 1.0f);

        if (numberBox.getWidth() >= 1 && numberBox.getHeight() >= 1)
        {
            g.setFont (hudFont (fontHeight, true));
            g.setColour (HudTheme::accent);
            g.drawText (numberText (manager.currentFlatIndex()), numberBox, juce::Justification::centred, true);

            g.setColour (HudTheme::inkFaint);
            g.fillRect (numberBox.getRight() - 1, bounds.getY() + 4, 1, bounds.getHeight() - 8);
        }

        if (hoverPart == nameOrNumber)
        {
            g.setColour (HudTheme::accentWash);
            g.fillRect (nameArea);
        }

        // The text and the caret share the name area less 8 pixels on each side. An area 96 wide
        // gives t = 80: 68 for the text and 12 for the caret, whose centre lies 82 from the area's
        // left edge. The clamps keep both widths from going negative in a tiny slot.
        const int t = juce::jmax (nameArea.getWidth() - 16, 0);
        const int caretW = juce::jmin (t, 12);
        const auto nameColour = hoverPart == nameOrNumber ? HudTheme::accent : HudTheme::ink;
        const auto& name = manager.currentPreset().name;

        g.setFont (hudFont (fontHeight, true));
        g.setColour (nameColour);
        g.drawFittedText (name.isEmpty() ? juce::String ("(NONE)") : name.toUpperCase(),
                          { nameArea.getX() + 8, nameArea.getY(), t - caretW, nameArea.getHeight() },
                          juce::Justification::centredLeft, 1);

        {
            const float cx = (float) (nameArea.getX() + 8 + t - caretW + caretW / 2);
            const float cy = (float) (nameArea.getY() + nameArea.getHeight() / 2);
            juce::Path caret;
            caret.addTriangle (cx - 4.0f, cy - 2.0f, cx + 4.0f, cy - 2.0f, cx, cy + 3.0f);
            g.setColour (nameColour.withAlpha ((juce::uint8) 0xb2));
            g.fillPath (caret);
        }

        paintArrowCell (g, parts[previousArrow], false, hoverPart == previousArrow);
        paintArrowCell (g, parts[nextArrow], true, hoverPart == nextArrow);
    }

    void PresetSlot::paintArrowCell (juce::Graphics& g, juce::Rectangle<int> cell, bool pointsRight, bool hovered) const
    {
        const int x = cell.getX(), y = cell.getY(), w = cell.getWidth(), h = cell.getHeight();

        g.setColour (HudTheme::inkFaint);
        g.fillRect (x, y + 4, 1, h - 8);

        if (hovered)
        {
            g.setColour (HudTheme::accentWash);
            g.fillRect (x + 1, y + 1, juce::jmax (0, w - 2), juce::jmax (0, h - 2));
        }

        const float s = juce::jmin ((float) w * 0.2f, (float) h * 0.22f);
        // The sign of d mirrors the triangle about the cell's centre: the base sits half of d
        // behind it and the tip 0.7 of d ahead.
        const float d = pointsRight ? s : -s;
        const float gx = (float) (x + w / 2), gy = (float) (y + h / 2);

        juce::Path arrow;
        arrow.addTriangle (gx - 0.5f * d, gy - s, gx - 0.5f * d, gy + s, gx + 0.7f * d, gy);
        g.setColour (hovered ? HudTheme::accent : juce::Colour (0xd9e8e4da));
        g.fillPath (arrow);
    }

    //==============================================================================
    void PresetSlot::mouseMove (const juce::MouseEvent& e) { forwardMove (e); }
    void PresetSlot::mouseExit (const juce::MouseEvent& e) { forwardExit (e); }
    void PresetSlot::mouseDown (const juce::MouseEvent& e) { forwardDown (e); }
    void PresetSlot::mouseUp (const juce::MouseEvent& e)   { forwardUp (e); }

    void PresetSlot::handlePointer (const PointerEvent& e)
    {
        switch (e.phase)
        {
            case PointerPhase::move:
            {
                const int part = partAt (wholePixels (e.position));

                if (part != hoverPart)
                {
                    hoverPart = part;
                    repaint();
                }
                break;
            }

            // Only the hover ends here. An arrow held down keeps repeating after the pointer
            // leaves the slot, until the release or a tick that finds no button down.
            case PointerPhase::exit:
                if (hoverPart != none)
                {
                    hoverPart = none;
                    repaint();
                }
                break;

            case PointerPhase::down:
            {
                const int part = partAt (wholePixels (e.position));

                if (part == previousArrow || part == nextArrow)
                {
                    pressedPart = part;
                    // Restarts the hold delay, so a new press does not inherit ticks counted
                    // during the previous one.
                    repeatTicks = 0;
                    step (part);
                }
                else if (part == nameOrNumber)
                {
                    if (hooks.onNameClicked)
                        hooks.onNameClicked();
                }
                break;
            }

            // A release anywhere ends the repeat; the step itself was already made on the press.
            case PointerPhase::up:
                pressedPart = 0;
                break;

            case PointerPhase::drag:
                break;
        }
    }

    void PresetSlot::timerCallback()
    {
        if (pressedPart != 0)
        {
            // A release lost on its way (the window lost the pointer grab, the host swallowed it)
            // must not leave the arrow stepping through the library.
            if (anyButtonDown == nullptr || ! anyButtonDown())
            {
                pressedPart = 0;
            }
            else
            {
                ++repeatTicks;

                // The first repeat falls on the first multiple of repeatEvery above
                // repeatAfterTicks, then one follows every repeatEvery ticks.
                if (repeatTicks > repeatAfterTicks && repeatTicks % repeatEvery == 0)
                    step (pressedPart);
            }
        }

        // Read after a possible repeat step, so the cache takes in the new preset on the same
        // tick. Both values are compared because a rename can leave the index alone, and a move
        // can change the index under the same name.
        const int flat = manager.currentFlatIndex();
        const auto& name = manager.currentPreset().name;

        if (flat == lastFlatIndex && name == lastName)
            return;

        lastFlatIndex = flat;
        lastName = name;
        repaint();
    }
}

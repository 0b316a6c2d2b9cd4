/*
 * Shows a chord settings record as a card of eight rows, six of chips and two of bars, and lets
 * the pointer edit it. A press is turned into a row and a chip, the private copy of the record is
 * changed, and notifyChange sends that copy out and repaints. Hit tests and painting share the
 * same geometry, so a change there moves both. Rows are known by index alone: labels, chip texts,
 * chip counts, selection and the press switch must keep one order. Keyboard focus is taken on
 * showing, so that Escape can ask the owner to close the card.
 */
#include "ui/pages/ChordSettingsPopup.h"

#include "ui/shell/HudGraphics.h"

#include <algorithm>
#include <cmath>

namespace core
{
    namespace
    {
        // Row r starts at 46 + 36 r, and the 6 px left over after its 30 px are dead space between
        // rows. The last row, 7, spans y 298 to 328, so a card must be taller than that to show it
        // whole.
        constexpr int firstRowY = 46;
        constexpr int rowPitch = 36;
        constexpr int rowHeight = 30;
        constexpr int margin = 14;
        constexpr int chipGap = 4;
        constexpr int levelRow = 6, sustainRow = 7;

        const char* const rowLabels[ChordSettingsPopup::rowCount] = { "MODE", "EVERY", "VOICE", "STRUM", "DIR", "OCT",
                                                                      "LEVEL", "SUSTAIN" };
        const char* const modeNames[3] = { "OFF", "BAR", "SEG" };

        // The inverse of selectedChip for the chip rows. The mode names are indexed without a
        // check, so k must stay below chipCount for that row.
        juce::String chipText (int row, int k)
        {
            switch (row)
            {
                case 0: return modeNames[k];
                case 1: return juce::String (k + 1);
                case 2: return chordKindName (k);
                case 3: return strumRateName (k);
                case 4: return strumDirectionName (k);
                // Chips 0 to 3 stand for octaves -1 to 2 and read "-1", "0", "+1", "+2".
                case 5: return (k - 1 > 0 ? "+" : "") + juce::String (k - 1);
                default: return {};
            }
        }

        // Gives the chip to light for the stored value, or -1 for the bar rows. A value that
        // matches no chip leaves its row unlit, except EVERY, which is clamped: 12 lights the last
        // chip.
        int selectedChip (const ChordSettings& s, int row)
        {
            switch (row)
            {
                case 0: return s.mode;
                case 1: return std::clamp (s.every, 1, 8) - 1;
                case 2: return s.kind;
                case 3: return s.strum;
                case 4: return s.direction;
                case 5: return s.octave + 1;
                default: return -1;
            }
        }

        juce::Colour timesAlpha (juce::Colour c, float factor)
        {
            return c.withMultipliedAlpha (factor);
        }
    }

    ChordSettingsPopup::ChordSettingsPopup()
    {
        setWantsKeyboardFocus (true);
    }

    // The values are taken as they come, without range checks; painting copes with those outside
    // the range.
    void ChordSettingsPopup::setSettings (const ChordSettings& s)
    {
        settings = s;
        repaint();
    }

    // A card narrower than 84 px gives its whole inner width to the label, which leaves valueWidth
    // at 0.
    int ChordSettingsPopup::labelWidth() const noexcept
    {
        return std::min (getWidth() - 2 * margin, 56);
    }

    int ChordSettingsPopup::valueWidth() const noexcept
    {
        return getWidth() - 2 * margin - labelWidth();
    }

    // The counts must match the name tables behind chipText. Zero marks the bar rows, for which
    // chipBounds is empty.
    int ChordSettingsPopup::chipCount (int row) noexcept
    {
        switch (row)
        {
            case 0: return 3;
            case 1: case 3: return 8;
            case 2: case 4: case 5: return 4;
            default: return 0;
        }
    }

    juce::Rectangle<int> ChordSettingsPopup::chipBounds (int row, int chip) const noexcept
    {
        const int n = chipCount (row);
        if (n == 0 || chip < 0 || chip >= n)
            return {};

        // At a width of 300 the value area is 216, so three chips are (216 - 8) / 3 = 69 wide and
        // start at x 70, 143 and 216. The division drops the remainder, which stays as a sliver at
        // the right.
        const int cw = (valueWidth() - chipGap * (n - 1)) / n;
        return { labelWidth() + margin + chip * (cw + chipGap), firstRowY + rowPitch * row, cw, rowHeight };
    }

    int ChordSettingsPopup::rowAt (juce::Point<int> p) const noexcept
    {
        // The label column counts as part of the row; only the side margins are excluded.
        if (p.x < margin || p.x >= getWidth() - margin)
            return -1;

        for (int r = 0; r < rowCount; ++r)
            if (p.y >= firstRowY + rowPitch * r && p.y < firstRowY + rowHeight + rowPitch * r)
                return r;

        return -1;
    }

    // The handler runs before the repaint, so if it calls setSettings in reply, the corrected
    // values are what gets drawn.
    void ChordSettingsPopup::notifyChange()
    {
        if (onChange)
            onChange (settings);

        repaint();
    }

    void ChordSettingsPopup::setLevelFromX (int row, float x)
    {
        // A collapsed value area counts as 1 px wide, which avoids a division by zero. At a width
        // of 300, x 178 gives (178 - 56 - 14) / 216 = 0.5.
        const float u = (float) std::max (valueWidth(), 1);
        float v = (x - (float) labelWidth() - (float) margin) / u;
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; // NaN reads as 0
        v = std::round (v * 100.0f) / 100.0f;

        // Any row but sustain writes the level, so callers must pass one of the two bar rows.
        if (row == sustainRow)
            settings.sustain = v;
        else
            settings.level = v;

        notifyChange();
    }

    void ChordSettingsPopup::handlePointer (const ui::PointerEvent& e)
    {
        const auto p = e.position.roundToInt();

        if (e.phase == ui::PointerPhase::down)
        {
            // Kept even when the press hits no row, because the drag branch decides by this point
            // alone.
            pressAt = p;
            pressed = true;

            const int row = rowAt (p);
            if (row < 0)
                return;

            if (row == levelRow || row == sustainRow)
            {
                // The unrounded x is used here. A press on the label lies left of the bar and sets
                // 0.
                setLevelFromX (row, e.position.x);
                return;
            }

            // Comparing x is enough, since rowAt has already settled y. The label and the 4 px
            // gaps leave chip at -1, and such a press changes nothing.
            int chip = -1;
            for (int k = 0; k < chipCount (row); ++k)
            {
                const auto b = chipBounds (row, k);
                if (p.x >= b.getX() && p.x < b.getRight())
                    chip = k;
            }

            if (chip < 0)
                return;

            switch (row)
            {
                case 0: settings.mode = chip; break;
                // The bar count has effect only in BAR mode, so choosing one also switches to that
                // mode.
                case 1: settings.mode = 1; settings.every = chip + 1; break;
                case 2: settings.kind = (std::uint8_t) chip; break;
                case 3: settings.strum = (std::uint8_t) chip; break;
                case 4: settings.direction = (std::uint8_t) chip; break;
                case 5: settings.octave = chip - 1; break;
                default: break;
            }

            notifyChange();
        }
        else if (e.phase == ui::PointerPhase::drag && pressed)
        {
            // The bar is chosen by where the press began; the pointer may then roam anywhere.
            for (int row : { levelRow, sustainRow })
            {
                const int top = firstRowY + rowPitch * row;
                if (pressAt.y >= top && pressAt.y < top + rowHeight && pressAt.x > margin - 1 && pressAt.x < getWidth() - margin)
                    setLevelFromX (row, e.position.x);
            }
        }
        else if (e.phase == ui::PointerPhase::up)
        {
            pressed = false;
        }
    }

    // Escape with Shift, Ctrl or Alt is left unhandled, like other keys, so that JUCE can offer it
    // to the parent.
    bool ChordSettingsPopup::keyPressed (const juce::KeyPress& key)
    {
        const auto mods = key.getModifiers();
        if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
        {
            if (onClose)
                onClose();
            return true;
        }

        return false;
    }

    // A component shows only once it and its parents are visible and on the desktop. Either
    // callback below may complete that condition, so both try; focus already held here or by a
    // child is left alone.
    void ChordSettingsPopup::takeFocusWhenShown()
    {
        if (isShowing() && ! hasKeyboardFocus (true))
            grabKeyboardFocus();
    }

    void ChordSettingsPopup::parentHierarchyChanged() { takeFocusWhenShown(); }
    void ChordSettingsPopup::visibilityChanged() { takeFocusWhenShown(); }

    void ChordSettingsPopup::paint (juce::Graphics& g)
    {
        const int w = getWidth(), h = getHeight();
        const auto card = getLocalBounds().toFloat();

        g.setColour (palette.panel);
        g.fillRoundedRectangle (card, 10.0f);
        g.setColour (palette.accent.withAlpha ((juce::uint8) 0x99));
        g.drawRoundedRectangle (card.reduced (1.0f), 10.0f, 2.0f);

        const juce::Rectangle<int> title (margin, 10, std::max (w - 2 * margin, 0), std::min (std::max (h - 20, 0), 24));
        g.setFont (hudFont (14.0f, true));
        g.setColour (palette.accent);
        g.drawText ("CHORD", title, juce::Justification::centredLeft, false);
        g.setFont (hudFont (9.0f, false));
        g.setColour (palette.text.withAlpha ((juce::uint8) 0x80));
        g.drawText ("SCALE SEQ VOICE", title, juce::Justification::centredRight, false);

        const int lw = labelWidth();

        for (int row = 0; row < rowCount; ++row)
        {
            const int y = firstRowY + rowPitch * row;
            g.setFont (hudFont (9.0f, true));
            g.setColour (palette.text.withAlpha ((juce::uint8) 0x99));
            g.drawText (rowLabels[row], juce::Rectangle<int> (margin, y, std::max (lw, 0), rowHeight), juce::Justification::centredLeft, false);

            if (row == levelRow || row == sustainRow)
            {
                const float raw = row == levelRow ? settings.level : settings.sustain;
                // setSettings does not clamp, so the fill is bounded here, and NaN draws as an
                // empty bar.
                const float v = raw > 0.0f ? (raw < 1.0f ? raw : 1.0f) : 0.0f;
                const auto track = juce::Rectangle<int> (lw + margin, y, std::max (valueWidth(), 0), rowHeight).toFloat();

                g.setColour (palette.raised);
                g.fillRoundedRectangle (track, 6.0f);
                g.setColour (palette.accent.withAlpha ((juce::uint8) 0xd9));
                g.fillRoundedRectangle (track.withWidth (track.getWidth() * v), 6.0f);
                g.setColour (palette.accent.withAlpha ((juce::uint8) 0x2e));
                g.drawRoundedRectangle (track.reduced (0.5f), 6.0f, 1.0f);

                // Sustain 1 means hold, with a little tolerance for rounding; 0.82 reads "82%".
                const auto text = (row == sustainRow && v >= 0.999f) ? juce::String ("HOLD")
                                                                     : juce::String (juce::roundToInt (v * 100.0f)) + "%";
                g.setFont (hudFont (11.0f, true));
                g.setColour (palette.text);
                g.drawText (text, track, juce::Justification::centred, false);
                continue;
            }

            // Dimming is for show alone: the EVERY chips still take a press, which turns BAR on.
            const bool dimmed = row == 1 && settings.mode != 1;
            const int n = chipCount (row);
            const int selected = selectedChip (settings, row);

            for (int k = 0; k < n; ++k)
            {
                const auto chip = chipBounds (row, k).toFloat();
                const bool on = k == selected;

                g.setColour (timesAlpha (on ? palette.accent : palette.raised, dimmed ? 0.35f : 1.0f));
                g.fillRoundedRectangle (chip, 6.0f);

                if (! on)
                {
                    g.setColour (palette.accent.withAlpha (dimmed ? 0.08f : 0.18f));
                    g.drawRoundedRectangle (chip.reduced (0.5f), 6.0f, 1.0f);
                }

                g.setFont (hudFont (n < 6 ? 11.0f : 9.5f, on));
                g.setColour (timesAlpha (on ? juce::Colour (0xff000000) : palette.text, dimmed ? 0.5f : 1.0f));
                g.drawText (chipText (row, k), chip, juce::Justification::centred, false);
            }
        }
    }
}

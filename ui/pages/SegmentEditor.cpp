/*
 * Draws the segment popup and turns presses into edits of one scale segment. The constructor
 * copies the segment into plain fields; pressAt finds the band that was hit, changes those fields
 * and calls apply, which sends the whole state through onChange and repaints. Drawing and hit
 * testing work out the same rectangles separately, so a change to one must be made in the other.
 * Single notes are held as a 12-bit customMask under system 0 and as a 64-bit customDegreeMask
 * under other systems. Both masks count from the tuning's own start, not from the segment's root.
 */
#include "ui/pages/SegmentEditor.h"

#include "processor/music/ScaleTypes.h"
#include "processor/music/TuningLibrary.h"
#include "processor/music/TuningSystem.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <algorithm>
#include <cmath>

namespace core
{
    namespace
    {
        // The bands are stacked without overlap: four scale rows end at 24 + 4 * 24 = 120, three
        // root rows at 214, two bar rows at 284, and the keys run from 290 to 330. The gaps hold
        // headings that paint places at fixed heights, so moving a band means moving its heading
        // too.
        constexpr int cellPitch = 24;
        constexpr int scaleTop = 24, rootTop = 142, barsTop = 236;
        constexpr int keysTop = 290, keysHeight = 40;
        constexpr int modeButtonsTop = 336, modeButtonHeight = 24;
        constexpr int maxScaleChoices = 16;

        const juce::Colour grey { 0xff808080 };

        const int whitePitchClasses[7] = { 0, 2, 4, 5, 7, 9, 11 };
        const int blackPitchClasses[5] = { 1, 3, 6, 8, 10 };
        // Centres in white-key widths from the keyboard's left edge. With white keys 39.1 pixels
        // wide, C# at 0.7 is centred about 27 pixels in. The jump from 1.7 to 3.7 is the E-F pair,
        // which has no black key between.
        const float blackKeyCentres[5] = { 0.7f, 1.7f, 3.7f, 4.7f, 5.7f };

        const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

        // A count of at least 1 keeps the modulo by it in toggleDegree defined; the upper limit
        // bounds the walk over the cents table.
        int systemDegrees (const TuningSystem& system)
        {
            return juce::jlimit (1, TuningTable::maxDegrees, (int) system.table.degreeCount);
        }

        // A period that is NaN, infinite, zero or negative falls back to 1200 cents, one octave,
        // so a press can still be turned into a pitch.
        double systemPeriod (const TuningSystem& system)
        {
            const double p = system.table.periodCents;
            return std::isfinite (p) && p > 0.0 ? p : 1200.0;
        }
    }

    ScaleSequencerStrip::SegmentEditor::SegmentEditor (int system, int segment, const ScaleSegment& s, bool deletable)
        : canDelete (deletable), systemIndex (system), segmentIndex (segment)
    {
        scaleType = s.scaleType;
        rootNote = s.rootNote;
        // A length that is not on offer is rounded here and apply sends the rounded one: a 5-bar
        // segment goes out as 4 bars even if only its root was changed.
        barsChoice = nearestBarsChoice (s.lengthBars);
        customMask = s.customMask;
        hasCustomDegreeMask = s.hasCustomDegreeMask;
        customDegreeMask = s.customDegreeMask;
        setWantsKeyboardFocus (true);
    }

    // Both heights leave 10 pixels at the bottom: the keys end at 330, the mode buttons at 360.
    int ScaleSequencerStrip::SegmentEditor::heightFor (int system)
    {
        return isUserTuningSystem (system) ? 370 : 340;
    }

    int ScaleSequencerStrip::SegmentEditor::nearestBarsChoice (int lengthBars) noexcept
    {
        int best = 0;
        long long bestDistance = -1;

        for (int i = 0; i < 8; ++i)
        {
            const long long d = std::llabs ((long long) lengthBars - barChoices[i]);
            // The choices ascend and only a strictly smaller distance wins, so a tie keeps the
            // shorter length: 5 is one away from both 4 and 6 and gives index 3, which is 4 bars.
            // The -1 marks that nothing was compared yet.
            if (bestDistance < 0 || d < bestDistance)
            {
                best = i;
                bestDistance = d;
            }
        }

        return best;
    }

    bool ScaleSequencerStrip::SegmentEditor::isUserTuning() const noexcept
    {
        return isUserTuningSystem (systemIndex);
    }

    int ScaleSequencerStrip::SegmentEditor::scaleChoiceCount() const noexcept
    {
        if (systemIndex == 0)
            return maxScaleChoices;

        return std::min (tuningSystemAt (systemIndex).modes.size(), maxScaleChoices);
    }

    ScaleSegment ScaleSequencerStrip::SegmentEditor::edited() const noexcept
    {
        ScaleSegment s;
        s.rootNote = rootNote;
        s.scaleType = scaleType;
        s.lengthBars = barChoices[juce::jlimit (0, 7, barsChoice)];
        s.customMask = customMask;
        s.hasCustomDegreeMask = hasCustomDegreeMask;
        s.customDegreeMask = customDegreeMask;
        return s;
    }

    // Sends the fields together, not just the one that changed. The onChange callback must leave
    // this editor alive, because repaint follows it.
    void ScaleSequencerStrip::SegmentEditor::apply()
    {
        if (onChange)
            onChange (rootNote, scaleType, barChoices[juce::jlimit (0, 7, barsChoice)], customMask, hasCustomDegreeMask, customDegreeMask);

        repaint();
    }

    //==============================================================================
    void ScaleSequencerStrip::SegmentEditor::handlePointer (const ui::PointerEvent& e)
    {
        if (e.phase == ui::PointerPhase::down)
            pressAt ((int) std::floor (e.position.x), (int) std::floor (e.position.y));
    }

    // Bands are tested one by one, and each returns once the press lies in its height, even if no
    // cell was hit. A press in a gap between bands changes nothing.
    void ScaleSequencerStrip::SegmentEditor::pressAt (int x, int y)
    {
        const int w = getWidth();
        const int a = w - 16;
        // Integer division, as in drawGridCell: at width 290, a is 274 and a cell is 68 wide, so
        // the grid ends at x = 280 and the last two pixels belong to no cell.
        const int cw = a / 4;
        const int half = (w - 16) / 2;

        // The column of a grid cell, or -1 beside the grid.
        const int column = (cw > 0 && x >= 8 && x < 8 + 4 * cw) ? (x - 8) / cw : -1;

        // A custom note set was made from one scale and root, so picking either anew drops it. The
        // pitch-class mask uses -1 for "none" because 0 is a valid mask with no notes in it.
        auto clearMasks = [this]
        {
            customMask = -1;
            hasCustomDegreeMask = false;
            customDegreeMask = 0;
        };

        // The limits are inclusive: 40 by 14 pixels from (w - 48, 8), the rectangle that paint
        // fills for DEL.
        if (x >= w - 48 && x <= w - 9 && y >= 8 && y <= 21)
        {
            if (canDelete && onDelete)
                onDelete();
            return;
        }

        if (y >= scaleTop && y < scaleTop + 4 * cellPitch)
        {
            // Row times four plus column. A press at (150, 80) gives column 142 / 68 = 2 and row
            // 56 / 24 = 2, so index 10. Cells past the tuning's last mode are empty and are
            // ignored.
            const int index = column < 0 ? -1 : ((y - scaleTop) / cellPitch) * 4 + column;
            if (index >= 0 && index < scaleChoiceCount())
            {
                scaleType = index;
                clearMasks();
                apply();
            }
            return;
        }

        if (y >= rootTop && y < rootTop + 3 * cellPitch)
        {
            if (column >= 0)
            {
                rootNote = ((y - rootTop) / cellPitch) * 4 + column;
                clearMasks();
                apply();
            }
            return;
        }

        if (y >= barsTop && y < barsTop + 2 * cellPitch)
        {
            if (column >= 0)
            {
                // The masks stay, since the length has no bearing on which notes play.
                barsChoice = ((y - barsTop) / cellPitch) * 4 + column;
                apply();
            }
            return;
        }

        if (isUserTuning() && y >= modeButtonsTop && y < modeButtonsTop + modeButtonHeight)
        {
            if (x >= 8 && x <= half + 5)
            {
                // There is something to save only once a key was toggled. On success the segment
                // switches to the new mode and the mask is dropped, as the mode now stands in for
                // it; on -1 the edit stays as it was.
                if (hasCustomDegreeMask && onSaveAsMode)
                {
                    const int mode = onSaveAsMode (rootNote, customDegreeMask);
                    if (mode >= 0)
                    {
                        scaleType = mode;
                        clearMasks();
                        apply();
                    }
                }
            }
            else if (x >= half + 10 && x < half + 10 + half - 2)
            {
                // Needs two modes or more, so that the tuning keeps at least one.
                if (scaleChoiceCount() >= 2 && onDeleteMode)
                    onDeleteMode (scaleType);
            }
            return;
        }

        if (y >= keysTop && y < keysTop + keysHeight && x >= 8 && x <= a + 7)
        {
            if (systemIndex == 0)
                toggleKey (x, y);
            else
                toggleDegree (x);
        }
    }

    void ScaleSequencerStrip::SegmentEditor::toggleKey (int x, int y)
    {
        const float f = (float) (getWidth() - 16) / 7.0f;
        int pitchClass = -1;

        // Black keys lie over the white ones and are tested first, within the top 24 of 40 pixels,
        // the same 0.6 of the height that drawMaskKeys gives them. A press between two black keys
        // falls through to the white key below.
        if (y <= keysTop + 23)
        {
            for (int j = 0; j < 5 && pitchClass < 0; ++j)
            {
                const float left = 8.0f + f * blackKeyCentres[j] - f * 0.3f;
                if ((float) x >= left && (float) x < left + f * 0.6f)
                    pitchClass = blackPitchClasses[j];
            }
        }

        // The clamp keeps the index inside the table if rounding at the right edge yields 7.
        if (pitchClass < 0)
            pitchClass = whitePitchClasses[juce::jlimit (0, 6, (int) std::floor (((float) x - 8.0f) / f))];

        // The first toggle starts from the notes of the chosen scale, later ones from the mask
        // already edited.
        const int base = customMask >= 0 ? customMask : scaleTypeMask (rootNote, scaleType);
        // XOR flips one note: C major is 0xab5, and toggling F# (bit 6, 0x40) gives 0xaf5.
        // Removing the last note leaves 0, which still counts as a custom mask.
        customMask = (base ^ (1 << pitchClass)) & 0xfff;
        apply();
    }

    // The keyboard's width stands for one period, and the pressed degree is the last one whose
    // cents do not exceed the pressed pitch. With 12 equal steps of 100 cents and width 290, x =
    // 100 gives 92 / 274 * 1200, about 403 cents, so degree 4.
    void ScaleSequencerStrip::SegmentEditor::toggleDegree (int x)
    {
        const auto& system = tuningSystemAt (systemIndex);
        const int n = systemDegrees (system);
        const double period = systemPeriod (system);
        const double u = (double) (x - 8) / (double) std::max (getWidth() - 16, 1);
        const double target = u * period;

        int degree = 0;
        for (int d = 0; d < n; ++d)
            if (system.table.cents[(size_t) d] <= target)
                degree = d;

        // The mask has 64 bits, so higher degrees cannot be switched one by one; shifting by 64 or
        // more would be undefined.
        if (degree > 63)
            return;

        if (! hasCustomDegreeMask)
        {
            // Start from the notes the segment plays now.
            std::uint64_t mask = 0;
            const auto* mode = system.modes.clampedAt (scaleType);

            if (mode == nullptr)
            {
                // Without a mode the start is the full set of degrees. A shift by 64 is undefined,
                // hence the separate case for n of 64 and up.
                mask = n >= 64 ? ~std::uint64_t { 0 } : ((std::uint64_t { 1 } << n) - 1);
            }
            else
            {
                const int root = floorMod (rootNote, 12);
                // The root is stored as one of 12 pitch classes and scaled down to a degree: G (7)
                // in a tuning of 19 degrees becomes 7 * 19 / 12 = 11.
                const int rootDegree = n == 12 ? root : root * n / 12;

                // Mode degrees count from the root, mask bits from the tuning's start, so each is
                // shifted by the root and wrapped. With root degree 11 of 19, mode degree 10 sets
                // bit 21 - 19 = 2.
                for (int m = 0; m < n; ++m)
                    if (mode->hasDegree (m))
                        mask |= std::uint64_t { 1 } << floorMod ((long long) rootDegree + m, n);
            }

            customDegreeMask = mask;
            hasCustomDegreeMask = true;
        }

        customDegreeMask ^= std::uint64_t { 1 } << degree;
        apply();
    }

    bool ScaleSequencerStrip::SegmentEditor::keyPressed (const juce::KeyPress& key)
    {
        const auto mods = key.getModifiers();
        // Escape with Shift, Ctrl or Alt is left for others. Plain Escape is consumed even when no
        // onClose is set.
        if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
        {
            if (onClose)
                onClose();
            return true;
        }

        return false;
    }

    // Focus can be taken only once the component is really on screen. Either being added to a
    // parent or being made visible may complete that, so both callbacks come here. The test
    // includes children, so focus is not pulled away again.
    void ScaleSequencerStrip::SegmentEditor::takeFocusWhenShown()
    {
        if (isShowing() && ! hasKeyboardFocus (true))
            grabKeyboardFocus();
    }

    void ScaleSequencerStrip::SegmentEditor::parentHierarchyChanged() { takeFocusWhenShown(); }
    void ScaleSequencerStrip::SegmentEditor::visibilityChanged() { takeFocusWhenShown(); }

    //==============================================================================
    void ScaleSequencerStrip::SegmentEditor::drawGridCell (juce::Graphics& g, int column, int y, const juce::String& text, bool current) const
    {
        const int cw = (getWidth() - 16) / 4;
        // Inset by one pixel on each side, which leaves two pixels between neighbouring cells.
        const auto cell = juce::Rectangle<int> (8 + column * cw + 1, y + 1, cw - 2, 22).toFloat();

        g.setColour (current ? HudTheme::accent : juce::Colour (0xff2a2a2a));
        g.fillRoundedRectangle (cell, 2.0f);
        g.setColour (juce::Colour (0x99555555));
        g.drawRoundedRectangle (cell, 2.0f, 0.5f);
        g.setFont (hudFont (10.0f, false));
        g.setColour (current ? juce::Colours::black : juce::Colours::white);
        g.drawText (text, cell, juce::Justification::centred, false);
    }

    // The enabled flag changes only the colours; pressAt checks the conditions again for itself.
    void ScaleSequencerStrip::SegmentEditor::drawModeButton (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool enabled) const
    {
        g.setColour (enabled ? HudTheme::accent.withAlpha ((juce::uint8) 0x38) : juce::Colours::white.withAlpha ((juce::uint8) 0x0d));
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (enabled ? HudTheme::accent : grey.withAlpha ((juce::uint8) 0x80));
        g.drawRoundedRectangle (area.reduced (0.5f), 3.0f, 1.0f);
        g.setFont (hudFont (10.0f, true));
        g.setColour (enabled ? HudTheme::accent : grey.withAlpha ((juce::uint8) 0x80));
        g.drawText (text, area, juce::Justification::centred, false);
    }

    void ScaleSequencerStrip::SegmentEditor::drawMaskKeys (juce::Graphics& g, juce::Rectangle<float> area) const
    {
        const float X = area.getX(), Y = area.getY(), Wk = area.getWidth(), Hk = area.getHeight();

        g.setColour (juce::Colour (0xff0a0a18));
        g.fillRoundedRectangle (area, 2.0f);

        const float f = Wk / 7.0f;
        const auto inScale = towardWhite (HudTheme::accent, 5.0f / 6.0f).withSaturation (0.8f);
        const auto rootColour = towardWhite (inScale, 10.0f / 13.0f);
        const int root = floorMod (rootNote, 12);

        auto isIn = [this] (int pc)
        {
            // Mirrors the choice in toggleKey: a custom mask, even an empty one, overrides the
            // scale type.
            return customMask >= 0 ? ((customMask >> pc) & 1) != 0 : isNoteInScale (pc, rootNote, scaleType);
        };

        for (int j = 0; j < 7; ++j)
        {
            const int pc = whitePitchClasses[j];
            const juce::Rectangle<float> key (X + (float) j * f + 0.5f, Y + 0.5f, std::max (f - 1.0f, 0.0f), std::max (Hk - 1.0f, 0.0f));

            if (isIn (pc))
            {
                g.setColour ((pc == root ? rootColour : inScale).withAlpha ((juce::uint8) 0xd9));
                g.fillRect (key);
            }

            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x80));
            g.drawRect (key, 1.0f);

            // A white root key gets its dot even when the custom mask leaves the root out, so the
            // root can still be found.
            if (pc == root)
            {
                const float d = std::min (4.0f, f * 0.25f);
                g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xe6));
                g.fillEllipse (key.getCentreX() - d / 2.0f, Y + Hk - 2.0f - d, d, d);
            }
        }

        const float bw = f * 0.6f, bh = Hk * 0.6f;

        for (int j = 0; j < 5; ++j)
        {
            const int pc = blackPitchClasses[j];
            const float centre = X + f * blackKeyCentres[j] + 0.5f;
            const juce::Rectangle<float> key (centre - bw / 2.0f + 0.5f, Y + 0.5f, std::max (bw - 1.0f, 0.0f), std::max (bh - 1.0f, 0.0f));

            // An opaque base comes first, since the tint is translucent and the white keys would
            // show through it.
            g.setColour (juce::Colour (0xff1a1a2a));
            g.fillRect (key);

            if (isIn (pc))
            {
                g.setColour ((pc == root ? rootColour : inScale).withAlpha ((juce::uint8) 0xd9));
                g.fillRect (key);
            }

            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x66));
            g.drawRect (key, 1.0f);
        }
    }

    void ScaleSequencerStrip::SegmentEditor::paint (juce::Graphics& g)
    {
        const int w = getWidth();
        const int a = w - 16;

        g.fillAll (juce::Colour (0xff1e1e1e));
        g.setColour (HudTheme::accent);
        g.drawRect (getLocalBounds(), 2);

        g.setFont (hudFont (11.0f, false));
        g.setColour (grey);
        g.drawText ("SCALE", juce::Rectangle<int> (8, 8, std::max (a - 40, 0), 14), juce::Justification::centredLeft, false);
        g.drawText ("ROOT", juce::Rectangle<int> (8, 126, std::max (a, 0), 14), juce::Justification::centredLeft, false);
        g.drawText ("BARS", juce::Rectangle<int> (8, 220, std::max (a, 0), 14), juce::Justification::centredLeft, false);

        const auto del = juce::Rectangle<int> (a - 32, 8, 40, 14).toFloat();
        g.setColour (juce::Colour (canDelete ? 0xff882222 : 0x66442222));
        g.fillRoundedRectangle (del, 2.0f);
        g.setFont (hudFont (10.0f, true));
        g.setColour (canDelete ? juce::Colours::white : grey.withAlpha ((juce::uint8) 0x80));
        g.drawText ("DEL", del, juce::Justification::centred, false);

        const int choices = scaleChoiceCount();
        const auto& system = tuningSystemAt (systemIndex);

        for (int i = 0; i < choices; ++i)
        {
            // A mode without a short name still gets its cell, with an empty label, so that cell
            // positions keep matching mode indices in pressAt.
            juce::String name;
            if (systemIndex == 0)
                name = ScaleTypeTable::at (i).shortName;
            else if (i < system.modes.size())
                name = juce::String::fromUTF8 (system.modes[i].shortName != nullptr ? system.modes[i].shortName : "");

            drawGridCell (g, i % 4, scaleTop + (i / 4) * cellPitch, name.toUpperCase(), i == scaleType);
        }

        for (int i = 0; i < 12; ++i)
            drawGridCell (g, i % 4, rootTop + (i / 4) * cellPitch, noteNames[i], i == rootNote);

        for (int i = 0; i < 8; ++i)
            drawGridCell (g, i % 4, barsTop + (i / 4) * cellPitch, juce::String (barChoices[i]), i == barsChoice);

        const juce::Rectangle<float> keys (8.0f, (float) keysTop, (float) std::max (a, 0), (float) keysHeight);

        // System 0 gets a piano keyboard, the others a keyboard laid out by the tuning. The band
        // is the same, and pressAt splits on the same test.
        if (systemIndex == 0)
            drawMaskKeys (g, keys);
        else
            drawTuningKeys (g, keys, system, rootNote, scaleType, HudTheme::accent, HudTheme::accent, 1.0f, nullptr,
                            hasCustomDegreeMask, customDegreeMask);

        if (isUserTuning())
        {
            const int half = (w - 16) / 2;
            drawModeButton (g, juce::Rectangle<int> (8, modeButtonsTop, half - 2, modeButtonHeight).toFloat(), "SAVE AS MODE", hasCustomDegreeMask);
            drawModeButton (g, juce::Rectangle<int> (half + 10, modeButtonsTop, half - 2, modeButtonHeight).toFloat(), "DEL MODE", choices >= 2);
        }
    }
}

#pragma once

#include "ui/pages/ChordSettings.h"
#include "ui/pages/StripPalette.h"
#include "ui/shell/PointerInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace core
{
    // The "CHORD" card of the scale strip: edits one ChordSettings record in eight rows (mode,
    // every, voice, strum, direction, octave, level, sustain). Every change goes out at once
    // through onChange; there is no apply step.
    class ChordSettingsPopup : public juce::Component, public ui::PointerTarget
    {
    public:
        ChordSettingsPopup();

        std::function<void (const ChordSettings&)> onChange;
        std::function<void()> onClose;
        StripPalette palette;

        // Replaces the settings shown, without calling onChange.
        void setSettings (const ChordSettings& s);
        const ChordSettings& getSettings() const noexcept { return settings; }

        static constexpr int rowCount = 8;

        // Row r's band (y from 46 + 36 r, 30 high) and its value area, for the popup's width.
        int labelWidth() const noexcept;
        int valueWidth() const noexcept;
        static int chipCount (int row) noexcept;
        juce::Rectangle<int> chipBounds (int row, int chip) const noexcept;

        // The row whose band holds the point inside the side margins, or -1.
        int rowAt (juce::Point<int> p) const noexcept;

        // Sets the level (row 6) or sustain (row 7) from an x in the popup, clamped and rounded
        // to hundredths, and reports the change.
        void setLevelFromX (int row, float x);

        void handlePointer (const ui::PointerEvent& e) override;

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
        void mouseDrag (const juce::MouseEvent& e) override { forwardDrag (e); }
        void mouseUp (const juce::MouseEvent& e) override { forwardUp (e); }
        bool keyPressed (const juce::KeyPress& key) override;
        void parentHierarchyChanged() override;
        void visibilityChanged() override;

    private:
        void notifyChange();
        void takeFocusWhenShown();

        ChordSettings settings;
        juce::Point<int> pressAt { -1, -1 };
        bool pressed = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChordSettingsPopup)
    };
}

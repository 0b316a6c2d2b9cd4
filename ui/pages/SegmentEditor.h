#pragma once

#include "ui/pages/ScaleSequencerStrip.h"

#include <cstdint>
#include <functional>

namespace core
{
    //==============================================================================
    // The small popup in which one segment of the strip is edited: its scale (or mode of the
    // tuning), root and length, its notes one by one on a keyboard, and, under a user tuning,
    // the note set saved as a new mode or a mode deleted. Every choice goes out at once through
    // onChange; the strip decides what becomes of it.
    class ScaleSequencerStrip::SegmentEditor : public juce::Component, public ui::PointerTarget
    {
    public:
        // The segment lengths on offer, in bars.
        static constexpr int barChoices[8] = { 1, 2, 3, 4, 6, 8, 12, 16 };

        static constexpr int width = 290;

        SegmentEditor (int systemIndex, int segmentIndex, const ScaleSegment& segment, bool canDelete);

        std::function<void (int rootNote, int scaleType, int lengthBars, int customMask,
                            bool hasCustomDegreeMask, std::uint64_t customDegreeMask)> onChange;
        std::function<void()> onDelete;
        std::function<int (int rootNote, std::uint64_t degreeMask)> onSaveAsMode;   // new mode or -1
        std::function<void (int modeIndex)> onDeleteMode;
        std::function<void()> onClose;

        const bool canDelete;
        const int systemIndex;
        const int segmentIndex;

        int scaleType = 1;
        int rootNote = 0;
        int barsChoice = 1;
        int customMask = -1;
        bool hasCustomDegreeMask = false;
        std::uint64_t customDegreeMask = 0;

        // The height for a tuning system: user tunings add the mode buttons.
        static int heightFor (int systemIndex);

        // The offered length nearest to `lengthBars` (the shorter on a tie).
        static int nearestBarsChoice (int lengthBars) noexcept;

        // The cells of the SCALE grid: 16 scale types under 12-tone equal temperament, else the
        // tuning's modes (at most 16), counted now, so a mode saved or deleted shows at once.
        int scaleChoiceCount() const noexcept;

        bool isUserTuning() const noexcept;

        // The segment as edited.
        ScaleSegment edited() const noexcept;

        void handlePointer (const ui::PointerEvent& e) override;

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
        bool keyPressed (const juce::KeyPress& key) override;
        void parentHierarchyChanged() override;
        void visibilityChanged() override;

    private:
        void apply();
        void pressAt (int x, int y);
        void toggleKey (int x, int y);
        void toggleDegree (int x);

        void drawGridCell (juce::Graphics& g, int column, int y, const juce::String& text, bool current) const;
        void drawMaskKeys (juce::Graphics& g, juce::Rectangle<float> area) const;
        void drawModeButton (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool enabled) const;
        void takeFocusWhenShown();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentEditor)
    };
}

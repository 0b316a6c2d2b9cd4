#pragma once

#include "ui/shell/PointerInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace gloam
{
    // The top bar's three-way switch between the field, the field guide and the MIDI/OSC page.
    // It only reports the user's pick; the editor switches the page and tells the selector which
    // page shows. Its compact form shows an icon per segment instead of a label.
    class ViewSelector : public juce::Component,
                         public juce::SettableTooltipClient,
                         public core::ui::PointerTarget
    {
    public:
        enum View : int
        {
            field = 0,
            guide = 1,
            wires = 2
        };

        static constexpr int numViews = 3;

        ViewSelector();

        // Called when the user picks a segment other than the current one.
        std::function<void (View)> onChange;

        // The width the editor gives the selector (before its own margin of 8).
        static int preferredWidth (bool compactForm);

        void setCompact (bool shouldBeCompact);
        void setCurrentView (int view);

        int getCurrentView() const noexcept { return current; }
        bool isCompact() const noexcept { return compact; }
        int getHoverSegment() const noexcept { return hover; }

        // Segment i's area at the selector's present width (empty outside 0..2).
        juce::Rectangle<float> segmentBounds (int index) const;

        // The segment under an x position; left of them all 0, right of them all 2.
        int segmentAtX (float x) const;

        // The label of a segment, and its width before the padding (labels in the bold HUD font).
        static const char* labelOf (int index);
        static float naturalWidth (int index, bool compactForm);

        void paint (juce::Graphics& g) override;

        void mouseMove (const juce::MouseEvent& e) override { forwardMove (e); }
        void mouseExit (const juce::MouseEvent& e) override { forwardExit (e); }
        void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
        void mouseUp (const juce::MouseEvent& e) override { forwardUp (e); }

        void handlePointer (const core::ui::PointerEvent& e) override;

        // The icon of a segment, as the compact form strokes it inside a box.
        static void drawIcon (juce::Graphics& g, int index, juce::Rectangle<float> box);

    private:
        int current = 0;
        bool compact = false;
        int hover = -1;
        int pressed = -1;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewSelector)
    };
}

#pragma once

#include "ui/shell/PointerInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gloam
{
    constexpr int numWorldKinds = 6;

    // "MEADOW" ... "RADIO" for world index 0..5; indices outside are clamped into the range.
    juce::String worldName (int world);

    // The flyout's line naming a world's five sources ("wind / rain / insects / brook / roads").
    juce::String worldSourceLine (int world);

    //==============================================================================
    // The top bar's chip showing which world plays. It only reports a click: the editor owns the
    // flyout and reads the world for it.
    class WorldChip : public juce::Component,
                      public core::ui::PointerTarget
    {
    public:
        WorldChip();

        // Yields the current world index; an empty getter reads as world 0.
        std::function<int()> getWorld;
        std::function<void()> onClick;

        int lastWorld = -1;
        bool flyoutOpen = false;
        bool hovered = false;

        // Re-reads the world and repaints when it changed.
        void refresh();

        bool isActive() const noexcept { return flyoutOpen || hovered; }

        // Below this text-area width only the world's name shows, without the "WORLD" label.
        static constexpr int minLabelledTextWidth = 96;

        void paint (juce::Graphics& g) override;

        void mouseEnter (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void handlePointer (const core::ui::PointerEvent& e) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorldChip)
    };

    //==============================================================================
    // The panel of six worlds under the chip. It reports the picked row; the editor applies it
    // and destroys the flyout.
    class WorldFlyout : public juce::Component,
                        public core::ui::PointerTarget
    {
    public:
        static constexpr int defaultWidth = 300;
        static constexpr int defaultHeight = 4 + numWorldKinds * 44 + 4;

        explicit WorldFlyout (int currentWorld);

        std::function<void (int)> onPick;
        int current = 0;
        int hover = -1;

        // The row under a point, or -1 for none (the 4-pixel margins belong to no row).
        int rowAt (juce::Point<int> p) const noexcept;

        void paint (juce::Graphics& g) override;

        void mouseMove (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void handlePointer (const core::ui::PointerEvent& e) override;

    private:
        void setHover (int row);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorldFlyout)
    };
}

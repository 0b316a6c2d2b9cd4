#pragma once

#include "ui/shell/PointerInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace core
{
    class PresetManager;
}

namespace core::ui
{
    // The top bar's preset pill: the current preset's place in the library and its name, with
    // arrows stepping to the previous and next preset (held, they repeat). Pressing the number or
    // the name asks the editor to open or close the preset drawer.
    class PresetSlot : public juce::Component,
                       public juce::Timer,
                       public PointerTarget
    {
    public:
        struct Hooks
        {
            std::function<void()> onNameClicked;
            std::function<void()> onStepped;
        };

        // Parts of the pill.
        enum Part { none = 0, nameOrNumber = 1, previousArrow = 2, nextArrow = 3 };

        // The four part rectangles of a pill with these bounds, indexed by Part (none is empty).
        using PartLayout = std::array<juce::Rectangle<int>, 4>;

        // Holding an arrow steps again on the timer tick after this many ticks, then every
        // repeatEvery ticks.
        static constexpr int repeatAfterTicks = 12;
        static constexpr int repeatEvery = 4;
        static constexpr int tickMilliseconds = 33;

        PresetSlot (PresetManager& manager, Hooks hooks);
        ~PresetSlot() override;

        static PartLayout layoutParts (juce::Rectangle<int> bounds);
        int partAt (juce::Point<int> p) const;
        void step (int part);

        // "%03d" of the flat index plus one, or "---" when no preset is current.
        static juce::String numberText (int flatIndex);

        // Whether any mouse button, pen or finger is down right now. Replaceable for tests; by
        // default it asks the system, so a release that never reached the slot still ends a repeat.
        std::function<bool()> anyButtonDown;

        void paint (juce::Graphics& g) override;
        void mouseMove (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void handlePointer (const PointerEvent& e) override;
        void timerCallback() override;

        PresetManager& manager;
        Hooks hooks;
        int hoverPart = 0;
        int pressedPart = 0;
        int repeatTicks = 0;
        int lastFlatIndex = -2;
        juce::String lastName;

    private:
        void paintArrowCell (juce::Graphics& g, juce::Rectangle<int> cell, bool pointsRight, bool hovered) const;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSlot)
    };
}

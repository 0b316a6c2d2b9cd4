#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gloam
{
    // The top bar's small mark: a wave passing through a NOW line (the past full on the left,
    // the future dimmed on the right) with a dot where they meet. A click opens the settings.
    class NowMark : public juce::Component,
                    public juce::SettableTooltipClient
    {
    public:
        static constexpr const char* tooltip = "Settings and About: the theme, the version and a quick start";

        std::function<void()> onClick;
        bool hovered = false;

        // Sizes of the drawing in a square of side s.
        static float strokeWidth (float s) noexcept { return juce::jmax (0.075f * s, 1.6f); }
        static float nowLineWidth (float s) noexcept { return juce::jmax (0.05f * s, 1.2f); }
        static float dotRadius (float s) noexcept { return juce::jmax (0.085f * s, 1.8f); }

        void paint (juce::Graphics& g) override;
        void mouseEnter (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
    };
}

#pragma once

#include "ui/shell/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace core::HudTheme
{
    // JUCE's standard widgets in the HUD look: thin outlined chamfered boxes, the HUD font, and the
    // fixed HUD palette (so these widgets do not follow the theme).
    //
    // Two component properties change a button's drawing:
    //   "hudButtonColour"   32-bit ARGB (an int, int64 or double var): the button is drawn in that
    //                       colour instead of the palette's;
    //   "hudButtonTwoLine"  present: the text is split at its first space onto two lines.
    class LookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        static constexpr const char* buttonColourProperty = "hudButtonColour";
        static constexpr const char* twoLineProperty = "hudButtonTwoLine";

        LookAndFeel();

        // The colour a "hudButtonColour" value stands for, or nothing when it holds no number.
        // An opaque colour stored as an int is negative; as an int64 or a double it is above
        // the int range. All of them read back as the same 32 bits.
        static std::optional<juce::Colour> colourFromProperty (const juce::var& value);

        // juce::Button::LookAndFeelMethods
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        // juce::AlertWindow::LookAndFeelMethods
        juce::Font getAlertWindowTitleFont() override;
        juce::Font getAlertWindowMessageFont() override;
        juce::Font getAlertWindowFont() override;

        // juce::PopupMenu::LookAndFeelMethods
        void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
        juce::Font getPopupMenuFont() override;

        // juce::ComboBox::LookAndFeelMethods
        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

        // juce::TabbedButtonBar::LookAndFeelMethods
        juce::Font getTabButtonFont (juce::TabBarButton&, float height) override;

    protected:
        // The outline box every button is drawn in: the button's bounds inset by half a pixel.
        static juce::Rectangle<float> buttonBox (const juce::Button&);
    };
}

namespace gloam
{
    // The editor's look: as the HUD look, but its buttons follow the current theme's HudColours.
    // The two button properties are not honoured here.
    class GloamLookAndFeel : public core::HudTheme::LookAndFeel
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };
}

/*
 * Draws JUCE's standard widgets in the HUD style, with two sources of colour. The constructor
 * fills in the colour ids that drawComboBox() and JUCE's inherited drawing look up, while the
 * button methods take the palette or the button's own property directly, so a changed TextButton
 * colour id does not alter them. Background and text are separate calls that each read the toggle
 * state and the property again, and their colour choices have to be kept in step. The second class
 * replaces just these two button methods and inherits the rest, including the ids set here.
 */
#include "ui/shell/HudLookAndFeel.h"

#include "ui/shell/HudGraphics.h"

#include <cmath>

namespace core::HudTheme
{
    namespace
    {
        // buttonBox() is one pixel smaller than the button, so a button needs at least 15 pixels
        // each way for two cuts of 7 to fit.
        constexpr float buttonCut = 7.0f;
        constexpr float buttonStroke = 1.0f;
        constexpr float buttonFontHeight = 11.0f;

        juce::Colour alphaByte (juce::Colour c, int alpha)
        {
            // The cast selects JUCE's byte overload, where 0x80 is about half, over the float one
            // that takes 0 to 1. The colour's former alpha is replaced, not multiplied.
            return c.withAlpha ((juce::uint8) alpha);
        }
    }

    LookAndFeel::LookAndFeel()
    {
        // Zero alpha: whatever lies behind the widget shows through.
        const juce::Colour clear (0x00000000);

        setColour (juce::TextButton::buttonColourId, clear);
        setColour (juce::TextButton::buttonOnColourId, accentWash);
        setColour (juce::TextButton::textColourOffId, ink);
        setColour (juce::TextButton::textColourOnId, accent);
        setColour (juce::PopupMenu::backgroundColourId, background);
        setColour (juce::PopupMenu::textColourId, ink);
        setColour (juce::PopupMenu::highlightedBackgroundColourId, accentWash);
        setColour (juce::PopupMenu::highlightedTextColourId, accent);
        setColour (juce::ComboBox::backgroundColourId, clear);
        setColour (juce::ComboBox::textColourId, ink);
        setColour (juce::ComboBox::outlineColourId, inkFaint);
        setColour (juce::ComboBox::arrowColourId, inkDim);
        setColour (juce::ComboBox::buttonColourId, clear);
        setColour (juce::ComboBox::focusedOutlineColourId, accent);
        setColour (juce::ToggleButton::textColourId, ink);
        setColour (juce::ToggleButton::tickColourId, accent);
        setColour (juce::ToggleButton::tickDisabledColourId, alphaByte (ink, 0x80));
        setColour (juce::Label::textColourId, ink);
        setColour (juce::TextEditor::backgroundColourId, clear);
        setColour (juce::TextEditor::textColourId, ink);
        setColour (juce::TextEditor::outlineColourId, inkFaint);
        setColour (juce::TextEditor::focusedOutlineColourId, accent);
        setColour (juce::TextEditor::highlightColourId, accentWash);
        setColour (juce::CaretComponent::caretColourId, accent);
        setColour (juce::HyperlinkButton::textColourId, accent);
        setColour (juce::TabbedButtonBar::tabTextColourId, alphaByte (ink, 0xa6));
        setColour (juce::TabbedButtonBar::frontTextColourId, accent);
    }

    std::optional<juce::Colour> LookAndFeel::colourFromProperty (const juce::var& value)
    {
        // Opaque red, 0xffff0000, is -65536 as an int and 4294901760 as an int64; both casts give
        // the same bits. A missing property arrives as a void var, matches none of the types and
        // ends at nullopt.
        if (value.isInt())
            return juce::Colour ((juce::uint32) (int) value);

        if (value.isInt64())
            return juce::Colour ((juce::uint32) (juce::int64) value);

        if (value.isDouble())
        {
            // Only whole numbers that fit 32 bits, signed or not, are colours.
            const double d = value;

            // The range test comes before the cast because converting a double that does not fit
            // is undefined. Going through int64 lets negatives wrap: -65536.0 becomes 0xffff0000,
            // while 255.5 and NaN are refused.
            if (std::isfinite (d) && d == std::floor (d) && d >= -2147483648.0 && d <= 4294967295.0)
                return juce::Colour ((juce::uint32) (juce::int64) d);
        }

        return std::nullopt;
    }

    juce::Rectangle<float> LookAndFeel::buttonBox (const juce::Button& b)
    {
        // An 80 by 24 button gives a box from 0.5 to 79.5 across and 0.5 to 23.5 down, so a stroke
        // one pixel wide covers whole edge pixels and stays inside the button. jmax keeps an empty
        // button from giving a negative size.
        return { 0.5f, 0.5f, (float) juce::jmax (0, b.getWidth() - 1), (float) juce::jmax (0, b.getHeight() - 1) };
    }

    void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour&,
                                            bool highlighted, bool down)
    {
        const bool toggled = b.getToggleState();
        juce::Colour fill, outline;

        // A toggled button looks the same whether hovered or pressed; otherwise pressing changes
        // the fill and hovering the outline.
        if (const auto c = colourFromProperty (b.getProperties()[buttonColourProperty]))
        {
            if (toggled)
            {
                fill = alphaByte (*c, 0x73);
                // The one place where the property's own alpha is kept, so the stored value needs
                // its alpha byte: 0x00ff0000 would lose its outline when toggled.
                outline = *c;
            }
            else
            {
                fill = down ? alphaByte (*c, 0x2e) : juce::Colours::transparentBlack;
                outline = alphaByte (*c, highlighted ? 0x8c : 0x66);
            }
        }
        else if (toggled)
        {
            fill = accentWash;
            outline = accent;
        }
        else
        {
            fill = down ? accentWash : juce::Colours::transparentBlack;
            outline = highlighted ? inkDim : inkFaint;
        }

        drawChamferedBox (g, buttonBox (b), fill, outline, buttonCut, buttonStroke);
    }

    juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int)
    {
        // JUCE measures a button's text with this font when fitting its width, so it must stay the
        // font that drawButtonText() uses for a single line.
        return hudFont (buttonFontHeight, true);
    }

    void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& b, bool, bool)
    {
        const bool toggled = b.getToggleState();
        const auto& properties = b.getProperties();

        if (const auto c = colourFromProperty (properties[buttonColourProperty]))
            g.setColour (toggled ? ink : alphaByte (*c, 0x80));
        else
            g.setColour (toggled ? accent : ink);

        const auto text = b.getButtonText();
        const int w = b.getWidth(), h = b.getHeight();
        const int space = text.indexOfChar (' ');

        // A text with no space gives -1 and a leading space gives 0; both stay on one line. The
        // property's presence counts, not its value, so false also splits.
        if (properties.contains (twoLineProperty) && space > 0)
        {
            // The text takes 72% of its half of the button, within limits: height 24 gives 8.64,
            // height 30 is held to 9.5 and height 14 is raised to 6.
            g.setFont (hudFont (juce::jlimit (6.0f, 9.5f, (float) h * 0.5f * 0.72f), true));
            // The lower row takes the odd pixel: height 25 splits into 12 and 13. Bottom and top
            // justification draw the two lines together at the middle.
            const int half = h / 2;
            g.drawText (text.substring (0, space), 0, 0, w, half, juce::Justification::centredBottom, false);
            g.drawText (text.substring (space + 1), 0, half, w, h - half, juce::Justification::centredTop, false);
            return;
        }

        g.setFont (hudFont (buttonFontHeight, true));
        g.drawText (text, 0, 0, w, h, juce::Justification::centred, false);
    }

    juce::Font LookAndFeel::getAlertWindowTitleFont()   { return hudFont (22.0f, true); }
    juce::Font LookAndFeel::getAlertWindowMessageFont() { return hudFont (17.0f, false); }
    juce::Font LookAndFeel::getAlertWindowFont()        { return hudFont (15.0f, false); }

    void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
    {
        g.fillAll (background);
        g.setColour (inkFaint);
        g.drawRect (0, 0, width, height, 1);
    }

    // JUCE also derives the size of menu items from this font, so a larger one makes the menu
    // grow.
    juce::Font LookAndFeel::getPopupMenuFont() { return hudFont (12.0f, false); }

    void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                    juce::ComboBox& box)
    {
        const juce::Rectangle<float> r (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);

        // Looked up through the box, so a colour set on a single box wins over the constructor's.
        g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
        g.fillRect (r);

        // With false, focus in a child, such as the label while its text is edited, does not
        // count.
        g.setColour (box.findColour (box.hasKeyboardFocus (false) ? juce::ComboBox::focusedOutlineColourId
                                                                  : juce::ComboBox::outlineColourId));
        g.drawRect (r, 1.0f);

        const auto w = (float) width, mid = (float) height / 2.0f;
        juce::Path arrow;
        // Placed from the right edge, not from the button area JUCE passes in. At 100 by 20 the
        // corners are (88, 9), (96, 9) and (92, 13).
        arrow.addTriangle (w - 12.0f, mid - 1.0f, w - 4.0f, mid - 1.0f, w - 8.0f, mid + 3.0f);
        g.setColour (box.findColour (juce::ComboBox::arrowColourId));
        g.fillPath (arrow);
    }

    juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox&) { return hudFont (11.5f, false); }

    void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
    {
        // Leaves 16 pixels free on the right for the arrow: at width 100 the label ends at 84 and
        // the arrow starts at 88.
        label.setBounds (8, 0, box.getWidth() - 24, box.getHeight());
        label.setFont (hudFont (11.5f, false));
        // The label would otherwise look up its own text colour and miss one set on the box.
        label.setColour (juce::Label::textColourId, box.findColour (juce::ComboBox::textColourId));
        label.setJustificationType (juce::Justification::centredLeft); // repaints only on a change
    }

    juce::Font LookAndFeel::getTabButtonFont (juce::TabBarButton&, float) { return hudFont (11.5f, true); }
}

namespace gloam
{
    // Colours are read anew at each paint, so a button shows a changed theme once it is repainted.
    void GloamLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour&,
                                                 bool highlighted, bool down)
    {
        juce::Colour fill, outline;

        if (b.getToggleState())
        {
            fill = HudColours::accentWash;
            outline = HudColours::accent;
        }
        else
        {
            fill = down ? HudColours::accentWash : juce::Colours::transparentBlack;
            outline = highlighted ? HudColours::textDim : HudColours::textFaint;
        }

        // The same cut and stroke as the base class's constants, written out here; change them
        // together to keep both looks alike.
        core::drawChamferedBox (g, buttonBox (b), fill, outline, 7.0f, 1.0f);
    }

    void GloamLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& b, bool, bool)
    {
        // Must match the inherited getTextButtonFont(), by which JUCE fits the button's width to
        // its text.
        g.setFont (core::hudFont (11.0f, true));
        g.setColour (b.getToggleState() ? HudColours::accent : HudColours::text);
        g.drawText (b.getButtonText(), 0, 0, b.getWidth(), b.getHeight(), juce::Justification::centred, false);
    }
}

/*
 * Checks what two look-and-feel classes draw and which fonts and colours they hand to JUCE. Button
 * tests go through drawButton, which paints onto a PaintRecorder and returns the recorded colours
 * and texts to compare with a table of cases. Hud::LookAndFeel is expected to keep one fixed
 * palette whatever theme is current, while gloam::GloamLookAndFeel is expected to follow
 * gloam::HudColours as it stands at the time of drawing. Applying a theme changes state that
 * outlasts a test, so the fixture applies the default theme before and after each one.
 */
#include "ui/shell/HudLookAndFeel.h"

#include "tests/support/PaintRecorder.h"
#include "ui/shell/HudGraphics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace
{
    using testing_support::PaintRecorder;
    namespace Hud = core::HudTheme;

    // Drawing with this colour still counts: the recorder reports a fill for it, so a button with
    // no visible background yields two fills like the others.
    const juce::Colour clear (0x00000000);

    struct ButtonDrawing
    {
        juce::Colour fill, outline, text;
        std::vector<testing_support::DrawnText> texts;
    };

    // Draws a text button with a look-and-feel the way JUCE does (background, then text) and
    // reads back what it drew.
    ButtonDrawing drawButton (Hud::LookAndFeel& lf, juce::TextButton& b, bool highlighted, bool down)
    {
        PaintRecorder recorder;
        juce::Graphics g (recorder);
        // Red is passed as the base colour, but the tests expect their colours from the property,
        // the palette or the theme, so a look that used this argument would fail them.
        lf.drawButtonBackground (g, b, juce::Colours::red, highlighted, down);
        lf.drawButtonText (g, b, highlighted, down);

        ButtonDrawing d;
        const auto fills = recorder.fills();
        // A non-fatal check, because gtest's ASSERT macros need a function that returns void. The
        // condition below then guards the indexing when the count is wrong.
        EXPECT_EQ (fills.size(), 2u);

        if (fills.size() == 2)
        {
            d.fill = fills[0].colour;
            d.outline = fills[1].colour;
            // The box: the bounds inset by half a pixel, with its corners cut by 7.
            EXPECT_EQ (fills[0].bounds(), juce::Rectangle<float> (0.5f, 0.5f, (float) b.getWidth() - 1.0f, (float) b.getHeight() - 1.0f));
            // The top-left cut runs from (0.5, 7.5) to (7.5, 0.5), where x + y = 8. (1, 1) adds up
            // to 2 and is cut off; (7.5, 1) adds up to 8.5 and is inside.
            EXPECT_FALSE (fills[0].path.contains (1.0f, 1.0f));
            EXPECT_TRUE (fills[0].path.contains (7.5f, 1.0f));
        }

        d.texts = recorder.texts();

        if (! d.texts.empty())
            d.text = d.texts.front().colour;

        return d;
    }

    std::optional<juce::Colour> none() { return std::nullopt; }

    // Fixture behind both suites; the aliases below give it two names, so results are grouped by
    // the look under test. TearDown runs even after a fatal failure, so a test that applies
    // another theme does not pass it on to the next.
    struct FreshFaces : ::testing::Test
    {
        void SetUp() override
        {
            core::loadHudTypefaces();
            gloam::defaultTheme().apply();
        }

        void TearDown() override { gloam::defaultTheme().apply(); }
    };

    using HudLookAndFeel = FreshFaces;
    using GloamLookAndFeel = FreshFaces;
}

//==============================================================================
TEST_F (HudLookAndFeel, ColourPropertyReadsThe32BitsOfAnyNumber)
{
    const juce::uint32 argb = 0xffbfe0ff;
    const juce::Colour expected (argb);

    // As a number, argb is 4290765055 when unsigned and -4202241 when signed; the low 32 bits are
    // the same, so both have to give the same colour. An empty optional means that the value is no
    // colour. That differs from zero, which is a valid, fully transparent one. Text is refused
    // even when it spells out a number.
    struct Case { const char* what; juce::var value; std::optional<juce::Colour> colour; };
    const Case cases[] = {
        { "int (negative)",         juce::var ((int) argb),                     expected },
        { "int64",                  juce::var ((juce::int64) argb),             expected },
        { "int64 sign-extended",    juce::var ((juce::int64) (int) argb),       expected },
        { "double",                 juce::var ((double) argb),                  expected },
        { "double of the int",      juce::var ((double) (int) argb),            expected },
        { "translucent int",        juce::var (0x40112233),                     juce::Colour (0x40112233) },
        { "zero",                   juce::var (0),                              juce::Colour (0x00000000) },
        { "fractional double",      juce::var (1.5),                            none() },
        { "double beyond 32 bits",  juce::var (1.0e20),                         none() },
        { "NaN",                    juce::var (std::numeric_limits<double>::quiet_NaN()), none() },
        { "text",                   juce::var ("0xffbfe0ff"),                   none() },
        { "bool",                   juce::var (true),                           none() },
        { "missing",                juce::var(),                                none() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (Hud::LookAndFeel::colourFromProperty (c.value), c.colour);
    }
}

TEST_F (HudLookAndFeel, ButtonColourCases)
{
    Hud::LookAndFeel lf;
    const juce::Colour c (0xffbfe0ff);
    const auto a = [] (juce::Colour col, int alpha) { return col.withAlpha ((juce::uint8) alpha); };

    // With the property set, a toggled button ignores down and highlighted. Otherwise down decides
    // the fill and highlighted the outline, independently of each other, so a button can show
    // both. The property's colour is reused at different alphas: a fill of 0x73 when toggled or
    // 0x2e when pressed, and an outline of 0x8c when highlighted or 0x66 when not.
    struct Case
    {
        std::optional<juce::var> property;
        bool toggled, down, highlighted;
        juce::Colour fill, outline, text;
    };

    const juce::var asInt ((int) c.getARGB()), asInt64 ((juce::int64) c.getARGB()), asDouble ((double) c.getARGB());

    const Case cases[] = {
        // With the colour property, whichever way the number was stored.
        { asInt,    true,  false, false, a (c, 0x73), c,             Hud::ink },
        { asInt64,  true,  true,  true,  a (c, 0x73), c,             Hud::ink },
        { asDouble, true,  false, true,  a (c, 0x73), c,             Hud::ink },
        { asInt,    false, true,  true,  a (c, 0x2e), a (c, 0x8c),   a (c, 0x80) },
        { asInt64,  false, true,  false, a (c, 0x2e), a (c, 0x66),   a (c, 0x80) },
        { asDouble, false, false, true,  clear,       a (c, 0x8c),   a (c, 0x80) },
        { asInt,    false, false, false, clear,       a (c, 0x66),   a (c, 0x80) },
        // Without it: the fixed palette.
        { {},       true,  false, false, Hud::accentWash, Hud::accent,   Hud::accent },
        { {},       false, true,  true,  Hud::accentWash, Hud::inkDim,   Hud::ink },
        { {},       false, true,  false, Hud::accentWash, Hud::inkFaint, Hud::ink },
        { {},       false, false, true,  clear,           Hud::inkDim,   Hud::ink },
        { {},       false, false, false, clear,           Hud::inkFaint, Hud::ink },
        // A property that holds no number counts as none.
        { juce::var ("blue"), false, false, false, clear, Hud::inkFaint, Hud::ink },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (juce::String (k.property ? k.property->toString() : "no property") + (k.toggled ? " toggled" : "")
                      + (k.down ? " down" : "") + (k.highlighted ? " highlighted" : ""));
        juce::TextButton b ("WIND");
        b.setSize (80, 24);
        b.setClickingTogglesState (true);
        b.setToggleState (k.toggled, juce::dontSendNotification);

        if (k.property)
            b.getProperties().set (Hud::LookAndFeel::buttonColourProperty, *k.property);

        const auto d = drawButton (lf, b, k.highlighted, k.down);
        EXPECT_EQ (d.fill, k.fill);
        EXPECT_EQ (d.outline, k.outline);
        EXPECT_EQ (d.text, k.text);
        ASSERT_EQ (d.texts.size(), 1u);
        EXPECT_EQ (d.texts[0].text, "WIND");
        EXPECT_FLOAT_EQ (d.texts[0].font.getHeight(), 11.0f);
    }
}

TEST_F (HudLookAndFeel, TwoLineTextAndItsFont)
{
    Hud::LookAndFeel lf;

    // A split text gets a font of 0.36 times the button's height, kept between 6 and 9.5: 20 gives
    // 7.2 and 21 gives 7.56. The split is at the first space, so "THIS WIRE" stays together and is
    // recorded without its space. Text on one line keeps the normal 11.
    struct Case { const char* text; int height; bool twoLine; std::vector<const char*> lines; float fontHeight; };
    const Case cases[] = {
        { "ADD THIS WIRE", 40, true,  { "ADD", "THISWIRE" }, 9.5f },   // 40 x 0.36 = 14.4, at most 9.5
        { "ADD THIS WIRE", 20, true,  { "ADD", "THISWIRE" }, 7.2f },
        { "ADD THIS WIRE", 21, true,  { "ADD", "THISWIRE" }, 7.56f },
        { "ADD THIS WIRE", 12, true,  { "ADD", "THISWIRE" }, 6.0f },   // 4.32, at least 6
        { "ADDWIRE",       40, true,  { "ADDWIRE" },         11.0f },  // no space: one line
        { " LEAD",         40, true,  { "LEAD" },            11.0f },  // a space first is no split
        { "ADD THIS WIRE", 40, false, { "ADDTHISWIRE" },     11.0f },  // no property: one line
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.text) + " at " + juce::String (c.height));
        juce::TextButton b (c.text);
        b.setSize (120, c.height);

        // Set with an empty value, because the presence of the property alone turns two lines on.
        if (c.twoLine)
            b.getProperties().set (Hud::LookAndFeel::twoLineProperty, juce::var());

        const auto d = drawButton (lf, b, false, false);
        ASSERT_EQ (d.texts.size(), c.lines.size());

        for (size_t i = 0; i < c.lines.size(); ++i)
        {
            const auto& t = d.texts[i];
            EXPECT_EQ (t.text, c.lines[i]);
            EXPECT_NEAR (t.font.getHeight(), c.fontHeight, 1e-4f);
            EXPECT_EQ (t.font.getTypefaceStyle(), "Bold");

            // Each line centred across the width, with nothing cut short.
            EXPECT_NEAR ((t.left + t.right) / 2.0f, 60.0f, 4.0f);
        }

        // Whole-number division: a height of 21 puts the split at 10, not 10.5.
        const int half = c.height / 2;

        if (c.lines.size() == 2)
        {
            // The first line sits on the middle, the second hangs from it.
            const auto& f = d.texts[0].font;
            // Baseline plus descent is the bottom of the first line, and baseline minus ascent the
            // top of the second, so both should meet at half. At height 40 that is y = 20, give or
            // take half a pixel.
            EXPECT_NEAR (d.texts[0].baseline + f.getDescent(), (float) half, 0.5f);
            EXPECT_NEAR (d.texts[1].baseline - d.texts[1].font.getAscent(), (float) half, 0.5f);
        }
        else
        {
            // One line, centred top to bottom.
            const auto& t = d.texts[0];
            // Ascent lies above the baseline and descent below it, so the middle of the text is
            // the baseline plus half of descent minus ascent.
            EXPECT_NEAR (t.baseline + (t.font.getDescent() - t.font.getAscent()) / 2.0f, (float) c.height / 2.0f, 0.75f);
        }
    }

    // Too long for its button: cut, never shortened with an ellipsis.
    juce::TextButton narrow ("SEVENTEEN LETTERS");
    // At height 11 a character takes about 5.08 pixels plus 0.44 of kerning, so the 17 characters
    // need some 94 pixels and cannot fit in 40.
    narrow.setSize (40, 24);
    const auto d = drawButton (lf, narrow, false, false);
    ASSERT_EQ (d.texts.size(), 1u);
    EXPECT_TRUE (juce::String ("SEVENTEENLETTERS").startsWith (d.texts[0].text)) << d.texts[0].text;
    EXPECT_FALSE (d.texts[0].text.containsChar ('.'));
    EXPECT_FALSE (d.texts[0].text.containsChar (0x2026));
}

TEST_F (HudLookAndFeel, FontsWhateverTheSizeAsked)
{
    Hud::LookAndFeel lf;
    juce::TextButton button;
    juce::ComboBox box;
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    // The tab keeps a reference to its bar, so the bar is declared first and destroyed after it.
    juce::TabBarButton tab ("ONE", bar);

    // The fonts are fetched while the table is built. Button heights of 60 and 12 both give 11,
    // and a tab 30 high gives 11.5, so the font does not grow with the widget.
    struct Case { const char* what; juce::Font font; float height; bool bold; };
    const Case cases[] = {
        { "text button, 60 high", lf.getTextButtonFont (button, 60), 11.0f, true },
        { "text button, 12 high", lf.getTextButtonFont (button, 12), 11.0f, true },
        { "tab, 30 high",         lf.getTabButtonFont (tab, 30.0f),  11.5f, true },
        { "combo box",            lf.getComboBoxFont (box),          11.5f, false },
        { "popup menu",           lf.getPopupMenuFont(),             12.0f, false },
        { "alert title",          lf.getAlertWindowTitleFont(),      22.0f, true },
        { "alert message",        lf.getAlertWindowMessageFont(),    17.0f, false },
        { "alert text",           lf.getAlertWindowFont(),           15.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height);
        EXPECT_EQ (c.font.getTypefaceName(), "IBM Plex Mono");
        EXPECT_EQ (c.font.getTypefaceStyle(), c.bold ? "Bold" : "Regular");
        EXPECT_FLOAT_EQ (c.font.getExtraKerningFactor(), 0.04f);
    }
}

TEST_F (HudLookAndFeel, WidgetColoursComeFromTheFixedPalette)
{
    // Whatever theme is current, these widgets keep the fixed palette.
    gloam::builtInThemes()[5].apply();
    // Built after the other theme is applied, so a colour taken from the current theme in the
    // constructor would show up as a mismatch.
    Hud::LookAndFeel lf;

    struct Case { int id; juce::Colour colour; };
    const Case cases[] = {
        { juce::TextButton::buttonColourId,                 clear },
        { juce::TextButton::buttonOnColourId,               Hud::accentWash },
        { juce::TextButton::textColourOffId,                Hud::ink },
        { juce::TextButton::textColourOnId,                 Hud::accent },
        { juce::PopupMenu::backgroundColourId,              Hud::background },
        { juce::PopupMenu::textColourId,                    Hud::ink },
        { juce::PopupMenu::highlightedBackgroundColourId,   Hud::accentWash },
        { juce::PopupMenu::highlightedTextColourId,         Hud::accent },
        { juce::ComboBox::backgroundColourId,               clear },
        { juce::ComboBox::textColourId,                     Hud::ink },
        { juce::ComboBox::outlineColourId,                  Hud::inkFaint },
        { juce::ComboBox::arrowColourId,                    Hud::inkDim },
        { juce::ComboBox::buttonColourId,                   clear },
        { juce::ComboBox::focusedOutlineColourId,           Hud::accent },
        { juce::ToggleButton::textColourId,                 Hud::ink },
        { juce::ToggleButton::tickColourId,                 Hud::accent },
        { juce::ToggleButton::tickDisabledColourId,         juce::Colour (0x80e8e4da) },
        { juce::Label::textColourId,                        Hud::ink },
        { juce::TextEditor::backgroundColourId,             clear },
        { juce::TextEditor::textColourId,                   Hud::ink },
        { juce::TextEditor::outlineColourId,                Hud::inkFaint },
        { juce::TextEditor::focusedOutlineColourId,         Hud::accent },
        { juce::TextEditor::highlightColourId,              Hud::accentWash },
        { juce::CaretComponent::caretColourId,              Hud::accent },
        { juce::HyperlinkButton::textColourId,              Hud::accent },
        { juce::TabbedButtonBar::tabTextColourId,           juce::Colour (0xa6e8e4da) },
        { juce::TabbedButtonBar::frontTextColourId,         Hud::accent },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lf.findColour (c.id), c.colour) << "colour id 0x" << juce::String::toHexString (c.id);
}

TEST_F (HudLookAndFeel, ComboBoxIsAnOutlinedBoxWithAnArrow)
{
    Hud::LookAndFeel lf;
    juce::ComboBox box;
    // Lets the box's own findColour fall back to lf. lf is declared before box and so outlives it,
    // even when a fatal check leaves the test before the pointer is cleared at the end.
    box.setLookAndFeel (&lf);
    box.setSize (120, 22);

    {
        PaintRecorder recorder;
        juce::Graphics g (recorder);
        // The button area passed in is x 100 to 120 over the full height, and the arrow is
        // expected inside it, from 108 to 116. The button is down here and up in the second
        // drawing; both have to produce six fills.
        lf.drawComboBox (g, 120, 22, true, 100, 0, 20, 22, box);

        const auto fills = recorder.fills();
        ASSERT_EQ (fills.size(), 6u); // background, four frame edges, arrow
        EXPECT_EQ (fills[0].colour, clear);
        EXPECT_EQ (fills[0].bounds(), juce::Rectangle<float> (0.5f, 0.5f, 119.0f, 21.0f));

        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ (fills[(size_t) i].colour, Hud::inkFaint);

        EXPECT_EQ (fills[5].colour, Hud::inkDim);
        EXPECT_EQ (fills[5].bounds(), juce::Rectangle<float> (108.0f, 10.0f, 8.0f, 4.0f));
    }

    // Colours set on the box itself win over the look-and-feel's.
    box.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff123456));
    box.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff654321));
    {
        PaintRecorder recorder;
        juce::Graphics g (recorder);
        lf.drawComboBox (g, 120, 22, false, 100, 0, 20, 22, box);
        const auto fills = recorder.fills();
        ASSERT_EQ (fills.size(), 6u);
        EXPECT_EQ (fills[1].colour, juce::Colour (0xff123456));
        EXPECT_EQ (fills[5].colour, juce::Colour (0xff654321));
    }

    // The text label: inset, in the HUD font, in the box's text colour, left-aligned.
    box.setColour (juce::ComboBox::textColourId, juce::Colour (0xff00ff00));
    juce::Label label;
    // Called directly, without the box laying itself out. The label runs from x = 8 to 104,
    // leaving 16 on the right, so the text area ends before the arrow at 108.
    lf.positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (8, 0, 96, 22));
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 11.5f);
    EXPECT_EQ (label.getFont().getTypefaceName(), "IBM Plex Mono");
    // The label is not a child of the box and the test gives it no colour, so the green has to
    // have been copied over by positionComboBoxText.
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xff00ff00));
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centredLeft));

    box.setLookAndFeel (nullptr);
}

TEST_F (HudLookAndFeel, PopupMenuBackgroundIsFramed)
{
    Hud::LookAndFeel lf;
    PaintRecorder recorder (juce::Rectangle<int> (0, 0, 200, 100));
    juce::Graphics g (recorder);
    lf.drawPopupMenuBackground (g, 200, 100);

    const auto fills = recorder.fills();
    ASSERT_EQ (fills.size(), 5u);
    EXPECT_EQ (fills[0].colour, Hud::background);
    EXPECT_EQ (fills[0].bounds(), juce::Rectangle<float> (0, 0, 200, 100));

    juce::Rectangle<float> frame;
    // Joins the frame's four pieces into one rectangle. Matching the full menu area shows that the
    // border reaches the outer edges and does not stick out.
    for (size_t i = 1; i < fills.size(); ++i)
    {
        EXPECT_EQ (fills[i].colour, Hud::inkFaint);
        frame = frame.isEmpty() ? fills[i].bounds() : frame.getUnion (fills[i].bounds());
    }

    EXPECT_EQ (frame, juce::Rectangle<float> (0, 0, 200, 100));
}

//==============================================================================
TEST_F (GloamLookAndFeel, ButtonsFollowTheTheme)
{
    // One look serves all the themes below, so colours copied in its constructor would be out of
    // date after a change of theme.
    gloam::GloamLookAndFeel lf;

    for (int i : { 0, 1, 5 })
    {
        const auto& theme = gloam::builtInThemes()[i];
        SCOPED_TRACE (theme.name);
        // Has to run before the table below is built: its entries copy HudColours at that moment,
        // so an earlier table would hold the previous theme's colours.
        theme.apply();

        struct Case { bool toggled, down, highlighted; juce::Colour fill, outline, text; };
        const Case cases[] = {
            { true,  false, false, gloam::HudColours::accentWash, gloam::HudColours::accent,    gloam::HudColours::accent },
            { false, true,  true,  gloam::HudColours::accentWash, gloam::HudColours::textDim,   gloam::HudColours::text },
            { false, true,  false, gloam::HudColours::accentWash, gloam::HudColours::textFaint, gloam::HudColours::text },
            { false, false, true,  clear,                         gloam::HudColours::textDim,   gloam::HudColours::text },
            { false, false, false, clear,                         gloam::HudColours::textFaint, gloam::HudColours::text },
        };

        for (const auto& c : cases)
        {
            juce::TextButton b ("PLAY NOW");
            b.setSize (90, 40);
            b.setToggleState (c.toggled, juce::dontSendNotification);

            // The HUD look's properties do not apply to the editor's buttons.
            b.getProperties().set (Hud::LookAndFeel::buttonColourProperty, (int) 0xffff0000);
            // With this property the HUD look would split the text at its space and, at 40 high,
            // draw it at 9.5. A single line at 11 shows that this look ignores it.
            b.getProperties().set (Hud::LookAndFeel::twoLineProperty, true);

            const auto d = drawButton (lf, b, c.highlighted, c.down);
            EXPECT_EQ (d.fill, c.fill);
            EXPECT_EQ (d.outline, c.outline);
            EXPECT_EQ (d.text, c.text);
            ASSERT_EQ (d.texts.size(), 1u);
            EXPECT_EQ (d.texts[0].text, "PLAYNOW");
            EXPECT_FLOAT_EQ (d.texts[0].font.getHeight(), 11.0f);
            EXPECT_EQ (d.texts[0].font.getTypefaceStyle(), "Bold");
        }
    }

    // Dusk's wash is its accent at 0x2e: the buttons really changed with the theme.
    gloam::builtInThemes()[1].apply();
    // Theme 1 is applied again first because the loop ended on theme 5. The value reads as alpha
    // 0x2e followed by the colour ff9ad5.
    EXPECT_EQ (gloam::HudColours::accentWash.getARGB(), 0x2eff9ad5u);
}

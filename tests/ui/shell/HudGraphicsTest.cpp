/*
 * Pins down how the HUD chooses its font and how it draws chamfered boxes and captions. The font
 * tests compare the face, style, height and kerning of the fonts returned, while the drawing tests
 * paint through a juce::Graphics onto a PaintRecorder and read back its fills and texts in order.
 * The regular and bold typeface slots are shared by the whole process, so the test of the unloaded
 * state clears them for its own duration. Tests that need the embedded face load it themselves,
 * directly or by creating an editor.
 */
#include "ui/shell/HudGraphics.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/PaintRecorder.h"
#include "ui/shell/Theme.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    // Exact, case-sensitive match against JUCE's list of installed families. The expected fallback
    // depends on the machine, so the test asks instead of assuming a font.
    bool systemHas (const juce::String& family)
    {
        return juce::Font::findAllTypefaceNames().contains (family);
    }

    // Empties the process-wide typeface slots for a test and puts back what was there.
    struct EmptyTypefaceSlots
    {
        // The initialiser list copies both pointers before the body clears the slots. The slot
        // functions return references, so assigning to the call changes the shared slot itself,
        // and the copies keep the faces alive meanwhile.
        EmptyTypefaceSlots()
            : regular (core::regularTypeface()), bold (core::boldTypeface())
        {
            core::regularTypeface() = nullptr;
            core::boldTypeface() = nullptr;
        }

        ~EmptyTypefaceSlots()
        {
            core::regularTypeface() = regular;
            core::boldTypeface() = bold;
        }

        juce::Typeface::Ptr regular, bold;
    };

    // Width of one character without the HUD font's spacing. getStringWidthFloat includes the
    // extra kerning, so it is zeroed on a copy and the caller's font stays as it was.
    float advanceOf (const juce::Font& font, juce::juce_wchar c)
    {
        auto unkerned = font;
        unkerned.setExtraKerningFactor (0.0f);
        return unkerned.getStringWidthFloat (juce::String::charToString (c));
    }
}

//==============================================================================
TEST (HudFont, ASystemFontIsChosenByTheFaceJuceReallyFound)
{
    // An installed family has a face of its own; a missing one only has its name echoed back.
    EXPECT_TRUE (core::hasOwnTypeface (juce::Font ("DejaVu Sans Mono", "Book", 12.0f)));
    EXPECT_FALSE (core::hasOwnTypeface (juce::Font ("No Such Family Here", "Regular", 12.0f)));
    EXPECT_EQ (juce::Font ("No Such Family Here", "Regular", 12.0f).getTypefaceName(), "No Such Family Here");

    // Without Cascadia Mono the fallback moves on to Consolas; a name-only test never did.
    const auto expected = systemHas ("Cascadia Mono") ? "Cascadia Mono" : "Consolas";

    for (bool bold : { false, true })
    {
        const auto font = core::systemHudFont (11.0f, bold);
        EXPECT_EQ (font.getTypefaceName(), expected);
        EXPECT_EQ (font.getTypefaceStyle(), bold ? "Bold" : "Regular");
        EXPECT_FLOAT_EQ (font.getHeight(), 11.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.04f);
    }
}

TEST (HudFont, BeforeTheFacesAreLoadedItIsTheSystemFont)
{
    // Has to exist before hudFont is called and last to the end of the test. Its destructor puts
    // the faces back even when a check fails.
    EmptyTypefaceSlots empty;
    const auto font = core::hudFont (11.0f, true);
    EXPECT_EQ (font.getTypefaceName(), core::systemHudFont (11.0f, true).getTypefaceName());
    EXPECT_EQ (font.getTypefaceStyle(), "Bold");
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.04f);
}

TEST (HudFont, IsTheEmbeddedFaceOnceLoaded)
{
    core::loadHudTypefaces();
    ASSERT_NE (core::regularTypeface(), nullptr);
    ASSERT_NE (core::boldTypeface(), nullptr);

    for (bool bold : { false, true })
    {
        SCOPED_TRACE (bold ? "bold" : "regular");
        const auto font = core::hudFont (12.0f, bold);

        EXPECT_EQ (font.getTypefacePtr().get(), (bold ? core::boldTypeface() : core::regularTypeface()).get());
        EXPECT_EQ (font.getTypefacePtr()->getName(), "IBM Plex Mono");
        EXPECT_EQ (font.getTypefacePtr()->getStyle(), bold ? "Bold" : "Regular");
        EXPECT_TRUE (core::hasOwnTypeface (font));
        EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.04f);

        // Monospaced: every printable ASCII character advances alike, with real outlines.
        const auto advance = advanceOf (font, 'M');
        EXPECT_GT (advance, 0.0f);

        // Codes 33 to 126, '!' to '~', leaving out the space and the delete code. The advance they
        // must match is about 5.54 pixels at height 12.
        for (juce::juce_wchar c = 33; c < 127; ++c)
            EXPECT_FLOAT_EQ (advanceOf (font, c), advance) << (char) c;

        juce::Path outline;
        font.getTypefacePtr()->getOutlineForGlyph ('W', outline);
        EXPECT_FALSE (outline.isEmpty());

        // Plex Mono's advance is 600 of its 1300 units from ascender to descender; DejaVu Sans
        // Mono, the system's likely stand-in, is wider.
        EXPECT_NEAR (advance / 12.0f, 600.0f / 1300.0f, 0.002f);
        EXPECT_GT (advanceOf (juce::Font ("DejaVu Sans Mono", "Book", 12.0f), 'M') / 12.0f, 0.5f);

        // The kerning widens each character by 0.04 of the height.
        EXPECT_NEAR (font.getStringWidthFloat ("MMMM"), 4.0f * (advance + 0.04f * 12.0f), 0.01f);
    }

    // A height of zero is raised to 0.1, the smallest JUCE lets a font have.
    EXPECT_FLOAT_EQ (core::hudFont (0.0f, false).getHeight(), 0.1f);
}

TEST (HudFont, ASecondEditorUsesTheSameFaces)
{
    // Declared before both editors so that it is destroyed after them, as an editor refers to its
    // processor.
    GloamwoodProcessor processor;

    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    // These counted pointers keep the faces alive after the first editor is closed. Without them a
    // freed face's address could be reused and the comparisons below could match by accident.
    const auto regular = core::hudFont (12.0f, false).getTypefacePtr();
    const auto bold = core::hudFont (12.0f, true).getTypefacePtr();
    ASSERT_EQ (regular->getName(), "IBM Plex Mono");
    first.reset();

    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());
    EXPECT_EQ (core::hudFont (12.0f, false).getTypefacePtr().get(), regular.get());
    EXPECT_EQ (core::hudFont (12.0f, true).getTypefacePtr().get(), bold.get());
    EXPECT_EQ (core::regularTypeface().get(), regular.get());
}

//==============================================================================
TEST (HudShapes, ChamferedRectPathCutsEveryCorner)
{
    // Points in the order the path visits them: for a cut that fits, clockwise from the lower end
    // of the top-left cut. With 100 by 30 and a cut of 7, the top edge ends at 100 - 7 = 93 and
    // the right edge at 30 - 7 = 23.
    struct Case { juce::Rectangle<float> r; float cut; std::vector<juce::Point<float>> points; };
    const Case cases[] = {
        { { 0, 0, 100, 30 }, 7, { { 0, 7 }, { 7, 0 }, { 93, 0 }, { 100, 7 }, { 100, 23 }, { 93, 30 }, { 7, 30 }, { 0, 23 } } },
        { { 0.5f, 0.5f, 39, 19 }, 5, { { 0.5f, 5.5f }, { 5.5f, 0.5f }, { 34.5f, 0.5f }, { 39.5f, 5.5f }, { 39.5f, 14.5f }, { 34.5f, 19.5f }, { 5.5f, 19.5f }, { 0.5f, 14.5f } } },
        // The cut is not limited by the size: the corners cross.
        { { 10, 10, 8, 8 }, 6, { { 10, 16 }, { 16, 10 }, { 12, 10 }, { 18, 16 }, { 18, 12 }, { 12, 18 }, { 16, 18 }, { 10, 12 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.r.toString());
        const auto path = core::chamferedRectPath (c.r, c.cut);

        std::vector<juce::Point<float>> points;
        int starts = 0, closes = 0;

        for (juce::Path::Iterator it (path); it.next();)
        {
            if (it.elementType == juce::Path::Iterator::startNewSubPath) ++starts;
            // A close element carries no point, so it is counted and skipped; start and line
            // elements give theirs in x1 and y1.
            if (it.elementType == juce::Path::Iterator::closePath) { ++closes; continue; }
            points.push_back ({ it.x1, it.y1 });
        }

        EXPECT_EQ (starts, 1);
        EXPECT_EQ (closes, 1);
        EXPECT_EQ (points, c.points);
    }
}

TEST (HudShapes, ChamferedBoxFillsThenStrokesMitred)
{
    testing_support::PaintRecorder recorder;
    juce::Graphics g (recorder);

    const juce::Rectangle<float> r (0.5f, 0.5f, 99.0f, 29.0f);
    core::drawChamferedBox (g, r, juce::Colour (0x2e6fe3d6), juce::Colour (0xff6fe3d6), 7.0f, 1.0f);

    const auto fills = recorder.fills();
    ASSERT_EQ (fills.size(), 2u);
    EXPECT_EQ (fills[0].colour, juce::Colour (0x2e6fe3d6));
    EXPECT_EQ (fills[0].bounds(), r);
    EXPECT_EQ (fills[1].colour, juce::Colour (0xff6fe3d6));

    // A 1-pixel outline centred on the edge: half a pixel either side, with the flat edges
    // reaching exactly the pixel grid.
    const auto outline = fills[1].bounds();
    EXPECT_NEAR (outline.getY(), 0.0f, 1e-4f);
    EXPECT_NEAR (outline.getX(), 0.0f, 1e-4f);
    EXPECT_NEAR (outline.getRight(), 100.0f, 1e-4f);
    EXPECT_NEAR (outline.getBottom(), 30.0f, 1e-4f);
    // The stroke is recorded as a filled path, so its middle has to be hollow. (50, 0.25) lies in
    // the top edge's band, from y = 0 to y = 1.
    EXPECT_FALSE (fills[1].path.contains (50.0f, 15.0f));
    EXPECT_TRUE (fills[1].path.contains (50.0f, 0.25f));
}

// From a left edge of 20, the mark covers 20 to 24, the rule 28 to 46, and the title starts at 50.
// The returned end lies 4 past the title; a subtitle adds its own width and 12 more, 4 before it
// and 8 after.
TEST (HudShapes, CaptionEndsAfterItsTitleAndSubtitle)
{
    core::loadHudTypefaces();
    const auto titleFont = core::hudFont (10.5f, true);
    const auto subFont = core::hudFont (9.5f, false);

    struct Case { const char* title; const char* subtitle; };
    const Case cases[] = { { "WIND", "" }, { "SCALE", "Q" }, { "A", "dorian on D" } };
    const juce::Rectangle<float> area (20.0f, 40.0f, 400.0f, 20.0f);
    const auto mark = juce::Colour (0xff5fd8cf);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        testing_support::PaintRecorder recorder;
        juce::Graphics g (recorder);

        const auto end = core::drawHudCaption (g, area, c.title, c.subtitle, mark);
        const auto titleWidth = titleFont.getStringWidthFloat (c.title);
        const auto titleEnd = 20.0f + 34.0f + titleWidth;

        const juce::String subtitle (c.subtitle);
        const auto expectedEnd = subtitle.isEmpty() ? titleEnd
                                                    : titleEnd + subFont.getStringWidthFloat ("/ " + subtitle) + 12.0f;
        EXPECT_NEAR (end, expectedEnd, 1e-3f);

        const auto fills = recorder.fills();
        ASSERT_GE (fills.size(), 2u);
        EXPECT_EQ (fills[0].colour, mark);
        // The area's middle is y = 40 + 20 / 2 = 50, so the 4-pixel mark starts at 48 and the
        // 1-pixel rule at 49.5.
        EXPECT_EQ (fills[0].bounds(), juce::Rectangle<float> (20.0f, 48.0f, 4.0f, 4.0f));
        EXPECT_EQ (fills[1].colour, core::HudTheme::inkDim);
        EXPECT_EQ (fills[1].bounds(), juce::Rectangle<float> (28.0f, 49.5f, 18.0f, 1.0f));

        const auto texts = recorder.texts();
        ASSERT_EQ (texts.size(), subtitle.isEmpty() ? 1u : 2u);

        EXPECT_EQ (texts[0].text, c.title);
        EXPECT_EQ (texts[0].colour, core::HudTheme::ink);
        EXPECT_FLOAT_EQ (texts[0].font.getHeight(), 10.5f);
        EXPECT_EQ (texts[0].font.getTypefaceStyle(), "Bold");
        EXPECT_NEAR (texts[0].left, 50.0f, 0.01f);

        if (subtitle.isNotEmpty())
        {
            // The recorded text holds no spaces, so they are removed from the expected string too:
            // "/ dorian on D" is compared as "/dorianonD".
            EXPECT_EQ (texts[1].text, ("/" + subtitle).removeCharacters (" "));
            EXPECT_EQ (texts[1].colour, core::HudTheme::ink.withAlpha ((juce::uint8) 0x80));
            EXPECT_FLOAT_EQ (texts[1].font.getHeight(), 9.5f);
            EXPECT_EQ (texts[1].font.getTypefaceStyle(), "Regular");
            EXPECT_NEAR (texts[1].left, titleEnd + 4.0f, 0.01f);
        }
    }
}

// The field guide page: its parse, its layout and painting, its text (held against what the
// product really shows and does), and the editor bringing it back at its top.
#include "ui/pages/FieldGuideView.h"

#include "engine/WorldEngine.h"
#include "processor/GloamwoodProcessor.h"
#include "processor/music/OscOutput.h"
#include "processor/music/WiresModel.h"
#include "tests/support/PaintRecorder.h"
#include "ui/shell/GloamwoodEditor.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"
#include "ui/shell/ViewSelector.h"
#include "ui/shell/WorldChip.h"
#include "ui/world/RailModel.h"
#include "ui/world/ViewMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace
{
    using Block = FieldGuideView::Block;
    using Text = FieldGuideView::Text;

    // One block a parse should give. The text is a plain literal, so a table row stays short; the
    // comparison wraps it in a juce::String.
    struct Expected
    {
        int kind;
        const char* text;
    };

    // Short names for the two kinds, so that each row of the parse table fits on a line.
    constexpr int P = Block::paragraph, H = Block::heading;

    // Parses into a fresh Text and returns its blocks by value, so nothing carries over from one
    // call to the next. The blocks have been parsed but not laid out: a test that needs heights or
    // positions must keep its own Text and call layoutBlocks().
    std::vector<Block> parsed (const juce::String& guide)
    {
        Text t;
        t.parse (guide);
        return t.blocks;
    }

    // The guide's sections: each heading's paragraphs, joined with single spaces.
    std::vector<std::pair<juce::String, juce::String>> sections()
    {
        std::vector<std::pair<juce::String, juce::String>> out;

        for (const auto& b : parsed (FieldGuideText))
        {
            // Paragraphs before the first heading are left out: there is no entry to add them to,
            // and out.back() on an empty vector is undefined.
            if (b.kind == Block::heading)
                out.push_back ({ b.text, {} });
            else if (! out.empty())
                out.back().second << (out.back().second.isEmpty() ? "" : " ") << b.text;
        }

        return out;
    }

    // Finds a section's text by its exact heading, case included, parsing the whole guide again on
    // each call. A missing heading fails the test and gives an empty string, so checks for words
    // in it fail too.
    juce::String section (const juce::String& heading)
    {
        for (const auto& [title, body] : sections())
            if (title == heading)
                return body;

        // ASSERT_ macros return without a value and so cannot be used in a function that returns a
        // string; ADD_FAILURE records the failure and lets the caller go on.
        ADD_FAILURE() << "no section " << heading;
        return {};
    }

    // A small guide whose blocks the layout tests can follow.
    const char* const smallGuide = "# One\r\nFirst paragraph of the small guide.\r\n\r\n"
                                   "Second paragraph, a little longer than the first one was.\r\n"
                                   "# Two\r\nLast.\r\n";

    // Line breaks, heights and column widths are measured from the fonts, and painting takes its
    // colours from the applied theme, so both are set up before each test of this fixture.
    struct FieldGuideLayout : ::testing::Test
    {
        void SetUp() override
        {
            core::loadHudTypefaces();
            gloam::defaultTheme().apply();
        }
    };
}

//==================================================================================================
TEST (FieldGuideParse, HeadingsAndParagraphsFromEveryKindOfLine)
{
    struct Case
    {
        const char* name;
        const char* guide;
        std::vector<Expected> blocks;
    };

    // Trailing blanks go but leading ones stay in a paragraph: "#   " becomes "#", while "  # not
    // a heading" keeps its two spaces. A heading's title is trimmed at both ends, and the run of
    // spaces inside it is kept.
    const std::vector<Case> cases {
        { "empty", "", {} },
        { "blank lines and spaces only", "\r\n   \r\n\t\r\n", {} },
        { "CRLF", "# Title\r\nOne line.\r\n", { { H, "Title" }, { P, "One line." } } },
        { "LF", "# Title\nOne line.\n", { { H, "Title" }, { P, "One line." } } },
        { "CR", "# Title\rOne line.\r", { { H, "Title" }, { P, "One line." } } },
        { "no line end at the end", "# Title\r\nOne line.", { { H, "Title" }, { P, "One line." } } },
        { "lines of a paragraph join with one space", "first line   \r\nsecond line\t\r\nthird",
          { { P, "first line second line third" } } },
        { "an empty line ends a paragraph", "a\r\n\r\nb", { { P, "a" }, { P, "b" } } },
        { "a line of spaces ends a paragraph", "a\r\n    \r\nb", { { P, "a" }, { P, "b" } } },
        { "a heading ends a paragraph", "a\r\n# H\r\nb", { { P, "a" }, { H, "H" }, { P, "b" } } },
        { "heading title trimmed on both sides", "#    Wide   title   \r\n", { { H, "Wide   title" } } },
        { "# without a space is text", "#hashtag\r\n", { { P, "#hashtag" } } },
        { "a lone # is text", "#   \r\n", { { P, "#" } } },
        { "spaces before # make text", "  # not a heading\r\n", { { P, "  # not a heading" } } },
        { "## is text", "## two\r\n", { { P, "## two" } } },
        { "two headings in a row", "# A\r\n# B\r\n", { { H, "A" }, { H, "B" } } },
    };

    for (const auto& c : cases)
    {
        const auto blocks = parsed (c.guide);
        // The counts must agree before the loop below, which indexes both lists with the same i.
        ASSERT_EQ (blocks.size(), c.blocks.size()) << c.name;

        for (size_t i = 0; i < blocks.size(); ++i)
        {
            EXPECT_EQ (blocks[i].kind, c.blocks[i].kind) << c.name << ", block " << i;
            EXPECT_EQ (blocks[i].text, juce::String (c.blocks[i].text)) << c.name << ", block " << i;
        }
    }

    // Parsing again replaces the blocks.
    Text t;
    t.parse ("# A\r\nb\r\n");
    t.parse ("c\r\n");
    ASSERT_EQ (t.blocks.size(), 1u);
    EXPECT_EQ (t.blocks[0].text, "c");
}

//==================================================================================================
TEST_F (FieldGuideLayout, ColumnKeepsSeventyLettersCentredAndShrinksToNarrowPages)
{
    FieldGuideView view;
    // Each row adds the scroll bar's own thickness to the page width it wants, so the table holds
    // whatever that thickness is.
    const int bar = view.viewport.getScrollBarThickness();
    // The column is measured in the body text's font, 13 high and not bold, so the expected widths
    // follow the typeface in use.
    const float m = core::hudFont (13.0f, false).getStringWidthFloat ("M");
    const int seventy = (int) (70.0f * m);
    // A letter width of zero or near it would leave the rows built from seventy without meaning.
    ASSERT_GT (seventy, 200);

    struct Case
    {
        // The width of the whole view, scroll bar included; the other three numbers describe the
        // page beside the bar.
        int viewWidth;
        int available, column, x;   // -1: computed below
    };

    // A page of 300 keeps a margin of 22 on each side: 300 - 44 = 256, starting at x = 22. A view
    // of 10 is laid out as the least page of 120, giving 120 - 44 = 76. At seventy + 44 the column
    // reaches its full width; beyond that it stops growing and the spare space is shared between
    // the two sides.
    const std::vector<Case> cases {
        { 10, 120, 76, 22 },                           // narrower than the least page
        { 120 + bar, 120, 76, 22 },                    // exactly the least page
        { 121 + bar, 121, 77, 22 },
        { 300 + bar, 300, 256, 22 },                   // column = page less both margins
        { seventy + 44 + bar, seventy + 44, seventy, 22 },
        { 2000 + bar, 2000, seventy, (2000 - seventy) / 2 },   // wide: centred
        { 4096 + bar, 4096, seventy, (4096 - seventy) / 2 },
    };

    for (const auto& c : cases)
    {
        // One view goes through all the rows, so each new size must lay the text out again. JUCE
        // calls resized() inside setSize(), so the results can be read at once.
        view.setSize (c.viewWidth, 400);
        EXPECT_EQ (view.text.availableWidth, c.available) << c.viewWidth;
        // One pixel of slack covers the rounding, as seventy itself was cut down to a whole
        // number.
        EXPECT_NEAR (view.text.columnWidth, c.column, 1) << c.viewWidth;
        EXPECT_NEAR (view.text.columnX, c.x, 1) << c.viewWidth;
        EXPECT_EQ (view.text.getWidth(), c.available) << c.viewWidth;
        EXPECT_EQ (view.viewport.getBounds(), view.getLocalBounds()) << c.viewWidth;

        // No line of any block is wider than the column (the guide has no word that long).
        for (const auto& b : view.text.blocks)
            for (int l = 0; l < b.layout.getNumLines(); ++l)
                EXPECT_LE (b.layout.getLine (l).getLineBoundsX().getEnd(), (float) view.text.columnWidth + 0.5f)
                    << c.viewWidth << ": " << b.text.substring (0, 30);
    }
}

TEST_F (FieldGuideLayout, BlocksStackWithTheirGapsAndTheTextTakesTheirHeight)
{
    Text t;
    t.parse (smallGuide);
    // layoutBlocks() takes its width from here. In the page the view supplies it; a Text standing
    // alone needs it set by hand before the layout.
    t.availableWidth = 300;
    t.layoutBlocks();
    ASSERT_EQ (t.blocks.size(), 5u);

    // These references point into t.blocks, so they may be used only until the next parse()
    // replaces the blocks.
    const auto& one = t.blocks[0];
    const auto& first = t.blocks[1];
    const auto& second = t.blocks[2];
    const auto& two = t.blocks[3];
    const auto& last = t.blocks[4];

    // Each block is two units taller than its laid-out lines, and the positions below build on
    // that height.
    for (const auto& b : t.blocks)
        EXPECT_FLOAT_EQ (b.height, b.layout.getHeight() + 2.0f);

    // 22 above the first heading; 6 under a heading, 10 under a paragraph, 14 more over a heading.
    EXPECT_FLOAT_EQ (one.y, 22.0f);
    EXPECT_FLOAT_EQ (first.y, one.y + one.height + 6.0f);
    EXPECT_FLOAT_EQ (second.y, first.y + first.height + 10.0f);
    // Both gaps count here: 10 under the paragraph and 14 over the heading, 24 in all.
    EXPECT_FLOAT_EQ (two.y, second.y + second.height + 10.0f + 14.0f);
    EXPECT_FLOAT_EQ (last.y, two.y + two.height + 6.0f);
    // The last paragraph's gap of 10 still counts, followed by a bottom margin of 44. Rounding up
    // keeps a fraction of a unit from being cut off the end.
    EXPECT_EQ (t.getHeight(), (int) std::ceil (last.y + last.height + 10.0f + 44.0f));
    EXPECT_EQ (t.getWidth(), 300);

    // The longer paragraph wraps in a narrow column, and the text grows with it.
    const int wideHeight = t.getHeight();
    // A page of 120 leaves a column of 76. Changing the width alone moves nothing; the blocks
    // change when layoutBlocks() runs again.
    t.availableWidth = 120;
    t.layoutBlocks();
    EXPECT_GT (t.blocks[2].layout.getNumLines(), 1);
    EXPECT_GT (t.getHeight(), wideHeight);

    // A text that starts with a paragraph: no heading gap above it.
    t.parse ("Only a paragraph.\r\n# Then a heading\r\n");
    t.layoutBlocks();
    // The top margin is 22 whether a paragraph or a heading comes first: the extra 14 over a
    // heading applies only when a block stands above it.
    EXPECT_FLOAT_EQ (t.blocks[0].y, 22.0f);
    EXPECT_FLOAT_EQ (t.blocks[1].y, t.blocks[0].y + t.blocks[0].height + 10.0f + 14.0f);
}

TEST_F (FieldGuideLayout, LongWordsKeepEveryLetterAndEmptyTextsStaySmall)
{
    Text t;
    t.availableWidth = 120;

    // A word far wider than the 76-unit column: laid out whole, not lost.
    const juce::String word = juce::String::repeatedString ("w", 60);
    t.parse ("short " + word + " end\r\n");
    t.layoutBlocks();
    ASSERT_EQ (t.blocks.size(), 1u);

    const auto& layout = t.blocks[0].layout;
    int glyphs = 0;
    for (int l = 0; l < layout.getNumLines(); ++l)
        for (const auto* run : layout.getLine (l).runs)
            for (const auto& g : run->glyphs)
                glyphs += juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) g.glyphCode) ? 0 : 1;

    // The 8 are the letters of "short" and "end", so at least 60 + 8 = 68 must be there; spaces
    // are not counted.
    EXPECT_GE (glyphs, word.length() + 8);
    EXPECT_GE (layout.getNumLines(), 2);
    EXPECT_TRUE (std::isfinite (t.blocks[0].height));
    EXPECT_GT (t.blocks[0].height, 0.0f);
    // The text must reach beyond its last block, since the paragraph gap and the bottom margin
    // follow it.
    EXPECT_GT (t.getHeight(), (int) (t.blocks[0].y + t.blocks[0].height));

    // Nothing to show: no blocks, just the margins, and nothing drawn.
    t.parse ("");
    t.layoutBlocks();
    EXPECT_TRUE (t.blocks.empty());
    // The top margin of 22 and the bottom margin of 44, with nothing between them.
    EXPECT_EQ (t.getHeight(), 66);

    testing_support::PaintRecorder recorder;
    juce::Graphics g (recorder);
    t.paint (g);
    EXPECT_TRUE (recorder.ops.empty());
}

TEST_F (FieldGuideLayout, PaintsHeadingsInCapitalsInsideTheColumnOverTheThemesBackground)
{
    FieldGuideView view;
    // The small text must be parsed before the view gets its size, because setSize() lays out the
    // blocks present at that moment. Parsing afterwards would leave the new blocks without a
    // layout.
    view.text.parse ("# quiet title\r\nsome body words\r\n");
    view.setSize (600, 400);
    auto& t = view.text;

    testing_support::PaintRecorder recorder;
    {
        juce::Graphics g (recorder);
        t.paint (g);
    }

    const auto texts = recorder.texts();
    // One entry for each drawn line: at this width the heading and the paragraph take one line
    // each.
    ASSERT_EQ (texts.size(), 2u);

    // Spaces are not drawn: the recorder joins a line's letters.
    EXPECT_EQ (texts[0].text, "QUIETTITLE");
    EXPECT_TRUE (texts[0].font.isBold());
    // Heading and body are both white and differ in opacity: 0xeb is 235 of 255, and the body's
    // 0xc7 is 199.
    EXPECT_EQ (texts[0].colour, juce::Colours::white.withAlpha ((juce::uint8) 0xeb));
    EXPECT_FLOAT_EQ (texts[0].font.getHeight(), 12.0f);

    EXPECT_EQ (texts[1].text, "somebodywords");
    EXPECT_FALSE (texts[1].font.isBold());
    EXPECT_EQ (texts[1].colour, juce::Colours::white.withAlpha ((juce::uint8) 0xc7));
    EXPECT_FLOAT_EQ (texts[1].font.getHeight(), 13.0f);

    for (const auto& glyph : recorder.glyphs())
    {
        EXPECT_GE (glyph.origin.x, (float) t.columnX - 0.5f);
        EXPECT_LE (glyph.origin.x, (float) (t.columnX + t.columnWidth));
    }

    // The text is see-through; the view fills the page in the theme's background.
    EXPECT_FALSE (t.isOpaque());
    EXPECT_TRUE (view.isOpaque());

    // The theme is switched while the view exists, so paint() has to use the background of the
    // theme applied last, not one kept from when the view was made.
    for (const auto* theme : { &gloam::builtInThemes()[0], &gloam::builtInThemes()[3] })
    {
        theme->apply();
        testing_support::PaintRecorder page;
        {
            juce::Graphics g (page);
            view.paint (g);
        }
        ASSERT_FALSE (page.fills().empty());
        // The first fill is the one that lies under everything else on the page.
        EXPECT_EQ (page.fills().front().colour, theme->background) << theme->name;
    }

    // The applied theme is shared state that outlives this test, so the default is put back for
    // those that follow.
    gloam::defaultTheme().apply();
}

//==================================================================================================
TEST (FieldGuideText, FollowsTheSectionTable)
{
    struct Section
    {
        const char* heading;
        int paragraphs;
    };

    // The order counts, as headings are compared row by row. The table adds up to 11 headings and
    // 37 paragraphs, so adding, splitting or joining a paragraph in the guide means changing its
    // row here.
    const Section table[] = {
        { "FIELD GUIDE", 2 }, { "THE FIELD", 2 }, { "YOUR FINGER", 6 }, { "THE RAIL", 8 },
        { "THE KEY", 3 },     { "PRESETS", 2 },   { "WORLDS", 7 },      { "PLAY", 1 },
        { "HIDE", 1 },        { "MIDI/OSC", 4 },  { "THAT'S IT", 1 },
    };

    const auto blocks = parsed (FieldGuideText);
    ASSERT_FALSE (blocks.empty());
    // The loop below counts each paragraph on the last heading found, so the first block has to be
    // a heading.
    ASSERT_EQ (blocks.front().kind, Block::heading);

    std::vector<std::pair<juce::String, int>> found;
    for (const auto& b : blocks)
    {
        if (b.kind == Block::heading)
            found.push_back ({ b.text, 0 });
        else
            ++found.back().second;
    }

    ASSERT_EQ (found.size(), std::size (table));
    for (size_t i = 0; i < found.size(); ++i)
    {
        EXPECT_EQ (found[i].first, juce::String (table[i].heading)) << i;
        EXPECT_EQ (found[i].second, table[i].paragraphs) << table[i].heading;
    }
}

TEST (FieldGuideText, IsPlainAsciiWithCrlfLineEnds)
{
    const juce::String guide (FieldGuideText);
    const char* c = FieldGuideText;

    for (size_t i = 0; c[i] != 0; ++i)
    {
        // Plain char may be signed, and then a byte of 128 or more would be negative and slip past
        // the check for less than 128.
        const auto byte = (unsigned char) c[i];
        ASSERT_LT (byte, 128u) << "at " << i;
        // Tabs are refused here too (9 is below 32), so the trailing blank check further down has
        // only spaces to look for.
        ASSERT_TRUE (byte >= 32 || byte == '\r' || byte == '\n') << "control byte at " << i;

        if (byte == '\n')
        {
            ASSERT_TRUE (i > 0 && c[i - 1] == '\r') << "bare LF at " << i;
        }
        else if (byte == '\r')
        {
            // For a CR at the very end, c[i + 1] is the terminating zero, so the check fails
            // without reading beyond the string.
            ASSERT_EQ (c[i + 1], '\n') << "bare CR at " << i;
            ASSERT_TRUE (i == 0 || c[i - 1] != ' ') << "trailing space before " << i;
        }
    }

    EXPECT_TRUE (guide.endsWith ("\r\n"));

    // The product is named in lower case only.
    EXPECT_TRUE (guide.contains ("gloamwood"));
    // The removal matches case, the search after it does not: "Gloamwood" survives the first and
    // is caught by the second.
    EXPECT_FALSE (guide.replace ("gloamwood", "").containsIgnoreCase ("gloamwood"));
}

// Every control the guide explains is named as the product shows it.
TEST (FieldGuideText, NamesTheControlsAsTheyAreShown)
{
    // The rail: every box and every word of its two captions, in THE RAIL.
    const auto rail = section ("THE RAIL");
    for (const auto& cell : gloam::rail::cells())
    {
        // The colon or space after the name keeps a longer word that merely begins with it from
        // counting.
        EXPECT_TRUE (rail.contains (juce::String (cell.name) + ":") || rail.contains (juce::String (cell.name) + " "))
            << cell.name;

        for (const char* caption : { cell.padCaption, cell.pad2Caption })
        {
            // A box may lack one of the two captions, and a null pointer must not reach
            // juce::String.
            if (caption == nullptr)
                continue;

            juce::StringArray words;
            // A caption of the form "A x B" names two things, so the x between them is dropped and
            // A and B are looked up separately, wherever they stand in the section.
            words.addTokens (juce::String (caption).replace (" x ", " "), " ", "");
            words.removeEmptyStrings();

            for (const auto& w : words)
                EXPECT_TRUE (rail.contains (w)) << cell.name << ": " << w;
        }
    }

    // The words at the pads' ends that the guide quotes are the box's own (MEADOW's).
    struct Label
    {
        int cell, pad;
        const char* word;
    };

    // Cells and pads count from 0. A word is checked on both sides: it must be one of the labels
    // the box shows and also stand in the guide, so renaming it in just one of them fails.
    const Label quoted[] = {
        { 0, 0, "CALM" }, { 0, 0, "STORM" }, { 0, 1, "AH" },     { 0, 1, "EE" },    { 1, 0, "DRIZZLE" },
        { 2, 0, "FEW" },  { 3, 0, "STILL" }, { 3, 1, "OCT 2" },  { 3, 1, "OCT 5" }, { 4, 0, "QUIET" },
        { 4, 0, "BUSY" }, { 5, 1, "CALM" },  { 5, 1, "WILD" },   { 5, 1, "RESTLESS" },
    };

    for (const auto& q : quoted)
    {
        const auto labels = gloam::rail::valueLabels (0, q.cell, q.pad);
        EXPECT_TRUE (juce::StringArray ({ labels.left, labels.right, labels.top }).contains (q.word))
            << gloam::rail::cells()[(size_t) q.cell].name << ": " << q.word;
        EXPECT_TRUE (rail.contains (q.word)) << q.word;
    }

    // The worlds, each with the five things of its line in the world list.
    const auto worlds = section ("WORLDS");
    for (int w = 0; w < gloam::numWorldKinds; ++w)
    {
        const auto name = gloam::worldName (w);
        ASSERT_TRUE (worlds.contains (name)) << name;

        // The part of the section that tells this world: from its name to the next world's.
        auto from = worlds.fromFirstOccurrenceOf (name, false, false);
        // Cutting at every other world's name still present leaves the text up to the nearest one,
        // so the guide may tell the worlds in any order. With C and then B after this world,
        // cutting at B and then at C ends at C. The last world told runs to the section's end.
        for (int o = 0; o < gloam::numWorldKinds; ++o)
            if (o != w && from.contains (gloam::worldName (o)) && gloam::worldName (o) != name)
                from = from.upToFirstOccurrenceOf (gloam::worldName (o), false, false);

        juce::StringArray things;
        // The line separates its things with slashes, and the spaces around them are trimmed off
        // before the search.
        things.addTokens (gloam::worldSourceLine (w), "/", "");
        things.trim();

        for (const auto& thing : things)
            EXPECT_TRUE (from.containsIgnoreCase (thing)) << name << ": " << thing;
    }

    // The top bar, the field and the pages.
    const juce::String guide (FieldGuideText);
    for (int v = 0; v < gloam::ViewSelector::numViews; ++v)
        EXPECT_TRUE (guide.contains (gloam::ViewSelector::labelOf (v))) << v;

    for (const char* word : { "NEW WORLD", "NOW", "STOPPED", "SEED", "SCALE SEQ", "TUNING", "+ SAVE", "+ FOLDER", "PIN",
                              "WORLD", "PLAYING", "FOLLOWING HOST" })
        EXPECT_TRUE (guide.contains (word)) << word;

    GloamwoodProcessor processor;
    GloamwoodEditor editor (processor);

    const auto hide = section ("HIDE");
    EXPECT_TRUE (hide.contains (editor.hideButton.getButtonText())) << editor.hideButton.getButtonText();
    // The button's text is read again after the toggle, so the guide must contain the wording of
    // both states.
    editor.togglePanels();
    EXPECT_TRUE (hide.contains (editor.hideButton.getButtonText())) << editor.hideButton.getButtonText();

    const auto play = section ("PLAY");
    EXPECT_TRUE (play.contains (editor.playButton.getButtonText()));
    // Calls the button's handler directly, so no mouse event or window is needed.
    editor.playButton.onClick();
    EXPECT_TRUE (play.contains (editor.playButton.getButtonText()));

    const auto wires = section ("MIDI/OSC");
    for (const auto* button : { &editor.wiresView.addButton, &editor.wiresView.builder.addButton,
                                &editor.wiresView.statusLine.outButton, &editor.wiresView.statusLine.setUpButton })
        EXPECT_TRUE (wires.contains (button->getButtonText())) << button->getButtonText();

    for (const char* word : { "LEAD", "SOURCE", "THING", "WIRE", "S solos" })
        EXPECT_TRUE (wires.contains (word)) << word;
}

// Numbers and defaults the guide states are the product's.
TEST (FieldGuideText, StatesTheProductsOwnDefaults)
{
    // The note outputs wired out of the box, by channel: the world's own notes of the sources
    // whose notes bit is set.
    const std::map<int, juce::String> words { { 1, "rain" }, { 3, "bugs" }, { 4, "water" }, { 5, "the road" } };
    const auto defaults = WiresConfig::factoryDefaults();
    std::map<int, juce::String> byChannel;

    for (int s = 0; s < WiresConfig::numSources; ++s)
        if ((defaults.sources[(size_t) s].wires & WireBit::Notes) != 0)
        {
            // Stops before words.at (s), which would throw for a source that has no word here. A
            // newly wired default therefore needs a word in the map and a place in the guide.
            ASSERT_EQ (words.count (s), 1u) << "source " << s << " has notes wired by default";
            byChannel[defaults.sources[(size_t) s].channel] = words.at (s);
        }

    // Two sources on the same channel would overwrite each other in the map and leave fewer than
    // four.
    ASSERT_EQ (byChannel.size(), 4u);
    juce::String phrase;
    int k = 0;
    for (const auto& [channel, word] : byChannel)
    {
        // The map runs in ascending channel order, and so must the guide's sentence. Were these
        // sources on channels 1 to 4 in turn, it would read "rain on MIDI channel 1, bugs on 2,
        // water on 3 and the road on 4".
        phrase << (k == 0 ? "" : k == 3 ? " and " : ", ") << word << " on " << (k == 0 ? "MIDI channel " : "") << channel;
        ++k;
    }

    const auto wires = section ("MIDI/OSC");
    EXPECT_TRUE (wires.contains ("four note outputs"));
    EXPECT_TRUE (wires.contains (phrase)) << phrase;

    // The OSC target a new machine starts with.
    const core::osc::OscConfig osc;
    EXPECT_TRUE (wires.contains ("(" + osc.host + " and " + juce::String (osc.port) + " at first)"));

    // Time: the field's width, the look-ahead and the day.
    const juce::String guide (FieldGuideText);
    EXPECT_TRUE (section ("THE FIELD").contains (juce::String ((int) gloam::viewSeconds) + " seconds"));
    // The guide spells this number out in words, so it cannot be built from the constant. Pinning
    // the constant beside the phrases makes a change of either one fail here.
    EXPECT_EQ (WorldEngine::lookAheadSeconds, 5.0);
    EXPECT_TRUE (section ("YOUR FINGER").contains ("by five seconds"));
    EXPECT_TRUE (wires.contains ("up to five seconds early"));
    EXPECT_EQ (WorldEngine::dayLengthSeconds, 8.0 * 60.0);
    EXPECT_TRUE (section ("FIELD GUIDE").contains ("eight minutes"));

    // The TOUCH bead starts at GRIP.
    GloamwoodProcessor processor;
    // JUCE gives a parameter's default normalised to 0..1, so 0 is the lowest end of its range.
    EXPECT_EQ (processor.parameters.getParameter ("touchVerb")->getDefaultValue(), 0.0f);
    EXPECT_TRUE (section ("YOUR FINGER").contains ("At GRIP, where it starts"));

    // A double tap on the rain is a lightning strike: thunder.
    EXPECT_TRUE (section ("YOUR FINGER").contains ("Double tap the rain"));
    EXPECT_TRUE (section ("YOUR FINGER").contains ("thunder"));
}

//==================================================================================================
// Through the editor as a user would go: GUIDE, a scroll down, another view, GUIDE again.
TEST (FieldGuideInEditor, ComingBackToTheGuideStartsAtItsTop)
{
    core::loadHudTypefaces();
    GloamwoodProcessor processor;
    GloamwoodEditor editor (processor);
    editor.setSize (1200, 700);

    // Presses and releases at the centre of a segment, in the selector's own coordinates. The
    // first event relies on the default phase of a PointerEvent; the same event is then sent again
    // as the release.
    auto pick = [&] (int view)
    {
        core::ui::PointerEvent press;
        press.position = editor.viewSelector.segmentBounds (view).getCentre();
        editor.viewSelector.handlePointer (press);
        press.phase = core::ui::PointerPhase::up;
        editor.viewSelector.handlePointer (press);
        // A failed ASSERT inside a lambda leaves only the lambda, so the test itself carries on
        // after it.
        ASSERT_EQ (editor.currentView, view);
    };

    auto& port = editor.fieldGuide.viewport;

    // The guide is left once for the field and once for the wires page, so the return to the top
    // does not depend on which view came between.
    for (int other : { (int) gloam::ViewSelector::field, (int) gloam::ViewSelector::wires })
    {
        pick (gloam::ViewSelector::guide);
        ASSERT_TRUE (editor.fieldGuide.isVisible());
        EXPECT_EQ (editor.fieldGuide.getBounds(), editor.canvas.getBounds());
        EXPECT_EQ (port.getViewPositionY(), 0);

        // The whole guide is far taller than the page: it scrolls.
        ASSERT_GT (editor.fieldGuide.text.getHeight(), 3 * port.getHeight());
        port.setViewPosition (0, 900);
        // A viewport limits its position to what its content allows. This confirms that the page
        // really moved; otherwise the final check for 0 could pass without any scrolling.
        ASSERT_EQ (port.getViewPositionY(), 900);

        pick (other);
        EXPECT_FALSE (editor.fieldGuide.isVisible());

        pick (gloam::ViewSelector::guide);
        EXPECT_EQ (port.getViewPositionY(), 0) << "back from view " << other;
    }
}

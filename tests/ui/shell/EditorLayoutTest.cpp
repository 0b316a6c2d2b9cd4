/*
 * Checks the editor's geometry as plain arithmetic, without opening a window. A window size is
 * first turned into a scale and a content size by scalingFor(), measured against a design size
 * that a switch can replace. layOut() then places the top bar, rail, strip and pages for a content
 * size, in whole pixels. The tables sit on both sides of each threshold, so a limit moved by one
 * pixel fails a row.
 */
#include "ui/shell/EditorLayout.h"

#include <gtest/gtest.h>

namespace el = gloam::editor_layout;
using R = juce::Rectangle<int>;

TEST (EditorScaling, NeverShrinksAndScalesUpOnlyWhenBothSidesHaveRoom)
{
    struct Row { int w, h; float scale; int cw, ch; };
    // The scale is the smaller of width / 1200 and height / 700, but at least 1. The content is
    // the window divided by it, rounded up so that no edge stays uncovered: 1080 / 700 = 1.542857,
    // and 1920 / 1.542857 = 1244.4 gives 1245.
    const Row rows[] = {
        { 960, 600, 1.0f, 960, 600 },        // the opening size: smaller than the design
        { 1200, 700, 1.0f, 1200, 700 },
        { 2400, 1400, 2.0f, 1200, 700 },     // exactly twice the design
        { 1920, 1080, 1.542857f, 1245, 700 },
        { 1300, 650, 1.0f, 1300, 650 },      // wider, but not taller
        { 640, 400, 1.0f, 640, 400 },        // the smallest window
        { 4096, 2400, 3.413333f, 1200, 704 },
        { 2401, 1401, 2.000833f, 1200, 701 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.w) + "x" + juce::String (r.h));
        const auto s = el::scalingFor (r.w, r.h, {});
        EXPECT_NEAR (s.scale, r.scale, 1e-5f);
        EXPECT_EQ (s.contentWidth, r.cw);
        EXPECT_EQ (s.contentHeight, r.ch);
    }

    // A smaller design size (a test switch) is scaled up sooner.
    const auto small = el::scalingFor (960, 600, { 800, 240 });
    EXPECT_NEAR (small.scale, 1.2f, 1e-6f);
    EXPECT_EQ (small.contentWidth, 800);
    EXPECT_EQ (small.contentHeight, 500);

    // Differences below about 0.0005 count as no change.
    EXPECT_FALSE (el::scaleChanged (1.0f, 1.0004f));
    EXPECT_TRUE (el::scaleChanged (1.0f, 1.0006f));
}

TEST (EditorScaling, DesignSizeSwitch)
{
    struct Row { const char* value; int w, h; };
    // Without a lower-case x the whole value is ignored and the design stays 1200 by 700. With
    // one, each side is read as a leading number and raised to at least 320 by 240, so a missing,
    // worded or negative side ends at its minimum. "1000x600x2" splits at the first x, and "600x2"
    // reads as 600.
    const Row rows[] = {
        { "", 1200, 700 },
        { "800x", 800, 240 },
        { "x600", 320, 600 },
        { "100x100", 320, 240 },
        { "1600X900", 1200, 700 },   // only a lower-case x counts
        { "1600", 1200, 700 },
        { "1600x900", 1600, 900 },
        { " 1000x 500px", 1000, 500 },
        { "wide x tall", 320, 240 },
        { "-900x-900", 320, 240 },
        { "1000x600x2", 1000, 600 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.value);
        const auto d = el::designSizeFromSwitch (r.value);
        EXPECT_EQ (d.width, r.w);
        EXPECT_EQ (d.height, r.h);
    }
}

TEST (EditorLayout, RailIsThirtyPercentWithHalvesToEven)
{
    struct Row { int w, rail; };
    // Halves go to the even neighbour: 1205 gives 361.5 and so 362, while 1195 gives 358.5 and so
    // 358. The result is then kept between 260 and 480, and the content's own width has the last
    // word, so 200 gives 200 and not 260.
    const Row rows[] = {
        { 1200, 360 }, { 1205, 362 }, { 1195, 358 }, { 1215, 364 }, { 1225, 368 }, { 1245, 374 },
        { 1201, 360 }, { 1202, 361 },
        { 866, 260 }, { 867, 260 }, { 870, 261 },      // 259.8 -> 260 clamp; 260.1 -> 260; 261
        { 1600, 480 }, { 1605, 480 }, { 2000, 480 },
        { 640, 260 }, { 200, 200 }, { 1, 1 },           // never wider than the content
    };

    for (const auto& r : rows)
        EXPECT_EQ (el::railWidthFor (r.w), r.rail) << "width " << r.w;
}

TEST (EditorLayout, DesignSizeWithPanels)
{
    el::Input in;
    // The selector's width is an input, not something the layout works out. The window size is
    // left at its default, 1200 by 700.
    in.selectorWidth = 200;
    const auto l = el::layOut (in);

    EXPECT_EQ (l.topBarHeight, 44);
    EXPECT_FALSE (l.compact);
    EXPECT_FALSE (l.selectorCompact);
    EXPECT_TRUE (l.wordmarkVisible);

    // Below the 44 of the top bar, 656 remain. The rail takes them all, while the strip takes the
    // bottom 92 beside it and leaves 564 to the pages.
    EXPECT_EQ (l.rail, R (0, 44, 360, 656));
    EXPECT_EQ (l.strip, R (360, 608, 840, 92));
    EXPECT_EQ (l.pages, R (360, 44, 840, 564));
    EXPECT_EQ (l.hide, R (1141, 7, 54, 30));
    // The top bar is filled from the right: HIDE ends 5 before the edge and starts at 1141, the
    // selector's slot ends at 1136, and the slot is the selector's 200 plus 4 on each side.
    EXPECT_EQ (l.selector, R (1136 - 208 + 4, 7, 200, 30));
    EXPECT_EQ (l.settingsMark, R (8, 9, 24, 26));
    EXPECT_EQ (l.play, R (45, 7, 70, 30));
    EXPECT_EQ (l.wordmark, R (129, 6, 132, 32));
    // The pill is centred in the window, (1200 - 250) / 2 = 475, and the chip stands 6 to its
    // left: 475 - 6 - 136 = 333.
    EXPECT_EQ (l.presetPill, R (475, 7, 250, 30));
    EXPECT_EQ (l.worldChip, R (333, 7, 136, 30));
}

TEST (EditorLayout, PanelsHiddenGiveThePagesTheWholeWidth)
{
    el::Input in;
    in.panelsShown = false;
    in.selectorWidth = 200;
    const auto l = el::layOut (in);

    EXPECT_EQ (l.pages, R (0, 44, 1200, 656));
    EXPECT_TRUE (l.rail.isEmpty());
    EXPECT_TRUE (l.strip.isEmpty());
    EXPECT_EQ (l.hide, R (1141, 7, 54, 30)); // the top bar does not care
}

TEST (EditorLayout, CompactBoundaries)
{
    struct Row
    {
        int w, h;
        bool compact, selectorCompact, wordmark;
        int hideWidth, playWidth, chipWidth, pillMax;
    };

    // Each pair of rows straddles one limit. Below 980 wide or 520 high the bar is compact, below
    // 820 the wordmark goes, below 700 the selector is compact too, and from 1500 the pill may
    // grow to 340.
    const Row rows[] = {
        { 980, 700, false, false, true, 54, 70, 136, 250 },
        { 979, 700, true, false, true, 46, 56, 92, 190 },
        { 1200, 520, false, false, true, 54, 70, 136, 250 },
        { 1200, 519, true, false, true, 46, 56, 92, 190 },
        { 820, 600, true, false, true, 46, 56, 92, 190 },
        { 819, 600, true, false, false, 46, 56, 92, 190 },
        { 700, 600, true, false, false, 46, 56, 92, 190 },
        { 699, 600, true, true, false, 46, 56, 92, 190 },
        { 1499, 700, false, false, true, 54, 70, 136, 250 },
        { 1500, 700, false, false, true, 54, 70, 136, 340 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.w) + "x" + juce::String (r.h));
        el::Input in;
        in.width = r.w;
        in.height = r.h;
        // The caller has to supply a width that suits the selector's form, as the layout takes it
        // as given.
        in.selectorWidth = r.selectorCompact ? 140 : 200;
        const auto l = el::layOut (in);

        EXPECT_EQ (l.compact, r.compact);
        EXPECT_EQ (l.selectorCompact, r.selectorCompact);
        EXPECT_EQ (l.wordmarkVisible, r.wordmark);
        EXPECT_EQ (l.hide.getWidth(), r.hideWidth);
        EXPECT_EQ (l.hide.getRight(), r.w - 5);
        EXPECT_EQ (l.play.getWidth(), r.playWidth);
        EXPECT_EQ (l.worldChip.getWidth(), r.chipWidth);
        // In narrow windows the pill may have to shrink, so its width is only an upper limit here.
        // From 1200 on there is room for all of it.
        EXPECT_LE (l.presetPill.getWidth(), r.pillMax);

        if (r.w >= 1200)
            EXPECT_EQ (l.presetPill.getWidth(), r.pillMax);

        // Whatever the form, the pill and the chip never overlap the items on either side.
        const int leftEnd = l.wordmarkVisible ? l.wordmark.getRight() + 9 : l.play.getRight() + 5;
        EXPECT_GE (l.worldChip.getX(), leftEnd);
        EXPECT_LE (l.presetPill.getRight(), l.selector.getX() - 4);
        EXPECT_EQ (l.presetPill.getX() - l.worldChip.getRight(), 6);
    }
}

TEST (EditorLayout, PillMovesIntoTheFreeSpanWhenCentringWouldHitTheWordmark)
{
    el::Input in;
    in.width = 820;
    in.height = 600;
    in.selectorWidth = 220;
    const auto l = el::layOut (in);

    // Centred, the chip would start at 225, under the wordmark (which ends at 256): the pair is
    // centred between the wordmark and the selector instead.
    ASSERT_TRUE (l.wordmarkVisible);
    EXPECT_EQ (l.wordmark.getRight() + 9, 256);
    // The free span runs from 256 to 536, which is 280. The chip, the gap and the pill take 92 + 6
    // + 174 = 272, which leaves 4 at either end, so the chip starts at 260 and the pill ends at
    // 532.
    EXPECT_EQ (l.worldChip, R (260, 7, 92, 30));
    EXPECT_EQ (l.presetPill, R (358, 7, 174, 30));
}

TEST (EditorLayout, SmallestWindowAndDegenerateSizes)
{
    el::Input in;
    in.width = 640;
    in.height = 400;
    in.selectorWidth = 140;
    const auto l = el::layOut (in);

    // 30% of 640 is only 192, so the rail is held at its minimum of 260.
    EXPECT_EQ (l.rail, R (0, 44, 260, 356));
    EXPECT_EQ (l.strip, R (260, 308, 380, 92));
    EXPECT_EQ (l.pages, R (260, 44, 380, 264));
    EXPECT_EQ (l.hide, R (589, 7, 46, 30));
    EXPECT_EQ (l.selector, R (440, 7, 140, 30));
    EXPECT_EQ (l.play, R (45, 7, 56, 30));
    // With the wordmark gone, the chip may start as early as 106, so the pair can stay centred:
    // (640 - 190) / 2 = 225 for the pill and 225 - 98 = 127 for the chip.
    EXPECT_EQ (l.worldChip, R (127, 7, 92, 30));
    EXPECT_EQ (l.presetPill, R (225, 7, 190, 30));

    // A content smaller than any item: nothing gets a negative size.
    for (auto size : { juce::Point<int> (1, 1), juce::Point<int> (30, 20), juce::Point<int> (100, 44) })
    {
        // The selector's width stays at 140, wider than each of these windows.
        in.width = size.x;
        in.height = size.y;
        const auto t = el::layOut (in);

        for (const auto& r : { t.rail, t.strip, t.pages, t.hide, t.selector, t.settingsMark, t.play, t.presetPill, t.worldChip })
        {
            EXPECT_GE (r.getWidth(), 0);
            EXPECT_GE (r.getHeight(), 0);
        }
    }

    // Without a preset slot neither the pill nor the chip is placed.
    in.width = 1200;
    in.height = 700;
    in.hasPresetSlot = false;
    EXPECT_TRUE (el::layOut (in).presetPill.isEmpty());
}

/*
 * Works a real preset drawer on a scratch library through pointer events, a clock the test moves
 * and direct calls to timerCallback, since no message loop runs. Each scrolling or dragging test
 * fills the library, builds the drawer on its manager, then reads rows, scroll and flags back from
 * the drawer, or the loaded preset from the manager they share. Writing a library starts a new
 * manager on it, so that has to come before the drawer is built.
 */
#include "tests/ui/shell/PresetUiFixture.h"

#include "tests/support/PaintRecorder.h"

#include <gtest/gtest.h>

using core::ui::PresetDrawer;
using preset_ui::DrawerHand;
using preset_ui::Library;
using preset_ui::openLikeTheEditor;

namespace
{
    // Sets the search text as typing does; JUCE reports the change later from the message
    // queue, which these tests do not run, so the report is delivered here.
    void search (PresetDrawer& drawer, const juce::String& text)
    {
        // The false keeps setText from sending its own change message, so the search runs once,
        // through the call below.
        drawer.searchEditor.setText (text, false);
        drawer.searchEditor.onTextChange();
    }

    // Turns the rows into text, so one comparison checks order, kind, open state and nesting: "v "
    // marks an open folder, "> " a closed one, two spaces a preset inside a folder.
    juce::StringArray labels (const PresetDrawer& drawer)
    {
        juce::StringArray out;
        for (const auto& r : drawer.rows)
            out.add ((r.kind == PresetDrawer::Row::folder ? (r.open ? "v " : "> ") : (r.inFolder ? "  " : ""))
                     + (r.kind == PresetDrawer::Row::placeholder ? juce::String ("(new)") : r.label));
        return out;
    }

    void fillSmallLibrary (Library& lib) { lib.writeSmallLibrary(); }
    void fillManyPresets (Library& lib, int count) { lib.writeNumbered (count); }

    // The drawer is declared first because the hand keeps a reference to it and sets its clock
    // while being constructed. That clock captures the hand's address, so the pair has to stay
    // where it was built.
    struct DrawerOn
    {
        explicit DrawerOn (Library& lib, PresetDrawer::Hooks hooks = {})
            : drawer (*lib.manager, std::move (hooks)), hand (drawer)
        {
        }

        PresetDrawer drawer;
        DrawerHand hand;
    };
}

//==============================================================================
TEST (PresetDrawer, SitsUnderTheTopBarNoWiderThan300AndNoTallerThan70Percent)
{
    struct Case { juce::Rectangle<int> host, expected; };
    // The width is capped at 300 and centred: (1200 - 300) / 2 = 450. The height is 70 percent:
    // 650 gives 455. In the last case a height of 0.7 becomes 1 rather than 0.
    const Case cases[] = {
        { { 0, 50, 1200, 650 }, { 450, 50, 300, 455 } },
        { { 0, 36, 280, 100 },  { 0, 36, 280, 70 } },
        { { 10, 40, 301, 1 },   { 10, 40, 300, 1 } },
    };

    Library lib;

    for (const auto& c : cases)
    {
        PresetDrawer drawer (*lib.manager, {});
        drawer.hostArea = c.host;
        drawer.updateBounds();
        EXPECT_EQ (drawer.getBounds(), c.expected) << c.host.toString();
    }

    // No area yet: the drawer stays where it is.
    PresetDrawer drawer (*lib.manager, {});
    drawer.setBounds (1, 2, 3, 4);
    drawer.updateBounds();
    EXPECT_EQ (drawer.getBounds(), juce::Rectangle<int> (1, 2, 3, 4));
}

TEST (PresetDrawer, LayoutOfHeaderSearchListAndFooter)
{
    // One column stays free at the right, so the header and list end at 299, and a 12-pixel margin
    // puts the right edge of the pin, search box and folder button at 287. The list gets what is
    // left between search and footer: 455 - 84 - 46 = 325.
    const auto l = PresetDrawer::computeLayout (300, 455);
    EXPECT_EQ (l.header, juce::Rectangle<int> (0, 0, 299, 40));
    EXPECT_EQ (l.pin, juce::Rectangle<int> (243, 9, 44, 22));
    EXPECT_EQ (l.title, juce::Rectangle<int> (12, 0, 231, 40));
    EXPECT_EQ (l.searchBox, juce::Rectangle<int> (12, 45, 275, 34));
    EXPECT_EQ (l.searchEditor, juce::Rectangle<int> (20, 50, 259, 24));
    EXPECT_EQ (l.list, juce::Rectangle<int> (0, 84, 299, 325));
    EXPECT_EQ (l.footer, juce::Rectangle<int> (0, 409, 299, 46));
    EXPECT_EQ (l.saveButton, juce::Rectangle<int> (12, 417, 133, 30));
    EXPECT_EQ (l.folderButton, juce::Rectangle<int> (153, 417, 134, 30));

    // Too short for a footer: the buttons have no height, and nothing goes negative.
    const auto tiny = PresetDrawer::computeLayout (20, 90);
    // The 84 pixels above the list and the 46 of the footer exceed 90, so plain subtraction would
    // give the list a height of -40.
    EXPECT_EQ (tiny.saveButton.getHeight(), 0);
    EXPECT_GE (tiny.list.getHeight(), 0);
    EXPECT_GE (tiny.pin.getWidth(), 0);
}

TEST (PresetDrawer, RowsListRootPresetsThenEveryFolderWithNestedLabels)
{
    Library lib;
    fillSmallLibrary (lib);
    DrawerOn d (lib);
    d.drawer.setSize (300, 455);
    d.drawer.rebuildRows();

    EXPECT_EQ (labels (d.drawer), juce::StringArray ({ "A", "B", "> F", "> F / G", "> H" }));

    // Opening a folder lists its presets, indented, right under it and before its subfolders.
    d.hand.tap (d.hand.rowCentre (2));
    EXPECT_EQ (labels (d.drawer), juce::StringArray ({ "A", "B", "v F", "  C", "> F / G", "> H" }));
    // The path holds a folder index per level, so { 0 } is F. C is ref 0 there although the layout
    // file lists subfolder G before it.
    EXPECT_EQ (d.drawer.rows[3].path, std::vector<int> { 0 });
    EXPECT_EQ (d.drawer.rows[3].indexInFolder, 0);

    // Opening another closes the first.
    d.hand.tap (d.hand.rowCentre (4));
    EXPECT_EQ (labels (d.drawer), juce::StringArray ({ "A", "B", "> F", "v F / G", "  D", "> H" }));

    // Tapping the open folder closes it.
    d.hand.tap (d.hand.rowCentre (3));
    EXPECT_EQ (labels (d.drawer), juce::StringArray ({ "A", "B", "> F", "> F / G", "> H" }));

    // A subfolder's open rows are painted indented by 30, a root preset's at 12.
    d.hand.tap (d.hand.rowCentre (2));
    testing_support::PaintRecorder recorder;
    juce::Graphics g (recorder);
    d.drawer.paint (g);

    // Starting at -1 makes a text that was never painted fail its lower bound below.
    float cLeft = -1.0f, aLeft = -1.0f;
    for (const auto& t : recorder.texts())
    {
        if (t.text == "C") cLeft = t.left;
        if (t.text == "A") aLeft = t.left;
    }
    EXPECT_GE (cLeft, 30.0f);
    EXPECT_LT (cLeft, 33.0f);
    EXPECT_GE (aLeft, 12.0f);
    EXPECT_LT (aLeft, 15.0f);
}

TEST (PresetDrawer, SearchIgnoresCaseAndSpacesListsLayoutOrderAndNoFolders)
{
    Library lib;
    fillSmallLibrary (lib);
    lib.save ("Dawn chorus");
    lib.save ("dusk", { 0 });
    DrawerOn d (lib);
    d.drawer.setSize (300, 455);
    d.drawer.rebuildRows();

    search (d.drawer, "  d ");
    // The search text is trimmed, or "  d " would match nothing. Matches are listed flat, without
    // the indent of an open folder, in layout order: the root, then F, then G.
    EXPECT_EQ (labels (d.drawer), juce::StringArray ({ "Dawn chorus", "dusk", "D" }));

    search (d.drawer, "DUS");
    EXPECT_EQ (labels (d.drawer), juce::StringArray ({ "dusk" }));

    search (d.drawer, "F");
    EXPECT_TRUE (d.drawer.rows.empty()) << "folder names are not searched";

    search (d.drawer, "");
    EXPECT_EQ (labels (d.drawer), juce::StringArray ({ "A", "B", "Dawn chorus", "> F", "> F / G", "> H" }));
}

//==============================================================================
TEST (PresetDrawer, ShortListsDoNotScrollOrFling)
{
    Library lib;
    fillSmallLibrary (lib);
    DrawerOn d (lib);
    openLikeTheEditor (d.drawer);

    // Five rows need 170 pixels, and one more from an open folder makes 204, so a 325-pixel list
    // has nothing to scroll.
    EXPECT_EQ (d.drawer.maxScroll, 0);
    d.hand.press (100, 200);
    d.hand.now += 10;
    d.hand.drag (100, 150);
    d.hand.now += 10;
    d.hand.drag (100, 100);
    d.hand.release (100, 100);

    EXPECT_EQ (d.drawer.scroll, 0);
    EXPECT_FALSE (d.drawer.flinging);
}

TEST (PresetDrawer, SevenPixelsScrollFewerTap)
{
    Library lib;
    fillManyPresets (lib, 40);
    // With no current preset, opening has no row to reveal, so the scroll starts at 0.
    lib.manager->currentIndex = -1;
    DrawerOn d (lib);
    openLikeTheEditor (d.drawer);
    ASSERT_EQ (d.drawer.maxScroll, 40 * 34 - 325);
    ASSERT_EQ (d.drawer.scroll, 0);

    // 6 pixels: still a tap, and it loads the row under the release.
    d.hand.press (100, 200);
    d.hand.drag (100, 194);
    d.hand.release (100, 194);
    EXPECT_EQ (d.drawer.scroll, 0);
    // (194 - 84) / 34 = 3, so the release lands on row 3, which holds P03.
    EXPECT_EQ (lib.manager->currentPreset().name, "P03");

    // 7 pixels: a scroll, which loads nothing.
    lib.manager->currentIndex = -1;
    // The tap loaded a preset, which closed the unpinned drawer, so it has to be opened again
    // before the next press.
    d.drawer.setOpen (true);
    d.hand.press (100, 200);
    d.hand.now += 100;
    d.hand.drag (100, 193);
    d.hand.release (100, 193);
    // The pixels spent reaching the threshold count too: the scroll is the full 7, not the 1
    // beyond a tap.
    EXPECT_EQ (d.drawer.scroll, 7);
    EXPECT_EQ (lib.manager->currentIndex, -1);
}

TEST (PresetDrawer, AFlingGlidesSlowsAndStopsAndAPressThatStopsItIsNoTap)
{
    Library lib;
    fillManyPresets (lib, 40);
    lib.manager->currentIndex = -1;
    DrawerOn d (lib);
    openLikeTheEditor (d.drawer);

    d.hand.press (100, 300);
    for (int y = 290; y >= 240; y -= 10)
    {
        d.hand.now += 10;
        d.hand.drag (100, (float) y);
    }
    d.hand.release (100, 240);

    const int atRelease = d.drawer.scroll;
    EXPECT_EQ (atRelease, 60);
    ASSERT_TRUE (d.drawer.flinging);
    EXPECT_GT (d.drawer.velocity, 0.8f);

    // Each tick moves on by less than the one before.
    int last = atRelease, lastStep = 1 << 30;
    for (int i = 0; i < 5; ++i)
    {
        d.drawer.timerCallback();
        const int stepNow = d.drawer.scroll - last;
        EXPECT_GT (stepNow, 0);
        // Steps are whole pixels, so two in a row may be equal. lastStep starts huge so that the
        // first one passes.
        EXPECT_LE (stepNow, lastStep);
        lastStep = stepNow;
        last = d.drawer.scroll;
    }

    // A press now stops the glide and does not count as a tap.
    ASSERT_TRUE (d.drawer.flinging);
    // Press and release share one spot, which on a resting list would load the row there.
    d.hand.press (100, 200);
    EXPECT_FALSE (d.drawer.flinging);
    const int stoppedAt = d.drawer.scroll;
    d.hand.release (100, 200);
    EXPECT_EQ (lib.manager->currentIndex, -1);
    EXPECT_EQ (d.drawer.scroll, stoppedAt);

    // Left alone, a fling comes to rest and the timer stops.
    d.hand.press (100, 300);
    d.hand.now += 10;
    d.hand.drag (100, 280);
    d.hand.release (100, 280);
    ASSERT_TRUE (d.drawer.flinging);
    // The helper gives up after 200 ticks, so a glide that never ended would fail the checks below
    // instead of hanging.
    d.hand.tickUntilStill();
    EXPECT_FALSE (d.drawer.flinging);
    EXPECT_FALSE (d.drawer.isTimerRunning());
    EXPECT_LE (d.drawer.scroll, d.drawer.maxScroll);
}

TEST (PresetDrawer, WheelScrollsThreeRowsPerUnitWithinRange)
{
    Library lib;
    fillManyPresets (lib, 40);
    DrawerOn d (lib);
    openLikeTheEditor (d.drawer);
    d.drawer.scroll = 0;

    d.drawer.scrollByWheel (-1.0f);
    // Three rows of 34 make 102 pixels per unit, and a negative delta moves down the list. The
    // next two calls would reach -102 and 10200, so they are held to 0 and maxScroll.
    EXPECT_EQ (d.drawer.scroll, 102);
    d.drawer.scrollByWheel (2.0f);
    EXPECT_EQ (d.drawer.scroll, 0);
    d.drawer.scrollByWheel (-100.0f);
    EXPECT_EQ (d.drawer.scroll, d.drawer.maxScroll);
}

TEST (PresetDrawer, SlidesDownWhileFadingInOverFiveTicksAndBackOut)
{
    Library lib;
    fillSmallLibrary (lib);
    juce::Array<bool> openChanges;
    DrawerOn d (lib, { {}, [&] (bool open) { openChanges.add (open); }, {} });
    d.drawer.hostArea = { 0, 50, 600, 650 };

    EXPECT_FALSE (d.drawer.isVisible());
    d.drawer.setOpen (true);
    EXPECT_TRUE (d.drawer.isVisible());
    EXPECT_EQ (openChanges, juce::Array<bool> ({ true }));
    EXPECT_FLOAT_EQ (d.drawer.getAlpha(), 0.0f);
    EXPECT_EQ (d.drawer.getTransform(), juce::AffineTransform::translation (0.0f, -18.0f));

    for (int i = 1; i <= 5; ++i)
    {
        d.drawer.timerCallback();
        // The slide gains 5/24 a tick: the fourth reaches 20/24 and the fifth, at 25/24, is
        // clamped to 1. Alpha is compared in steps of 1/255 because JUCE stores it in a byte: 5/24
        // becomes 53/255.
        const float s = juce::jmin (1.0f, (float) i * 5.0f / 24.0f);
        EXPECT_FLOAT_EQ (d.drawer.slide, s) << i;
        EXPECT_FLOAT_EQ (d.drawer.getAlpha(), (float) juce::roundToInt (s * 255.0f) / 255.0f);
    }

    EXPECT_EQ (d.drawer.getTransform(), juce::AffineTransform::translation (0.0f, 0.0f));
    d.drawer.timerCallback();
    EXPECT_FALSE (d.drawer.isTimerRunning());

    // Opening again while open changes nothing.
    d.drawer.setOpen (true);
    EXPECT_EQ (openChanges.size(), 1);

    d.drawer.setOpen (false);
    for (int i = 0; i < 4; ++i)
        d.drawer.timerCallback();
    // Opening is reported at once, but closing waits for the slide: after four ticks 4/24 is left,
    // so the drawer still shows. The fifth tick hides it and calls the hook.
    EXPECT_TRUE (d.drawer.isVisible());
    EXPECT_EQ (openChanges.size(), 1);
    d.drawer.timerCallback();
    EXPECT_FALSE (d.drawer.isVisible());
    EXPECT_EQ (openChanges, juce::Array<bool> ({ true, false }));
}

TEST (PresetDrawer, OpeningRevealsTheCurrentPresetInItsFolder)
{
    Library lib;
    juce::StringArray names { "D" };
    for (int i = 0; i < 30; ++i)
        names.add ("P" + juce::String (i).paddedLeft ('0', 2));
    // The layout places D alone, so the 30 other presets are expected in the root: rows 0 to 29,
    // then F, F / G and D at 32.
    lib.writeLibrary (names, "<PresetLayout version=\"2\"><Folder name=\"F\"><Folder name=\"G\"><Ref name=\"D\"/></Folder></Folder></PresetLayout>");
    lib.manager->loadPreset ("D");
    DrawerOn d (lib);
    openLikeTheEditor (d.drawer);

    EXPECT_EQ (d.drawer.openPath, std::vector<int> ({ 0, 0 }));
    const int row = d.hand.rowIndex ("D");
    ASSERT_EQ (row, 32);
    // Centring the row asks for 1088 + 17 - 162 = 943, but 33 rows allow at most 1122 - 325 = 797,
    // so the clamp decides the result here.
    EXPECT_EQ (d.drawer.scroll, juce::jlimit (0, d.drawer.maxScroll, 34 * row + 17 - 325 / 2));
}

TEST (PresetDrawer, LoadingAPresetClosesTheDrawerUnlessPinned)
{
    Library lib;
    fillSmallLibrary (lib);
    int loaded = 0;
    DrawerOn d (lib, { [&] { ++loaded; }, {}, {} });
    openLikeTheEditor (d.drawer);

    // PIN on: loading keeps it open.
    d.hand.tap (d.drawer.layout().pin.getCentre());
    ASSERT_TRUE (d.drawer.pinned);
    d.hand.tap (d.hand.rowCentre (d.hand.rowIndex ("B")));
    EXPECT_EQ (lib.manager->currentPreset().name, "B");
    EXPECT_EQ (lib.applied, juce::StringArray ("B"));
    EXPECT_EQ (loaded, 1);
    EXPECT_TRUE (d.drawer.isOpen());

    // Escape still closes it.
    EXPECT_TRUE (d.drawer.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (d.drawer.isOpen());
    // Returning false tells JUCE the key was not used. Escape with shift held counts as a
    // different key.
    EXPECT_FALSE (d.drawer.keyPressed (juce::KeyPress ('a')));
    EXPECT_FALSE (d.drawer.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));

    // PIN off: loading closes it.
    d.drawer.setOpen (true);
    // The pin stayed on through closing and reopening, so this tap turns it off.
    d.hand.tap (d.drawer.layout().pin.getCentre());
    ASSERT_FALSE (d.drawer.pinned);
    d.hand.tap (d.hand.rowCentre (d.hand.rowIndex ("A")));
    EXPECT_EQ (lib.manager->currentPreset().name, "A");
    EXPECT_FALSE (d.drawer.isOpen());
}

TEST (PresetDrawer, DraggingAPresetNearTheListsEdgeScrollsIt)
{
    Library lib;
    fillManyPresets (lib, 40);
    lib.manager->currentIndex = -1;
    DrawerOn d (lib);
    openLikeTheEditor (d.drawer);
    ASSERT_EQ (d.drawer.scroll, 0);

    d.hand.pressButton (1, PresetDrawer::dragHandle);
    ASSERT_EQ (d.drawer.dragging, 1);
    ASSERT_EQ (d.drawer.dragName, "P01");

    // Over its own row there is no drop target; over another there is.
    d.hand.drag (100, 84 + 34 + 10);
    EXPECT_EQ (d.drawer.dropRow, -1);
    d.hand.drag (100, 84 + 3 * 34 + 10);
    EXPECT_EQ (d.drawer.dropRow, 3);

    // 30 pixels into the bottom band (list bottom 409): steps of 30 / 3 = 10 per tick.
    const int y = 409 - 34 + 30;
    d.hand.drag (100, (float) y);
    ASSERT_TRUE (d.drawer.isTimerRunning());
    d.drawer.timerCallback();
    EXPECT_EQ (d.drawer.scroll, 10);
    d.drawer.timerCallback();
    EXPECT_EQ (d.drawer.scroll, 20);
    // The pointer is still but the list moves under it, so the drop row has to be worked out again
    // as it scrolls: (405 - 84) / 34 = 9 has become 341 / 34 = 10.
    EXPECT_EQ (d.drawer.dropRow, (y - 84 + 20) / 34);

    // Near the top it scrolls back, by at least a pixel a tick.
    d.hand.drag (100, 84 + 33);
    d.drawer.timerCallback();
    // At 117 the pointer is one pixel inside the top band, which ends at 118. 1 / 3 is 0 in whole
    // pixels, so without the minimum the list would stand still.
    EXPECT_EQ (d.drawer.scroll, 19);

    // Let go over its own row: nothing moves.
    ASSERT_EQ (d.drawer.rowAt ({ 100, 84 + 33 }), 1);
    d.hand.release (100, 84 + 33);
    EXPECT_EQ (d.drawer.dragging, 0);
    EXPECT_EQ (d.drawer.dropRow, -1);
    EXPECT_EQ (lib.manager->root.refs[1], "P01");
}

/*
 * Paints the world chip and its flyout into a recorder that keeps drawn texts and fills, so words,
 * colours and bands are checked without a window. Pointer events are built by hand and passed
 * straight to handlePointer, and hooks such as getWorld, onClick and onPick are lambdas over local
 * variables. Each test runs with the default theme applied first, because the expected colours are
 * read from the theme.
 */
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"
#include "ui/shell/WorldChip.h"

#include "tests/support/PaintRecorder.h"

#include <gtest/gtest.h>

using gloam::WorldChip;
using gloam::WorldFlyout;
using testing_support::PaintRecorder;

namespace
{
    // Calls paint directly, so only what the component itself draws is recorded, not its children.
    std::vector<testing_support::DrawnText> paintedTexts (juce::Component& c)
    {
        PaintRecorder recorder;
        juce::Graphics g (recorder);
        c.paint (g);
        return recorder.texts();
    }

    juce::StringArray words (juce::Component& c)
    {
        juce::StringArray out;
        for (const auto& t : paintedTexts (c))
            out.add (t.text);
        return out;
    }

    // Sets only phase and position; the pointer key keeps its default, so all events come from one
    // pointer.
    core::ui::PointerEvent at (core::ui::PointerPhase phase, float x, float y)
    {
        core::ui::PointerEvent e;
        e.phase = phase;
        e.position = { x, y };
        return e;
    }

    struct DefaultTheme : ::testing::Test
    {
        void SetUp() override { gloam::defaultTheme().apply(); }
    };

    using WorldChipView = DefaultTheme;
    using WorldFlyoutView = DefaultTheme;
}

TEST_F (WorldChipView, ShowsTheClampedWorldAndItsLabelOnlyWhenThereIsRoom)
{
    WorldChip chip;
    chip.setSize (136, 30);

    // Before the first refresh: MEADOW.
    EXPECT_EQ (words (chip), juce::StringArray ({ "WORLD", "MEADOW" }));

    // No getter reads as world 0; out-of-range worlds are clamped.
    chip.refresh();
    EXPECT_EQ (chip.lastWorld, 0);

    int world = 9;
    // The lambda reads the local by reference, so a later change to world reaches the chip at its
    // next refresh().
    chip.getWorld = [&] { return world; };
    chip.refresh();
    EXPECT_EQ (words (chip), juce::StringArray ({ "WORLD", "RADIO" }));
    world = -3;
    chip.refresh();
    EXPECT_EQ (words (chip).joinIntoString (" "), "WORLD MEADOW");
    world = 3;
    chip.refresh();

    struct Case { int width; bool label; };
    // 124 and 123 sit either side of the width at which the WORLD label is dropped; the name stays
    // at both.
    for (const auto c : { Case { 136, true }, Case { 124, true }, Case { 123, false }, Case { 92, false } })
    {
        SCOPED_TRACE (c.width);
        chip.setSize (c.width, 30);
        const auto w = words (chip);
        EXPECT_EQ (w.contains ("WORLD"), c.label);
        EXPECT_TRUE (w.contains ("HEARTH"));
    }
}

TEST_F (WorldChipView, NameTurnsAccentWhileHoveredOrWhileTheFlyoutIsOpen)
{
    WorldChip chip;
    chip.setSize (136, 30);

    // Falls back to transparent black when MEADOW was not painted at all.
    const auto nameColour = [&]
    {
        for (const auto& t : paintedTexts (chip))
            if (t.text == "MEADOW")
                return t.colour;
        return juce::Colour();
    };

    EXPECT_EQ (nameColour(), gloam::HudColours::text);
    chip.handlePointer (at (core::ui::PointerPhase::move, 10, 10));
    EXPECT_TRUE (chip.hovered);
    EXPECT_EQ (nameColour(), gloam::HudColours::accent);
    chip.handlePointer (at (core::ui::PointerPhase::exit, 10, 10));
    EXPECT_EQ (nameColour(), gloam::HudColours::text);
    // The pointer has already left, so the accent can now come only from flyoutOpen.
    chip.flyoutOpen = true;
    EXPECT_EQ (nameColour(), gloam::HudColours::accent);
}

TEST_F (WorldChipView, AClickCountsOnlyWhenReleasedOnTheChip)
{
    WorldChip chip;
    chip.setSize (136, 30);
    int clicks = 0;

    // Without a hook nothing happens.
    chip.handlePointer (at (core::ui::PointerPhase::up, 10, 10));

    chip.onClick = [&] { ++clicks; };
    chip.handlePointer (at (core::ui::PointerPhase::down, 10, 10));
    // Still inside the 136 x 30 chip: the right and bottom edges are exclusive.
    chip.handlePointer (at (core::ui::PointerPhase::up, 135.9f, 29.9f));
    EXPECT_EQ (clicks, 1);

    chip.handlePointer (at (core::ui::PointerPhase::down, 10, 10));
    // x = 136 is the first position outside. In the next release, y = -0.5 would become 0 if cut
    // to an integer and wrongly count as inside.
    chip.handlePointer (at (core::ui::PointerPhase::up, 136, 10));
    chip.handlePointer (at (core::ui::PointerPhase::up, 10, -0.5f));
    EXPECT_EQ (clicks, 1);
}

TEST_F (WorldFlyoutView, RowsAreHitInsideTheirBandsAndMargins)
{
    WorldFlyout flyout (2);
    EXPECT_EQ (flyout.getWidth(), 300);
    EXPECT_EQ (flyout.getHeight(), 272);

    struct Case { int x, y, row; };
    // Six rows of 44 px start at y = 4, which with 4 px below gives the height of 272. So y = 47
    // is (47 - 4) / 44 = row 0, 48 is row 1 and 267 is row 5. Across, x runs from 4 to 295.
    const Case cases[] = {
        { 10, 4, 0 }, { 10, 47, 0 }, { 10, 48, 1 }, { 150, 267, 5 },
        { 2, 20, -1 }, { 3, 20, -1 }, { 4, 20, 0 }, { 295, 20, 0 }, { 296, 20, -1 },
        { 10, 3, -1 }, { 10, 268, -1 }, { 10, 270, -1 }, { 10, -5, -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (flyout.rowAt ({ c.x, c.y }), c.row) << c.x << ", " << c.y;
}

TEST_F (WorldFlyoutView, AReleaseOnARowPicksItEvenTheCurrentWorld)
{
    WorldFlyout flyout (2);
    std::vector<int> picks;

    flyout.handlePointer (at (core::ui::PointerPhase::up, 100, 100)); // no hook yet
    flyout.onPick = [&] (int w) { picks.push_back (w); };

    // (100 - 4) / 44 gives row 2, the world passed to the constructor; picking it again is still
    // reported.
    flyout.handlePointer (at (core::ui::PointerPhase::up, 100, 100));   // row 2, the current one
    flyout.handlePointer (at (core::ui::PointerPhase::up, 100, 250));   // row 5
    flyout.handlePointer (at (core::ui::PointerPhase::up, 2, 100));     // margin
    flyout.handlePointer (at (core::ui::PointerPhase::up, 100, 270));   // below the rows

    EXPECT_EQ (picks, (std::vector<int> { 2, 5 }));
    EXPECT_EQ (flyout.current, 2) << "the flyout never changes its current world itself";
}

TEST_F (WorldFlyoutView, HoveringTheCurrentRowLightsItsNameAndBand)
{
    WorldFlyout flyout (1);

    flyout.handlePointer (at (core::ui::PointerPhase::move, 100, 60));
    EXPECT_EQ (flyout.hover, 1);

    PaintRecorder recorder;
    juce::Graphics g (recorder);
    flyout.paint (g);

    bool band = false;
    // Row 1 covers x 4 to 296 and y 48 to 92; the band is that area inset by 2 px on each side.
    for (const auto& f : recorder.fills())
        band = band || (f.colour == gloam::HudColours::accentWash && f.bounds() == juce::Rectangle<float> (6.0f, 50.0f, 288.0f, 40.0f));
    EXPECT_TRUE (band);

    // Keyed by text, so a text drawn twice keeps its last colour, and one that was not drawn reads
    // as transparent black.
    std::map<juce::String, juce::Colour> nameColours;
    for (const auto& t : recorder.texts())
        nameColours[t.text] = t.colour;

    EXPECT_EQ (nameColours["DEEP"], gloam::HudColours::accent);
    EXPECT_EQ (nameColours["MEADOW"], gloam::HudColours::text);
    EXPECT_EQ (nameColours["current/bubbles/pod/hull/ships"], gloam::HudColours::textDim);

    // The panel is the theme's panel, a little brighter.
    EXPECT_EQ (recorder.fills().front().colour, gloam::currentTheme().panel.brighter (0.06f));

    flyout.handlePointer (at (core::ui::PointerPhase::exit, 0, 0));
    EXPECT_EQ (flyout.hover, -1);
}

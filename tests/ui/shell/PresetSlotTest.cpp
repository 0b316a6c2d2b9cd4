/*
 * Drives the preset slot with pointer events and hand-called timer ticks, then reads back what it
 * paints, what it remembers and which preset the shared manager holds. A press on an arrow steps
 * the current preset and starts a repeat, which the ticks carry on until the release arrives or no
 * button is down. The same ticks pick up the manager's current name and position, so changes made
 * elsewhere show in the slot.
 */
#include "tests/ui/shell/PresetUiFixture.h"

#include "tests/support/PaintRecorder.h"

#include <gtest/gtest.h>

using core::ui::PresetSlot;
using preset_ui::Library;

namespace
{
    // Returns the texts in the order they were painted; the checks rely on the number coming
    // before the name.
    std::vector<testing_support::DrawnText> paintedTexts (PresetSlot& slot)
    {
        testing_support::PaintRecorder recorder;
        juce::Graphics g (recorder);
        slot.paint (g);
        return recorder.texts();
    }

    void send (PresetSlot& slot, core::ui::PointerPhase phase, float x, float y)
    {
        slot.handlePointer (preset_ui::pointer (phase, x, y));
    }
}

TEST (PresetSlot, PartsOfThePill)
{
    using R = juce::Rectangle<int>;
    // layoutParts gives no rectangle for the number, so its expected width is checked as the
    // offset of the name from the left edge.
    struct Case { R bounds; R number, name, previous, next; };
    // An arrow takes the smaller of h + 6 and a fifth of the width: 250 gives 36, 139 gives 27.
    // 140 is the first width with a number box, where the 84 pixels beside the arrows split into
    // 21 and 63.
    const Case cases[] = {
        // Wide: arrows of h + 6, a number box of at most 40.
        { { 0, 0, 250, 30 }, { 0, 0, 40, 30 }, { 40, 0, 138, 30 }, { 178, 0, 36, 30 }, { 214, 0, 36, 30 } },
        { { 475, 7, 340, 30 }, { 475, 7, 40, 30 }, { 515, 7, 228, 30 }, { 743, 7, 36, 30 }, { 779, 7, 36, 30 } },
        // Narrower than 140: no number box; arrows of a fifth of the width.
        { { 0, 0, 139, 30 }, { 0, 0, 0, 30 }, { 0, 0, 85, 30 }, { 85, 0, 27, 30 }, { 112, 0, 27, 30 } },
        { { 0, 0, 140, 30 }, { 0, 0, 21, 30 }, { 21, 0, 63, 30 }, { 84, 0, 28, 30 }, { 112, 0, 28, 30 } },
        { { 0, 0, 3, 30 },   { 0, 0, 0, 30 }, { 0, 0, 3, 30 }, { 3, 0, 0, 30 }, { 3, 0, 0, 30 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bounds.toString());
        const auto parts = PresetSlot::layoutParts (c.bounds);
        EXPECT_EQ (parts[PresetSlot::nameOrNumber], c.name);
        EXPECT_EQ (parts[PresetSlot::previousArrow], c.previous);
        EXPECT_EQ (parts[PresetSlot::nextArrow], c.next);
        EXPECT_EQ (parts[PresetSlot::nameOrNumber].getX() - c.bounds.getX(), c.number.getWidth());
    }

    Library lib;
    PresetSlot slot (*lib.manager, {});
    slot.setSize (250, 30);
    // The number box also answers as nameOrNumber, though that part's rectangle starts at 40.
    // Right edges are exclusive: 177 is the name's last pixel, 178 the arrow's first, and 250 is
    // outside.
    EXPECT_EQ (slot.partAt ({ 5, 10 }), PresetSlot::nameOrNumber);
    EXPECT_EQ (slot.partAt ({ 177, 10 }), PresetSlot::nameOrNumber);
    EXPECT_EQ (slot.partAt ({ 178, 10 }), PresetSlot::previousArrow);
    EXPECT_EQ (slot.partAt ({ 249, 29 }), PresetSlot::nextArrow);
    EXPECT_EQ (slot.partAt ({ 250, 10 }), PresetSlot::none);
}

TEST (PresetSlot, NumberIsTheLayoutPositionPaddedToThreeDigits)
{
    EXPECT_EQ (PresetSlot::numberText (-1), "---");
    EXPECT_EQ (PresetSlot::numberText (0), "001");
    EXPECT_EQ (PresetSlot::numberText (6), "007");
    EXPECT_EQ (PresetSlot::numberText (98), "099");
    EXPECT_EQ (PresetSlot::numberText (999), "1000");

    Library lib;
    lib.folder ("Night");
    // Saving this one before the root's preset keeps save order and layout order apart.
    lib.save ("owl", { 0 });
    lib.save ("Dusk");
    PresetSlot slot (*lib.manager, {});
    slot.setSize (250, 30);

    // The root's presets come first in the layout: the folder's "owl" is number 2.
    lib.manager->loadPreset ("owl");
    auto texts = paintedTexts (slot);
    ASSERT_GE (texts.size(), 2u);
    EXPECT_EQ (texts[0].text, "002");
    EXPECT_EQ (texts[0].colour, core::HudTheme::accent);
    EXPECT_EQ (texts[1].text, "OWL");
    EXPECT_EQ (texts[1].colour, core::HudTheme::ink);

    // Nothing current.
    lib.manager->currentIndex = -1;
    texts = paintedTexts (slot);
    ASSERT_GE (texts.size(), 2u);
    EXPECT_EQ (texts[0].text, "---");
    EXPECT_EQ (texts[1].text, "(NONE)");

    // Narrow: no number at all.
    slot.setSize (120, 30);
    texts = paintedTexts (slot);
    // The count is exact because the arrows add no text of their own.
    ASSERT_EQ (texts.size(), 1u);
    EXPECT_EQ (texts[0].text, "(NONE)");
}

TEST (PresetSlot, AHeldArrowStepsAtThePressThenOnTick16AndEveryFourthAfter)
{
    Library lib;
    lib.writeNumbered (30);
    lib.manager->loadPreset ("P00");

    int stepped = 0, named = 0;
    PresetSlot slot (*lib.manager, { [&] { ++named; }, [&] { ++stepped; } });
    slot.setSize (250, 30);
    bool held = true;
    // Stands in for the real mouse state, so the test decides whether a button still counts as
    // held.
    slot.anyButtonDown = [&] { return held; };

    send (slot, core::ui::PointerPhase::down, 230, 15);
    EXPECT_EQ (stepped, 1);
    EXPECT_EQ (lib.manager->currentPreset().name, "P01");

    std::vector<int> stepTicks;
    for (int tick = 1; tick <= 30; ++tick)
    {
        const int before = stepped;
        slot.timerCallback();
        if (stepped != before)
            stepTicks.push_back (tick);
    }
    // After a wait of 16 ticks comes a step every 4, four in these 30 ticks. With the one at the
    // press that makes five, from P00 to P05.
    EXPECT_EQ (stepTicks, (std::vector<int> { 16, 20, 24, 28 }));
    EXPECT_EQ (lib.manager->currentPreset().name, "P05");

    send (slot, core::ui::PointerPhase::up, 230, 15);
    for (int tick = 0; tick < 30; ++tick)
        slot.timerCallback();
    // held is still true, so it is the release event that ended the repeat.
    EXPECT_EQ (stepped, 5);

    // The previous arrow wraps from the first preset to the last.
    lib.manager->loadPreset ("P00");
    send (slot, core::ui::PointerPhase::down, 190, 15);
    send (slot, core::ui::PointerPhase::up, 190, 15);
    EXPECT_EQ (lib.manager->currentPreset().name, "P29");

    // The number or the name asks for the drawer.
    send (slot, core::ui::PointerPhase::down, 60, 15);
    EXPECT_EQ (named, 1);
    EXPECT_EQ (slot.pressedPart, 0);
}

TEST (PresetSlot, ARepeatStopsWhenTheReleaseNeverArrives)
{
    Library lib;
    lib.writeNumbered (30);
    lib.manager->loadPreset ("P00");

    PresetSlot slot (*lib.manager, {});
    slot.setSize (250, 30);
    bool held = true;
    slot.anyButtonDown = [&] { return held; };

    send (slot, core::ui::PointerPhase::down, 230, 15);
    for (int tick = 1; tick <= 16; ++tick)
        slot.timerCallback();
    ASSERT_EQ (lib.manager->currentPreset().name, "P02");

    // The button comes up somewhere the slot never hears of.
    held = false;
    // A repeat still running would step 15 times in these 60 ticks, at 20, 24 and so on up to 76.
    for (int tick = 0; tick < 60; ++tick)
        slot.timerCallback();

    EXPECT_EQ (lib.manager->currentPreset().name, "P02");
    EXPECT_EQ (slot.pressedPart, 0);
}

TEST (PresetSlot, ShowsAChangeMadeElsewhereWithinOneTick)
{
    Library lib;
    lib.save ("Dusk");
    lib.save ("Dawn");
    lib.manager->loadPreset ("Dusk");

    PresetSlot slot (*lib.manager, {});
    slot.setSize (250, 30);
    slot.timerCallback();
    EXPECT_EQ (slot.lastName, "Dusk");
    EXPECT_EQ (slot.lastFlatIndex, 0);

    lib.manager->loadPreset ("Dawn");
    slot.timerCallback();
    EXPECT_EQ (slot.lastName, "Dawn");
    EXPECT_EQ (slot.lastFlatIndex, 1);

    // A rename loads nothing, so the slot has to follow the name as well as the position.
    ASSERT_TRUE (lib.manager->renamePreset ("Dawn", "First Light").wasOk());
    slot.timerCallback();
    EXPECT_EQ (slot.lastName, "First Light");

    // Hovering the name paints it in the accent over the wash.
    send (slot, core::ui::PointerPhase::move, 100, 15);
    EXPECT_EQ (slot.hoverPart, PresetSlot::nameOrNumber);
    const auto texts = paintedTexts (slot);
    ASSERT_FALSE (texts.empty());
    // The name is recorded without its space, and endsWith allows for other text joined in front
    // of it.
    EXPECT_TRUE (texts.back().text.endsWith ("FIRSTLIGHT")) << texts.back().text;
    EXPECT_EQ (texts.back().colour, core::HudTheme::accent);
}

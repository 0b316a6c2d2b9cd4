// The preset slot, the preset drawer and the world chip inside the editor.
#include "ui/shell/GloamwoodEditor.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    using R = juce::Rectangle<int>;

    struct EditorPresets : ::testing::Test
    {
        testing_support::ScopedUserFolder user;
        std::unique_ptr<GloamwoodProcessor> processor = std::make_unique<GloamwoodProcessor>();
        std::unique_ptr<GloamwoodEditor> editor = std::make_unique<GloamwoodEditor> (*processor);

        void finishSlide()
        {
            for (int i = 0; i < 20 && editor->presetDrawer->isTimerRunning(); ++i)
                editor->presetDrawer->timerCallback();
        }
    };
}

TEST_F (EditorPresets, TheDrawerDropsUnderTheSlotAcrossTheContent)
{
    auto& e = *editor;
    e.setSize (1200, 700);
    ASSERT_EQ (e.presetSlot->getBounds(), R (475, 7, 250, 30));

    EXPECT_EQ (e.presetDrawer->hostArea, R (0, 43, 1200, 657));
    EXPECT_EQ (e.presetDrawer->anchorBounds, e.presetSlot->getBounds());
    EXPECT_EQ (e.presetDrawer->getBounds(), R (450, 43, 300, 460));
    EXPECT_EQ (e.presetDrawer->getParentComponent(), &e.content);

    // Scaled up, the drawer stays in design units.
    e.setSize (2400, 1400);
    EXPECT_EQ (e.presetDrawer->getBounds(), R (450, 43, 300, 460));

    // A small window: a compact pill, and the drawer no taller than 70 % of what is below it.
    e.setSize (700, 420);
    const auto slot = e.presetSlot->getBounds();
    EXPECT_EQ (e.presetDrawer->hostArea, R (0, slot.getBottom() + 6, 700, 420 - slot.getBottom() - 6));
    EXPECT_LE (e.presetDrawer->getHeight(), (int) std::lround (0.7 * (420 - slot.getBottom() - 6)));

    // A slot without a size: the area starts at 44.
    e.presetSlot->setBounds (0, 0, 0, 0);
    e.layoutPresetDrawer();
    EXPECT_EQ (e.presetDrawer->hostArea.getY(), 44);
}

TEST_F (EditorPresets, TheSlotTogglesTheDrawerWhichPausesTheFieldWhileOpen)
{
    auto& e = *editor;
    auto& drawer = *e.presetDrawer;
    ASSERT_FALSE (drawer.isVisible());
    ASSERT_FALSE (e.canvas.glState().glSuspended);

    e.presetSlot->hooks.onNameClicked();
    EXPECT_TRUE (drawer.isOpen());
    EXPECT_TRUE (drawer.isVisible());
    EXPECT_TRUE (e.canvas.glState().glSuspended);
    finishSlide();

    e.presetSlot->hooks.onNameClicked();
    EXPECT_FALSE (drawer.isOpen());
    EXPECT_TRUE (e.canvas.glState().glSuspended) << "paused until the close slide has ended";
    finishSlide();
    EXPECT_FALSE (drawer.isVisible());
    EXPECT_FALSE (e.canvas.glState().glSuspended);

    // The stepping hook is there and does nothing of its own.
    ASSERT_TRUE (e.presetSlot->hooks.onStepped != nullptr);
    e.presetSlot->hooks.onStepped();
    EXPECT_FALSE (e.presetDrawer->hooks.onPresetRenamed);
}

TEST_F (EditorPresets, TheSlotStepsTheFactoryLibraryAndTheChipShowsTheWorld)
{
    auto& e = *editor;
    auto& presets = processor->presetManager;
    ASSERT_EQ (presets.currentPreset().name, "Init");

    // The next arrow loads the next preset of the layout, through the processor.
    e.setSize (1200, 700);
    core::ui::PointerEvent press;
    press.phase = core::ui::PointerPhase::down;
    press.position = { 240.0f, 15.0f };
    e.presetSlot->handlePointer (press);
    press.phase = core::ui::PointerPhase::up;
    e.presetSlot->handlePointer (press);
    EXPECT_EQ (presets.currentFlatIndex(), 1);
    EXPECT_EQ (presets.currentPreset().name, "OPEN MOOR");

    // A preset whose world differs: the chip follows on the next tick.
    presets.loadPreset ("REEF");
    const int world = processor->engine.requestedWorld.load();
    EXPECT_EQ (world, 1);
    e.timerCallback();
    EXPECT_EQ (e.worldChip.lastWorld, world);
}

// The guide and the MIDI/OSC page lie over the field, under the top bar, where the drawer drops:
// opened over them, the drawer must be the one on top.
TEST_F (EditorPresets, TheDrawerOpensAboveTheGuideAndTheMidiOscPage)
{
    auto& e = *editor;
    auto& drawer = *e.presetDrawer;
    e.setSize (1200, 700);

    for (int view : { 1, 2, 0 })
    {
        SCOPED_TRACE (view);
        e.setView (view);
        e.presetSlot->hooks.onNameClicked();
        finishSlide();
        ASSERT_TRUE (drawer.isVisible());

        for (const auto& at : { drawer.getBounds().getCentre(), drawer.getBounds().getTopLeft() + juce::Point<int> (20, 60) })
        {
            auto* hit = e.content.getComponentAt (at);
            EXPECT_TRUE (hit == &drawer || drawer.isParentOf (hit)) << (hit != nullptr ? hit->getName() : juce::String ("nothing"));
        }

        e.presetSlot->hooks.onNameClicked();
        finishSlide();
        EXPECT_FALSE (drawer.isVisible());
    }
}

// The editor's overlays (strip popups, the world flyout, the preset drawer) and the one rule that
// pauses the world view's drawing while anything covers it.
#include "ui/shell/GloamwoodEditor.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    using R = juce::Rectangle<int>;

    struct EditorOverlays : ::testing::Test
    {
        testing_support::ScopedUserFolder user;
        std::unique_ptr<GloamwoodProcessor> processor = std::make_unique<GloamwoodProcessor>();
        std::unique_ptr<GloamwoodEditor> editor = std::make_unique<GloamwoodEditor> (*processor);
        // Stands for a popup the strip owns (destroyed before the editor).
        std::unique_ptr<juce::Component> popup = std::make_unique<juce::Component>();

        EditorOverlays()
        {
            editor->setSize (1200, 700);
            popup->setSize (200, 120);
        }

        ~EditorOverlays() override { popup.reset(); editor.reset(); }

        bool paused() const { return editor->canvas.glState().glSuspended; }

        void finishSlide()
        {
            for (int i = 0; i < 20 && editor->presetDrawer->isTimerRunning(); ++i)
                editor->presetDrawer->timerCallback();
        }

        void openDrawer (bool open)
        {
            if (editor->presetDrawer->isOpen() != open)
                editor->presetSlot->hooks.onNameClicked();
            finishSlide();
        }

        void pumpPosted()
        {
            testing_support::pumpMessages (20);
        }
    };
}

TEST (EditorPauseRule, RunsOnlyOnTheUncoveredField)
{
    struct Case { int view; bool strip, flyout, drawer, runs; };
    const Case cases[] = {
        { 0, false, false, false, true },
        { 0, true,  false, false, false },
        { 0, false, true,  false, false },
        { 0, false, false, true,  false },
        { 0, false, true,  true,  false },
        { 1, false, false, false, false },
        { 2, false, false, false, false },
        { 2, true,  true,  true,  false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (GloamwoodEditor::worldViewShouldRun (c.view, c.strip, c.flyout, c.drawer), c.runs)
            << c.view << c.strip << c.flyout << c.drawer;
}

// Each step of a sequence leaves the view paused exactly when something covers the field.
TEST_F (EditorOverlays, ThePauseFollowsEveryOverlayAndPage)
{
    auto& e = *editor;
    ASSERT_FALSE (paused());

    // The drawer's close slide ends while the flyout is open: the view stays paused.
    openDrawer (true);
    EXPECT_TRUE (paused());
    e.toggleWorldFlyout();
    EXPECT_FALSE (e.presetDrawer->isOpen()) << "the flyout closes the drawer";
    finishSlide();
    EXPECT_TRUE (paused()) << "the flyout still covers the field";
    e.closeWorldFlyout();
    EXPECT_FALSE (paused());

    // View changes: paused on the guide and the MIDI/OSC page, and still under an open drawer.
    e.setView (1);
    EXPECT_TRUE (paused());
    openDrawer (true);
    e.setView (0);
    EXPECT_TRUE (paused()) << "the drawer still covers the field";
    openDrawer (false);
    EXPECT_FALSE (paused());

    // A strip popup pauses; switching page closes it and the view stays paused and hidden.
    e.showScalePopup (popup.get(), R (500, 10, 60, 20));
    EXPECT_TRUE (paused());
    e.setView (2);
    EXPECT_EQ (e.stripPopupBackdrop, nullptr);
    EXPECT_TRUE (paused());
    EXPECT_FALSE (e.canvas.isVisible());
    e.setView (0);
    EXPECT_FALSE (paused());

    // Hiding the panels closes a popup and resumes.
    e.showScalePopup (popup.get(), R (500, 10, 60, 20));
    e.togglePanels();
    EXPECT_EQ (e.stripPopupBackdrop, nullptr);
    EXPECT_FALSE (paused());
    e.togglePanels();

    // Closing with nothing open changes nothing.
    e.closeScalePopup();
    e.closeWorldFlyout();
    EXPECT_FALSE (paused());
}

TEST_F (EditorOverlays, BackdropTapsAndPicksArePostedAndHarmlessAfterTheEditor)
{
    auto& e = *editor;
    e.worldChip.onClick();
    ASSERT_NE (e.worldFlyout, nullptr);
    EXPECT_TRUE (e.worldChip.flyoutOpen);
    EXPECT_EQ (e.flyoutBackdrop->getBounds(), e.content.getLocalBounds());

    // The tap closes the flyout only once its event has returned.
    e.flyoutBackdrop->onTap();
    EXPECT_NE (e.worldFlyout, nullptr);
    pumpPosted();
    EXPECT_EQ (e.worldFlyout, nullptr);
    EXPECT_FALSE (e.worldChip.flyoutOpen);
    EXPECT_FALSE (paused());

    // A pick outside the worlds is clamped, and closes the flyout.
    e.toggleWorldFlyout();
    e.worldFlyout->onPick (9);
    pumpPosted();
    EXPECT_EQ (processor->engine.requestedWorld.load(), 5);
    EXPECT_EQ (e.worldChip.lastWorld, 5);
    EXPECT_EQ (e.worldFlyout, nullptr);

    // Posted pick and close outlive the editor: they do nothing.
    e.toggleWorldFlyout();
    e.worldFlyout->onPick (2);
    e.flyoutBackdrop->onTap();
    e.showScalePopup (popup.get(), R (500, 10, 60, 20));
    e.stripPopupBackdrop->onTap();
    popup.reset();
    editor.reset();
    pumpPosted();
    EXPECT_EQ (processor->engine.requestedWorld.load(), 5);
}

TEST_F (EditorOverlays, PopupsAndTheFlyoutStayInsideTheContent)
{
    auto& e = *editor;
    // The strip's origin in the content (the anchor arrives in strip coordinates).
    const auto origin = e.content.getLocalPoint (&e.scaleStripView.strip, juce::Point<int>());
    const int stripTop = origin.y;

    // Centred 8 above the anchor.
    e.showScalePopup (popup.get(), R (100, 10, 60, 20));
    EXPECT_EQ (popup->getBounds(), R (origin.x + 30, stripTop + 10 - 128, 200, 120));
    EXPECT_EQ (popup->getParentComponent(), &e.content);
    EXPECT_EQ (e.stripPopupBackdrop->getBounds(), e.content.getLocalBounds());

    // Near the left and the right edges.
    e.showScalePopup (popup.get(), R (-origin.x, 10, 20, 20));
    EXPECT_EQ (popup->getX(), 4);
    e.showScalePopup (popup.get(), R (1190 - origin.x, 10, 10, 20));
    EXPECT_EQ (popup->getRight(), 1200 - 4);

    // Wider than the content: at 4; an anchor near the top: at y 4.
    popup->setSize (1400, 120);
    e.showScalePopup (popup.get(), R (600, -stripTop + 20, 20, 20));
    EXPECT_EQ (popup->getPosition(), juce::Point<int> (4, 4));
    e.closeScalePopup();

    // The flyout under the chip, kept there (and the backdrop over all) on resize.
    e.toggleWorldFlyout();
    const auto chip = e.worldChip.getBounds();
    EXPECT_EQ (e.worldFlyout->getBounds(), R (juce::jmin (chip.getX(), 1200 - 304), chip.getBottom() + 6, 300, 272));
    e.setSize (700, 420);
    const auto chip2 = e.worldChip.getBounds();
    EXPECT_EQ (e.worldFlyout->getPosition(), juce::Point<int> (juce::jmin (chip2.getX(), e.content.getWidth() - 304), chip2.getBottom() + 6));
    EXPECT_EQ (e.flyoutBackdrop->getBounds(), e.content.getLocalBounds());
    e.closeWorldFlyout();
}

// Following the host closes the popups through the editor: no backdrop is left, the view runs.
TEST_F (EditorOverlays, FollowStartClosesAPopupWithItsBackdrop)
{
    auto& e = *editor;
    e.showScalePopup (popup.get(), R (500, 10, 60, 20));
    ASSERT_NE (e.stripPopupBackdrop, nullptr);

    e.scaleStripView.setFollowingHost (true);
    EXPECT_EQ (e.stripPopupBackdrop, nullptr);
    EXPECT_FALSE (paused());
}

// The world flyout and its backdrop under real clicks (see tests/support/Screen.h).
#include "ui/shell/GloamwoodEditor.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/Screen.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    juce::Point<int> screenCentreOf (const juce::Component& c)
    {
        return c.getScreenBounds().getCentre();
    }
}

TEST (EditorOverlaysOnScreen, TheChipOpensTheFlyoutAndTheBackdropClosesIt)
{
    GLOAM_REQUIRE_DISPLAY();

    testing_support::ScopedUserFolder user;
    auto processor = std::make_unique<GloamwoodProcessor>();
    auto editor = std::make_unique<GloamwoodEditor> (*processor);
    auto& e = *editor;
    e.setSize (1200, 700);
    e.setTopLeftPosition (20, 20);
    e.setVisible (true);
    e.addToDesktop (0);
    ASSERT_TRUE (testing_support::waitUntilOnScreen (e));

    // A click on the chip opens the flyout under it, over a backdrop.
    ASSERT_TRUE (testing_support::clickAt (screenCentreOf (e.worldChip)));
    ASSERT_TRUE (testing_support::pumpDeliveringUntil ([&] { return e.worldFlyout != nullptr; }, 3000));
    EXPECT_TRUE (e.canvas.glState().glSuspended);

    // The next press on the chip lands on the backdrop, which lies above it: the flyout closes.
    ASSERT_TRUE (testing_support::clickAt (screenCentreOf (e.worldChip)));
    ASSERT_TRUE (testing_support::pumpDeliveringUntil ([&] { return e.worldFlyout == nullptr; }, 3000));
    EXPECT_EQ (e.flyoutBackdrop, nullptr);
    EXPECT_FALSE (e.canvas.glState().glSuspended);

    // And the one after that opens a fresh flyout; a click on a row picks that world.
    ASSERT_TRUE (testing_support::clickAt (screenCentreOf (e.worldChip)));
    ASSERT_TRUE (testing_support::pumpDeliveringUntil ([&] { return e.worldFlyout != nullptr; }, 3000));
    const auto row = e.worldFlyout->getScreenBounds().getTopLeft() + juce::Point<int> (150, 4 + 3 * 44 + 22);
    ASSERT_TRUE (testing_support::clickAt (row));
    ASSERT_TRUE (testing_support::pumpDeliveringUntil ([&] { return e.worldFlyout == nullptr; }, 3000));
    EXPECT_EQ (processor->engine.requestedWorld.load(), 3);
    EXPECT_EQ (e.worldChip.lastWorld, 3);
    EXPECT_FALSE (e.worldChip.flyoutOpen);

    // Closed with the flyout open: nothing is left behind.
    ASSERT_TRUE (testing_support::clickAt (screenCentreOf (e.worldChip)));
    ASSERT_TRUE (testing_support::pumpDeliveringUntil ([&] { return e.worldFlyout != nullptr; }, 3000));
    editor.reset();
    testing_support::pumpMessages (50);
}

// The settings mark opens the dialog in a window of its own; Escape closes it, and so does
// closing the editor.
TEST (EditorOverlaysOnScreen, TheSettingsDialogOpensClosesAndGoesWithTheEditor)
{
    GLOAM_REQUIRE_DISPLAY();

    testing_support::ScopedUserFolder user;
    gloam::defaultTheme().apply();
    auto processor = std::make_unique<GloamwoodProcessor>();
    auto editor = std::make_unique<GloamwoodEditor> (*processor);
    auto& e = *editor;
    e.setSize (1200, 700);
    e.setTopLeftPosition (20, 20);
    e.setVisible (true);
    e.addToDesktop (0);
    ASSERT_TRUE (testing_support::waitUntilOnScreen (e));

    ASSERT_TRUE (testing_support::clickAt (screenCentreOf (e.nowMark)));
    ASSERT_TRUE (testing_support::pumpDeliveringUntil ([&] { return e.settingsWindow != nullptr && e.settingsWindow->isShowing(); }, 3000));
    juce::Component::SafePointer<juce::DialogWindow> window (e.settingsWindow);
    EXPECT_EQ (window->getName(), "Gloamwood Settings");
    EXPECT_FALSE (e.canvas.glState().glSuspended) << "a window of its own: the field keeps drawing";

    // At the design scale the window holds the dialog itself, unscaled.
    auto* dialog = dynamic_cast<core::SettingsAboutDialog*> (window->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getWidth(), 600);
    EXPECT_EQ (dialog->getHeight(), 700);

    ASSERT_TRUE (testing_support::waitUntilOnScreen (*window));
    testing_support::settleDisplay();
    const auto shot = testing_support::captureScreen (dialog->getScreenBounds());
    EXPECT_TRUE (testing_support::matchesGolden (shot, "ui/shell/golden/settings_dialog.png", 40, 0.004));

    // Escape closes it like "Close".
    EXPECT_TRUE (static_cast<juce::Component*> (window.getComponent())->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return window == nullptr; }, 3000));

    // Left open, it goes with the editor.
    e.openSettingsDialog();
    window = e.settingsWindow;
    ASSERT_NE (window, nullptr);
    testing_support::pumpMessages (50);
    editor.reset();
    EXPECT_EQ (window, nullptr);
    testing_support::pumpMessages (50);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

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

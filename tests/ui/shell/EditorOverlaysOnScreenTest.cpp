// The world flyout and its backdrop under real clicks (see tests/support/Screen.h).
#include "ui/shell/GloamwoodEditor.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/Screen.h"
#include "tests/support/TestHelpers.h"
#include "ui/pages/SegmentEditor.h"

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
    ASSERT_TRUE (testing_support::showOnDesktop (e, { 20, 20 }));

    // A click on the chip opens the flyout under it, over a backdrop.
    ASSERT_TRUE (testing_support::clickAt (screenCentreOf (e.worldChip)));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return e.worldFlyout != nullptr; }, 3000));
    EXPECT_TRUE (e.canvas.glState().glSuspended);

    // The next press on the chip lands on the backdrop, which lies above it: the flyout closes.
    ASSERT_TRUE (testing_support::clickAt (screenCentreOf (e.worldChip)));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return e.worldFlyout == nullptr; }, 3000));
    EXPECT_EQ (e.flyoutBackdrop, nullptr);
    EXPECT_FALSE (e.canvas.glState().glSuspended);

    // And the one after that opens a fresh flyout; a click on a row picks that world.
    ASSERT_TRUE (testing_support::clickAt (screenCentreOf (e.worldChip)));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return e.worldFlyout != nullptr; }, 3000));
    const auto row = e.worldFlyout->getScreenBounds().getTopLeft() + juce::Point<int> (150, 4 + 3 * 44 + 22);
    ASSERT_TRUE (testing_support::clickAt (row));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return e.worldFlyout == nullptr; }, 3000));
    EXPECT_EQ (processor->engine.requestedWorld.load(), 3);
    EXPECT_EQ (e.worldChip.lastWorld, 3);
    EXPECT_FALSE (e.worldChip.flyoutOpen);

    // Closed with the flyout open: nothing is left behind.
    ASSERT_TRUE (testing_support::clickAt (screenCentreOf (e.worldChip)));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return e.worldFlyout != nullptr; }, 3000));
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
    ASSERT_TRUE (testing_support::showOnDesktop (e, { 20, 20 }));

    ASSERT_TRUE (testing_support::clickAt (screenCentreOf (e.nowMark)));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return e.settingsWindow != nullptr && e.settingsWindow->isShowing(); }, 3000));
    juce::Component::SafePointer<juce::DialogWindow> window (e.settingsWindow);
    EXPECT_EQ (window->getName(), "Gloamwood Settings");
    EXPECT_FALSE (e.canvas.glState().glSuspended) << "a window of its own: the field keeps drawing";

    // At the design scale the window holds the dialog itself, unscaled.
    auto* dialog = dynamic_cast<core::SettingsAboutDialog*> (window->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getWidth(), 600);
    EXPECT_EQ (dialog->getHeight(), 700);

    ASSERT_TRUE (testing_support::waitUntilOnScreen (*window));
    EXPECT_TRUE (testing_support::screenMatchesGolden (dialog->getScreenBounds(), "ui/shell/golden/settings_dialog.png", 40, 0.004));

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

// The strip's popups opened by real clicks on the strip in the editor: each holds the keys at
// once, so a real Escape with no click on the popup closes it, the backdrop goes and the world
// view runs again. One left open when the host's scale takes over goes the same way.
TEST (EditorOverlaysOnScreen, EscapeClosesARealStripPopupWithItsBackdrop)
{
    GLOAM_REQUIRE_DISPLAY();

    testing_support::ScopedUserFolder user;
    auto processor = std::make_unique<GloamwoodProcessor>();
    auto editor = std::make_unique<GloamwoodEditor> (*processor);
    auto& e = *editor;
    auto& strip = e.scaleStripView.strip;
    e.setSize (1200, 700);
    ASSERT_TRUE (testing_support::showOnDesktop (e, { 20, 20 }));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! strip.segments.segments.empty() && ! strip.tuningBox.isEmpty(); }, 3000));

    auto pastPressGuard = [&]
    {
        return testing_support::pumpUntil ([&] { return strip.clock() - strip.lastPopupClose > core::ScaleSequencerStrip::pressGuardMs; }, 3000);
    };

    struct Opener
    {
        const char* what;
        std::function<juce::Point<int>()> where;   // in the strip
        std::function<juce::Component*()> popup;
    };

    const Opener openers[] = {
        { "a segment", [&] { return strip.segmentBounds (0).getCentre().toInt(); }, [&] { return (juce::Component*) strip.segmentEditor.get(); } },
        { "the TUNING box", [&] { return strip.tuningBox.getCentre(); }, [&] { return (juce::Component*) strip.tuningPopup.get(); } },
    };

    for (const auto& opener : openers)
    {
        SCOPED_TRACE (opener.what);
        ASSERT_TRUE (pastPressGuard());
        ASSERT_TRUE (testing_support::clickAt (strip.localPointToGlobal (opener.where())));
        ASSERT_TRUE (testing_support::pumpUntil ([&] { auto* p = opener.popup(); return p != nullptr && p->isShowing() && p->hasKeyboardFocus (true); }, 3000));
        const juce::Component::SafePointer<juce::Component> popup (opener.popup());
        EXPECT_EQ (popup->getParentComponent(), &e.content);
        EXPECT_NE (e.stripPopupBackdrop, nullptr);
        EXPECT_TRUE (e.canvas.glState().glSuspended);

        ASSERT_TRUE (testing_support::pressKeys ({ "Escape" }));
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return popup == nullptr; }, 3000));
        EXPECT_EQ (e.stripPopupBackdrop, nullptr);
        EXPECT_EQ (opener.popup(), nullptr);
        EXPECT_FALSE (e.canvas.glState().glSuspended);
    }

    // A click on the dimmed field beside the popup lands on the backdrop and closes it.
    ASSERT_TRUE (pastPressGuard());
    ASSERT_TRUE (testing_support::clickAt (strip.localPointToGlobal (strip.segmentBounds (0).getCentre().toInt())));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return strip.segmentEditor != nullptr && strip.segmentEditor->isShowing(); }, 3000));
    const juce::Component::SafePointer<juce::Component> tapped (strip.segmentEditor.get());
    ASSERT_FALSE (tapped->getBounds().contains (e.canvas.getPosition() + juce::Point<int> (20, 20)));
    ASSERT_TRUE (testing_support::clickAt (e.content.localPointToGlobal (e.canvas.getPosition() + juce::Point<int> (20, 20))));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return tapped == nullptr && e.stripPopupBackdrop == nullptr; }, 3000));
    EXPECT_FALSE (e.canvas.glState().glSuspended);
    EXPECT_EQ (processor->engine.requestedWorld.load(), 0) << "the field beneath heard nothing";

    // The host's scale takes over while a popup is open: the editor's tick closes it, backdrop and all.
    ASSERT_TRUE (pastPressGuard());
    ASSERT_TRUE (testing_support::clickAt (strip.localPointToGlobal (strip.segmentBounds (0).getCentre().toInt())));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return strip.segmentEditor != nullptr && e.stripPopupBackdrop != nullptr; }, 3000));
    const juce::Component::SafePointer<juce::Component> left (strip.segmentEditor.get());
    processor->scaleModel.followingHost.store (true);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return left == nullptr && e.stripPopupBackdrop == nullptr; }, 3000));
    EXPECT_FALSE (e.canvas.glState().glSuspended);
    EXPECT_TRUE (e.scaleStripView.isFollowingHost());

    editor.reset();
    testing_support::pumpMessages (20);
}

// An editor shown at twice its design size on this display (Xvfb's 1280 x 1024): the dialog is
// enlarged only as far as 90 % of the display's user area allows, and a real Escape closes it.
TEST (EditorOverlaysOnScreen, AnEnlargedEditorsDialogIsLimitedToTheDisplay)
{
    GLOAM_REQUIRE_DISPLAY();

    testing_support::ScopedUserFolder user;
    auto processor = std::make_unique<GloamwoodProcessor>();
    auto editor = std::make_unique<GloamwoodEditor> (*processor);
    auto& e = *editor;
    e.setSize (2400, 1400);
    ASSERT_TRUE (testing_support::showOnDesktop (e, { 0, 0 }));
    ASSERT_FLOAT_EQ (e.content.scale, 2.0f);

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (e.content.getScreenBounds());
    ASSERT_NE (display, nullptr);
    const auto area = display->userArea;
    const float expected = juce::jmin (2.0f, 0.9f * (float) area.getWidth() / 600.0f, 0.9f * (float) area.getHeight() / 700.0f);
    ASSERT_LT (expected, 2.0f) << "this display is meant to be too small for the full factor: " << area.toString();

    e.openSettingsDialog();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return e.settingsWindow != nullptr && e.settingsWindow->isShowing(); }, 3000));
    juce::Component::SafePointer<juce::DialogWindow> window (e.settingsWindow);
    ASSERT_TRUE (testing_support::waitUntilOnScreen (*window));

    auto* content = window->getContentComponent();
    ASSERT_NE (content, nullptr);
    EXPECT_NE (dynamic_cast<core::ui::ZoomedDialogContent*> (content), nullptr);
    EXPECT_EQ (content->getWidth(), juce::roundToInt (600.0f * expected));
    EXPECT_EQ (content->getHeight(), juce::roundToInt (700.0f * expected));
    EXPECT_TRUE (area.contains (window->getScreenBounds())) << window->getScreenBounds().toString() << " on " << area.toString();

    ASSERT_TRUE (testing_support::pressKeys ({ "Escape" }));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return window == nullptr; }, 3000));

    editor.reset();
    testing_support::pumpMessages (20);
}

// The switches of the host program's editor cycle open every overlay at once; the editor closed
// with them all open takes each with it and leaves no window on the screen.
TEST (EditorOverlaysOnScreen, AnEditorClosedWithEveryOverlayOpenLeavesNothing)
{
    GLOAM_REQUIRE_DISPLAY();

    testing_support::ScopedUserFolder user;
    const int windowsBefore = testing_support::viewableTopLevelWindows();

    for (auto* name : { "QX_UITEST_WORLDS", "QX_UITEST_STRIP_POPUP", "QX_UITEST_SETTINGS" })
        setenv (name, "1", 1);

    auto processor = std::make_unique<GloamwoodProcessor>();
    auto editor = std::make_unique<GloamwoodEditor> (*processor);

    for (auto* name : { "QX_UITEST_WORLDS", "QX_UITEST_STRIP_POPUP", "QX_UITEST_SETTINGS" })
        unsetenv (name);

    auto& e = *editor;
    ASSERT_TRUE (testing_support::showOnDesktop (e, { 20, 20 }));

    const juce::Component::SafePointer<juce::Component> popup (e.scaleStripView.strip.segmentEditor.get());
    const juce::Component::SafePointer<juce::Component> flyout (e.worldFlyout.get());
    const juce::Component::SafePointer<juce::Component> backdrop (e.stripPopupBackdrop.get());
    ASSERT_NE (popup, nullptr);
    ASSERT_NE (flyout, nullptr);
    ASSERT_NE (backdrop, nullptr);
    EXPECT_EQ (popup->getParentComponent(), &e.content);
    EXPECT_TRUE (e.canvas.glState().glSuspended);

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return e.settingsWindow != nullptr && e.settingsWindow->isShowing(); }, 3000));
    const juce::Component::SafePointer<juce::Component> window (e.settingsWindow.getComponent());
    ASSERT_TRUE (testing_support::waitUntilOnScreen (*window));
    EXPECT_GE (testing_support::viewableTopLevelWindows(), windowsBefore + 2) << "the editor and the dialog";

    editor.reset();
    EXPECT_EQ (popup, nullptr);
    EXPECT_EQ (flyout, nullptr);
    EXPECT_EQ (backdrop, nullptr);
    EXPECT_EQ (window, nullptr);
    testing_support::pumpMessages (20);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return testing_support::viewableTopLevelWindows() == windowsBefore; }, 3000))
        << testing_support::viewableTopLevelWindows() << " windows, " << windowsBefore << " before";
}

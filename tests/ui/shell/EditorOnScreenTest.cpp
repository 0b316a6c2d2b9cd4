// The editor in real windows under Xvfb (see tests/support/Screen.h).
#include "ui/shell/GloamwoodEditor.h"
#include "ui/shell/TouchTrace.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/Screen.h"
#include "ui/shell/HudGraphics.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    std::unique_ptr<GloamwoodProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto p = std::make_unique<GloamwoodProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return p;
    }

    // The standalone program's window as JUCE builds it: the editor goes in while the window is
    // still off the desktop, the window takes the editor's size and is then shown.
    struct StandaloneWindow : juce::DocumentWindow
    {
        explicit StandaloneWindow (GloamwoodProcessor& p)
            : juce::DocumentWindow ("Gloamwood", juce::Colours::black,
                                    juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
        {
            editor = new GloamwoodEditor (p);
            setContentOwned (editor, true);
            centreWithSize (getWidth(), getHeight());
        }

        ~StandaloneWindow() override { clearContentComponent(); }

        void closeButtonPressed() override { ++closeClicks; }

        GloamwoodEditor* editor = nullptr;
        int closeClicks = 0;
    };

    // Moves the pointer the way a user does (XTEST through xdotool), so the windows hear of it.
    void moveMouse (juce::Point<int> p)
    {
        ASSERT_TRUE (testing_support::movePointerTo (p));
    }
}

TEST (EditorOnScreen, TheStandaloneGoesFullScreenOnceItsWindowIsShown)
{
    GLOAM_REQUIRE_DISPLAY();

    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    StandaloneWindow window (*processor);
    auto& editor = *window.editor;
    const auto openingBounds = window.getBounds();
    EXPECT_EQ (editor.getBounds().getWidth(), 960);

    // Off the desktop nothing is claimed: full screen there would only be a flag.
    testing_support::pumpMessages (50);
    EXPECT_FALSE (editor.fullScreenApplied);

    window.setVisible (true);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return editor.fullScreenApplied; }, 3000));

    // The set-up is done once: the ticks after it leave the window as the user puts it (the new
    // title-bar buttons give the window a new native peer, a hierarchy change of its own).
    window.setFullScreen (false);
    for (int i = 0; i < 3; ++i)
        editor.timerCallback();
    EXPECT_FALSE (window.isFullScreen());
    window.setFullScreen (true);

    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_TRUE (window.isFullScreen());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return window.getBounds() == screen; }, 2000)) << window.getBounds().toString();
    EXPECT_NE (window.getMinimiseButton(), nullptr);
    EXPECT_NE (window.getMaximiseButton(), nullptr);
    EXPECT_NE (window.getCloseButton(), nullptr);
    EXPECT_TRUE (window.isResizable());
    // The new peer takes the focus once the X server has mapped it: seconds on a busy machine.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor.hasKeyboardFocus (true); }, 5000))
        << core::ui::describeForTrace (juce::Component::getCurrentlyFocusedComponent());

    // Each change is given a moment to reach the X server and come back, as a user's next key
    // would.
    testing_support::settleDisplay();

    // The first F11 leaves full screen, back to the opening size (not a minimal window).
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::F11Key)));
    EXPECT_FALSE (window.isFullScreen());

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor.getWidth() == 960 && editor.getHeight() == 600; }, 2000))
        << editor.getBounds().toString();
    testing_support::settleDisplay();
    EXPECT_EQ (editor.getBounds().getWidth(), 960);
    EXPECT_EQ (editor.getBounds().getHeight(), 600);
    EXPECT_EQ (window.getPosition(), openingBounds.getPosition());

    EXPECT_FALSE (editor.keyPressed (juce::KeyPress (juce::KeyPress::F11Key, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (window.isFullScreen());

    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('f', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (window.isFullScreen());
    testing_support::settleDisplay();

    // With nothing focused, a key goes to the window itself, which passes it on.
    editor.giveAwayKeyboardFocus();
    ASSERT_FALSE (editor.hasKeyboardFocus (true));
    ASSERT_NE (window.getPeer(), nullptr);
    EXPECT_TRUE (window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::F11Key)));
    EXPECT_FALSE (window.isFullScreen());
}

// As the standalone application shows its window: prepared by the editor before it first shows,
// it goes on screen as one native window, the screen's size and full screen from the start, and
// stays that window; leaving full screen returns to the place and size JUCE gave it.
TEST (EditorOnScreen, AStandaloneWindowPreparedBeforeItShowsGoesOnScreenOnceFullScreen)
{
    GLOAM_REQUIRE_DISPLAY();

    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    StandaloneWindow window (*processor);
    auto& editor = *window.editor;
    const auto openingBounds = window.getBounds();
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    editor.prepareWindowBeforeItShows (window);
    EXPECT_TRUE (editor.fullScreenApplied);
    EXPECT_TRUE (window.isFullScreen());
    EXPECT_EQ (window.getBounds(), screen);
    EXPECT_NE (window.getMaximiseButton(), nullptr);
    EXPECT_TRUE (window.isResizable());
    ASSERT_NE (window.getPeer(), nullptr);
    auto* const shown = window.getPeer()->getNativeHandle();

    window.setVisible (true);
    ASSERT_TRUE (testing_support::waitUntilOnScreen (window));
    for (int i = 0; i < 3; ++i)
        editor.timerCallback();
    testing_support::settleDisplay();
    EXPECT_EQ (window.getPeer()->getNativeHandle(), shown);
    EXPECT_EQ (window.getBounds(), screen);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor.hasKeyboardFocus (true); }, 5000));

    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::F11Key)));
    EXPECT_FALSE (window.isFullScreen());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor.getWidth() == 960 && editor.getHeight() == 600; }, 2000))
        << editor.getBounds().toString();
    EXPECT_LE (window.getBounds().getCentre().getDistanceFrom (openingBounds.getCentre()), 4)
        << window.getBounds().toString() << ", opened at " << openingBounds.toString();
    EXPECT_EQ (window.getPeer()->getNativeHandle(), shown);
}

TEST (EditorOnScreen, TooltipsShowThroughTheEditorsTooltipWindow)
{
    GLOAM_REQUIRE_DISPLAY();

    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    GloamwoodEditor editor (*processor);
    editor.setSize (1200, 700);
    editor.setTopLeftPosition (20, 20);
    editor.setVisible (true);
    editor.addToDesktop (0);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return editor.isShowing(); }, 3000));
    editor.setWantsKeyboardFocus (true);
    editor.grabKeyboardFocus();
    testing_support::pumpMessages (100);

    struct Row { juce::Component* c; const char* tip; };
    const Row rows[] = {
        { &editor.playButton, "Let the world reach your ears, or take it away again (it keeps going; what you hold still sounds)" },
        { &editor.hideButton, "Hide the control rail and the scale strip (just the field)" },
        { &editor.viewSelector, "The field, the field guide, or the MIDI + OSC page" },
    };

    // Rest the pointer on each in turn: its tip comes up beside the pointer, inside the editor.
    editor.tooltipWindow.setMillisecondsBeforeTipAppears (100);
    auto& tip = editor.tooltipWindow;

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.tip);
        EXPECT_EQ (tip.getTipFor (*r.c), r.tip);

        const auto centre = r.c->getScreenBounds().getCentre();
        moveMouse (centre);
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return tip.isVisible() && tip.getScreenBounds().expanded (40).contains (centre); }, 3000))
            << tip.getScreenBounds().toString() << " for the pointer at " << centre.toString();
        EXPECT_EQ (tip.getParentComponent(), &editor.content);
        EXPECT_TRUE (editor.getScreenBounds().contains (tip.getScreenBounds()));
    }

    moveMouse ({ 1270, 1010 });
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return ! tip.isVisible(); }, 3000));
    editor.removeFromDesktop();
}

// PLAY's tip in the standalone's window: when the pointer goes on to the title bar, the tip goes
// too, and the close button there takes the click (a tip left standing would take it instead).
TEST (EditorOnScreen, PlaysTipLeavesWithThePointerAndTheCloseButtonTakesItsClick)
{
    GLOAM_REQUIRE_DISPLAY();

    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    StandaloneWindow window (*processor);
    auto& editor = *window.editor;
    window.setVisible (true);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return editor.fullScreenApplied; }, 3000));
    window.setFullScreen (false);
    ASSERT_TRUE (testing_support::waitUntilOnScreen (window));

    auto& tip = editor.tooltipWindow;
    tip.setMillisecondsBeforeTipAppears (100);
    moveMouse (editor.playButton.getScreenBounds().getCentre());
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return tip.isVisible() && tip.getTipFor (editor.playButton).isNotEmpty(); }, 5000));

    auto* close = window.getCloseButton();
    ASSERT_NE (close, nullptr);
    const auto onClose = close->getScreenBounds().getCentre();
    moveMouse (onClose);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return ! tip.isVisible(); }, 3000));

    ASSERT_TRUE (testing_support::clickAt (onClose));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return window.closeClicks == 1; }, 5000));
}

TEST (EditorOnScreen, TheDesktopsScaleKeepsTheLayoutAndDrawsAtThePixelSize)
{
    GLOAM_REQUIRE_DISPLAY();

    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto& desktop = juce::Desktop::getInstance();
    desktop.setGlobalScaleFactor (1.5f);

    {
        GloamwoodEditor editor (*processor);
        editor.setTopLeftPosition (10, 10);
        editor.setVisible (true);
        editor.addToDesktop (0);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return core::isReallyShowing (editor) && editor.wordmark.lastSeed >= 0; }, 3000));

        // The same layout in the same units; only the pixels are more.
        EXPECT_EQ (editor.getBounds().getWidth(), 960);
        EXPECT_EQ (editor.content.scale, 1.0f);
        EXPECT_EQ (editor.playButton.getBounds(), juce::Rectangle<int> (45, 7, 56, 30));
        ASSERT_NE (editor.getPeer(), nullptr);
        EXPECT_FLOAT_EQ (editor.getDesktopScaleFactor(), 1.5f);

        // The wordmark on screen, at its pixel size, is what JUCE draws for those pixels, not an
        // enlargement of the unscaled drawing.
        const juce::Rectangle<int> local (114, 6, 132, 32);
        const auto onScreen = (editor.content.localAreaToGlobal (local).toFloat() * 1.5f).toNearestInt();
        const auto shot = testing_support::captureScreen (onScreen);
        ASSERT_TRUE (shot.isValid());
        const auto sharp = editor.content.createComponentSnapshot (local, true, 1.5f);
        const auto enlarged = editor.content.createComponentSnapshot (local, true, 1.0f)
                                  .rescaled (shot.getWidth(), shot.getHeight(), juce::Graphics::mediumResamplingQuality);
        ASSERT_EQ (sharp.getBounds(), shot.getBounds());

        auto differing = [&] (const juce::Image& other)
        {
            int n = 0;
            for (int y = 0; y < shot.getHeight(); ++y)
                for (int x = 0; x < shot.getWidth(); ++x)
                {
                    const auto a = shot.getPixelAt (x, y), b = other.getPixelAt (x, y);
                    if (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) > 60)
                        ++n;
                }
            return n;
        };

        const int offSharp = differing (sharp), offEnlarged = differing (enlarged);
        EXPECT_LT (offSharp, shot.getWidth() * shot.getHeight() / 100);
        EXPECT_GT (offEnlarged, 4 * offSharp + 20) << offSharp << " pixels off the sharp drawing";
        editor.removeFromDesktop();
    }

    desktop.setGlobalScaleFactor (1.0f);
}

#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/ViewWindow.h"

#include <functional>
#include <vector>

// Tests that need a display live in test suites whose names end in "OnScreen". The per-test CTest
// entries leave them out; they run together under the CTest entry "ui_on_screen", which starts
// its own Xvfb (tests/support/on_screen.sh). To run them by hand:
//     tests/support/on_screen.sh build/tests/gloamwood_tests --gtest_filter='*OnScreen.*'
namespace testing_support
{
    // True when there is an X display to use; also makes X errors non-fatal for this process
    // (a console program has no JUCE application to do so, and a display without a window
    // manager answers some of JUCE's requests with errors that would otherwise end it).
    bool prepareDisplay();

    // The X errors this process has been sent since prepareDisplay(), with this error code (BadAtom
    // is 5, BadWindow 3, BadDrawable 9...), or of every code for -1; and a line listing them.
    int xErrorCount (int errorCode = -1);
    juce::String describeXErrors();

    // Runs JUCE's message loop for about this long: paints, timers, asynchronous calls, and the X
    // events that wake it. Nothing here hands JUCE X events itself: what input reaches the
    // components is what the program's own input pump delivers.
    void pumpMessages (int milliseconds);

    // Runs the message loop until the condition holds or the time is up (several times longer in
    // a sanitizer build, which runs that much slower); returns the condition.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds);

    // Lets pending paints and X requests reach the server.
    void settleDisplay();

    // Waits until the X server shows the component's window: mapped, with every parent, and
    // for a window of its own on the desktop, at the place JUCE gave it. Until then real input
    // at its place goes to whatever lies below.
    bool waitUntilOnScreen (const juce::Component& c, int timeoutMilliseconds = 5000);

    // Puts the component on the desktop as a window of its own with its top left here, and waits
    // until the X server shows it there.
    bool showOnDesktop (juce::Component& c, juce::Point<int> topLeft);

    // Runs a program to its end while the message loop keeps going (so the windows hear of what
    // it does as it happens); true when it exits with 0 in time. One that does not is killed.
    bool runWhilePumping (const juce::StringArray& command, int timeoutMilliseconds = 20000);

    // Real input through the X server (xdotool's XTEST), as a user's mouse makes it. Where a
    // window of this process lies under the point, moving waits until JUCE has heard of the
    // pointer there, so a press that follows lands on what is now under the pointer.
    bool movePointerTo (juce::Point<int> screen);
    bool clickAt (juce::Point<int> screen);
    // Presses at the first point, passes through the others and lets go at the last.
    bool dragThrough (const std::vector<juce::Point<int>>& screenPoints);
    // Turns the mouse wheel at a point: notches > 0 away from the user (the page moves up, as
    // reading on), < 0 towards.
    bool scrollWheelAt (juce::Point<int> screen, int notches);

    // Keys as xdotool names them ("Escape", "ctrl+a"), to whichever window has the X focus.
    bool pressKeys (const juce::StringArray& keys);

    // The windows the X server shows straight on the desktop (mapped children of the root), of
    // every program on this display: what a user would see as windows.
    int viewableTopLevelWindows();

    // The screen's pixels in this area, as the X server has them (ImageMagick's import of the
    // root window, which also catches OpenGL child windows). Invalid on failure.
    juce::Image captureScreen (juce::Rectangle<int> area);

    // Captures this area of the screen until it matches the golden PNG (as matchesGolden judges
    // it) or the time is up, running the message loop between captures; then judges the last
    // capture. What the program paints reaches the screen when it gets to it (a paint, then the
    // server), later on a busy machine: the capture waits for the picture the test expects
    // instead of taking whatever is there after a fixed time. With GLOAM_UPDATE_GOLDEN=1 it
    // waits until two captures in a row are alike and writes that.
    ::testing::AssertionResult screenMatchesGolden (juce::Rectangle<int> area, const juce::String& goldenPath,
                                                    int tolerance, double maxBadFraction, int timeoutMilliseconds = 8000);

    // Compares an image with a golden PNG in the source tree (path relative to tests/): equal
    // size, and at most maxBadFraction of the pixels differ by more than tolerance in any
    // channel. With GLOAM_UPDATE_GOLDEN=1 the golden file is written instead. On a mismatch the
    // actual image and a difference map are left in build/test-output for a look.
    ::testing::AssertionResult matchesGolden (const juce::Image& actual, const juce::String& goldenPath,
                                              int tolerance, double maxBadFraction);
}

#define GLOAM_REQUIRE_DISPLAY()                                                                   \
    if (! testing_support::prepareDisplay())                                                      \
        GTEST_SKIP() << "needs a display: run it through the ui_on_screen CTest entry "           \
                        "(tests/support/on_screen.sh)"

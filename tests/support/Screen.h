#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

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

    // Runs JUCE's message loop for about this long: paints, timers, asynchronous calls, X events.
    void pumpMessages (int milliseconds);

    // Runs the message loop until the condition holds or the time is up; returns the condition.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds);

    // Lets pending paints and X requests reach the server.
    void settleDisplay();

    // The screen's pixels in this area, as the X server has them (ImageMagick's import of the
    // root window, which also catches OpenGL child windows). Invalid on failure.
    juce::Image captureScreen (juce::Rectangle<int> area);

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

// JUCE's X connection, for the round trip: Xlib's headers and macros stay in this file (and come
// after GoogleTest, which they would break).
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/ui/shell/StuckInput.h"

#include "tests/support/Screen.h"

namespace stuck_input
{
    bool clickUnseen (Target& target, int clicks)
    {
        const auto centre = target.getScreenBounds().getCentre();

        if (! testing_support::showOnDesktop (target, target.getPosition())
            || ! testing_support::runWhilePumping ({ "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y) }))
            return false;

        testing_support::pumpMessages (200);   // the move and the enter are handled as usual

        juce::ChildProcess xdotool;
        if (! xdotool.start (juce::StringArray { "xdotool", "click", "--repeat", juce::String (clicks), "--delay", "1", "1" })
            || ! xdotool.waitForProcessToFinish (20000))
            return false;

        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        juce::X11Symbols::getInstance()->xSync (display, False);
        return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) > 0;
    }
}

// JUCE's X connection, for the round trip: Xlib's headers and macros stay in this file (and come
// after GoogleTest, which they would break).
#include <gtest/gtest.h>

// Has to come before the JUCE header, which reads it while being included; without it the X11
// symbols used below are not declared.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/ui/shell/StuckInput.h"

#include "tests/support/Screen.h"

namespace stuck_input
{
    namespace
    {
        using PendingFunction = decltype (juce::X11Symbols::xPending);

        // JUCE's own entry, as it was before any test ran.
        const PendingFunction& originalPending()
        {
            // A function static keeps the value from the first call, so a later change to the
            // table shows up as a difference.
            static const PendingFunction pending = juce::X11Symbols::getInstance()->xPending;
            return pending;
        }
    }

    Target::Target()
    {
        originalPending();
        setOpaque (true);
        setWantsKeyboardFocus (true);
        setBounds (60, 60, 240, 160);
    }

    void Target::mouseDown (const juce::MouseEvent&)
    {
        ++downs;
        xlibTableUntouched = xlibTableUntouched && juce::X11Symbols::getInstance()->xPending == originalPending();
    }

    bool Target::keyStateChanged (bool isKeyDown)
    {
        // Only changes of state count, so auto-repeat while a key is held adds nothing: down,
        // down, up gives one keyDown and one keyUp.
        if (isKeyDown && ! keyHeld)
            ++keyDowns;
        else if (! isKeyDown && keyHeld)
            ++keyUps;

        keyHeld = isKeyDown;
        return true;
    }

    bool showUnderPointer (Target& target)
    {
        const auto centre = target.getScreenBounds().getCentre();
        return testing_support::showOnDesktop (target, target.getPosition()) && testing_support::movePointerTo (centre);
    }

    bool sendUnseen (const juce::StringArray& xdotoolArguments)
    {
        auto command = xdotoolArguments;
        command.insert (0, "xdotool");

        juce::ChildProcess xdotool;
        if (! xdotool.start (command) || ! xdotool.waitForProcessToFinish (20000) || xdotool.getExitCode() != 0)
            return false;

        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        // The round trip makes Xlib read what the server has sent; False keeps those events queued
        // instead of discarding them.
        juce::X11Symbols::getInstance()->xSync (display, False);
        // QueuedAlready counts what Xlib holds without reading from the connection again.
        return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) > 0;
    }

    bool clickUnseen (Target& target, int clicks)
    {
        // The target must be under the pointer first, since xdotool clicks wherever the pointer
        // is.
        return showUnderPointer (target)
               && sendUnseen ({ "click", "--repeat", juce::String (clicks), "--delay", "1", "1" });
    }
}

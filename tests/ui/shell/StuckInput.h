#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Real input left where the input pump exists to find it: the X server has sent it to this
// process, and a round trip on JUCE's own connection (as any paint, pointer query or OpenGL call
// makes) has moved it into Xlib's queue, where JUCE's loop does not see it.
namespace stuck_input
{
    // A window that counts the presses and keys it gets.
    struct Target : juce::Component
    {
        int downs = 0, keyDowns = 0, keyUps = 0;
        bool keyHeld = false;
        // Whether JUCE's table of Xlib functions was as it always is at every press.
        bool xlibTableUntouched = true;

        Target();

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
        void mouseDown (const juce::MouseEvent&) override;
        bool keyPressed (const juce::KeyPress&) override { return true; }
        bool keyStateChanged (bool isKeyDown) override;
    };

    // Puts the target on screen with the pointer over it and waits until it has heard the
    // pointer there.
    bool showUnderPointer (Target& target);

    // Runs xdotool with these arguments (input at the pointer, keys to the focused window) while
    // the message loop stands still, then pulls what the server sent into Xlib's queue. True when
    // events wait there unseen afterwards.
    bool sendUnseen (const juce::StringArray& xdotoolArguments);

    // Both: the target on screen, then `clicks` clicks on it left waiting unseen.
    bool clickUnseen (Target& target, int clicks);
}

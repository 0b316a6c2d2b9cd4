#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Real clicks left where the input pump exists to find them: the X server has sent them to this
// process, and a round trip on JUCE's own connection (as any paint, pointer query or OpenGL call
// makes) has moved them into Xlib's queue, where JUCE's loop does not see them.
namespace stuck_input
{
    // A window that counts the presses it gets.
    struct Target : juce::Component
    {
        int downs = 0;

        Target()
        {
            setOpaque (true);
            setBounds (60, 60, 240, 160);
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
        void mouseDown (const juce::MouseEvent&) override { ++downs; }
    };

    // Puts the target on screen with the pointer over it, then clicks there `clicks` times through
    // xdotool while the message loop stands still, and pulls what the server sent into Xlib's
    // queue. True when events wait there unseen afterwards.
    bool clickUnseen (Target& target, int clicks);
}

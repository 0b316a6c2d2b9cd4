#pragma once

#include "ui/shell/TouchTrace.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
    // A plain opaque window at (40, 40) holding a view that fills it, on the desktop while it
    // lives (as the editor's content holds the world view), its input pumped after each of its
    // paints as the editor's window is. It does not wait for the server.
    struct ViewWindow
    {
        juce::Component host;

        explicit ViewWindow (juce::Component& view, int w = 600, int h = 400)
        {
            host.setBounds (40, 40, w, h);
            host.setOpaque (true);
            host.setVisible (true);
            host.addToDesktop (0);
            view.setBounds (0, 0, w, h);
            host.addAndMakeVisible (view);
        }

        ~ViewWindow() { host.removeFromDesktop(); }

        core::ui::InputPump inputPump { host };
    };
}

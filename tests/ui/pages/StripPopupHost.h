#pragma once

#include "ui/pages/ScaleSequencerStrip.h"
#include "ui/shell/TouchTrace.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace testing_support
{
    // Stands where the editor's content will: holds a scale strip at its bottom and shows the
    // strip's popups as the editor does (centred over the anchor, 8 above it, never nearer than
    // 4 to an edge), taking them off again when the strip asks. Its window's input is pumped as
    // the editor's is.
    class StripPopupHost : public juce::Component
    {
    public:
        explicit StripPopupHost (core::ScaleSequencerStrip& s, int width = 1200, int height = 700)
            : strip (s)
        {
            setSize (width, height);
            addAndMakeVisible (strip);
            strip.setBounds (0, height - 92, width, 92);
        }

        ~StripPopupHost() override
        {
            if (shown != nullptr)
                removeChildComponent (shown.getComponent());
        }

        // Adds the two popup hooks to the strip's record.
        void install()
        {
            strip.callbacks.showPopup = [this] (juce::Component* popup, juce::Rectangle<int> anchor) { show (popup, anchor); };
            strip.callbacks.closePopup = [this] { close(); };
        }

        void show (juce::Component* popup, juce::Rectangle<int> anchor)
        {
            const auto a = getLocalArea (&strip, anchor);
            const int pw = popup->getWidth(), ph = popup->getHeight();
            int x = a.getX() + a.getWidth() / 2 - pw / 2;
            x = x < 4 ? 4 : std::min (x, std::max (4, getWidth() - pw - 4));
            const int y = std::max (4, a.getY() - ph - 8);

            popup->setBounds (x, y, pw, ph);
            popup->setVisible (true);
            addAndMakeVisible (popup);
            popup->toFront (false);
            shown = popup;
            ++shows;
        }

        void close()
        {
            if (shown != nullptr)
                removeChildComponent (shown.getComponent());

            shown = nullptr;
            ++closes;
            strip.dismissPopups();
        }

        core::ScaleSequencerStrip& strip;
        juce::Component::SafePointer<juce::Component> shown;
        int shows = 0, closes = 0;
        core::ui::InputPump inputPump { *this };
    };
}

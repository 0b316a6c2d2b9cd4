// JUCE's X11 layer, seen from outside: its display connection, its table of Xlib functions and its
// handler for the connection, all reached through JUCE's own headers for them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "platform/XInputPump.h"

namespace platform
{
    namespace
    {
        using PendingFunction = int (*) (::Display*);

        // JUCE's handler asks Xlib whether an event waits before it takes each one, and returns
        // at the first no. For one bounded delivery that question goes through here: it says no
        // once the budget is spent.
        PendingFunction realPending = nullptr;
        int budget = 0;
        int handedOver = 0;

        int boundedPending (::Display* display)
        {
            if (budget <= 0)
                return 0;

            const int waiting = realPending (display);

            if (waiting > 0)
            {
                --budget;
                ++handedOver;
            }

            return waiting;
        }

        ::Display* juceDisplay()
        {
            auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
            return windowSystem != nullptr && windowSystem->isX11Available() ? windowSystem->getDisplay() : nullptr;
        }
    }

    int waitingXEvents()
    {
        auto* display = juceDisplay();
        return display != nullptr ? juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) : 0;
    }

    int deliverWaitingXEvents (int maxEvents)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        // A component handling one of the events may call back in here; the outer delivery
        // carries on with the rest.
        static bool delivering = false;

        if (delivering || maxEvents <= 0)
            return 0;

        auto* display = juceDisplay();

        // Only what Xlib holds: events still in the socket wake JUCE's loop (or a host's) by
        // themselves.
        if (display == nullptr || waitingXEvents() <= 0)
            return 0;

        auto& x11 = *juce::X11Symbols::getInstance();

        // Xlib's table is JUCE's and only the message thread asks it about pending events, so
        // the question is lent out for this call alone and given back whatever happens.
        struct Lend
        {
            explicit Lend (juce::X11Symbols& s) : symbols (s), previous (s.xPending)
            {
                realPending = previous;
                symbols.xPending = boundedPending;
            }

            ~Lend()
            {
                symbols.xPending = previous;
                delivering = false;
            }

            juce::X11Symbols& symbols;
            PendingFunction previous;
        };

        delivering = true;
        budget = maxEvents;
        handedOver = 0;

        {
            const Lend lend (x11);
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x11.xConnectionNumber (display));
        }

        return handedOver;
    }
}

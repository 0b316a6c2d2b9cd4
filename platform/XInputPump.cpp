// JUCE's X11 layer, seen from outside: its display connection and its table of Xlib functions
// (read, never changed), and the entry through which a host runs the handler JUCE registered for
// a descriptor.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "platform/XInputPump.h"

namespace platform
{
    namespace
    {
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

    int deliverWaitingXEvents()
    {
        JUCE_ASSERT_MESSAGE_THREAD

        // A component handling one of the events may call back in here: the handler running
        // below takes the rest itself.
        static bool delivering = false;

        if (delivering)
            return 0;

        auto* display = juceDisplay();

        // Only what Xlib holds: events still in the socket wake JUCE's loop (or a host's) by
        // themselves.
        const int waiting = display != nullptr ? waitingXEvents() : 0;

        if (waiting <= 0)
            return 0;

        const juce::ScopedValueSetter<bool> inside (delivering, true);
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (display));
        return waiting;
    }
}

#pragma once

namespace platform
{
    // JUCE 7 on Linux reads its X connection only when the connection's socket becomes readable.
    // Every round trip on that connection (a paint checking that its last picture arrived, a
    // query of the pointer, the OpenGL thread's requests) reads whatever the server sent before
    // its reply into Xlib's own queue; the socket is then empty, and a key, a click, a resize or
    // a leave waiting there wakes nothing until some other X traffic comes. These hand JUCE those
    // events through its own handler for the connection, as if the socket had woken it.

    // Hands JUCE at most maxEvents of the X events waiting for it; returns how many it handed
    // over (0 without an X display, and when called again from inside a delivery). Message
    // thread only: the events are dispatched to the components before it returns.
    int deliverWaitingXEvents (int maxEvents);

    // The events waiting in Xlib's queue that JUCE has not taken yet (0 without an X display).
    int waitingXEvents();
}
